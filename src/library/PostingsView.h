#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/Library.h"
#include "run/IdEntry.h"

struct sqlite3;

namespace karuvo {

// What the list window shows. Empty texts and unset values select everything; the filters combine. region and text
// are well-formed UTF-8 of at most kMaxSearchCharacters characters (SearchTextProblem).
struct PostingsFilter {
    std::optional<LibraryBoard> board{};
    std::string sex{};     // the whole 性別 text
    std::string age{};     // the whole 年代 text
    std::string region{};  // a part of 地域
    std::string text{};    // a part of 名前, コメント (the trigram index from three characters) or LINEID
    bool newOnly = false;  // first seen in the latest run of its board
    bool hideAdded = false;

    bool operator==(const PostingsFilter&) const = default;
};

// The columns of the list, in the window's order.
enum class PostingsColumn { Icon, Board, No, LineId, Region, Name, Sex, Age, Comment, Updated, FirstSeen, Added };
inline constexpr int kPostingsColumnCount = 12;

struct PostingsOrder {
    // Icon sorts by the run a posting was first seen in, latest first when ascending; Comment by its first ten
    // characters. The default is the library's own: most recently seen first.
    std::optional<PostingsColumn> column{};
    bool descending = false;

    bool operator==(const PostingsOrder&) const = default;
};

// One row of the list.
struct PostingRow {
    std::int64_t id = 0;
    LibraryBoard board = LibraryBoard::Friends;
    IdEntry text;
    std::string iconFile;
    std::int64_t firstSeen = 0;  // Unix time
    bool isNew = false;          // first seen in the latest run of its board
    bool added = false;
};

// The file at a view's path is no longer the one the view opened: it was renamed over or deleted.
class ELibraryGone : public ELibraryError {
public:
    explicit ELibraryGone(const std::string& path)
        : ELibraryError(path, "開いている間に置き換えられたか削除されました。投稿一覧を開き直してください") {}
};

// Reads the library for the list window a page at a time and keeps the "added" marks. One connection of its own,
// holding no transaction between calls, so runs keep writing meanwhile. Not shared between threads; a companion
// (Companion) reads the same file on another.
//
// Every call first checks that the file at the path is still the one opened. Once it was replaced or deleted the
// view closes its connection and every call throws ELibraryGone, so the window never shows rows of one file beside
// counts of another, nor keeps the old file's write-ahead log alive under the path's name.
class PostingsView {
public:
    // What a row sorts by in an order.
    struct SortKeyValue {
        std::int64_t id = 0;
        std::int64_t number = 0;
        std::int64_t second = 0;
        std::string text;
    };

    // Opens the library at path, which must exist and be a library of this version (Library makes and migrates
    // it). Throws ELibraryError when it cannot.
    explicit PostingsView(const std::string& path);
    ~PostingsView();
    PostingsView(const PostingsView&) = delete;
    PostingsView& operator=(const PostingsView&) = delete;

    // Rows offset .. offset + limit - 1 of the selection in order; fewer at its end. Ties are broken by the posting's
    // number in the library, so pages fit together.
    std::vector<PostingRow> Rows(const PostingsFilter& filter, const PostingsOrder& order, std::int64_t offset,
                                 std::int64_t limit);
    std::int64_t Count(const PostingsFilter& filter);
    // Every posting of the library.
    std::int64_t Total();
    // Sets or clears the mark of the postings ids in one transaction; unknown ids are skipped.
    void SetAdded(const std::vector<std::int64_t>& ids, bool added);
    // Changes whenever another connection (a run, another program) has committed to the file since the last call.
    std::int64_t DataVersion();
    // Makes a running Count or Rows on another thread return early with ELibraryError; safe from any thread.
    void Interrupt();
    // A view of this view's file for one piece of work on another thread. It reads that file to its end even when
    // the path is given another meanwhile (this view notices that at its next call). Throws ELibraryGone when the
    // file at the path is no longer this view's, ELibraryError when it cannot be opened.
    std::unique_ptr<PostingsView> Companion();

private:
    struct Statement;
    [[noreturn]] void Fail();
    // Throws ELibraryGone, having closed the connection, when the file at the path is not the one opened.
    void CheckFile();
    // Whether the trigram indexes name kCommonText postings or more for text.
    bool IsCommon(const std::string& text);
    // Appends the rows of the page in the library's own order to rows, walking the rows in that order. withinMs > 0
    // bounds the walk: false when it ran out of time.
    bool ReadRows(const PostingsFilter& filter, std::int64_t offset, std::int64_t limit,
                  const std::int64_t (&latest)[2], std::int64_t withinMs, std::vector<PostingRow>& rows);
    // Appends the rows of the page in order (a column's, or the library's own for a text that is not common) to
    // rows, from the keys of the whole selection.
    void SortedRows(const PostingsFilter& filter, const PostingsOrder& order, std::int64_t offset, std::int64_t limit,
                    const std::int64_t (&latest)[2], std::vector<PostingRow>& rows);
    static PostingRow RowOf(const Statement& select);
    struct SortedKeys;
    // Keeps in out the keys of the best most postings after .. upTo (their numbers) that filter selects, in order,
    // as a heap with the worst on top, and counts what it selects.
    void ReadKeys(const PostingsFilter& filter, const PostingsOrder& order, const std::int64_t (&latest)[2],
                  std::int64_t after, std::int64_t upTo, std::size_t most, SortedKeys& out);
    // The latest run of each board that recorded postings, for the "new" mark; 0 where there is none.
    void FindLatestRuns(std::int64_t (&runs)[2]);

    // The best rows of the selection last asked for in an order, by their keys, in that order.
    struct SortedKeys {
        PostingsFilter filter;
        PostingsOrder order;
        std::int64_t version = 0;
        std::vector<SortKeyValue> keys;
        std::size_t selected = 0;  // rows the selection holds, of which keys are the first
    };

    std::string m_path;
    sqlite3* m_db = nullptr;
    bool m_companion = false;  // keeps its file whatever the path names
    std::unique_ptr<SortedKeys> m_sorted;
};

}  // namespace karuvo
