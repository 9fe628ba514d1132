#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "front/PostingsBehaviour.h"
#include "front/PostingsWindowView.h"
#include "win/Win32PostingsList.h"

namespace karuvo {

// The window of postings in native Win32 controls: their layout and look, and their events forwarded to
// PostingsBehaviour, which decides. One at a time; it owns itself and goes when closed.
class Win32PostingsWindow : private PostingsWindowView {
public:
    // Shows the window over owner's (a hidden owner too), or brings the open one forward. False when the library
    // cannot be shown: the reason was told in a box.
    static bool Show(HWND owner, const std::string& configPath);
    // The open window, or null.
    static HWND Open();
    // A message for the open window's dialog keys, Ctrl+C and Space: true when it was handled.
    static bool PreTranslate(MSG& msg);

    Win32PostingsWindow(const Win32PostingsWindow&) = delete;
    Win32PostingsWindow& operator=(const Win32PostingsWindow&) = delete;

private:
    Win32PostingsWindow(std::string configPath, std::string libraryPath);
    ~Win32PostingsWindow() override;

    void Create(HWND owner);
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void LayOut();
    void Command(int id, int code);
    void ContextMenu(LPARAM lParam);
    bool Key(const MSG& msg);
    HWND Item(int id) const { return ::GetDlgItem(m_hwnd, id); }
    int Scale(int value) const;
    int Unscale(int value) const;
    // Calls into the behaviour with any exception it lets through told in a box.
    template <typename F>
    void Forward(F f);
    const PostingRow* RowForList(int index);
    void ShowLargeQr();
    void SaveSettings();

    PostingsControls Controls() const override;
    void ShowControls(const PostingsControls& values) override;
    PostingsLayout Layout() const override;
    void ShowLayout(const PostingsLayout& layout) override;
    void ShowOrder(const PostingsOrder& order) override;
    std::vector<int> SelectedRows() const override;
    int CurrentRow() const override;
    void RowsAboutToChange() override;
    void ShowRows(const std::vector<int>& selected, int current) override;
    void ShowMoreRows(int first, int count) override;
    void ShowCount(const std::string& text) override;
    void ShowCurrent(const PostingsCurrent& current) override;
    void PostToWindow(std::function<void()> task) override;
    DialogResult ShowMessage(const std::string& text, const std::string& caption, DialogIcon icon,
                             DialogButtons buttons, DialogResult defaultButton) override;
    std::optional<std::string> AskSaveFile(const std::string& title, const std::string& filter,
                                           const std::string& proposedName, std::string* selectedFilter,
                                           bool askToReplace) override;
    void SetClipboardText(const std::string& text) override;
    void ShowBusy(bool busy) override;
    void OpenDocument(const std::string& path) override;

    // Tasks from the counting thread; declared before the behaviour, which stops that thread when it goes.
    std::mutex m_tasksMutex;
    std::deque<std::function<void()>> m_tasks;
    HWND m_hwnd = nullptr;
    std::string m_configPath;
    Win32PostingsList m_list;
    PostingsBehaviour m_behaviour;
    HWND m_largeQr = nullptr;
    HFONT m_font = nullptr;
    UINT m_dpi = 96;
    PostingsOrder m_startOrder;
    PostingsCurrent m_current;
    std::int64_t m_topId = 0;
    int m_topIndex = 0;
    bool m_reading = false;
    bool m_fetchPosted = false;
    bool m_saved = false;
    bool m_busy = false;
};

}  // namespace karuvo
