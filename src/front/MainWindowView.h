#pragma once

#include <optional>
#include <string>

#include "front/DialogKinds.h"

namespace karuvo {

// What the controls of the main window hold. Texts and paths are UTF-8.
struct MainWindowValues {
    int site = 0;  // -1: nothing selected
    int ken = 0;   // -1: nothing selected
    std::string imageDir;
    bool saveImg = false;
    bool append = false;
    bool allPages = false;
};

// What the settings file gives the controls at start-up. An index is -1 when the list does not hold the stored one.
struct MainWindowSettings {
    int site = 0;
    int ken = 0;
    bool saveImg = false;
    bool append = false;
    std::optional<std::string> imageDir;  // nothing: the folder box keeps its text
};

// Which controls take input. The folder box is drawn in the window's colour while it does not.
struct MainWindowControls {
    bool site = false;
    bool ken = false;
    bool imageDir = false;
    bool dirButton = false;
    bool saveImg = false;
    bool append = false;
    bool allPages = false;
    bool action = false;
    bool cancel = false;

    bool operator==(const MainWindowControls&) const = default;
};

enum class MainCheck { SaveImg, AllPages };

// The main window as its behaviour sees it: each toolkit's window implements this over its own controls and
// dialogs. Every dialog is modal and parented to the window. Texts are UTF-8.
class MainWindowView {
public:
    virtual ~MainWindowView() = default;

    virtual MainWindowValues Values() const = 0;
    virtual void ShowSettings(const MainWindowSettings& settings) = 0;
    virtual void ShowFolderText(const std::string& text) = 0;
    virtual void Uncheck(MainCheck box) = 0;
    // Enables those that become enabled, then moves the keyboard focus off a control about to be disabled (to
    // キャンセル as a run starts, back to 取得開始 as it ends), then disables the rest.
    virtual void EnableControls(const MainWindowControls& controls) = 0;
    // The status line at once, even while a run holds the event loop; empty clears it.
    virtual void ShowStatusText(const std::string& text) = 0;
    virtual void ResetProgress() = 0;
    // The busy cursor over the application; turned on, the window is drawn once more before the run holds it.
    virtual void ShowBusy(bool busy) = 0;
    // Ends the application once the current handler has returned.
    virtual void EndApplication() = 0;

    // A message box. Closing a Yes/No box without choosing answers No; an OK box always answers Ok.
    virtual DialogResult ShowMessage(const std::string& text, const std::string& caption, DialogIcon icon,
                                     DialogButtons buttons, DialogResult defaultButton) = 0;
    // The save dialog, as Dialogs::SaveFileName: filter holds name filters separated by ";;", *selectedFilter the
    // one to start on and, on return, the one chosen. The chosen path, or nothing when cancelled.
    virtual std::optional<std::string> AskSaveFile(const std::string& title, const std::string& filter,
                                                   const std::string& proposedName, std::string* selectedFilter,
                                                   bool askToReplace) = 0;
    // The folder browser: the folder as the system gives it, or nothing when cancelled.
    virtual std::optional<std::string> AskFolder(const std::string& title) = 0;
    // A whole number between minimum and maximum, starting at value; nothing when cancelled.
    virtual std::optional<int> AskNumber(const std::string& text, const std::string& caption, int value, int minimum,
                                         int maximum) = 0;
    // The desktop's "open" action on the file, without waiting for it.
    virtual void OpenDocument(const std::string& path) = 0;
};

}  // namespace karuvo
