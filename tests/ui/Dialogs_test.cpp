/*
 * Checks the program's dialogs by opening real Qt ones and answering them from timers. A dialog
 * call blocks in its own event loop, so a test arms WhenModal first; the timer then fires inside
 * that loop, copies what the dialog shows into the test's local variables and closes it. Only
 * after the call has returned does the test compare those copies and the answer. MessageBoxCloser
 * serves the tests where a box may come at an unknown moment, or must not come at all. The opener
 * test also has to run the event loop after its call, until the started process object is gone.
 */
#include "ui/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "ui/FakeOpener.h"

using namespace karuvo;
using karuvo::test::FakeOpener;

namespace {

// Waits (inside the dialog's own loop) for the modal dialog of type T, hands it to act, which must close it.
// Gives up after two seconds and closes whatever is modal, so no test waits on a dialog.
template <typename T>
void WhenModal(std::function<void(T*)> act) {
    // The timer lives on the heap because this function returns before the dialog opens; both
    // branches that end the wait delete it.
    auto* timer = new QTimer;
    // The count is shared through a pointer because the lambda holds its captures by value and may
    // not change them.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<T*>(modal)) {
            // Stopped before act runs, so that an event loop entered by act cannot bring a second
            // tick and a second call. It also means one WhenModal answers one dialog.
            timer->stop();
            timer->deleteLater();
            act(dialog);
        } else if (++*tries > 200) {
            timer->stop();
            timer->deleteLater();
            // Rejecting a dialog of another type lets the blocked call return; QFAIL alone would
            // only leave this lambda.
            if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
            QFAIL("the expected dialog did not open");
        }
    });
    // 200 ticks of 10 ms make the two seconds; the tick after them gives up.
    timer->start(10);
}

// Closes every message box as soon as it is modal, for as long as it lives, and keeps "caption|icon|text" of each.
class MessageBoxCloser {
public:
    MessageBoxCloser() {
        // The timer is a member, so the connection goes with the object and the captured this
        // cannot outlive it. It keeps ticking after a box is closed, so later boxes are caught
        // too.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // The cast gives null when nothing is modal or the modal widget is, say, a file
            // dialog, so this can run beside WhenModal<QFileDialog>.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen << box->windowTitle() + QLatin1Char('|') + QString::number(box->icon()) + QLatin1Char('|') +
                            box->text();
                box->escapeButton()->click();
            }
        });
        m_timer.start(10);
    }
    QStringList seen;

private:
    QTimer m_timer;
};

// Chooses a file as a person does: goes to its folder and types its name into the name box. selectFile() would
// leave that box as it is while it has the keyboard focus, which it has once an earlier dialog made the program
// active.
void TypeFileName(QFileDialog* dialog, const QString& path) {
    const QFileInfo info(path);
    // Only the bare file name is typed below, and the dialog resolves it against the folder set
    // here.
    dialog->setDirectory(info.absolutePath());
    auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // A failure here leaves only this helper; the caller goes on and still closes the dialog.
    QVERIFY2(nameBox, "the file dialog has no name box");
    nameBox->setText(info.fileName());
}

QStringList ButtonTexts(const QMessageBox* box) {
    QStringList texts;
    for (const QAbstractButton* b : box->buttons()) texts << b->text();
    // Button order follows the platform's layout, so the texts are sorted before they are
    // compared.
    texts.sort();
    return texts;
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table, and the slot of
// the same name without that ending runs once for each of its rows.
class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void fullStop_data();
    void fullStop();
    void messageBox_data();
    void messageBox();
    void saveFileName();
    void saveFileNameStartsOnTheGivenFilter_data();
    void saveFileNameStartsOnTheGivenFilter();
    void saveFileNameCancelled();
    void saveFileNameKeepsAnExistingFileWithoutAsking();
    void saveFileNameFilterChoice();
    void browseFolder();
    void openFile_data();
    void openFile();
};

