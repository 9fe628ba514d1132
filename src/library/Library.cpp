#include "library/Library.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "library/SearchText.h"
#include "run/KnownPostings.h"
#include "sys/File.h"

namespace karuvo {
namespace {

// Another writer (the window and a timed karuvo-cli run) holds the file for a page at most; longer than this and
// something is wrong.
constexpr std::int64_t kBusyWaitMs = 5000;
constexpr auto kBusyStep = std::chrono::milliseconds(20);
// The virtual machine steps between two calls of the progress handler that bounds a search's look at the rows.
constexpr int kProgressPeriod = 1000;

// Each step brings the schema from the version before it to its own; applied in one transaction.
constexpr const char* kSchemaSteps[] = {
    // 1
    R"sql(
CREATE TABLE runs(
  id INTEGER PRIMARY KEY,
  board INTEGER NOT NULL,
  ken INTEGER NOT NULL,
  started TEXT NOT NULL,
  started_unix INTEGER NOT NULL,
  ended TEXT,
  outcome TEXT,
  postings_read INTEGER,
  postings_new INTEGER
);
CREATE TABLE postings(
  id INTEGER PRIMARY KEY,
  board INTEGER NOT NULL,
  no TEXT NOT NULL,
  line_id TEXT NOT NULL,
  region TEXT NOT NULL,
  name TEXT NOT NULL,
  sex TEXT NOT NULL,
  age TEXT NOT NULL,
  comment TEXT NOT NULL,
  updated TEXT NOT NULL,
  icon TEXT,
  first_run INTEGER NOT NULL REFERENCES runs(id),
  last_run INTEGER NOT NULL REFERENCES runs(id),
  last_pos INTEGER NOT NULL
);
CREATE TABLE posting_keys(
  board INTEGER NOT NULL,
  key BLOB NOT NULL,
  posting INTEGER NOT NULL,
  PRIMARY KEY(board, key)
) WITHOUT ROWID;
CREATE INDEX postings_recent ON postings(last_run DESC, last_pos);
CREATE VIRTUAL TABLE postings_text USING fts5(
  name, comment, content='postings', content_rowid='id', tokenize='trigram', detail=none, columnsize=0);
CREATE TABLE text_indexed(
  one INTEGER PRIMARY KEY CHECK (one = 1),
  upto INTEGER NOT NULL
);
INSERT INTO text_indexed VALUES (1, 0);
CREATE TRIGGER postings_text_delete AFTER DELETE ON postings
WHEN old.id <= (SELECT upto FROM text_indexed) BEGIN
  INSERT INTO postings_text(postings_text, rowid, name, comment) VALUES ('delete', old.id, old.name, old.comment);
END;
CREATE TRIGGER postings_text_update AFTER UPDATE OF name, comment ON postings
WHEN old.id <= (SELECT upto FROM text_indexed) AND (old.name IS NOT new.name OR old.comment IS NOT new.comment) BEGIN
  INSERT INTO postings_text(postings_text, rowid, name, comment) VALUES ('delete', old.id, old.name, old.comment);
  INSERT INTO postings_text(rowid, name, comment) VALUES (new.id, new.name, new.comment);
END;
)sql",
    // 2: the list window: the "added" mark kept per posting. (Libraries of this version also had an index for each
    // column the window sorts by and a trigram index of the LINE IDs, which the next step drops.)
    R"sql(
ALTER TABLE postings ADD COLUMN added INTEGER NOT NULL DEFAULT 0;
)sql",
    // 3: the list window sorts and finds LINE IDs without indexes of its own: they doubled the file and the cost of
    // recording a page, where a look at every row takes the window a fraction of a second.
    R"sql(
DROP TRIGGER IF EXISTS postings_line_id_delete;
DROP TRIGGER IF EXISTS postings_line_id_update;
DROP TABLE IF EXISTS postings_line_id;
DROP INDEX IF EXISTS postings_by_board;
DROP INDEX IF EXISTS postings_by_no;
DROP INDEX IF EXISTS postings_by_line_id;
DROP INDEX IF EXISTS postings_by_region;
DROP INDEX IF EXISTS postings_by_name;
DROP INDEX IF EXISTS postings_by_sex;
DROP INDEX IF EXISTS postings_by_age;
DROP INDEX IF EXISTS postings_by_comment;
DROP INDEX IF EXISTS postings_by_updated;
DROP INDEX IF EXISTS postings_by_first_run;
DROP INDEX IF EXISTS postings_by_added;
)sql",
};
static_assert(std::size(kSchemaSteps) == Library::kSchemaVersion);

