#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "front/PostingsWindowView.h"
#include "library/PostingsView.h"

namespace karuvo {

// The add-friend address of the settings ([Library] AddFriendUrl) when none is set.
inline constexpr const char* kDefaultAddFriendUrl = "https://line.me/ti/p/~%1";

// pattern with every "%1" replaced by lineId's bytes percent-encoded as RFC 3986 asks of data (all but letters,
// digits and "-._~", upper-case hex). Empty when lineId is empty.
std::string AddFriendAddress(const std::string& pattern, const std::string& lineId);

// A QR code's modules (error correction M, the smallest version that holds the text), without the quiet zone of four
// modules every drawing adds around it.
struct QrModules {
    int width = 0;           // modules a side; 0 when there is no code
    std::vector<bool> dark;  // width * width, row by row
    bool Dark(int x, int y) const { return dark[static_cast<std::size_t>(y * width + x)]; }
};
inline constexpr int kQrQuietZone = 4;
// text's bytes as a QR code; width 0 when text is empty or too long for a QR code.
QrModules QrCodeModules(const std::string& text);

// The heading of a column, and the text of a cell as the list shows it and screen readers read it: the comment on
// one line (white space runs made one space) unless whole, 初回取得 as local "yyyy-MM-dd HH:mm", 新着 in the icon
// column of a new posting, 追加済み in the last of a marked one.
std::string ColumnHeading(PostingsColumn column);
std::string CellText(const PostingRow& row, PostingsColumn column, bool wholeComment = false);

// The filter the controls make: texts trimmed of white space at both ends, indexes out of range as すべて.
PostingsFilter FilterOf(const PostingsControls& controls);

// "N 件中 M 件を表示" for total N and matching M; empty while total < 0 (not counted yet).
std::string CountText(std::int64_t total, std::int64_t matching);

// The library the window of postings shows, from the settings at configPath: its path, or why there is none
// (turned off, not made yet) as an information box's text. Does not open it.
struct PostingsLibrary {
    std::string path;     // empty when refused
    std::string refusal;  // the information box's text when path is empty
};
PostingsLibrary FindPostingsLibrary(const std::string& configPath);

// The behaviour of the window of postings: the rows a page at a time, the filters, the order, the counts, the marks,
// copy, export, the current row's add-friend address, live rows while a run writes, and the window's settings in the
// section "Postings". A window forwards its events here and shows what it is told through view; all calls come on
// the window's thread. The counts are read on a thread of their own with a companion of the library view, and their
// end is handed to the window's thread through view.PostToWindow.
class PostingsBehaviour {
public:
    static constexpr int kPageRows = 200;

    // Opens the library at libraryPath (FindPostingsLibrary), bringing an older one to this version first; the
    // settings are at configPath. Throws ELibraryError when it cannot be opened. Shows nothing until ReadConfig and
    // Start.
    PostingsBehaviour(PostingsWindowView& view, std::string configPath, std::string libraryPath);
    // Stops the count and waits for its thread; a count posted and not yet run does nothing.
    ~PostingsBehaviour();
    PostingsBehaviour(const PostingsBehaviour&) = delete;
    PostingsBehaviour& operator=(const PostingsBehaviour&) = delete;

    // Reads the add-friend pattern and the section "Postings": the layout (ShowLayout) and the filters
    // (ShowControls). A missing file leaves the window's defaults.
    void ReadConfig();
    // Shows the first page of what the controls select in order, and counts it. Throws ELibraryError when the
    // library cannot be read.
    void Start(const PostingsOrder& order = {});
    // Stores layout and filters in one rewrite of the settings file; throws EIniFileException when it cannot be
    // written.
    void WriteConfig();
    // WriteConfig, with its failure told in an error box: the window closes all the same.
    void Closing();

    // The controls changed (after the window's typing pause): the rows of the new filter, keeping the selection.
    void FiltersChanged();
    // Every filter back to すべて / empty / off, and the rows of that.
    void ClearFilters();
    // A click on a heading: column -1 for the library's own order (most recently seen first). A refusal is told in an
    // error box and the heading shown back as the rows are (ShowOrder); false then.
    bool SortBy(int column, bool descending);
    // The list scrolled to its end: the next page, if there is one.
    bool CanFetchMore() const { return !m_atEnd; }
    void FetchMore();
    // The current row changed: ShowCurrent.
    void CurrentChanged();
    // Ctrl+C: the LINE IDs of the selected rows in row order, one a line, or the current row's without a selection;
    // nothing happens without either.
    void CopyClicked();
    std::string CopyText() const;
    // Space: marks every selected row (or the current one without a selection) as added when any is not, clears the
    // marks when all are; the rows are read again.
    void MarkClicked();
    // Opens the current row's saved icon; a missing file is told.
    void OpenIconClicked();
    // Writes the rows shown (filter and order) to a CSV or workbook the save dialog names, and tells how many.
    void ExportClicked();
    // The window's timer: reads the rows again when something else has written the library since the last look,
    // keeping selection and current row. A library replaced or deleted is said once on the count line, and looking
    // stops (Gone); a library busy for a moment is looked at again next time.
    void CheckForChanges();

    std::size_t RowCount() const { return m_rows.size(); }
    // The row at row, null outside the rows loaded.
    const PostingRow* RowAt(int row) const;
    // The row of the posting id among those loaded, -1 when it is not.
    int RowOf(std::int64_t id) const;
    // The current row's address (empty without a row or a LINE ID).
    std::string CurrentAddress() const;
    const PostingsFilter& Filter() const { return m_filter; }
    const PostingsOrder& Order() const { return m_order; }
    // The last finished count: rows selected and postings in the library; -1 before the first.
    std::int64_t Matching() const { return m_matching; }
    std::int64_t Total() const { return m_total; }
    std::string CountText() const;
    // The library file was replaced or deleted while open.
    bool Gone() const { return m_gone; }
    PostingsView& View() { return *m_library; }

private:
    struct CountState;
    // Reads the first rows rows of filter in order, keeping selection and current row by posting; recount: the
    // counts too.
    void Load(const PostingsFilter& filter, const PostingsOrder& order, std::int64_t rows, bool recount);
    void Reload();
    void StartCount();
    void StopCount();
    std::vector<std::int64_t> SelectedIds(bool orCurrent) const;
    void ShowError(const std::string& message);
    void ShowCurrent();

    PostingsWindowView& m_view;
    std::string m_configPath;
    std::string m_libraryPath;
    std::string m_addFriendPattern = kDefaultAddFriendUrl;
    std::unique_ptr<PostingsView> m_library;
    PostingsFilter m_filter;
    PostingsOrder m_order;
    std::vector<PostingRow> m_rows;
    bool m_atEnd = true;
    std::int64_t m_matching = -1;
    std::int64_t m_total = -1;
    std::int64_t m_dataVersion = 0;
    bool m_gone = false;

    // The counting thread; the state is shared with the tasks it posts, so one arriving late finds it stale.
    std::shared_ptr<CountState> m_count;
    std::thread m_countThread;
};

}  // namespace karuvo
