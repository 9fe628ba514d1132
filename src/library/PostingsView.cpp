#include "library/PostingsView.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string_view>
#include <thread>

#include "library/SearchText.h"

namespace karuvo {
namespace {

// How long a mark waits for a run's page to be written; a page takes milliseconds.
constexpr int kBusyTimeoutMs = 3000;
// Virtual machine steps between two looks at the clock while a walk is bounded.
constexpr int kProgressPeriod = 1000;

// Numbered parameters, so that each fragment below binds its own values whichever others are present.
enum Parameter : int {
    kBoard = 1,
    kSex,
    kAge,
    kRegion,
    kText,
    kLineId,
    kLatestFriends,
    kLatestExchange,
    kLimit,
    kOffset,
};

// A text the indexes name at least this many postings for is common: walking the rows in order finds a page of it
// sooner than gathering every candidate first.
constexpr int kCommonText = 2000;
// How long the walk may look for a page of a common text before the indexes are asked after all.
constexpr std::int64_t kWalkMs = 60;

bool Indexed(const PostingsFilter& filter) { return CharacterCount(filter.text) >= 3; }

// Only fixed fragments make a statement; every value the user typed is bound. The equality terms carry a unary "+":
// the library's order of arrival walks its index, and a filter's terms are only ever tested on the way.
std::string WhereClause(const PostingsFilter& filter, bool indexed) {
    std::string sql = " WHERE 1";
    if (filter.board) sql += " AND +p.board = ?1";
    if (!filter.sex.empty()) sql += " AND +p.sex = ?2";
    if (!filter.age.empty()) sql += " AND +p.age = ?3";
    if (!filter.region.empty()) sql += " AND p.region LIKE ?4 ESCAPE '\\'";
    if (!filter.text.empty()) {
        // From three characters the postings whose LINE ID holds the text (short, compared in each row on the way)
        // and, for the name and comment, the candidates the trigram index names and those not in it yet; a common
        // text is found by walking the rows in order instead (Rows).
        if (indexed) {
            sql +=
                " AND (p.line_id LIKE ?6 ESCAPE '\\' OR ((p.id > (SELECT upto FROM text_indexed) OR p.id IN "
                "(SELECT rowid FROM postings_text WHERE postings_text MATCH ?5)) AND "
                "(p.name LIKE ?6 ESCAPE '\\' OR p.comment LIKE ?6 ESCAPE '\\')))";
        } else {
            sql +=
                " AND (p.name LIKE ?6 ESCAPE '\\' OR p.comment LIKE ?6 ESCAPE '\\' OR p.line_id LIKE ?6 ESCAPE '\\')";
        }
    }
    if (filter.newOnly) sql += " AND +p.first_run IN (?7, ?8)";
    if (filter.hideAdded) sql += " AND +p.added = 0";
    return sql;
}

// The library's own order: most recently seen first, walked on its index.
constexpr std::string_view kRecentOrder = " ORDER BY p.last_run DESC, p.last_pos, p.id";

// What an order sorts by: two numbers and a text (any may be a constant), ties broken by the posting's number.
struct SortKey {
    const char* number;
    const char* text;
    std::size_t characters = 0;  // of text; 0 for all of it
    const char* second = "0";    // a number after the first
};

// The library's own order, for rows found by looking at each one.
constexpr SortKey kRecentKey{"-p.last_run", "''", 0, "p.last_pos"};

// The first characters characters of a UTF-8 text, as SQLite's substr counts them.
std::string_view FirstCharacters(std::string_view text, std::size_t characters) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == characters) break;
    }
    return text.substr(0, at);
}

SortKey SortKeyOf(PostingsColumn column) {
    switch (column) {
        case PostingsColumn::Icon:
        case PostingsColumn::FirstSeen:
            return {"p.first_run", "''"};
        case PostingsColumn::Board:
            return {"p.board", "''"};
        case PostingsColumn::No:
            // Numbers as numbers; a number the board wrote oddly after them by its text.
            return {"CAST(p.no AS INTEGER)", "p.no"};
        case PostingsColumn::LineId:
            return {"0", "p.line_id"};
        case PostingsColumn::Region:
            return {"0", "p.region"};
        case PostingsColumn::Name:
            return {"0", "p.name"};
        case PostingsColumn::Sex:
            return {"0", "p.sex"};
        case PostingsColumn::Age:
            return {"0", "p.age"};
        case PostingsColumn::Comment:
            // The first ten characters: a short key whatever the comments' length.
            return {"0", "p.comment", 10};
        case PostingsColumn::Updated:
            return {"0", "p.updated"};
        case PostingsColumn::Added:
            return {"p.added", "''"};
    }
    return {"0", "''"};
}

// Icon sorts the latest first when ascending.
bool Descending(const PostingsOrder& order) {
    return order.column == PostingsColumn::Icon ? !order.descending : order.descending;
}

}  // namespace

