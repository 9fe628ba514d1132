#include "library/PostingsView.h"

#include <sqlite3.h>

#include <chrono>
#include <string_view>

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

constexpr std::string_view kIsNew = "(p.first_run = ?7 OR p.first_run = ?8)";

// Only fixed fragments make a statement; every value the user typed is bound. The equality terms carry a unary "+":
// the library's order of arrival walks its index, and a filter's terms are only ever tested on the way.
std::string WhereClause(const PostingsFilter& filter, bool indexed) {
    std::string sql = " WHERE 1";
    if (filter.board) sql += " AND +p.board = ?1";
    if (!filter.sex.empty()) sql += " AND +p.sex = ?2";
    if (!filter.age.empty()) sql += " AND +p.age = ?3";
    if (!filter.region.empty()) sql += " AND p.region LIKE ?4 ESCAPE '\\'";
    if (!filter.text.empty()) {
        // From three characters the candidates are the postings the trigram index names, those not in it yet, and
        // those whose LINE ID holds the text (short, compared in each row on the way); a common text leaves this out
        // and is found by walking the rows in order (Rows).
        if (indexed) {
            sql +=
                " AND (p.id IN (SELECT rowid FROM postings_text WHERE postings_text MATCH ?5"
                " UNION ALL SELECT id FROM postings WHERE id > (SELECT upto FROM text_indexed))"
                " OR p.line_id LIKE ?6 ESCAPE '\\')";
        }
        sql += " AND (p.name LIKE ?6 ESCAPE '\\' OR p.comment LIKE ?6 ESCAPE '\\' OR p.line_id LIKE ?6 ESCAPE '\\')";
    }
    if (filter.newOnly) sql += " AND +p.first_run IN (?7, ?8)";
    if (filter.hideAdded) sql += " AND +p.added = 0";
    return sql;
}

std::string OrderClause(const PostingsOrder& order) {
    if (!order.column) return " ORDER BY p.last_run DESC, p.last_pos, p.id";
    const char* direction = order.descending ? " DESC" : "";
    std::string key;
    switch (*order.column) {
        case PostingsColumn::Icon:
            // The latest postings first: each board's new ones lead when its runs are the latest.
            return order.descending ? " ORDER BY p.first_run, p.id" : " ORDER BY p.first_run DESC, p.id DESC";
        case PostingsColumn::Board:
            key = "p.board";
            break;
        case PostingsColumn::No:
            // Numbers as numbers; a number the board wrote oddly after them by its text.
            key = "CAST(p.no AS INTEGER)" + std::string(direction) + ", p.no";
            break;
        case PostingsColumn::LineId:
            key = "p.line_id";
            break;
        case PostingsColumn::Region:
            key = "p.region";
            break;
        case PostingsColumn::Name:
            key = "p.name";
            break;
        case PostingsColumn::Sex:
            key = "p.sex";
            break;
        case PostingsColumn::Age:
            key = "p.age";
            break;
        case PostingsColumn::Comment:
            key = "p.comment";
            break;
        case PostingsColumn::Updated:
            key = "p.updated";
            break;
        case PostingsColumn::FirstSeen:
            key = "p.first_run";
            break;
        case PostingsColumn::Added:
            key = "p.added";
            break;
    }
    return " ORDER BY " + key + direction + ", p.id" + direction;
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

void PostingsView::Interrupt() { sqlite3_interrupt(m_db); }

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
    std::int64_t latest[2];
    FindLatestRuns(latest);
    std::vector<PostingRow> rows;
    const bool indexed = Indexed(filter);
    if (indexed && IsCommon(filter.text) && ReadRows(filter, order, offset, limit, latest, false, kWalkMs, rows)) {
        return rows;
    }
    rows.clear();
    ReadRows(filter, order, offset, limit, latest, indexed, 0, rows);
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

}  // namespace

bool PostingsView::ReadRows(const PostingsFilter& filter, const PostingsOrder& order, std::int64_t offset,
                            std::int64_t limit, const std::int64_t (&latest)[2], bool indexed, std::int64_t withinMs,
                            std::vector<PostingRow>& rows) {
    Statement select(*this,
                     "SELECT p.id, p.board, p.no, p.line_id, p.region, p.name, p.sex, p.age, p.comment, "
                     "p.updated, p.icon, (SELECT started_unix FROM runs WHERE id = p.first_run), " +
                         std::string(kIsNew) + ", p.added FROM postings p" + WhereClause(filter, indexed) +
                         OrderClause(order) + " LIMIT ?9 OFFSET ?10");
    select.Bind(filter, latest);
    select.Bind(kLimit, limit);
    select.Bind(kOffset, offset);
    std::int64_t deadline = SteadyMs() + withinMs;
    if (withinMs > 0) sqlite3_progress_handler(m_db, kProgressPeriod, &PastDeadline, &deadline);
    int rc = SQLITE_OK;
    while ((rc = select.Raw()) == SQLITE_ROW) {
        PostingRow row;
        row.id = select.Int(0);
        row.board = select.Int(1) == 0 ? LibraryBoard::Friends : LibraryBoard::Exchange;
        row.text = IdEntry{select.Text(2), select.Text(3), select.Text(4), select.Text(5),
                           select.Text(6), select.Text(7), select.Text(8), select.Text(9)};
        row.iconFile = select.Text(10);
        row.firstSeen = select.Int(11);
        row.isNew = select.Int(12) != 0;
        row.added = select.Int(13) != 0;
        rows.push_back(std::move(row));
    }
    if (withinMs > 0) sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
    if (rc == SQLITE_INTERRUPT && withinMs > 0 && SteadyMs() > deadline) return false;
    if (rc != SQLITE_DONE) Fail();
    return true;
}

std::int64_t PostingsView::Count(const PostingsFilter& filter) {
    std::int64_t latest[2];
    FindLatestRuns(latest);
    Statement count(*this, "SELECT count(*) FROM postings p" + WhereClause(filter, Indexed(filter)));
    count.Bind(filter, latest);
    return count.Step() ? count.Int(0) : 0;
}

std::int64_t PostingsView::Total() { return Count({}); }

void PostingsView::SetAdded(const std::vector<std::int64_t>& ids, bool added) {
    if (ids.empty()) return;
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
    Statement version(*this, "PRAGMA data_version");
    return version.Step() ? version.Int(0) : 0;
}

}  // namespace karuvo
