#pragma once

#include <QString>
#include <optional>

#include "front/DialogKinds.h"

class QProcess;
class QWidget;

namespace karuvo {

// Every modal dialog and shell action of the window goes through this, so tests can script the answers.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A modal message box. Closing a Yes/No box without choosing answers No; an OK box always answers Ok.
    virtual DialogResult MessageBox(QWidget* parent, const QString& text, const QString& caption, DialogIcon icon,
                                    DialogButtons buttons, DialogResult defaultButton) = 0;
    // The file-save dialog: an overwrite question for an existing file unless askToReplace is false (the file is
    // kept and added to), no default suffix. filter holds one or more name filters separated by ";;"; the one chosen
    // at the start is *selectedFilter when that is one of them, else the first. The chosen absolute path, or nothing
    // when cancelled; selectedFilter, when given, gets the name filter chosen at the end.
    virtual std::optional<QString> SaveFileName(QWidget* parent, const QString& title, const QString& filter,
                                                const QString& proposedName, QString* selectedFilter = nullptr,
                                                bool askToReplace = true) = 0;
    // The folder browser; the chosen folder's path as the system gives it (no trailing "/" except for "/"),
    // or nothing when cancelled.
    virtual std::optional<QString> BrowseFolder(QWidget* parent, const QString& title) = 0;
    // A whole number between minimum and maximum, starting at value; nothing when cancelled.
    virtual std::optional<int> AskNumber(QWidget* parent, const QString& text, const QString& caption, int value,
                                         int minimum, int maximum) = 0;
    // Hands the file to the desktop's "open" action without waiting for it; when no application opens it, a
    // message box says so, maybe after this has returned.
    virtual void OpenFile(const QString& path) = 0;
};

// The real dialogs: QMessageBox with Japanese button texts, Qt's own (non-native) file dialogs, OpenWithDesktop.
class QtDialogs : public Dialogs {
public:
    DialogResult MessageBox(QWidget* parent, const QString& text, const QString& caption, DialogIcon icon,
                            DialogButtons buttons, DialogResult defaultButton) override;
    std::optional<QString> SaveFileName(QWidget* parent, const QString& title, const QString& filter,
                                        const QString& proposedName, QString* selectedFilter = nullptr,
                                        bool askToReplace = true) override;
    std::optional<QString> BrowseFolder(QWidget* parent, const QString& title) override;
    std::optional<int> AskNumber(QWidget* parent, const QString& text, const QString& caption, int value, int minimum,
                                 int maximum) override;
    void OpenFile(const QString& path) override;
};

// Starts the desktop's opener (xdg-open, looked up on PATH now) on the file at path and returns without waiting: an
// opener may stay until the application it started ends. When there is none, it cannot be started, or it ends in
// failure (it found no application for the file), the refusal box "保存したファイルを開くアプリケーションが見つかり
// ませんでした。" with the path on its second line is shown through dialogs, which must outlive the opener. The
// opener gets /dev/null as input and our output and error, and no other descriptor. Returns the started opener, which
// deletes itself once it has ended and been looked at; null when none was started (the box was shown already).
QProcess* OpenWithDesktop(Dialogs& dialogs, const QString& path);

// "Karuvo": the caption of every error box.
QString ApplicationTitle();

// message, with "." appended when it is not empty and its last character sorts after "." (U+002E).
// Empty stays empty; "abc." and "abc " stay as they are.
QString WithFullStop(const QString& message);

// The error box: WithFullStop(message), caption ApplicationTitle(), error icon, OK.
void ShowException(Dialogs& dialogs, QWidget* parent, const QString& message);

}  // namespace karuvo