// One prepared statement, finalized on every way out. Parameters the statement lacks are not bound.
struct PostingsView::Statement {
    Statement(PostingsView& view, const std::string& sql) : m_view(view) {
        if (sqlite3_prepare_v2(view.m_db, sql.c_str(), -1, &m_stmt, nullptr) != SQLITE_OK) view.Fail();
        m_count = sqlite3_bind_parameter_count(m_stmt);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(int index, std::int64_t value) {
        if (index <= m_count && sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK) m_view.Fail();
    }
    void Bind(int index, const std::string& text) {
        if (index <= m_count && sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                                                  SQLITE_TRANSIENT) != SQLITE_OK) {
            m_view.Fail();
        }
    }
    void Bind(const PostingsFilter& filter, const std::int64_t (&latest)[2]) {
        if (filter.board) Bind(kBoard, static_cast<std::int64_t>(*filter.board));
        Bind(kSex, filter.sex);
        Bind(kAge, filter.age);
        Bind(kRegion, LikePattern(filter.region));
        Bind(kText, TrigramQuery(filter.text));
        Bind(kLineId, LikePattern(filter.text));
        Bind(kLatestFriends, latest[0]);
        Bind(kLatestExchange, latest[1]);
    }
    // sqlite3_step's own answer.
    int Raw() { return sqlite3_step(m_stmt); }
    bool Step() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) m_view.Fail();
        return false;
    }
    void Reset() { sqlite3_reset(m_stmt); }
    std::int64_t Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    // Valid until the next step.
    std::string_view View(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return text == nullptr ? std::string_view()
                               : std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)));
    }
    std::string Text(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return text == nullptr ? std::string()
                               : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)));
    }

private:
    PostingsView& m_view;
    sqlite3_stmt* m_stmt = nullptr;
    int m_count = 0;
};

