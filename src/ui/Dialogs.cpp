#include "ui/Dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace karuvo {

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
    box.setDefaultButton(defaultButton == DialogResult::Yes ? yes : no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes ? DialogResult::Yes : DialogResult::No;
}

std::optional<QString> QtDialogs::SaveFileName(QWidget* parent, const QString& title, const QString& filter,
                                               const QString& proposedName) {
    QFileDialog dialog(parent, title);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
    return files.front();
}

std::optional<QString> QtDialogs::BrowseFolder(QWidget* parent, const QString& title) {
    const QString folder = QFileDialog::getExistingDirectory(
        parent, title, QString(), QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (folder.isEmpty()) return std::nullopt;
    return folder;
}

void QtDialogs::OpenFile(const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

QString ApplicationTitle() { return QStringLiteral("Karuvo"); }

QString WithFullStop(const QString& message) {
    // A surrogate (a character beyond U+FFFF) also sorts after ".".
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + QLatin1Char('.');
    return message;
}

void ShowException(Dialogs& dialogs, QWidget* parent, const QString& message) {
    dialogs.MessageBox(parent, WithFullStop(message), ApplicationTitle(), DialogIcon::Error, DialogButtons::Ok,
                       DialogResult::Ok);
}

}  // namespace karuvo
