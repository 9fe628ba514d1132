#include "library/PostingsView.h"

#include <sqlite3.h>

#include <string_view>

namespace karuvo {
namespace {

// How long a mark waits for a run's page to be written; a page takes milliseconds.
constexpr int kBusyTimeoutMs = 3000;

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

// text with LIKE's wildcards and the escape character escaped, between two "%".
std::string LikePattern(const std::string& text) {
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

// text as one FTS5 phrase: never read as query syntax.
std::string Phrase(const std::string& text) {
    std::string phrase = "\"";
    for (const char c : text) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    return phrase + "\"";
}

std::size_t CharacterCount(const std::string& utf8) {
    std::size_t count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

constexpr std::string_view kIsNew = "(p.first_run = ?7 OR p.first_run = ?8)";

// Only fixed fragments make a statement; every value the user typed is bound.
std::string WhereClause(const PostingsFilter& filter) {
    std::string sql = " WHERE 1";
    if (filter.board) sql += " AND p.board = ?1";
    if (!filter.sex.empty()) sql += " AND p.sex = ?2";
    if (!filter.age.empty()) sql += " AND p.age = ?3";
    if (!filter.region.empty()) sql += " AND p.region LIKE ?4 ESCAPE '\\'";
    if (!filter.text.empty()) {
        // The trigram index finds a part of three characters or more; a shorter one is looked for row by row.
        sql += CharacterCount(filter.text) >= 3
                   ? " AND (p.id IN (SELECT rowid FROM postings_text WHERE postings_text MATCH ?5)"
                     " OR p.line_id LIKE ?6 ESCAPE '\\')"
                   : " AND (p.name LIKE ?6 ESCAPE '\\' OR p.comment LIKE ?6 ESCAPE '\\' OR p.line_id LIKE ?6 ESCAPE "
                     "'\\')";
    }
    if (filter.newOnly) sql += std::string(" AND ") + std::string(kIsNew);
    if (filter.hideAdded) sql += " AND p.added = 0";
    return sql;
}

std::string OrderClause(const PostingsOrder& order) {
    if (!order.column) return " ORDER BY p.last_run DESC, p.last_pos, p.id";
    const char* direction = order.descending ? " DESC" : "";
    std::string key;
    switch (*order.column) {
        case PostingsColumn::Icon:
            key = "NOT " + std::string(kIsNew);
            break;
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
            key = "p.first_seen";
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
        Bind(kText, Phrase(filter.text));
        Bind(kLineId, LikePattern(filter.text));
        Bind(kLatestFriends, latest[0]);
        Bind(kLatestExchange, latest[1]);
    }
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
    Statement select(*this,
                     "SELECT p.id, p.board, p.no, p.line_id, p.region, p.name, p.sex, p.age, p.comment, "
                     "p.updated, p.icon, p.first_seen, " +
                         std::string(kIsNew) + ", p.added FROM postings p" + WhereClause(filter) + OrderClause(order) +
                         " LIMIT ?9 OFFSET ?10");
    select.Bind(filter, latest);
    select.Bind(kLimit, limit);
    select.Bind(kOffset, offset);
    std::vector<PostingRow> rows;
    while (select.Step()) {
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
    return rows;
}

std::int64_t PostingsView::Count(const PostingsFilter& filter) {
    std::int64_t latest[2];
    FindLatestRuns(latest);
    Statement count(*this, "SELECT count(*) FROM postings p" + WhereClause(filter));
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