void DialogsTest::fullStop_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    // Qt Test stores a plain string literal as a QString, so literals fit the QString columns here
    // and in the other tables.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("letter") << "Socket Error # 10061"
                            << "Socket Error # 10061.";
    QTest::newRow("ends in a full stop") << "done."
                                         << "done.";
    // The rows fix the rule by the last UTF-16 unit: a stop is added only if that unit sorts after
    // "." (U+002E). Space (U+0020) and hyphen (U+002D) sort before it and leave the text alone,
    // while slash (U+002F) is the first that gets a stop.
    QTest::newRow("space sorts before") << "done "
                                        << "done ";
    QTest::newRow("hyphen sorts before") << "a-"
                                         << "a-";
    QTest::newRow("slash sorts after") << "a/"
                                       << "a/.";
    QTest::newRow("Japanese") << "/x/line_csv.ini に書き込めません"
                              << "/x/line_csv.ini に書き込めません.";
    // The Japanese full stop is U+3002, far above U+002E, so it counts as an ordinary character
    // and a "." follows it.
    QTest::newRow("Japanese full stop") << "エラー。"
                                        << "エラー。.";
    // One character held as two UTF-16 units; the last is a low surrogate, which sorts after "."
    // as well, so the stop lands behind the whole pair.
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

    // In the sorted order ButtonTexts gives: い (U+3044) comes before は (U+306F).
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
    // The default is Yes here, so a No can only come from Escape itself.
    QTest::newRow("escape is No") << DialogIcon::Question << DialogButtons::YesNo << DialogResult::Yes << "escape"
                                  << DialogResult::No << yesNo << int(QMessageBox::Question);
    // The default is No, so the Yes shows that the click decides and not the default button.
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
    // The values set here differ from the expected ones, so the comparisons below fail if the
    // lambda never ran.
    int seenIcon = -1;
    Qt::TextFormat format = Qt::AutoText;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        seenTexts = ButtonTexts(box);
        seenIcon = box->icon();
        if (press == "enter") {
            // QDialog answers Return by clicking its default button, which is how the
            // defaultButton column is put to the test.
            QTest::keyClick(box, Qt::Key_Return);
        } else if (press == "escape") {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            // Here press must be the exact text of a button. A text that no button carries would
            // leave the box open and the call blocked, because the timer has already stopped.
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == press) b->click();
            }
        }
    });
    QtDialogs dialogs;
    // The tags would be taken as markup under Qt::AutoText. text() gives back the same string
    // whatever the format, so the format is compared separately.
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
    // The expected suffix is empty, so a non-empty start value shows that the dialog was really
    // asked.
    QString suffix = QStringLiteral("unset");
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        proposed = dialog->selectedFiles();
        confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        // TypeFileName looks for a child widget of Qt's own dialog, which a native one would not
        // offer.
        nonNative = dialog->testOption(QFileDialog::DontUseNativeDialog);
        suffix = dialog->defaultSuffix();
        TypeFileName(dialog, chosen);
        // accept is virtual, so the call through QDialog still runs QFileDialog's own version with
        // its checks.
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept is protected
    });
    QtDialogs dialogs;
    const std::optional<QString> answer =
        dialogs.SaveFileName(nullptr, QStringLiteral("取得情報の保存先を指定してください"),
                             QStringLiteral("CSVファイル (*.csv)"), QStringLiteral("ID交換掲示板IDリスト.csv"));
    QCOMPARE(title, QStringLiteral("取得情報の保存先を指定してください"));
    QCOMPARE(filters, QStringList{QStringLiteral("CSVファイル (*.csv)")});
    QCOMPARE(proposed.size(), 1);
    // selectedFiles gives absolute paths, and the starting folder is not fixed here, so only the
    // end is compared.
    QVERIFY(proposed[0].endsWith(QStringLiteral("/ID交換掲示板IDリスト.csv")));
    QVERIFY(confirmsOverwrite);
    QVERIFY(nonNative);
    QCOMPARE(suffix, QString());
    // A name typed without an extension is used as typed.
    QCOMPARE(answer, std::optional<QString>(chosen));
}