constexpr const char* kHowToRunWithout =
    "ライブラリなしで実行するには karuvo-cli に --no-library を付けるか、設定ファイル line_csv.ini の [Library] に "
    "Enabled=0 と書いてください。";

const char* RunEndText(LibraryRunEnd end) {
    switch (end) {
        case LibraryRunEnd::Completed:
            return "completed";
        case LibraryRunEnd::NothingFound:
            return "nothing-found";
        case LibraryRunEnd::Cancelled:
            return "cancelled";
        case LibraryRunEnd::Failed:
            return "failed";
        case LibraryRunEnd::NothingRead:
            return "nothing-read";
    }
    return "failed";
}

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Makes the missing folders of path's folder, the last one 0700: it is to hold other people's IDs.
void MakeFolders(const std::filesystem::path& folder) {
    if (folder.empty() || std::filesystem::exists(folder)) return;
    MakeFolders(folder.parent_path());
    if (!MakeFolder(Utf8FromPath(folder), 0700) && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category());
    }
}

// The add mode's key with each field's four-byte length written in as few bytes as it needs (seven bits a byte): the
// same postings are the same, in a shorter key, which the table and its index both hold.
std::string KeyOf(const IdEntry& csv) {
    std::string key;
    KnownPostings::MakeKey(csv.No, csv.LineId, csv.Updated, key);
    std::string compact(1, key.front());
    for (std::size_t at = 1; at + sizeof(std::uint32_t) <= key.size();) {
        std::uint32_t length = 0;
        std::memcpy(&length, key.data() + at, sizeof length);
        at += sizeof length;
        for (std::uint32_t rest = length;; rest >>= 7) {
            compact += static_cast<char>((rest & 0x7F) | (rest > 0x7F ? 0x80 : 0));
            if (rest <= 0x7F) break;
        }
        compact.append(key, at, length);
        at += length;
    }
    return compact;
}

}  // namespace

ELibraryError::ELibraryError(const std::string& path, const std::string& what)
    : Exception("ライブラリ " + path + " を使えません: " + what + "。" + kHowToRunWithout) {}

std::string LibraryTimeText(std::time_t when) {
    std::tm local{};
    LocalTime(when, local);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    // "+0900" -> "+09:00"; the two parts are joined rather than inserted into, which GCC 12 at -O3 misreads as an
    // overlapping copy
    if (n < 5) return std::string(text, n);
    return std::string(text, n - 2) + ':' + std::string(text + n - 2, 2);
}

