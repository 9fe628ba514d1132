/*
 * Makes a virtual list view and answers its notifications while it draws. Create has to run before
 * the methods that talk to the control. The owner passes the parent's WM_NOTIFY to Notify, which
 * takes text, picture and font from the row m_rowAt returns, and turns a click on a heading into a
 * call of m_sortClicked. That click changes neither m_order nor the arrow by itself: both follow
 * when the owner calls ShowOrder, and the direction of the next click depends on it.
 */
#include "win/Win32PostingsList.h"

#include <stdexcept>
#include <utility>

#include "front/PostingsBehaviour.h"
#include "win/Win32MainWindow.h"

namespace karuvo {
namespace {

constexpr int kThumbnailSide = 32;

// At 96 dots an inch, as the Qt window starts them.
constexpr std::array<int, kPostingsColumnCount> kWidths = {72, 100, 64, 124, 72, 90, 44, 44, 160, 124, 124, 64};

}  // namespace

Win32PostingsList::Win32PostingsList(RowAt rowAt, SortClicked sortClicked)
    : m_rowAt(std::move(rowAt)), m_sortClicked(std::move(sortClicked)) {}

Win32PostingsList::~Win32PostingsList() {
    if (m_boldFont != nullptr) ::DeleteObject(m_boldFont);
}

void Win32PostingsList::Create(HWND parent, int id, UINT dpi, HFONT font) {
    m_hwnd = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"投稿一覧",
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS, 0,
                               0, 100, 100, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               ::GetModuleHandleW(nullptr), nullptr);
    if (m_hwnd == nullptr) throw std::runtime_error("The list of postings could not be made");
    ::SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The bold face is the list's own font with only the weight changed. This object owns it and
    // deletes it in the destructor; font itself is not deleted here.
    LOGFONTW bold{};
    ::GetObjectW(font, sizeof bold, &bold);
    bold.lfWeight = FW_BOLD;
    m_boldFont = ::CreateFontIndirectW(&bold);
    const DWORD extended = LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_HEADERDRAGDROP | LVS_EX_LABELTIP;
    ListView_SetExtendedListViewStyle(m_hwnd, extended);
    // The pictures can only be made now, because their side depends on dpi: 32 becomes 48 at 144.
    m_thumbnails.emplace(MulDiv(kThumbnailSide, static_cast<int>(dpi), 96));
    // The small images set the rows' height.
    ListView_SetImageList(m_hwnd, m_thumbnails->List(), LVSIL_SMALL);
    for (int c = 0; c < kPostingsColumnCount; ++c) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.fmt = LVCFMT_LEFT;
        std::wstring heading = WideText(ColumnHeading(static_cast<PostingsColumn>(c)));
        column.pszText = heading.data();
        column.cx = MulDiv(kWidths[static_cast<std::size_t>(c)], static_cast<int>(dpi), 96);
        ListView_InsertColumn(m_hwnd, c, &column);
    }
}

void Win32PostingsList::SetRowCount(int rows) {
    ListView_SetItemCountEx(m_hwnd, rows, LVSICF_NOSCROLL);
    ::InvalidateRect(m_hwnd, nullptr, FALSE);
}

void Win32PostingsList::ShowOrder(const PostingsOrder& order) {
    m_order = order;
    const HWND header = ListView_GetHeader(m_hwnd);
    for (int c = 0; c < kPostingsColumnCount; ++c) {
        // The format is read before it is written, so that the heading's other format bits
        // survive. Both arrow bits are cleared on each heading, which removes the arrow of the
        // order before.
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        Header_GetItem(header, c, &item);
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (order.column && static_cast<int>(*order.column) == c)
            item.fmt |= order.descending ? HDF_SORTDOWN : HDF_SORTUP;
        Header_SetItem(header, c, &item);
    }
}

int Win32PostingsList::CurrentRow() const { return ListView_GetNextItem(m_hwnd, -1, LVNI_FOCUSED); }

