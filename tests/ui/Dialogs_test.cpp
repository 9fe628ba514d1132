#include "ui/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

using namespace karuvo;

namespace {

// Waits (inside the dialog's own loop) for the modal dialog of type T, hands it to act, which must close it.
// Gives up after two seconds and closes whatever is modal, so no test waits on a dialog.
template <typename T>
void WhenModal(std::function<void(T*)> act) {
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<T*>(modal)) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
        } else if (++*tries > 200) {
            timer->stop();
            timer->deleteLater();
            if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
            QFAIL("the expected dialog did not open");
        }
    });
    timer->start(10);
}

QStringList ButtonTexts(const QMessageBox* box) {
    QStringList texts;
    for (const QAbstractButton* b : box->buttons()) texts << b->text();
    texts.sort();
    return texts;
}

}  // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void fullStop_data();
    void fullStop();
    void messageBox_data();
    void messageBox();
    void saveFileName();
    void saveFileNameCancelled();
    void browseFolder();
};

void DialogsTest::fullStop_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("letter") << "Socket Error # 10061"
                            << "Socket Error # 10061.";
    QTest::newRow("ends in a full stop") << "done."
                                         << "done.";
    QTest::newRow("space sorts before") << "done "
                                        << "done ";
    QTest::newRow("hyphen sorts before") << "a-"
                                         << "a-";
    QTest::newRow("slash sorts after") << "a/"
                                       << "a/.";
    QTest::newRow("Japanese") << "/x/line_csv.ini に書き込めません"
                              << "/x/line_csv.ini に書き込めません.";
    QTest::newRow("Japanese full stop") << "エラー。"
                                        << "エラー。.";
    QTest::newRow("beyond U+FFFF") << QString::fromUtf8("\xF0\x9F\x98\x80") << QString::fromUtf8("\xF0\x9F\x98\x80.");
}

void DialogsTest::fullStop() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(WithFullStop(message), shown);
}

void DialogsTest::messageBox_data() {
    QTest::addColumn<DialogIcon>("icon");
    QTest::addColumn<DialogButtons>("buttons");
    QTest::addColumn<DialogResult>("defaultButton");
    QTest::addColumn<QString>("press");  // "enter", "escape" or a button text
    QTest::addColumn<DialogResult>("result");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("boxIcon");

    const QStringList yesNo = {QStringLiteral("いいえ"), QStringLiteral("はい")};
    const QStringList ok = {QStringLiteral("OK")};
    QTest::newRow("refusal") << DialogIcon::Information << DialogButtons::Ok << DialogResult::Ok << "enter"
                             << DialogResult::Ok << ok << int(QMessageBox::Information);
    QTest::newRow("error box closed") << DialogIcon::Error << DialogButtons::Ok << DialogResult::Ok << "escape"
                                      << DialogResult::Ok << ok << int(QMessageBox::Critical);
    QTest::newRow("default Yes") << DialogIcon::Question << DialogButtons::YesNo << DialogResult::Yes << "enter"
                                 << DialogResult::Yes << yesNo << int(QMessageBox::Question);
    QTest::newRow("default No") << DialogIcon::Question << DialogButtons::YesNo << DialogResult::No << "enter"
                                << DialogResult::No << yesNo << int(QMessageBox::Question);
    QTest::newRow("escape is No") << DialogIcon::Question << DialogButtons::YesNo << DialogResult::Yes << "escape"
                                  << DialogResult::No << yesNo << int(QMessageBox::Question);
    QTest::newRow("click はい") << DialogIcon::Question << DialogButtons::YesNo << DialogResult::No << "はい"
                                << DialogResult::Yes << yesNo << int(QMessageBox::Question);
}

void DialogsTest::messageBox() {
    QFETCH(DialogIcon, icon);
    QFETCH(DialogButtons, buttons);
    QFETCH(DialogResult, defaultButton);
    QFETCH(QString, press);
    QFETCH(DialogResult, result);
    QFETCH(QStringList, texts);
    QFETCH(int, boxIcon);

    QString title, text;
    QStringList seenTexts;
    int seenIcon = -1;
    Qt::TextFormat format = Qt::AutoText;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        seenTexts = ButtonTexts(box);
        seenIcon = box->icon();
        if (press == "enter") {
            QTest::keyClick(box, Qt::Key_Return);
        } else if (press == "escape") {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == press) b->click();
            }
        }
    });
    QtDialogs dialogs;
    const QString message = QStringLiteral("<b>取得処理を中断します。</b>\nよろしいですか？");
    QCOMPARE(dialogs.MessageBox(nullptr, message, QStringLiteral("中断確認"), icon, buttons, defaultButton), result);
    QCOMPARE(title, QStringLiteral("中断確認"));
    QCOMPARE(text, message);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(seenTexts, texts);
    QCOMPARE(seenIcon, boxIcon);
}

void DialogsTest::saveFileName() {
    QTemporaryDir dir;
    const QString chosen = dir.filePath(QStringLiteral("一覧"));
    QString title;
    QStringList filters, proposed;
    bool confirmsOverwrite = false, nonNative = false;
    QString suffix = QStringLiteral("unset");
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        proposed = dialog->selectedFiles();
        confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        nonNative = dialog->testOption(QFileDialog::DontUseNativeDialog);
        suffix = dialog->defaultSuffix();
        dialog->selectFile(chosen);
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept is protected
    });
    QtDialogs dialogs;
    const std::optional<QString> answer =
        dialogs.SaveFileName(nullptr, QStringLiteral("取得情報の保存先を指定してください"),
                             QStringLiteral("CSVファイル (*.csv)"), QStringLiteral("ID交換掲示板IDリスト.csv"));
    QCOMPARE(title, QStringLiteral("取得情報の保存先を指定してください"));
    QCOMPARE(filters, QStringList{QStringLiteral("CSVファイル (*.csv)")});
    QCOMPARE(proposed.size(), 1);
    QVERIFY(proposed[0].endsWith(QStringLiteral("/ID交換掲示板IDリスト.csv")));
    QVERIFY(confirmsOverwrite);
    QVERIFY(nonNative);
    QCOMPARE(suffix, QString());
    // A name typed without an extension is used as typed.
    QCOMPARE(answer, std::optional<QString>(chosen));
}

void DialogsTest::saveFileNameCancelled() {
    WhenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    QtDialogs dialogs;
    QCOMPARE(dialogs.SaveFileName(nullptr, QStringLiteral("t"), QStringLiteral("CSVファイル (*.csv)"),
                                  QStringLiteral("a.csv")),
             std::nullopt);
}

void DialogsTest::browseFolder() {
    QTemporaryDir dir;
    QString title;
    bool dirsOnly = false;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        dirsOnly = dialog->fileMode() == QFileDialog::Directory;
        // With nothing selected the dialog answers the folder it shows; a selection would race the model's loading.
        dialog->setDirectory(dir.path());
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept is protected
    });
    QtDialogs dialogs;
    const std::optional<QString> folder = dialogs.BrowseFolder(nullptr, QStringLiteral("フォルダを指定して下さい。"));
    QCOMPARE(title, QStringLiteral("フォルダを指定して下さい。"));
    QVERIFY(dirsOnly);
    QVERIFY(folder.has_value());
    QCOMPARE(QFileInfo(*folder).canonicalFilePath(), QFileInfo(dir.path()).canonicalFilePath());

    WhenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    QCOMPARE(dialogs.BrowseFolder(nullptr, QStringLiteral("フォルダを指定して下さい。")), std::nullopt);
}

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DialogsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "Dialogs_test.moc"
