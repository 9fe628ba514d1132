#include "library/Library.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "run/KnownPostings.h"

namespace karuvo {
namespace {

// Another writer (the window and a timed karuvo-cli run) holds the file for a page at most; longer than this and
// something is wrong.
constexpr std::int64_t kBusyWaitMs = 5000;
constexpr auto kBusyStep = std::chrono::milliseconds(20);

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
  key BLOB NOT NULL,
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
  last_pos INTEGER NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  UNIQUE(board, key)
);
CREATE INDEX postings_recent ON postings(last_run DESC, last_pos);
CREATE INDEX postings_first_run ON postings(first_run);
CREATE INDEX postings_last_seen ON postings(last_seen);
CREATE VIRTUAL TABLE postings_text USING fts5(
  name, comment, content='postings', content_rowid='id', tokenize='trigram');
CREATE TRIGGER postings_text_insert AFTER INSERT ON postings BEGIN
  INSERT INTO postings_text(rowid, name, comment) VALUES (new.id, new.name, new.comment);
END;
CREATE TRIGGER postings_text_delete AFTER DELETE ON postings BEGIN
  INSERT INTO postings_text(postings_text, rowid, name, comment) VALUES ('delete', old.id, old.name, old.comment);
END;
CREATE TRIGGER postings_text_update AFTER UPDATE OF name, comment ON postings
WHEN old.name IS NOT new.name OR old.comment IS NOT new.comment BEGIN
  INSERT INTO postings_text(postings_text, rowid, name, comment) VALUES ('delete', old.id, old.name, old.comment);
  INSERT INTO postings_text(rowid, name, comment) VALUES (new.id, new.name, new.comment);
END;
)sql",
    // 2: the list window's "added" mark, kept per posting.
    R"sql(
ALTER TABLE postings ADD COLUMN added INTEGER NOT NULL DEFAULT 0;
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
void MakeFolder(const std::filesystem::path& folder) {
    if (folder.empty() || std::filesystem::exists(folder)) return;
    MakeFolder(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category());
    }
}

std::string KeyOf(const IdEntry& csv) {
    std::string key;
    KnownPostings::MakeKey(csv.No, csv.LineId, csv.Updated, key);
    return key;
}

}  // namespace

ELibraryError::ELibraryError(const std::string& path, const std::string& what)
    : Exception("ライブラリ " + path + " を使えません: " + what + "。" + kHowToRunWithout) {}

std::string LibraryTimeText(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string out(text, n);
    // "+0900" -> "+09:00"
    if (out.size() >= 5) out.insert(out.size() - 2, ":");
    return out;
}

// One prepared statement, finalized on every way out.
struct Library::Statement {
    Statement(Library& library, const char* sql) : m_library(library) {
        if (sqlite3_prepare_v2(library.m_db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) library.FailSql("prepare");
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
    // True while there is a row.
    bool Step() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) m_library.FailSql("step");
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
        if (rc != SQLITE_OK) m_library.FailSql("bind");
    }
    Library& m_library;
    sqlite3_stmt* m_stmt = nullptr;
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

Library::Library(const std::string& path, WaitHook whileBusy) : m_path(path), m_whileBusy(std::move(whileBusy)) {
    bool created = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) Fail(std::strerror(errno));
        try {
            MakeFolder(std::filesystem::path(path).parent_path());
        } catch (const std::exception&) {
            Fail("フォルダを作れません (" + std::string(std::strerror(errno)) + ")");
        }
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) Fail("ファイルを作れません (" + std::string(std::strerror(errno)) + ")");
        ::close(fd);
        created = true;
    } else if (!S_ISREG(st.st_mode)) {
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
        CheckAndMigrate(created);
    } catch (...) {
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

Library::~Library() { sqlite3_close(m_db); }

void Library::Fail(const std::string& what) { throw ELibraryError(m_path, what); }

void Library::FailSql(const char* during) {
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
    (void)during;
    Fail(what);
}

void Library::Exec(const char* sql) {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) FailSql("exec");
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

void Library::CheckAndMigrate(bool created) {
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
    (void)created;
    Exec("PRAGMA journal_mode=WAL");
    // Removed postings are overwritten, not left readable in free pages.
    Exec("PRAGMA secure_delete=ON");
    Exec("PRAGMA synchronous=NORMAL");
    if (version == kSchemaVersion) return;
    Transaction migration(*this);
    for (auto step = static_cast<std::size_t>(version); step < std::size(kSchemaSteps); ++step)
        Exec(kSchemaSteps[step]);
    Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
    Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    migration.Commit();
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
    Statement started(*this,
                      "SELECT board, started_unix, (SELECT coalesce(max(last_pos), 0) FROM postings "
                      "WHERE last_run = ?1) FROM runs WHERE id = ?1");
    started.Bind(1, run);
    if (!started.Step()) Fail("記録中の取得がありません");
    const std::int64_t board = started.Int(0);
    const std::int64_t seen = std::time(nullptr);
    std::int64_t position = started.Int(2);
    Statement upsert(*this, R"sql(
INSERT INTO postings(board, key, no, line_id, region, name, sex, age, comment, updated, icon,
                     first_run, last_run, last_pos, first_seen, last_seen)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12, ?13, ?14, ?14)
ON CONFLICT(board, key) DO UPDATE SET
  no = excluded.no, line_id = excluded.line_id, region = excluded.region, name = excluded.name,
  sex = excluded.sex, age = excluded.age, comment = excluded.comment, updated = excluded.updated,
  icon = coalesce(excluded.icon, icon), last_run = excluded.last_run, last_pos = excluded.last_pos,
  last_seen = excluded.last_seen)sql");
    for (const Read& posting : postings) {
        upsert.Reset();
        upsert.Bind(1, board).BindBlob(2, KeyOf(posting.csv));
        int column = 3;
        for (const std::string* field : posting.text.Fields()) upsert.Bind(column++, *field);
        if (posting.iconFile.empty()) {
            upsert.BindNull(11);
        } else {
            upsert.Bind(11, posting.iconFile);
        }
        upsert.Bind(12, run).Bind(13, ++position).Bind(14, seen);
        upsert.Step();
    }
    page.Commit();
}