// Takes selection and focus from all rows, for which -1 stands, then gives both to row and scrolls
// it into view. A negative row leaves nothing selected.
void Win32PostingsList::SetCurrentRow(int row) {
    ListView_SetItemState(m_hwnd, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    if (row < 0) return;
    ListView_SetItemState(m_hwnd, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(m_hwnd, row, FALSE);
}

std::vector<int> Win32PostingsList::SelectedRows() const {
    std::vector<int> rows;
    // The search begins after the index given, so -1 includes row 0; it returns -1 when no
    // selected row is left.
    for (int row = ListView_GetNextItem(m_hwnd, -1, LVNI_SELECTED); row >= 0;
         row = ListView_GetNextItem(m_hwnd, row, LVNI_SELECTED)) {
        rows.push_back(row);
    }
    return rows;
}

std::array<int, kPostingsColumnCount> Win32PostingsList::Widths() const {
    std::array<int, kPostingsColumnCount> widths{};
    for (int c = 0; c < kPostingsColumnCount; ++c)
        widths[static_cast<std::size_t>(c)] = ListView_GetColumnWidth(m_hwnd, c);
    return widths;
}

std::array<int, kPostingsColumnCount> Win32PostingsList::Places() const {
    std::array<int, kPostingsColumnCount> places{};
    ListView_GetColumnOrderArray(m_hwnd, kPostingsColumnCount, places.data());
    return places;
}

void Win32PostingsList::SetWidths(const std::array<int, kPostingsColumnCount>& widths) {
    for (int c = 0; c < kPostingsColumnCount; ++c) {
        const int width = widths[static_cast<std::size_t>(c)];
        // A 0 stands for a width to leave alone; ShowLayout of the window of postings passes it
        // for a value it rejects.
        if (width > 0 && width < 10000) ListView_SetColumnWidth(m_hwnd, c, width);
    }
}

void Win32PostingsList::SetPlaces(const std::array<int, kPostingsColumnCount>& places) {
    // Only a whole order of every column once.
    std::array<bool, kPostingsColumnCount> seen{};
    for (const int place : places) {
        // With three columns 2,0,1 would pass, while 0,0,1 repeats a place and 0,1,3 leaves the
        // range; one bad place drops the whole order.
        if (place < 0 || place >= kPostingsColumnCount || seen[static_cast<std::size_t>(place)]) return;
        seen[static_cast<std::size_t>(place)] = true;
    }
    auto order = places;
    ListView_SetColumnOrderArray(m_hwnd, kPostingsColumnCount, order.data());
}

std::optional<LRESULT> Win32PostingsList::Notify(const NMHDR& header) {
    // The parent's other controls notify it too. An empty result leaves those, and the codes not
    // handled here, to the caller.
    if (header.hwndFrom != m_hwnd) return std::nullopt;
    switch (header.code) {
        case LVN_GETDISPINFOW:
            GetDispInfo(*reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(&header)));
            return 0;
        case NM_CUSTOMDRAW:
            return CustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(&header)));
        case LVN_COLUMNCLICK: {
            const int column = reinterpret_cast<const NMLISTVIEW*>(&header)->iSubItem;
            if (column < 0 || column >= kPostingsColumnCount) return 0;
            // A new column sorts up; the same one again turns its order round.
            PostingsOrder next;
            next.column = static_cast<PostingsColumn>(column);
            // With no order set, a click on column 3 asks for ascending; once ShowOrder has taken
            // that, the next click asks for descending, and the one after for ascending again.
            next.descending = m_order.column == next.column && !m_order.descending;
            m_sortClicked(next);
            return 0;
        }
        default:
            return std::nullopt;
    }
}

void Win32PostingsList::GetDispInfo(NMLVDISPINFOW& info) {
    LVITEMW& item = info.item;
    const PostingRow* row = m_rowAt(item.iItem);
    if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr && item.cchTextMax > 0) {
        // Empty first, so that a row that cannot be read shows a blank cell and not what the
        // buffer held before.
        item.pszText[0] = L'\0';
        if (row != nullptr && item.iSubItem >= 0 && item.iSubItem < kPostingsColumnCount) {
            const std::wstring text = WideText(CellText(*row, static_cast<PostingsColumn>(item.iSubItem)));
            // One place is kept for the closing zero: a buffer of 260 takes at most 259
            // characters, and the rest is cut.
            const std::size_t length = std::min(text.size(), static_cast<std::size_t>(item.cchTextMax - 1));
            text.copy(item.pszText, length);
            item.pszText[length] = L'\0';
        }
    }
    if ((item.mask & LVIF_IMAGE) != 0) {
        // Only the first column carries a picture; -1 draws none.
        item.iImage = item.iSubItem == 0 && row != nullptr ? m_thumbnails->IndexOf(row->iconFile) : -1;
        // Pictures drawn before the image list started again now name others.
        if (m_thumbnails->Restarted()) ::InvalidateRect(m_hwnd, nullptr, FALSE);
    }
}

LRESULT Win32PostingsList::CustomDraw(NMLVCUSTOMDRAW& draw) {
    switch (draw.nmcd.dwDrawStage) {
        // Without this answer the control would not send the stage of the single rows, where the
        // font is chosen.
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT: {
            // A new posting in bold, as on Linux.
            const PostingRow* row = m_rowAt(static_cast<int>(draw.nmcd.dwItemSpec));
            if (row != nullptr && row->isNew && m_boldFont != nullptr) {
                ::SelectObject(draw.nmcd.hdc, m_boldFont);
                // Tells the control that the font in its device context was changed, so that it
                // draws the row with it.
                return CDRF_NEWFONT;
            }
            return CDRF_DODEFAULT;
        }
        default:
            return CDRF_DODEFAULT;
    }
}

}  // namespace karuvo
