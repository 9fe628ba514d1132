#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "library/PostingsView.h"
#include "win/Win32Thumbnails.h"

namespace karuvo {

// The table of postings as a virtual list view (LVS_OWNERDATA): it holds only the number of rows, and asks rowAt
// for those it draws, so the library is never read whole. Columns and headings as on Linux; a click on a heading
// is passed to sortClicked with the order it asks for, and the arrow shown by ShowOrder.
class Win32PostingsList {
public:
    // rowAt: the row at an index, null when it cannot be read (the cell is drawn empty).
    using RowAt = std::function<const PostingRow*(int index)>;
    using SortClicked = std::function<void(const PostingsOrder& order)>;

    Win32PostingsList(RowAt rowAt, SortClicked sortClicked);
    ~Win32PostingsList();
    Win32PostingsList(const Win32PostingsList&) = delete;
    Win32PostingsList& operator=(const Win32PostingsList&) = delete;

    // Makes the control, a child of parent with id, and its columns at dpi. Throws when it cannot be made.
    void Create(HWND parent, int id, UINT dpi, HFONT font);
    HWND Handle() const { return m_hwnd; }

    // The rows now: their number, and all of them drawn again (their content changed).
    void SetRowCount(int rows);
    // The arrow on the heading of order's column; none for the library's own order.
    void ShowOrder(const PostingsOrder& order);
    const PostingsOrder& Order() const { return m_order; }
    int CurrentRow() const;
    void SetCurrentRow(int row);
    // The selected rows, in order.
    std::vector<int> SelectedRows() const;

    // The columns' widths in order of the columns (not as dragged), and their places as dragged.
    std::array<int, kPostingsColumnCount> Widths() const;
    std::array<int, kPostingsColumnCount> Places() const;
    // As kept in the settings; values out of range keep what is there.
    void SetWidths(const std::array<int, kPostingsColumnCount>& widths);
    void SetPlaces(const std::array<int, kPostingsColumnCount>& places);

    // A notification of the parent's WM_NOTIFY for this list; a result when it was handled.
    std::optional<LRESULT> Notify(const NMHDR& header);

private:
    void GetDispInfo(NMLVDISPINFOW& info);
    LRESULT CustomDraw(NMLVCUSTOMDRAW& draw);

    RowAt m_rowAt;
    SortClicked m_sortClicked;
    HWND m_hwnd = nullptr;
    HFONT m_boldFont = nullptr;
    std::optional<Win32Thumbnails> m_thumbnails;
    PostingsOrder m_order;
};

}  // namespace karuvo