namespace {

// text with LIKE's wildcards and the escape character escaped, between two "%".
std::string LikePattern(const std::string& text) {
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

std::size_t CharacterCount(const std::string& utf8) {
    std::size_t count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

}  // namespace

std::vector<LibraryPosting> Library::List(const LibraryQuery& query) {
    // Only fixed fragments make the statement; every value the user gave is bound.
    std::string sql =
        "SELECT p.board, p.no, p.line_id, p.region, p.name, p.sex, p.age, p.comment, p.updated, p.icon, "
        "p.first_run, p.last_run, f.started, l.started FROM postings p "
        "JOIN runs f ON f.id = p.first_run JOIN runs l ON l.id = p.last_run WHERE 1";
    if (query.board) sql += " AND p.board = ?1";
    if (!query.sex.empty()) sql += " AND p.sex = ?2";
    if (!query.age.empty()) sql += " AND p.age = ?3";
    if (!query.region.empty()) sql += " AND p.region LIKE ?4 ESCAPE '\\'";
    // The trigram index finds a part of three characters or more; a shorter one is looked for row by row.
    const bool indexed = CharacterCount(query.text) >= 3;
    if (!query.text.empty()) {
        sql += indexed ? " AND p.id IN (SELECT rowid FROM postings_text WHERE postings_text MATCH ?5)"
                       : " AND (p.name LIKE ?5 ESCAPE '\\' OR p.comment LIKE ?5 ESCAPE '\\')";
    }
    if (query.newInLastRun) {
        sql += query.board ? " AND p.first_run = (SELECT max(id) FROM runs WHERE board = ?1)"
                           : " AND p.first_run = (SELECT max(id) FROM runs)";
    }
    if (query.firstSeenSince) sql += " AND p.first_seen >= ?6";
    sql += " ORDER BY p.last_run DESC, p.last_pos LIMIT ?7";

    Statement select(*this, sql.c_str());
    if (query.board) select.Bind(1, static_cast<std::int64_t>(*query.board));
    if (!query.sex.empty()) select.Bind(2, query.sex);
    if (!query.age.empty()) select.Bind(3, query.age);
    if (!query.region.empty()) select.Bind(4, LikePattern(query.region));
    if (!query.text.empty()) {
        std::string phrase = "\"";
        for (const char c : query.text) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
        select.Bind(5, indexed ? phrase + "\"" : LikePattern(query.text));
    }
    if (query.firstSeenSince) select.Bind(6, static_cast<std::int64_t>(*query.firstSeenSince));
    select.Bind(7, query.limit);

    std::vector<LibraryPosting> postings;
    while (select.Step()) {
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
    return postings;
}

std::int64_t Library::NewInRun(std::int64_t run) {
    Statement count(*this, "SELECT count(*) FROM postings WHERE first_run = ?1");
    count.Bind(1, run);
    return count.Step() ? count.Int(0) : 0;
}

void Library::EndRun(std::int64_t run, LibraryRunEnd end, std::int64_t read) {
    Statement update(*this,
                     "UPDATE runs SET ended = ?2, outcome = ?3, postings_read = ?4, postings_new = "
                     "(SELECT count(*) FROM postings WHERE first_run = ?1) WHERE id = ?1");
    update.Bind(1, run).Bind(2, LibraryTimeText(std::time(nullptr))).Bind(3, std::string(RunEndText(end)));
    update.Bind(4, read).Step();
}

std::optional<IdEntry> Library::Find(LibraryBoard board, const IdEntry& csv) {
    Statement find(*this,
                   "SELECT no, line_id, region, name, sex, age, comment, updated FROM postings "
                   "WHERE board = ?1 AND key = ?2");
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
    Statement remove(*this, "DELETE FROM postings WHERE ?1 = 0 OR last_seen < ?2");
    remove.Bind(1, days).Bind(2, static_cast<std::int64_t>(std::time(nullptr)) - std::int64_t{days} * 86400);
    remove.Step();
    const std::int64_t removed = sqlite3_changes64(m_db);
    Statement runs(*this,
                   "DELETE FROM runs WHERE (?1 = 0 OR started_unix < ?2) AND id NOT IN "
                   "(SELECT first_run FROM postings UNION SELECT last_run FROM postings)");
    runs.Bind(1, days).Bind(2, static_cast<std::int64_t>(std::time(nullptr)) - std::int64_t{days} * 86400);
    runs.Step();
    removal.Commit();
    // What was removed must not linger in the write-ahead log or in free pages of the file.
    Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    if (days == 0) Exec("VACUUM");
    return removed;
}

}  // namespace karuvo
