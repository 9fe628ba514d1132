#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "front/MainWindowBehaviour.h"
#include "front/MainWindowView.h"
#include "run/ReaderContract.h"

namespace karuvo {

// The main window in native Win32 controls: their layout and look, and their events forwarded to
// MainWindowBehaviour, which decides. A whole run happens inside the click on 取得開始; the window handles its
// messages only inside ProcessMessages and WhileWaiting, where only キャンセル and the close box take input.
class Win32MainWindow : public ReaderContract, private MainWindowView {
public:
    // configPath: the settings file. Throws when the HTTP client cannot be made.
    explicit Win32MainWindow(std::string configPath);
    ~Win32MainWindow() override;
    Win32MainWindow(const Win32MainWindow&) = delete;
    Win32MainWindow& operator=(const Win32MainWindow&) = delete;

    // Creates and shows the window; throws when it cannot be created.
    void Create(int showCommand);
    HWND Handle() const { return m_hwnd; }

    // Opens the window of postings (or brings it forward); when it cannot open and this window is hidden
    // (karuvo.exe --list), this window shows instead.
    void OpenPostings();

    // A message for the window's dialog keys (Tab, Enter, Esc, the mnemonics): true when it was handled.
    bool PreTranslate(MSG& msg);

    // The error box for an exception that reached the window's message handling.
    static void ShowCurrentException(HWND owner) noexcept;

protected:
    void ShowStatus(const std::string& utf8Text) override;
    void ShowProgressRange(std::int32_t total) override;
    void ShowProgressPosition(std::int32_t position) override;
    void ProcessMessages() override;
    bool WhileWaiting() override;

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void Command(int id, int code);
    void ContextMenu(LPARAM lParam);
    HWND Item(int id) const { return ::GetDlgItem(m_hwnd, id); }
    int Scale(int value) const;

    MainWindowValues Values() const override;
    void ShowSettings(const MainWindowSettings& settings) override;
    void ShowFolderText(const std::string& text) override;
    void Uncheck(MainCheck box) override;
    void EnableControls(const MainWindowControls& controls) override;
    void ShowStatusText(const std::string& text) override;
    void ResetProgress() override;
    void ShowBusy(bool busy) override;
    void EndApplication() override;
    DialogResult ShowMessage(const std::string& text, const std::string& caption, DialogIcon icon,
                             DialogButtons buttons, DialogResult defaultButton) override;
    std::optional<std::string> AskSaveFile(const std::string& title, const std::string& filter,
                                           const std::string& proposedName, std::string* selectedFilter,
                                           bool askToReplace) override;
    std::optional<std::string> AskFolder(const std::string& title) override;
    std::optional<int> AskNumber(const std::string& text, const std::string& caption, int value, int minimum,
                                 int maximum) override;
    void OpenDocument(const std::string& path) override;

    std::string m_configPath;
    MainWindowBehaviour m_behaviour;
    HWND m_hwnd = nullptr;
    HFONT m_font = nullptr;
    HFONT m_pathFont = nullptr;
    HICON m_listIcon = nullptr;
    HWND m_lastFocus = nullptr;
    UINT m_dpi = 96;
    bool m_busy = false;
    bool m_folderEditable = false;
};

// Text for the Win32 boundary and back; invalid UTF-8 becomes U+FFFD.
std::wstring WideText(const std::string& utf8);
std::string Utf8Text(const std::wstring& wide);

// The windows' face at dpi, or its IPA stand-in where the system lacks it; the caller deletes it.
HFONT MakeWindowFont(UINT dpi);

// The dialogs every window of the program shows, owned by owner: as MainWindowView asks for them.
DialogResult Win32ShowMessage(HWND owner, const std::string& text, const std::string& caption, DialogIcon icon,
                              DialogButtons buttons, DialogResult defaultButton);
std::optional<std::string> Win32AskSaveFile(HWND owner, const std::string& title, const std::string& filter,
                                            const std::string& proposedName, std::string* selectedFilter,
                                            bool askToReplace);
// The desktop's "open" on path; a box says so when nothing opens it.
void Win32OpenDocument(HWND owner, const std::string& path);

}  // namespace karuvo
