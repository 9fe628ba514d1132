#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "front/DialogKinds.h"
#include "library/PostingsView.h"

namespace karuvo {

// The items of the 性別 and 年代 lists after "すべて" (index 0), in list order.
inline constexpr const char* kPostingsSexes[] = {"女性", "男性"};
inline constexpr const char* kPostingsAges[] = {"10代", "20代", "30代", "40代", "50代", "60代"};

// What the filter controls of the window of postings hold. Texts are UTF-8 as typed.
struct PostingsControls {
    int board = 0;  // 0 すべて, 1 the friends board, 2 the exchange board; anything else counts as 0
    int sex = 0;    // 0 すべて, else kPostingsSexes[sex - 1]; out of range counts as 0
    int age = 0;    // 0 すべて, else kPostingsAges[age - 1]; out of range counts as 0
    std::string region;
    std::string search;
    bool newOnly = false;
    bool hideAdded = false;

    bool operator==(const PostingsControls&) const = default;
};

// The window's own look kept in the settings: its size and its columns (widths, places, the sort heading) as a
// text only the toolkit that wrote it understands.
struct PostingsLayout {
    int width = 0;  // 0: the window's default
    int height = 0;
    std::string columns;  // empty: the default columns
};

// What the current row offers, for the QR code beside the table and the buttons that act on a row.
struct PostingsCurrent {
    bool hasRow = false;
    // The add-friend address of the current row; empty without a row or without a LINE ID.
    std::string address;
    // Why there is no QR code, for the place where it would be drawn ("\n" breaks the line); empty when there is one.
    std::string noCodeText;
    bool canCopy = false;
    bool canMark = false;
    bool canOpenIcon = false;
    bool canShowLargeCode = false;

    bool operator==(const PostingsCurrent&) const = default;
};

// The window of postings as its behaviour sees it: each toolkit's window implements this over its own controls and
// dialogs. Rows are numbered from 0 in the order PostingsBehaviour::RowAt gives them. Every call comes on the
// window's thread except PostToWindow. Texts are UTF-8.
class PostingsWindowView {
public:
    virtual ~PostingsWindowView() = default;

    virtual PostingsControls Controls() const = 0;
    // Puts values into the filter controls without applying them (the behaviour applies them itself after).
    virtual void ShowControls(const PostingsControls& values) = 0;
    // The size and columns to keep, and those kept from before (ShowLayout comes before the first rows).
    virtual PostingsLayout Layout() const = 0;
    virtual void ShowLayout(const PostingsLayout& layout) = 0;
    // The sort heading, after a sort the library refused: it shows the order the rows are still in.
    virtual void ShowOrder(const PostingsOrder& order) = 0;

    // The rows selected now (any order) and the current row; -1 for none.
    virtual std::vector<int> SelectedRows() const = 0;
    virtual int CurrentRow() const = 0;
    // The rows are about to be read anew; RowAt still gives the rows shown, so the window can note which posting is
    // at the top of its list. Nothing may follow when reading fails.
    virtual void RowsAboutToChange() {}
    // The rows were read anew (a filter, a sort, a mark, a run writing): the list shows RowCount() rows from the
    // behaviour, with selected selected and current current (-1: none of the previous ones is among the rows). The
    // window keeps what was scrolled into view by the posting ids it saw, or stays at the top when it was there.
    virtual void ShowRows(const std::vector<int>& selected, int current) = 0;
    // count rows were added after the first first ones; what was shown stays as it was.
    virtual void ShowMoreRows(int first, int count) = 0;
    // The count line: "N 件中 M 件を表示", or why the library cannot be read any more.
    virtual void ShowCount(const std::string& text) = 0;
    // The QR code, its address and the row's buttons for the current row.
    virtual void ShowCurrent(const PostingsCurrent& current) = 0;

    // Runs task on the window's thread soon, after the handler running now has returned; called from the counting
    // thread. A task that arrives after the behaviour is gone does nothing, so a window that is closing may run it or
    // drop it.
    virtual void PostToWindow(std::function<void()> task) = 0;

    // A message box, as MainWindowView::ShowMessage.
    virtual DialogResult ShowMessage(const std::string& text, const std::string& caption, DialogIcon icon,
                                     DialogButtons buttons, DialogResult defaultButton) = 0;
    // The save dialog, as MainWindowView::AskSaveFile.
    virtual std::optional<std::string> AskSaveFile(const std::string& title, const std::string& filter,
                                                   const std::string& proposedName, std::string* selectedFilter,
                                                   bool askToReplace) = 0;
    virtual void SetClipboardText(const std::string& text) = 0;
    // The busy cursor over the application while an export writes.
    virtual void ShowBusy(bool busy) = 0;
    // The desktop's "open" action on the file, without waiting for it.
    virtual void OpenDocument(const std::string& path) = 0;
};

}  // namespace karuvo