// Choosing the other filter in the dialog turns the proposed name's extension into the filter's, and the choice is
// handed back.
void DialogsTest::saveFileNameFilterChoice() {
    QTemporaryDir dir;
    const QString csvFilter = QStringLiteral("CSVファイル (*.csv)");
    const QString xlsxFilter = QStringLiteral("Excel ブック (*.xlsx)");
    for (const QString& choice : {csvFilter, xlsxFilter}) {
        QStringList filters;
        WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            filters = dialog->nameFilters();
            // The new temporary folder holds no file of the proposed name, so accepting raises no
            // question about replacing one.
            dialog->setDirectory(dir.path());
            dialog->selectNameFilter(choice);
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept is protected
        });
        QtDialogs dialogs;
        // Goes in as a text matching neither filter, so equality with choice below shows that the
        // call wrote it.
        QString selected = QStringLiteral("unset");
        const std::optional<QString> answer =
            dialogs.SaveFileName(nullptr, QStringLiteral("t"), csvFilter + QStringLiteral(";;") + xlsxFilter,
                                 QStringLiteral("一覧.csv"), &selected);
        QCOMPARE(filters, (QStringList{csvFilter, xlsxFilter}));
        QCOMPARE(selected, choice);
        QVERIFY(answer.has_value());
        // With the xlsx filter the proposed 一覧.csv comes back as 一覧.xlsx; with the csv filter the
        // name stays as it was.
        QCOMPARE(QFileInfo(*answer).fileName(),
                 choice == xlsxFilter ? QStringLiteral("一覧.xlsx") : QStringLiteral("一覧.csv"));
    }
}

// Add mode: an existing file is chosen as it is, without the question whether to replace it.
void DialogsTest::saveFileNameKeepsAnExistingFileWithoutAsking() {
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("一覧.csv"));
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Starts as true, the failing value, so the test cannot pass without having looked at the
    // dialog.
    bool confirmsOverwrite = true;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        TypeFileName(dialog, existing);
        // A dialog that would ask is closed instead, so that no question waits for an answer.
        if (confirmsOverwrite) {
            dialog->reject();
        } else {
            static_cast<QDialog*>(dialog)->accept();
        }
    });
    // Must exist before the call: its timer ticks inside the dialog's loop and would close and
    // record a replace question, which the last comparison then reports.
    MessageBoxCloser boxes;
    QtDialogs dialogs;
    // The null pointer shows that a caller may leave out the chosen filter; the final false turns
    // the replace question off.
    const std::optional<QString> answer = dialogs.SaveFileName(
        nullptr, QStringLiteral("t"), QStringLiteral("CSVファイル (*.csv)"), QStringLiteral("a.csv"), nullptr, false);
    QVERIFY(!confirmsOverwrite);
    QCOMPARE(answer, std::optional<QString>(existing));
    QCOMPARE(boxes.seen, QStringList());
}

void DialogsTest::saveFileNameStartsOnTheGivenFilter_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("startsOn");

    const QString csvFilter = QStringLiteral("CSVファイル (*.csv)");
    const QString xlsxFilter = QStringLiteral("Excel ブック (*.xlsx)");
    QTest::newRow("the second") << xlsxFilter << xlsxFilter;
    QTest::newRow("the first") << csvFilter << csvFilter;
    QTest::newRow("none of them: the first") << QStringLiteral("Text (*.txt)") << csvFilter;
    QTest::newRow("empty: the first") << QString() << csvFilter;
}

void DialogsTest::saveFileNameStartsOnTheGivenFilter() {
    QFETCH(QString, given);
    QFETCH(QString, startsOn);

    QTemporaryDir dir;
    QString seen;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        seen = dialog->selectedNameFilter();
        dialog->setDirectory(dir.path());
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept is protected
    });
    QtDialogs dialogs;
    // Used in both directions: it carries the wanted filter in and the dialog's final filter out.
    // With "Text (*.txt)", which is not offered, it comes back as the csv filter.
    QString selected = given;
    const std::optional<QString> answer =
        dialogs.SaveFileName(nullptr, QStringLiteral("t"), QStringLiteral("CSVファイル (*.csv);;Excel ブック (*.xlsx)"),
                             QStringLiteral("一覧"), &selected);
    QVERIFY(answer.has_value());
    QCOMPARE(seen, startsOn);
    QCOMPARE(selected, startsOn);
}