// One prepared statement, finalized on every way out.
struct Library::Statement {
    Statement(Library& library, const char* sql) : m_library(library) {
        if (sqlite3_prepare_v2(library.m_db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) library.FailSql();
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, std::int64_t value) {
        Check(sqlite3_bind_int64(m_stmt, index, value));
        return *this;
    }
    Statement& Bind(int index, const std::string& text) {
        Check(sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& BindBlob(int index, const std::string& bytes) {
        Check(sqlite3_bind_blob(m_stmt, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& BindNull(int index) {
        Check(sqlite3_bind_null(m_stmt, index));
        return *this;
    }
    // sqlite3_step's own answer.
    int Raw() { return sqlite3_step(m_stmt); }
    // True while there is a row.
    bool Step() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) m_library.FailSql();
        return false;
    }
    void Reset() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    std::string Text(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return text == nullptr ? std::string()
                               : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)));
    }

private:
    void Check(int rc) {
        if (rc != SQLITE_OK) m_library.FailSql();
    }
    Library& m_library;
    sqlite3_stmt* m_stmt = nullptr;
};

struct Library::RecordStatements {
    Statement started;
    Statement find;
    Statement insert;
    Statement insertKey;
    Statement update;
};

// BEGIN IMMEDIATE: the write lock is taken at once, so a busy file is waited for here and not half-way.
class Library::Transaction {
public:
    explicit Transaction(Library& library) : m_library(library) { library.Exec("BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (!m_done) sqlite3_exec(m_library.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit() {
        m_library.Exec("COMMIT");
        m_done = true;
    }

private:
    Library& m_library;
    bool m_done = false;
};

Library::Library(const std::string& path, WaitHook whileBusy, LibraryCheck check)
    : m_path(path), m_whileBusy(std::move(whileBusy)) {
    FileStatus st;
    if (!StatPath(path, st, true)) {
        if (errno != ENOENT) Fail(std::strerror(errno));
        try {
            MakeFolders(PathFromUtf8(path).parent_path());
        } catch (const std::exception&) {
            Fail("フォルダを作れません (" + std::string(std::strerror(errno)) + ")");
        }
        const UniqueFd made = CreateNew(path, 0600);
        // EEXIST: another first run made it meanwhile, which is as good
        if (!made.IsOpen() && errno != EEXIST) Fail("ファイルを作れません (" + std::string(std::strerror(errno)) + ")");
    } else if (!st.regular) {
        Fail("通常のファイルではありません");
    }
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const std::string what = m_db != nullptr ? sqlite3_errmsg(m_db) : "開けません";
        sqlite3_close(m_db);
        m_db = nullptr;
        Fail(what);
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_handler(m_db, &Library::OnBusy, this);
    try {
        if (sqlite3_db_readonly(m_db, "main") == 1) Fail("読み取り専用です");
        CheckAndMigrate(check);
    } catch (...) {
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

Library::~Library() {
    m_record.reset();
    sqlite3_close(m_db);
}

void Library::Fail(const std::string& what) { throw ELibraryError(m_path, what); }

void Library::FailSql() {
    const int rc = sqlite3_extended_errcode(m_db);
    std::string what;
    switch (rc & 0xFF) {
        case SQLITE_NOTADB:
            what = "Karuvo のライブラリではありません (SQLite のデータベースではありません)";
            break;
        case SQLITE_CORRUPT:
            what = "ファイルが壊れています";
            break;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            what = "書き込めません (読み取り専用)";
            break;
        case SQLITE_FULL:
            what = "ディスクがいっぱいです";
            break;
        case SQLITE_IOERR:
            what = std::string("読み書きできません (ディスクがいっぱいか入出力エラー: ") + sqlite3_errmsg(m_db) + ")";
            break;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            if (m_gaveUp) {
                m_gaveUp = false;
                throw ELibraryWaitAbandoned(m_path);
            }
            what = "ほかのプログラムが使用中です (" + std::to_string(kBusyWaitMs / 1000) + " 秒待ちました)";
            break;
        default:
            what = sqlite3_errmsg(m_db);
            break;
    }
    Fail(what);
}

void Library::Exec(const char* sql) {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) FailSql();
}

int Library::OnBusy(void* self, int count) {
    auto& library = *static_cast<Library*>(self);
    if (count == 0) library.m_busySince = SteadyMs();
    if (SteadyMs() - library.m_busySince >= kBusyWaitMs) return 0;
    if (library.m_whileBusy && !library.m_whileBusy()) {
        library.m_gaveUp = true;
        return 0;
    }
    std::this_thread::sleep_for(kBusyStep);
    return 1;
}

void Library::CheckAndMigrate(LibraryCheck check) {
    std::int64_t applicationId = 0;
    std::int64_t version = 0;
    std::int64_t objects = 0;
    {
        // Reads only: a file that is refused stays byte for byte as it was.
        Statement id(*this, "PRAGMA application_id");
        if (id.Step()) applicationId = id.Int(0);
        Statement userVersion(*this, "PRAGMA user_version");
        if (userVersion.Step()) version = userVersion.Int(0);
        Statement schema(*this, "SELECT count(*) FROM sqlite_schema");
        if (schema.Step()) objects = schema.Int(0);
    }
    if (applicationId != kApplicationId) {
        // An empty database (one we made and a crash left before its schema) becomes the library.
        if (!(applicationId == 0 && version == 0 && objects == 0)) {
            Fail("Karuvo のライブラリではありません (別のプログラムの SQLite データベースです)");
        }
    } else if (version > kSchemaVersion) {
        Fail("このバージョンより新しい Karuvo のライブラリです (形式 " + std::to_string(version) + ", 読めるのは " +
             std::to_string(kSchemaVersion) + " まで)");
    }
    if (check == LibraryCheck::EveryPage) {
        // The look above reads the first page alone; a damaged page further in shows only when a run reaches it.
        Statement pages(*this, "PRAGMA quick_check(1)");
        if (!pages.Step() || pages.Text(0) != "ok") Fail("ファイルが壊れています");
    }
    // Removed postings are overwritten, not left readable in free pages.
    Exec("PRAGMA secure_delete=ON");
    Exec("PRAGMA synchronous=NORMAL");
    // A run commits thousands of small pages: copied back to the file less often, a page rewritten by many of them
    // is copied (and synced) once.
    Exec("PRAGMA wal_autocheckpoint=8192");
    if (version < kSchemaVersion) {
        // Before the write-ahead log is turned on, so that a migration that fails leaves the file as it was.
        Transaction migration(*this);
        // Another process may have made the schema since the look above (two first runs at once).
        Statement again(*this, "PRAGMA user_version");
        if (again.Step()) version = again.Int(0);
        again.Reset();
        if (version < kSchemaVersion) {
            for (auto step = static_cast<std::size_t>(version); step < std::size(kSchemaSteps); ++step) {
                Exec(kSchemaSteps[step]);
            }
            Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
            Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
        }
        migration.Commit();
    }
    Exec("PRAGMA journal_mode=WAL");
}

std::int64_t Library::BeginRun(LibraryBoard board, int ken) {
    const std::time_t now = std::time(nullptr);
    Statement insert(*this, "INSERT INTO runs(board, ken, started, started_unix) VALUES (?1, ?2, ?3, ?4)");
    insert.Bind(1, static_cast<std::int64_t>(board)).Bind(2, ken).Bind(3, LibraryTimeText(now)).Bind(4, now);
    insert.Step();
    return sqlite3_last_insert_rowid(m_db);
}

void Library::RecordPage(std::int64_t run, const std::vector<Read>& postings) {
    if (postings.empty()) return;
    Transaction page(*this);
    // A run writes thousands of pages: its statements are made once.
    if (!m_record) {
        m_record.reset(new RecordStatements{
            {*this,
             "SELECT board, started_unix, (SELECT coalesce(max(last_pos), 0) FROM postings "
             "WHERE last_run = ?1) FROM runs WHERE id = ?1"},
            // The key lives in posting_keys alone, the table that finds a posting by it.
            {*this, "SELECT posting FROM posting_keys WHERE board = ?1 AND key = ?2"},
            {*this,
             "INSERT INTO postings(board, no, line_id, region, name, sex, age, comment, updated, icon, "
             "first_run, last_run, last_pos) VALUES (?1, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12, ?13)"},
            {*this, "INSERT INTO posting_keys(board, key, posting) VALUES (?1, ?2, ?3)"},
            {*this,
             "UPDATE postings SET no = ?3, line_id = ?4, region = ?5, name = ?6, sex = ?7, age = ?8, "
             "comment = ?9, updated = ?10, icon = coalesce(?11, icon), last_run = ?12, last_pos = ?13 "
             "WHERE id = ?1"},
        });
    }
    Statement& started = m_record->started;
    Statement& find = m_record->find;
    Statement& insert = m_record->insert;
    Statement& insertKey = m_record->insertKey;
    Statement& update = m_record->update;
    started.Reset();
    started.Bind(1, run);
    if (!started.Step()) Fail("記録中の取得がありません");
    const std::int64_t board = started.Int(0);
    std::int64_t position = started.Int(2);
    started.Reset();
    for (const Read& posting : postings) {
        const std::string key = KeyOf(posting.csv);
        find.Reset();
        find.Bind(1, board).BindBlob(2, key);
        const bool known = find.Step();
        const std::int64_t id = known ? find.Int(0) : 0;
        Statement& write = known ? update : insert;
        write.Reset();
        write.Bind(1, known ? id : board);
        int column = 3;
        for (const std::string* field : posting.text.Fields()) write.Bind(column++, *field);
        if (posting.iconFile.empty()) {
            write.BindNull(11);
        } else {
            write.Bind(11, posting.iconFile);
        }
        write.Bind(12, run).Bind(13, ++position);
        write.Step();
        if (!known) {
            insertKey.Reset();
            insertKey.Bind(1, board).BindBlob(2, key).Bind(3, sqlite3_last_insert_rowid(m_db));
            insertKey.Step();
        }
    }
    find.Reset();
    page.Commit();
}

std::int64_t Library::IndexText(std::int64_t most) {
    std::int64_t upto = 0;
    std::int64_t last = 0;
    {
        Statement range(*this,
                        "SELECT upto, (SELECT max(id) FROM (SELECT id FROM postings WHERE id > upto ORDER BY id "
                        "LIMIT ?1)) FROM text_indexed");
        range.Bind(1, most);
        if (!range.Step()) return 0;
        upto = range.Int(0);
        last = range.Int(1);
    }
    if (last <= upto) return 0;
    Statement add(*this,
                  "INSERT INTO postings_text(rowid, name, comment) SELECT id, name, comment FROM postings "
                  "WHERE id > ?1 AND id <= ?2");
    add.Bind(1, upto).Bind(2, last).Step();
    const std::int64_t added = sqlite3_changes64(m_db);
    Statement mark(*this, "UPDATE text_indexed SET upto = ?1");
    mark.Bind(1, last).Step();
    return added;
}

std::int64_t Library::Unindexed() {
    Statement count(*this, "SELECT count(*) FROM postings WHERE id > (SELECT upto FROM text_indexed)");
    return count.Step() ? count.Int(0) : 0;
}

bool Library::IndexBatch() {
    Transaction batch(*this);
    if (Unindexed() < kIndexBatch) return false;
    IndexText(kIndexBatch);
    batch.Commit();
    return true;
}

std::vector<LibraryPosting> Library::List(const LibraryQuery& query) {
    std::vector<LibraryPosting> postings;
    const bool indexed = CharacterCount(query.text) >= 3;
    // The index first gathers every posting that holds the part's trigrams (a common part: a large share of the
    // library), where the rows, newest first, show a common part at once: with a limit the rows are tried first,
    // for a bounded while, and only a part too rare to show in that while is looked up in the index.
    if (indexed && query.limit > 0 && ListRows(query, false, kScanSteps, postings)) return postings;
    postings.clear();
    ListRows(query, indexed, 0, postings);
    return postings;
}

int Library::OnProgress(void* stepsLeft) { return --*static_cast<std::int64_t*>(stepsLeft) <= 0 ? 1 : 0; }

bool Library::ListRows(const LibraryQuery& query, bool indexed, std::int64_t steps,
                       std::vector<LibraryPosting>& postings) {
    // Only fixed fragments make the statement; every value the user gave is bound.
    std::string sql =
        "SELECT p.board, p.no, p.line_id, p.region, p.name, p.sex, p.age, p.comment, p.updated, p.icon, "
        "p.first_run, p.last_run, f.started, l.started FROM postings p "
        "JOIN runs f ON f.id = p.first_run JOIN runs l ON l.id = p.last_run WHERE 1";
    if (query.board) sql += " AND p.board = ?1";
    if (!query.sex.empty()) sql += " AND p.sex = ?2";
    if (!query.age.empty()) sql += " AND p.age = ?3";
    if (!query.region.empty()) sql += " AND p.region LIKE ?4 ESCAPE '\\'";
    // The trigram index narrows a part of three characters or more down to the postings holding each of its
    // trigrams; the comparison row by row then keeps those holding the part itself (the index keeps no positions,
    // which makes it a fraction of the size). A shorter part is looked for row by row alone.
    if (!query.text.empty()) {
        if (indexed) {
            // the postings not in the index yet (at most some tens of thousands) are candidates too
            sql +=
                " AND p.id IN (SELECT rowid FROM postings_text WHERE postings_text MATCH ?8 UNION ALL "
                "SELECT id FROM postings WHERE id > (SELECT upto FROM text_indexed))";
        }
        sql += " AND (p.name LIKE ?5 ESCAPE '\\' OR p.comment LIKE ?5 ESCAPE '\\')";
    }
    if (query.newInLastRun) {
        // New in a run is first and last seen there: the recency index finds the run's postings.
        sql += query.board ? " AND p.last_run = (SELECT max(id) FROM runs WHERE board = ?1)"
                           : " AND p.last_run = (SELECT max(id) FROM runs)";
        sql += " AND p.first_run = p.last_run";
    }
    if (query.firstSeenSince) sql += " AND p.first_run IN (SELECT id FROM runs WHERE started_unix >= ?6)";
    // The candidates of the index are few: sorted, not found by walking every row in order.
    sql += indexed && !query.text.empty() ? " ORDER BY +p.last_run DESC, +p.last_pos LIMIT ?7"
                                          : " ORDER BY p.last_run DESC, p.last_pos LIMIT ?7";

    Statement select(*this, sql.c_str());
    if (query.board) select.Bind(1, static_cast<std::int64_t>(*query.board));
    if (!query.sex.empty()) select.Bind(2, query.sex);
    if (!query.age.empty()) select.Bind(3, query.age);
    if (!query.region.empty()) select.Bind(4, LikePattern(query.region));
    if (!query.text.empty()) {
        select.Bind(5, LikePattern(query.text));
        if (indexed) select.Bind(8, TrigramQuery(query.text));
    }
    if (query.firstSeenSince) select.Bind(6, static_cast<std::int64_t>(*query.firstSeenSince));
    select.Bind(7, query.limit);

    std::int64_t stepsLeft = steps;
    if (steps > 0) sqlite3_progress_handler(m_db, kProgressPeriod, &Library::OnProgress, &stepsLeft);
    const auto step = [&] {
        const int rc = select.Raw();
        if (rc == SQLITE_INTERRUPT && steps > 0 && stepsLeft <= 0) return -1;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
            FailSql();
        }
        return rc == SQLITE_ROW ? 1 : 0;
    };
    int more = 0;
    while ((more = step()) == 1) {
        LibraryPosting p;
        p.board = select.Int(0) == 0 ? LibraryBoard::Friends : LibraryBoard::Exchange;
        p.text = IdEntry{select.Text(1), select.Text(2), select.Text(3), select.Text(4),
                         select.Text(5), select.Text(6), select.Text(7), select.Text(8)};
        p.iconFile = select.Text(9);
        p.firstRun = select.Int(10);
        p.lastRun = select.Int(11);
        p.firstSeen = select.Text(12);
        p.lastSeen = select.Text(13);
        postings.push_back(std::move(p));
    }
    if (steps > 0) sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
    return more == 0;
}

std::int64_t Library::NewInRun(std::int64_t run) {
    Statement count(*this, "SELECT count(*) FROM postings WHERE last_run = ?1 AND first_run = ?1");
    count.Bind(1, run);
    return count.Step() ? count.Int(0) : 0;
}

void Library::EndRun(std::int64_t run, LibraryRunEnd end, std::int64_t read) {
    // The postings of a run that read faster than they could be indexed on the way stay outside the index, up to a
    // bound that keeps searches quick.
    {
        Transaction index(*this);
        if (Unindexed() > kMostUnindexed) IndexText(-1);
        index.Commit();
    }
    Statement update(*this,
                     "UPDATE runs SET ended = ?2, outcome = ?3, postings_read = ?4, postings_new = "
                     "(SELECT count(*) FROM postings WHERE last_run = ?1 AND first_run = ?1) WHERE id = ?1");
    update.Bind(1, run).Bind(2, LibraryTimeText(std::time(nullptr))).Bind(3, std::string(RunEndText(end)));
    update.Bind(4, read).Step();
}

std::optional<IdEntry> Library::Find(LibraryBoard board, const IdEntry& csv) {
    Statement find(*this,
                   "SELECT no, line_id, region, name, sex, age, comment, updated FROM postings WHERE id = "
                   "(SELECT posting FROM posting_keys WHERE board = ?1 AND key = ?2)");
    find.Bind(1, static_cast<std::int64_t>(board)).BindBlob(2, KeyOf(csv));
    if (!find.Step()) return std::nullopt;
    return IdEntry{find.Text(0), find.Text(1), find.Text(2), find.Text(3),
                   find.Text(4), find.Text(5), find.Text(6), find.Text(7)};
}

void Library::ForgetRun(std::int64_t run) {
    Statement forget(*this,
                     "DELETE FROM runs WHERE id = ?1 AND NOT EXISTS "
                     "(SELECT 1 FROM postings WHERE first_run = ?1 OR last_run = ?1)");
    forget.Bind(1, run).Step();
}

std::int64_t Library::RemoveNotSeenFor(int days) {
    Transaction removal(*this);
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr)) - std::int64_t{days} * 86400;
    // Not seen for days days: last seen in a run that started before then.
    Statement keys(*this,
                   "DELETE FROM posting_keys WHERE ?1 = 0 OR posting IN (SELECT id FROM postings WHERE last_run IN "
                   "(SELECT id FROM runs WHERE started_unix < ?2))");
    keys.Bind(1, days).Bind(2, before).Step();
    Statement remove(*this,
                     "DELETE FROM postings WHERE ?1 = 0 OR last_run IN (SELECT id FROM runs WHERE started_unix < ?2)");
    remove.Bind(1, days).Bind(2, before).Step();
    const std::int64_t removed = sqlite3_changes64(m_db);
    Exec("UPDATE text_indexed SET upto = min(upto, (SELECT coalesce(max(id), 0) FROM postings))");
    // A run that has not ended may still be recording (another process): it keeps its row and goes on.
    Statement runs(*this,
                   "DELETE FROM runs WHERE (?1 = 0 OR started_unix < ?2) AND ended IS NOT NULL AND id NOT IN "
                   "(SELECT first_run FROM postings UNION SELECT last_run FROM postings)");
    runs.Bind(1, days).Bind(2, before);
    runs.Step();
    removal.Commit();
    // What was removed must not linger in the write-ahead log or in free pages of the file.
    Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    if (days == 0) Exec("VACUUM");
    return removed;
}

}  // namespace karuvo
