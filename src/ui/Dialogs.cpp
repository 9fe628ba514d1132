/*
 * Shows the program's message, file, folder and number dialogs with Qt widgets, and opens saved
 * files through xdg-open. The dialogs are modal: each call runs its own event loop and returns
 * once the user has answered, with an empty optional for a cancelled choice. Opening a file does
 * not wait; its failure is reported later, from the process's signals, through the same Dialogs
 * interface.
 */
#include "ui/Dialogs.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

namespace karuvo {

// Any value of buttons other than Ok gives a yes/no question. The plain Ok box returns Ok however
// it is closed.
DialogResult QtDialogs::MessageBox(QWidget* parent, const QString& text, const QString& caption, DialogIcon icon,
                                   DialogButtons buttons, DialogResult defaultButton) {
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    // Error texts carry outside input (addresses, server messages): never let them be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    switch (icon) {
        case DialogIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case DialogIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case DialogIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
    }
    if (buttons == DialogButtons::Ok) {
        QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
        box.exec();
        return DialogResult::Ok;
    }
    QPushButton* yes = box.addButton(QStringLiteral("はい"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("いいえ"), QMessageBox::NoRole);
    // The default falls on "no" for every defaultButton but Yes.
    box.setDefaultButton(defaultButton == DialogResult::Yes ? yes : no);
    // Escape and closing the window then count as "no", so only a real choice of "yes" returns
    // Yes.
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes ? DialogResult::Yes : DialogResult::No;
}

// selectedFilter may be null. Otherwise it names the filter to start with and, only after an
// accepted choice, receives the one in use; cancelling leaves it unchanged.
std::optional<QString> QtDialogs::SaveFileName(QWidget* parent, const QString& title, const QString& filter,
                                               const QString& proposedName, QString* selectedFilter,
                                               bool askToReplace) {
    QFileDialog dialog(parent, title);
    // Qt wants this option set before the other properties, since it decides which kind of dialog
    // they apply to.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !askToReplace);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Choosing another filter replaces the typed name's extension with the filter's, before the overwrite question.
    const QStringList filters = filter.split(QStringLiteral(";;"));
    dialog.setNameFilters(filters);
    if (selectedFilter != nullptr && filters.contains(*selectedFilter)) dialog.selectNameFilter(*selectedFilter);
    // Comes after the filter, whose selection could otherwise change the extension of the proposed
    // name.
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
    if (selectedFilter != nullptr) *selectedFilter = dialog.selectedNameFilter();
    return files.front();
}

std::optional<QString> QtDialogs::BrowseFolder(QWidget* parent, const QString& title) {
    // An empty start folder means the current working directory; an empty result means the user
    // cancelled.
    const QString folder = QFileDialog::getExistingDirectory(
        parent, title, QString(), QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (folder.isEmpty()) return std::nullopt;
    return folder;
}

std::optional<int> QtDialogs::AskNumber(QWidget* parent, const QString& text, const QString& caption, int value,
                                        int minimum, int maximum) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(text);
    dialog.setInputMode(QInputDialog::IntInput);
    // The range goes before the value because the spin box clamps to it. Its default is 0 to 99,
    // so a value of 500 set first would become 99.
    dialog.setIntRange(minimum, maximum);
    dialog.setIntValue(value);
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("キャンセル"));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.intValue();
}

void QtDialogs::OpenFile(const QString& path) { OpenWithDesktop(*this, path); }

// Returns the started process, or null when xdg-open is not installed. The process deletes itself
// after it ends or fails to start, so a caller must not delete it or keep the pointer beyond that.
// dialogs is held by reference and has to outlive the process; path is copied.
QProcess* OpenWithDesktop(Dialogs& dialogs, const QString& path) {
    const auto refuse = [&dialogs, path] {
        // Looks up the active window when the message is shown, which can be well after the call.
        dialogs.MessageBox(QApplication::activeWindow(),
                           QStringLiteral("保存したファイルを開くアプリケーションが見つかりませんでした。\n") + path,
                           QStringLiteral("Error"), DialogIcon::Information, DialogButtons::Ok, DialogResult::Ok);
    };
    // Not QDesktopServices: it starts xdg-open detached, so that xdg-open's "no application for this file" is lost.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        refuse();
        return nullptr;
    }
    auto* opener = new QProcess;
    opener->setProgram(program);
    // Absolute, so that the name can never be read as an option.
    opener->setArguments({QFileInfo(path).absoluteFilePath()});
    opener->setStandardInputFile(QProcess::nullDevice());
    // Output goes straight to this program's own streams, so none of it piles up in QProcess
    // unread.
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    // Ours are close-on-exec where they are made, but a library may keep one that is not (libcurl's wake-up socket
    // pair): in the child, just before the opener starts, whatever is still inheritable is marked too.
    rlimit limit{};
    // An unlimited or very high limit is cut to 65536 to bound the loop below; a limit of 1024
    // makes it visit 3 to 1023.
    const int lastFd =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) : 65536;
    opener->setChildProcessModifier([lastFd] {
        // Starts at 3 to leave the standard streams to the opener. Marking instead of closing
        // keeps the descriptors QProcess itself needs until exec usable.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
        // Kernels before 5.11; fcntl is safe to call between fork and exec.
        for (int fd = 3; fd < lastFd; ++fd) {
            const int flags = ::fcntl(fd, F_GETFD);
            // A negative result means the number is not open, and the loop goes on to the next.
            if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    });
    QObject::connect(opener, &QProcess::finished, opener, [opener, refuse](int exitCode, QProcess::ExitStatus status) {
        // Deleted later because this runs inside a signal of the same object. A box shown by
        // refuse has its own event loop, and Qt holds the deletion back until control returns to
        // the outer one.
        opener->deleteLater();
        if (status != QProcess::NormalExit || exitCode != 0) refuse();
    });
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, refuse](QProcess::ProcessError error) {
        // Only a failed start ends without finished().
        if (error != QProcess::FailedToStart) return;
        opener->deleteLater();
        refuse();
    });
    // Started only after both connections are made, so a failure signalled during the call is
    // still handled.
    opener->start();
    return opener;
}

QString ApplicationTitle() { return QString::fromStdString(ApplicationCaption()); }

QString WithFullStop(const QString& message) { return QString::fromStdString(WithFullStopUtf8(message.toStdString())); }

// Returns only after the user has closed the box.
void ShowException(Dialogs& dialogs, QWidget* parent, const QString& message) {
    dialogs.MessageBox(parent, WithFullStop(message), ApplicationTitle(), DialogIcon::Error, DialogButtons::Ok,
                       DialogResult::Ok);
}

}  // namespace karuvo