PostingsView::PostingsView(const std::string& path) : m_path(path) {
    // Never creates: Library has made and checked the file.
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const std::string what = m_db != nullptr ? sqlite3_errmsg(m_db) : "開けません";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw ELibraryError(m_path, what);
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    try {
        Statement version(*this, "PRAGMA user_version");
        if (!version.Step() || version.Int(0) != Library::kSchemaVersion) {
            throw ELibraryError(m_path, "この形式のライブラリは読めません");
        }
    } catch (...) {
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

PostingsView::~PostingsView() { sqlite3_close(m_db); }

void PostingsView::Fail() { throw ELibraryError(m_path, sqlite3_errmsg(m_db)); }

void PostingsView::Interrupt() {
    if (m_db != nullptr) sqlite3_interrupt(m_db);
}

namespace {

// Whether the file db has open is no longer the one at its path: SQLite compares the inode it opened with the path's.
bool HasMoved(sqlite3* db) {
    int moved = 0;
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

}  // namespace

void PostingsView::CheckFile() {
    if (m_companion || (m_db != nullptr && !HasMoved(m_db))) return;
    if (m_db != nullptr) {
        // SQLite leaves the log of a file that moved where it is, under the path's name, for whoever opens the path
        // next to read over a file it does not belong to: empty it into its own file first, as far as no other
        // connection still reads it.
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    sqlite3_close(m_db);
    m_db = nullptr;
    m_sorted.reset();
    throw ELibraryGone(m_path);
}

std::unique_ptr<PostingsView> PostingsView::Companion() {
    CheckFile();
    std::unique_ptr<PostingsView> other;
    try {
        other = std::make_unique<PostingsView>(m_path);
    } catch (const ELibraryError&) {
        CheckFile();
        throw;
    }
    // Both are the file at the path, so the same file; unless the path changed twice in between.
    const bool otherMoved = HasMoved(other->m_db);
    CheckFile();
    if (otherMoved) throw ELibraryGone(m_path);
    other->m_companion = true;
    return other;
}

void PostingsView::FindLatestRuns(std::int64_t (&runs)[2]) {
    runs[0] = runs[1] = 0;
    Statement latest(*this,
                     "SELECT r.board, max(r.id) FROM runs r WHERE EXISTS "
                     "(SELECT 1 FROM postings WHERE last_run = r.id) GROUP BY r.board");
    while (latest.Step()) {
        const std::int64_t board = latest.Int(0);
        if (board == 0 || board == 1) runs[board] = latest.Int(1);
    }
}

std::vector<PostingRow> PostingsView::Rows(const PostingsFilter& filter, const PostingsOrder& order,
                                           std::int64_t offset, std::int64_t limit) {
    CheckFile();
    std::int64_t latest[2];
    FindLatestRuns(latest);
    std::vector<PostingRow> rows;
    if (order.column) {
        SortedRows(filter, order, offset, limit, latest, rows);
        return rows;
    }
    const bool indexed = Indexed(filter);
    if (indexed && IsCommon(filter.text) && ReadRows(filter, offset, limit, latest, kWalkMs, rows)) {
        return rows;
    }
    rows.clear();
    if (indexed) {
        // every row's LINE ID is looked at: the pass that sorts by a column does that on both cores
        SortedRows(filter, order, offset, limit, latest, rows);
    } else {
        ReadRows(filter, offset, limit, latest, 0, rows);
    }
    return rows;
}

bool PostingsView::IsCommon(const std::string& text) {
    Statement count(*this,
                    "SELECT count(*) FROM (SELECT rowid FROM postings_text WHERE postings_text MATCH ?1 LIMIT ?2)");
    count.Bind(1, TrigramQuery(text));
    count.Bind(2, std::int64_t{kCommonText});
    return count.Step() && count.Int(0) >= kCommonText;
}

namespace {

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int PastDeadline(void* deadline) { return SteadyMs() > *static_cast<std::int64_t*>(deadline) ? 1 : 0; }

constexpr const char* kRowColumns =
    "SELECT p.id, p.board, p.no, p.line_id, p.region, p.name, p.sex, p.age, p.comment, p.updated, p.icon, "
    "(SELECT started_unix FROM runs WHERE id = p.first_run), (p.first_run = ?7 OR p.first_run = ?8), p.added "
    "FROM postings p";

}  // namespace

PostingRow PostingsView::RowOf(const Statement& select) {
    PostingRow row;
    row.id = select.Int(0);
    row.board = select.Int(1) == 0 ? LibraryBoard::Friends : LibraryBoard::Exchange;
    row.text = IdEntry{select.Text(2), select.Text(3), select.Text(4), select.Text(5),
                       select.Text(6), select.Text(7), select.Text(8), select.Text(9)};
    row.iconFile = select.Text(10);
    row.firstSeen = select.Int(11);
    row.isNew = select.Int(12) != 0;
    row.added = select.Int(13) != 0;
    return row;
}

bool PostingsView::ReadRows(const PostingsFilter& filter, std::int64_t offset, std::int64_t limit,
                            const std::int64_t (&latest)[2], std::int64_t withinMs, std::vector<PostingRow>& rows) {
    Statement select(*this,
                     kRowColumns + WhereClause(filter, false) + std::string(kRecentOrder) + " LIMIT ?9 OFFSET ?10");
    select.Bind(filter, latest);
    select.Bind(kLimit, limit);
    select.Bind(kOffset, offset);
    std::int64_t deadline = SteadyMs() + withinMs;
    if (withinMs > 0) sqlite3_progress_handler(m_db, kProgressPeriod, &PastDeadline, &deadline);
    int rc = SQLITE_OK;
    while ((rc = select.Raw()) == SQLITE_ROW) rows.push_back(RowOf(select));
    if (withinMs > 0) sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
    if (rc == SQLITE_INTERRUPT && withinMs > 0 && SteadyMs() > deadline) return false;
    if (rc != SQLITE_DONE) Fail();
    return true;
}

namespace {

// SQLite's own order of texts: their bytes.
bool Ascending(const PostingsView::SortKeyValue& a, const PostingsView::SortKeyValue& b) {
    if (a.number != b.number) return a.number < b.number;
    if (a.second != b.second) return a.second < b.second;
    const int text = std::string_view(a.text).compare(b.text);
    if (text != 0) return text < 0;
    return a.id < b.id;
}

}  // namespace

void PostingsView::ReadKeys(const PostingsFilter& filter, const PostingsOrder& order, const std::int64_t (&latest)[2],
                            std::int64_t after, std::int64_t upTo, std::size_t most, SortedKeys& out) {
    const SortKey key = order.column ? SortKeyOf(*order.column) : kRecentKey;
    Statement keys(*this, std::string("SELECT p.id, ") + key.number + ", " + key.text + ", " + key.second +
                              " FROM postings p" + WhereClause(filter, Indexed(filter)) +
                              " AND p.id > ?11 AND p.id <= ?12" +
                              // Keys that follow the order of arrival (No., the run first seen in) then come best
                              // first, and nearly every later one is turned away at one comparison.
                              (Descending(order) ? " ORDER BY p.id DESC" : " ORDER BY p.id"));
    keys.Bind(filter, latest);
    keys.Bind(11, after);
    keys.Bind(12, upTo);
    const bool descending = Descending(order);
    const auto before = [descending](const SortKeyValue& a, const SortKeyValue& b) {
        return descending ? Ascending(b, a) : Ascending(a, b);
    };
    // The best most keys met so far, the worst of them on top: a key that cannot be among them costs one comparison.
    std::vector<SortKeyValue>& best = out.keys;
    SortKeyValue seen;
    while (keys.Step()) {
        ++out.selected;
        std::string_view text = keys.View(2);
        if (key.characters > 0) text = FirstCharacters(text, key.characters);
        seen.id = keys.Int(0);
        seen.number = keys.Int(1);
        seen.second = keys.Int(3);
        if (best.size() == most) {
            seen.text.clear();
            // the text is only compared when the numbers tie
            if (seen.number == best.front().number && seen.second == best.front().second) seen.text.assign(text);
            if (!before(seen, best.front())) continue;
            std::pop_heap(best.begin(), best.end(), before);
            best.pop_back();
        }
        seen.text.assign(text);
        best.push_back(seen);
        std::push_heap(best.begin(), best.end(), before);
    }
}

void PostingsView::SortedRows(const PostingsFilter& filter, const PostingsOrder& order, std::int64_t offset,
                              std::int64_t limit, const std::int64_t (&latest)[2], std::vector<PostingRow>& rows) {
    if (offset < 0 || limit <= 0) return;
    const std::int64_t version = DataVersion();
    const auto end = static_cast<std::size_t>(offset + limit);
    if (!m_sorted || m_sorted->filter != filter || m_sorted->order != order || m_sorted->version != version ||
        (m_sorted->keys.size() < end && m_sorted->selected > m_sorted->keys.size())) {
        // Scrolling on asks for twice as many as before, so that a long scroll reads the library a few times only.
        const std::size_t most =
            std::max(end, m_sorted && m_sorted->filter == filter && m_sorted->order == order ? 2 * m_sorted->keys.size()
                                                                                             : std::size_t{0});
        m_sorted.reset();
        auto sorted = std::make_unique<SortedKeys>();
        sorted->filter = filter;
        sorted->order = order;
        sorted->version = version;
        std::int64_t largest = 0;
        {
            Statement last(*this, "SELECT coalesce(max(id), 0) FROM postings");
            if (last.Step()) largest = last.Int(0);
        }
        // The upper half of the postings on a connection and a core of its own.
        const std::int64_t middle = largest / 2;
        SortedKeys upper;
        std::exception_ptr failure;
        const std::unique_ptr<PostingsView> other = Companion();
        std::thread helper([&] {
            try {
                other->ReadKeys(filter, order, latest, middle, largest, most, upper);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        try {
            ReadKeys(filter, order, latest, 0, middle, most, *sorted);
        } catch (...) {
            helper.join();
            throw;
        }
        helper.join();
        if (failure) std::rethrow_exception(failure);
        sorted->selected += upper.selected;
        std::vector<SortKeyValue>& keys = sorted->keys;
        keys.insert(keys.end(), std::make_move_iterator(upper.keys.begin()), std::make_move_iterator(upper.keys.end()));
        const bool descending = Descending(order);
        const auto before = [descending](const SortKeyValue& a, const SortKeyValue& b) {
            return descending ? Ascending(b, a) : Ascending(a, b);
        };
        std::sort(keys.begin(), keys.end(), before);
        if (keys.size() > most) keys.resize(most);
        m_sorted = std::move(sorted);
    }
    const std::vector<SortKeyValue>& all = m_sorted->keys;
    const std::size_t last = std::min(all.size(), end);
    Statement select(*this, kRowColumns + std::string(" WHERE p.id = ?1"));
    select.Bind(kLatestFriends, latest[0]);
    select.Bind(kLatestExchange, latest[1]);
    for (auto at = static_cast<std::size_t>(offset); at < last; ++at) {
        select.Reset();
        select.Bind(1, all[at].id);
        // a posting removed since the keys were read is left out
        if (select.Step()) rows.push_back(RowOf(select));
    }
}

std::int64_t PostingsView::Count(const PostingsFilter& filter) {
    CheckFile();
    std::int64_t latest[2];
    FindLatestRuns(latest);
    Statement count(*this, "SELECT count(*) FROM postings p" + WhereClause(filter, Indexed(filter)));
    count.Bind(filter, latest);
    return count.Step() ? count.Int(0) : 0;
}

std::int64_t PostingsView::Total() { return Count({}); }

void PostingsView::SetAdded(const std::vector<std::int64_t>& ids, bool added) {
    CheckFile();
    if (ids.empty()) return;
    // the mark filters and sorts; a commit of this connection leaves the data version as it was
    m_sorted.reset();
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
    try {
        Statement update(*this, "UPDATE postings SET added = ?1 WHERE id = ?2");
        for (const std::int64_t id : ids) {
            update.Reset();
            update.Bind(1, std::int64_t{added ? 1 : 0});
            update.Bind(2, id);
            update.Step();
        }
        if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::int64_t PostingsView::DataVersion() {
    CheckFile();
    Statement version(*this, "PRAGMA data_version");
    return version.Step() ? version.Int(0) : 0;
}

}  // namespace karuvo