void DialogsTest::saveFileNameCancelled() {
    WhenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    QtDialogs dialogs;
    // Cancelling gives no value at all, which callers can tell apart from an empty name.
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
    // Canonical paths are compared because a temporary folder may be reached through a symbolic
    // link and so be spelled in two ways.
    QCOMPARE(QFileInfo(*folder).canonicalFilePath(), QFileInfo(dir.path()).canonicalFilePath());

    // The first WhenModal is used up, so the second dialog needs its own.
    WhenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    QCOMPARE(dialogs.BrowseFolder(nullptr, QStringLiteral("フォルダを指定して下さい。")), std::nullopt);
}

void DialogsTest::openFile_data() {
    QTest::addColumn<FakeOpener::Kind>("kind");
    QTest::addColumn<bool>("told");

    QTest::newRow("the opener opens it") << FakeOpener::Kind::Opens << false;
    QTest::newRow("the opener finds no application") << FakeOpener::Kind::FindsNoApp << true;
    QTest::newRow("the opener is killed") << FakeOpener::Kind::Crashes << true;
    QTest::newRow("the opener cannot start") << FakeOpener::Kind::CannotStart << true;
    QTest::newRow("no opener installed") << FakeOpener::Kind::Missing << true;
}

// Whatever keeps the file from being opened is told in a box that names it; the opener starts with the standard
// descriptors only.
void DialogsTest::openFile() {
    QFETCH(FakeOpener::Kind, kind);
    QFETCH(bool, told);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ID交換掲示板IDリスト.csv"));
    FakeOpener opener(kind);
    // Set up before the call because the box may come during it or later. With no opener installed
    // nothing below runs the event loop before the comparison, so that box has to be over when
    // OpenWithDesktop returns.
    MessageBoxCloser boxes;
    QtDialogs dialogs;
    // The process object is destroyed while the test still looks at it; a QPointer turns null
    // then, where a plain pointer would dangle.
    const QPointer<QProcess> started = OpenWithDesktop(dialogs, path);
    // An opener that is found but cannot start still gives a process object; only a missing one
    // gives null.
    QCOMPARE(started.isNull(), kind == FakeOpener::Kind::Missing);
    // Gone once it has ended and been looked at.
    if (started) QTRY_VERIFY_WITH_TIMEOUT(started.isNull(), 60'000);

    // For a path /t/a.csv this reads "Error|1|...\n/t/a.csv", the form MessageBoxCloser records.
    // The path is filled in last, so a percent sign in it is not taken for a placeholder.
    const QString box = QStringLiteral("Error|%1|保存したファイルを開くアプリケーションが見つかりませんでした。\n%2")
                            .arg(int(QMessageBox::Information))
                            .arg(path);
    QCOMPARE(boxes.seen, told ? QStringList{box} : QStringList{});
    // The opener's records are read only if it ran; a missing or unstartable one has none to
    // compare.
    const bool ran = kind != FakeOpener::Kind::Missing && kind != FakeOpener::Kind::CannotStart;
    QCOMPARE(opener.Ran(), ran);
    if (ran) {
        QCOMPARE(opener.Arguments(), path);
        // The parentheses keep the commas inside the braces from splitting the macro's arguments.
        QVERIFY2(opener.Descriptors() == (QStringList{"0", "1", "2"}), qPrintable(opener.Details().join(", ")));
        // Standard input is /dev/null, so the opener cannot read from the input of the program
        // that started it.
        QVERIFY2(opener.Details().first() == QStringLiteral("0 /dev/null"), qPrintable(opener.Details().join(", ")));
    }
}

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform when constructed. A value
    // already set is kept, so the tests can also run on a real screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DialogsTest test;
    // qExec returns the number of failed tests, so the exit code is zero only when none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "Dialogs_test.moc"
