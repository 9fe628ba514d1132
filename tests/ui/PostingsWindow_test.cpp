/*
 * Tests the postings list window against a real library file, with dialogs that are scripted and
 * recorded. A test builds a Scene, opens the window from its settings file, finds postings by
 * their number, since rows move with sorting and filtering, and then checks the model, the labels
 * and the dialogs. Some tests change, replace or delete the library behind the window's back. Row
 * changes are often checked at once, while the count label and changes from outside arrive through
 * the event loop and are waited for. The QR code and workbook tests hand the results to outside
 * programs.
 */
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <cstdio>
#include <memory>

#include "library/Library.h"
#include "library/PostingsView.h"
#include "run/IdListFile.h"
#include "support/PostingSamples.h"
#include "support/ScriptedDialogs.h"
#include "text/CodePage.h"
#include "ui/PostingsModel.h"
#include "ui/TFrmMain.h"
#include "ui/TFrmPostings.h"

namespace karuvo {

using test::ScriptedDialogs;

namespace {

using test::kEleven;
using test::kFour;
using test::kOne;
using test::kTen;
using test::kThree;
using test::kTwo;
using test::ReadOf;
using test::Sample;

// A settings file and a library in a temp folder: the friends board read 1, 2, 3, the exchange board 10, 11 (10
// with an icon), then the friends board 4 (new) and 1 again; 2 is marked as added. The library's order is then
// 4, 1, 10, 11, 2, 3, and the new postings are 4, 10 and 11.
struct Scene {
    // Declared first, so destroyed last among the members. Tests declare their window after the
    // Scene, so it is gone before the folder is removed.
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    std::string ini;
    std::string library;
    QString icon;

    Scene() {
        ini = QFile::encodeName(dir.filePath(QStringLiteral("line_csv.ini"))).toStdString();
        library = QFile::encodeName(dir.filePath(QStringLiteral("lib.sqlite3"))).toStdString();
        WriteSettings("[Library]\nPath=lib.sqlite3\n");
        icon = dir.filePath(QStringLiteral("10.jpg"));
        // A real picture, because the table has to load it: opensTheSavedIcon expects a pixmap
        // that is not null in the posting's row.
        QImage picture(40, 40, QImage::Format_RGB32);
        picture.fill(Qt::red);
        picture.save(icon, "JPEG");
        Library lib(library);
        const std::int64_t first = lib.BeginRun(LibraryBoard::Friends, 0);
        lib.RecordPage(first, {ReadOf(kOne), ReadOf(kTwo), ReadOf(kThree)});
        lib.EndRun(first, LibraryRunEnd::Completed, 3);
        const std::int64_t second = lib.BeginRun(LibraryBoard::Exchange, 0);
        lib.RecordPage(second, {ReadOf(kTen, QFile::encodeName(icon).toStdString()), ReadOf(kEleven)});
        lib.EndRun(second, LibraryRunEnd::Completed, 2);
        // This run explains the order. The latest run comes first with its page order kept (4, 1),
        // then the exchange run (10, 11), then what is left of the first run (2, 3). Posting 1
        // moves up but is not new, as the first run had it. 10 and 11 stay new because their run
        // is still the last one of their own board.
        const std::int64_t third = lib.BeginRun(LibraryBoard::Friends, 0);
        lib.RecordPage(third, {ReadOf(kFour), ReadOf(kOne)});
        lib.EndRun(third, LibraryRunEnd::Completed, 2);
        PostingsView view(library);
        // Marks go by the library's row id, not by the posting's number, hence the lookup.
        view.SetAdded({IdOf(view, "2")}, true);
    }

    void WriteSettings(const QByteArray& text) const {
        // Opening for writing empties the file, so the given text replaces all earlier settings.
        QFile file(QFile::decodeName(QByteArray::fromStdString(ini)));
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the settings file");
        file.write(text);
    }

    // Compares the number alone and not the board, so the sample numbers must differ across both
    // boards. Gives 0 when no row has the number.
    static std::int64_t IdOf(PostingsView& view, const std::string& no) {
        for (const PostingRow& row : view.Rows({}, {}, 0, 100)) {
            if (row.text.No == no) return row.id;
        }
        return 0;
    }

    std::unique_ptr<TFrmPostings> Open() {
        // Null when the window refuses to open, for instance because the library does not exist;
        // the caller has to check before using it.
        std::unique_ptr<TFrmPostings> frm(TFrmPostings::Open(dialogs, ini));
        if (frm) {
            // The unique_ptr owns the window. If close() deleted it too, as tests that close and
            // reopen would have it, it would be destroyed twice.
            frm->setAttribute(Qt::WA_DeleteOnClose, false);
            frm->show();
            QCoreApplication::processEvents();
        }
        return frm;
    }
};

// The numbers in the order of the rows, so comparing them checks filter and sorting together.
QStringList Numbers(const PostingsModel& model) {
    QStringList numbers;
    for (int row = 0; row < model.rowCount(); ++row) numbers << QString::fromStdString(model.RowAt(row)->text.No);
    return numbers;
}

// Gives the row at this moment, or -1 when a filter hides the posting. Look it up again after each
// change of filter, order or library.
int RowOfNumber(const PostingsModel& model, const char* no) {
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.RowAt(row)->text.No == no) return row;
    }
    return -1;
}

void SelectNumbers(TFrmPostings& frm, std::initializer_list<const char*> numbers) {
    QTableView* table = frm.tblPostings;
    table->clearSelection();
    bool first = true;
    for (const char* no : numbers) {
        const int row = RowOfNumber(frm.Model(), no);
        QVERIFY(row >= 0);
        // The first number replaces the selection and the later ones add to it. setCurrentIndex
        // also moves the current row, so after {"1", "3"} both rows are selected and 3 is current;
        // opensTheSavedIcon relies on that.
        table->selectionModel()->setCurrentIndex(frm.Model().index(row, 0),
                                                 first ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                                                       : QItemSelectionModel::Select | QItemSelectionModel::Rows);
        first = false;
    }
}

// What zbarimg reads from the picture; empty when it finds no code.
QString Decode(const QImage& picture, const QString& folder) {
    // PNG loses nothing, so zbarimg sees exactly the pixels that were grabbed. The next call
    // overwrites the file.
    const QString file = folder + QStringLiteral("/qr.png");
    if (!picture.save(file, "PNG")) return {};
    QProcess zbar;
    // --raw leaves out the code type before the text and -q the summary, so the output is the
    // address and a line end, which trimmed() removes.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    // Also false when the program could not be started. The empty result then fails the caller's
    // comparison with the address.
    if (!zbar.waitForFinished(30000)) return {};
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

}  // namespace

class PostingsWindowTest : public QObject {
    Q_OBJECT

private slots:
    void theQrCodeReadsAsTheAddress_data();
    void theQrCodeReadsAsTheAddress();
    void spaceMarksAndTheMarkSurvivesReopening();
    void ctrlCCopiesTheSelectedIdsOneALine();
    void typedFiltersApplyAndClearInOneAction();
    void sizeColumnsAndFiltersAreRemembered();
    void rowsWrittenMeanwhileAppearKeepingTheSelection();
    void exportsWhatIsShown();
    void exportsAWorkbookWithTheUnicodeText();
    void opensTheSavedIcon();
    void everyControlIsNamedAndCellsAreRead();
    void theMainWindowOpensItByButtonAndShortcut();
    void aLibraryThatIsNotThereIsToldNotMade();
    void aPastedTextIsCutToWhatTheLibraryCanLookFor();
    void aLibraryReplacedWhileOpenIsToldNotMixed();
    void aSortOfADeletedLibraryLeavesTheHeadingAsTheRows();
    void anOverlongIdGetsACodeThatFitsOrIsToldTooLong();
    void opensShowingEveryColumnOnASmallScreen();
};

// Qt Test calls this before the test of the same name, which then runs once for each row.
void PostingsWindowTest::theQrCodeReadsAsTheAddress_data() {
    QTest::addColumn<QByteArray>("no");
    QTest::addColumn<QString>("address");
    QTest::newRow("ASCII") << QByteArray("1") << "https://line.me/ti/p/~alice_1";
    // The ID is "あいう+b/c". Each kana is three UTF-8 bytes, such as あ as E3 81 82, and "+" and "/"
    // become %2B and %2F. Left as they are, they could be read as a space or as another path step.
    QTest::newRow("percent-encoded") << QByteArray("3") << "https://line.me/ti/p/~%E3%81%82%E3%81%84%E3%81%86%2Bb%2Fc";
}

void PostingsWindowTest::theQrCodeReadsAsTheAddress() {
    QFETCH(QByteArray, no);
    QFETCH(QString, address);
    // A missing tool fails the test instead of skipping it, so codes that nobody has read do not
    // pass.
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
        QFAIL("zbarimg not found (zbar-tools; run scripts/setup.sh)");
    }
    Scene scene;
    auto frm = scene.Open();
    QVERIFY(frm);
    SelectNumbers(*frm, {no.constData()});
    // The address follows the selection at once; no events are handled in between.
    QCOMPARE(frm->lblQrAddress->text(), address);
    QCOMPARE(frm->lblQr->accessibleDescription(), address);
    // Read from the screen as a phone would: the window's own picture of the code, at its size.
    QCOMPARE(Decode(frm->lblQr->grab().toImage(), scene.dir.path()), address);
    frm->btnQrLarge->click();
    QVERIFY(frm->LargeQr() != nullptr && frm->LargeQr()->isVisible());
    // The label is found by its object name, so renaming it in the window breaks this test and the
    // overlong ID one.
    auto* large = frm->LargeQr()->findChild<QLabel*>(QStringLiteral("lblLargeQr"));
    QVERIFY(large->pixmap().width() > frm->lblQr->pixmap().width());
    QCOMPARE(Decode(large->grab().toImage(), scene.dir.path()), address);
}

void PostingsWindowTest::spaceMarksAndTheMarkSurvivesReopening() {
    Scene scene;
    {
        auto frm = scene.Open();
        frm->tblPostings->setFocus();
        SelectNumbers(*frm, {"1", "3"});
        // Neither posting is marked at first, so the first press marks both, the second unmarks
        // both and the third marks them again.
        QTest::keyClick(frm->tblPostings, Qt::Key_Space);
        QTest::keyClick(frm->tblPostings, Qt::Key_Space);  // all marked now: unmarks
        QTest::keyClick(frm->tblPostings, Qt::Key_Space);
        // The selection stays on the same postings.
        QCOMPARE(frm->tblPostings->selectionModel()->selectedRows().size(), 2);
        frm->checkHideAdded->setChecked(true);
        // Of 4 1 10 11 2 3, the filter takes away 1 and 3, marked just now, and 2, marked by the
        // Scene.
        QCOMPARE(Numbers(frm->Model()).join(QLatin1Char(' ')), QStringLiteral("4 10 11"));
        frm->close();
    }
    // The first window is closed and destroyed by now, so this one knows the marks from the
    // library and the filter from what was saved.
    auto again = scene.Open();
    QVERIFY(again->checkHideAdded->isChecked());
    // The remembered filter hides the marked postings, and RowOfNumber would give -1 for them.
    again->checkHideAdded->setChecked(false);
    const PostingsModel& model = again->Model();
    QCOMPARE(model.data(model.index(RowOfNumber(model, "1"), int(PostingsColumn::Added))).toString(),
             QStringLiteral("追加済み"));
    QVERIFY(model.RowAt(RowOfNumber(model, "3"))->added);
    QVERIFY(!model.RowAt(RowOfNumber(model, "4"))->added);
}

void PostingsWindowTest::ctrlCCopiesTheSelectedIdsOneALine() {
    Scene scene;
    auto frm = scene.Open();
    frm->tblPostings->setFocus();
    // Selected last to first: the IDs come in the table's order.
    SelectNumbers(*frm, {"3", "11"});
    QTest::keyClick(frm->tblPostings, Qt::Key_C, Qt::ControlModifier);
    // 11 (dave) stands above 3 in the table, though 3 was selected first. There is no line end
    // after the last ID.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("dave\nあいう+b/c"));
}

void PostingsWindowTest::typedFiltersApplyAndClearInOneAction() {
    Scene scene;
    auto frm = scene.Open();
    // The count is filled in after the rows, so it is waited for, while rowCount can be compared
    // directly.
    QTRY_COMPARE(frm->lblCount->text(), QStringLiteral("6 件中 6 件を表示"));
    frm->cmbSex->setCurrentIndex(frm->cmbSex->findText(QStringLiteral("女性")));
    // Typed a character at a time (QTest types Latin-1 only).
    for (const QChar c : QStringLiteral("大阪")) frm->txtRegion->insert(QString(c));
    // Women are 1, 3, 4 and 10; of these, 1 and 3 are in 大阪. The rows are waited for, as typed
    // text need not be applied at once.
    QTRY_COMPARE(Numbers(frm->Model()).join(QLatin1Char(' ')), QStringLiteral("1 3"));
    QTRY_COMPARE(frm->lblCount->text(), QStringLiteral("6 件中 2 件を表示"));
    frm->btnClearFilters->click();
    QCOMPARE(frm->txtRegion->text(), QString());
    QCOMPARE(frm->cmbSex->currentIndex(), 0);
    // Clearing does not wait as typing does: all six rows are back when click() returns.
    QCOMPARE(frm->Model().rowCount(), 6);
    QTRY_COMPARE(frm->lblCount->text(), QStringLiteral("6 件中 6 件を表示"));
}

void PostingsWindowTest::sizeColumnsAndFiltersAreRemembered() {
    Scene scene;
    {
        auto frm = scene.Open();
        // Sizes unlikely to be defaults, so finding them again means they were saved. The window
        // size also has to fit the 1366 x 768 screen.
        frm->resize(1111, 555);
        frm->tblPostings->horizontalHeader()->resizeSection(int(PostingsColumn::Comment), 177);
        frm->tblPostings->horizontalHeader()->setSortIndicator(int(PostingsColumn::No), Qt::DescendingOrder);
        frm->cmbBoard->setCurrentIndex(1);
        // The window is closed without waiting for this text to be applied, so what stands in the
        // box has to be saved and not just the filter in force.
        frm->txtSearch->setText(QStringLiteral("ゲーム"));
        frm->checkNewOnly->setChecked(false);
        frm->close();
    }
    auto again = scene.Open();
    QCOMPARE(again->size(), QSize(1111, 555));
    QCOMPARE(again->tblPostings->horizontalHeader()->sectionSize(int(PostingsColumn::Comment)), 177);
    QCOMPARE(again->cmbBoard->currentIndex(), 1);
    QCOMPARE(again->txtSearch->text(), QStringLiteral("ゲーム"));
    // friends board, "ゲーム", No. descending
    QCOMPARE(Numbers(again->Model()).join(QLatin1Char(' ')), QStringLiteral("3 1"));
}

void PostingsWindowTest::rowsWrittenMeanwhileAppearKeepingTheSelection() {
    Scene scene;
    auto frm = scene.Open();
    SelectNumbers(*frm, {"10"});
    {
        // Another program (a karuvo-cli run) writes a page.
        Library other(scene.library);
        // The run is not ended, so the window has to show its rows while it still counts as going
        // on.
        const std::int64_t run = other.BeginRun(LibraryBoard::Exchange, 0);
        other.RecordPage(run, {ReadOf({"12", "fred", "沖縄県", "りく", "男性", "40代", "新しい投稿"})});
    }
    // Nothing tells the window of the change; it has to notice by itself within three seconds.
    QTRY_VERIFY_WITH_TIMEOUT(RowOfNumber(frm->Model(), "12") >= 0, 3000);
    const QModelIndexList selected = frm->tblPostings->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    // 12 belongs to the latest run and so comes in above 10. The selection has to move with the
    // posting and not stay on the row number.
    QCOMPARE(frm->Model().RowAt(selected.front().row())->text.No, std::string("10"));
    // The "~" inside the ID carol~10 stays as it is, since it needs no percent-encoding in an
    // address.
    QCOMPARE(frm->lblQrAddress->text(), QStringLiteral("https://line.me/ti/p/~carol~10"));
    QTRY_COMPARE(frm->lblCount->text(), QStringLiteral("7 件中 7 件を表示"));
}

void PostingsWindowTest::exportsWhatIsShown() {
    Scene scene;
    auto frm = scene.Open();
    frm->cmbSex->setCurrentIndex(frm->cmbSex->findText(QStringLiteral("女性")));
    frm->tblPostings->horizontalHeader()->setSortIndicator(int(PostingsColumn::No), Qt::DescendingOrder);
    const QString csv = scene.dir.filePath(QStringLiteral("women.csv"));
    // Taken by the save dialog that the export opens, so it has to be set before the click.
    scene.dialogs.saveAnswers = {csv};
    frm->btnExport->click();
    QVERIFY2(scene.dialogs.Messages().back().text.contains(QStringLiteral("4 件を")),
             qPrintable(scene.dialogs.Messages().back().text));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith(QByteArray::fromStdString(BuildCsvHeader())));
    // The comment's emoji is a "?" in code page 932; everything else is the library's text.
    QVERIFY(bytes.contains(QByteArray::fromStdString(Utf8ToAnsi("ゲームが好き?"))));
    QList<QByteArray> rows = bytes.split('\n');
    // The heading, four postings and the empty piece after the last line end: 1 + 4 + 1 = 6. The
    // loop below leaves out the first and the last.
    QCOMPARE(rows.size(), 6);
    QByteArrayList numbers;
    for (qsizetype row = 1; row < rows.size() - 1; ++row) numbers.append(rows[row].split(',').front());
    // in the order shown: No. descending
    QCOMPARE(numbers.join(' '), QByteArray(R"("10" "4" "3" "1")"));
}

void PostingsWindowTest::exportsAWorkbookWithTheUnicodeText() {
    Scene scene;
    auto frm = scene.Open();
    frm->txtRegion->setText(QStringLiteral("大阪"));
    // Applies the region now instead of waiting, so that the export sees the three postings and
    // not all six.
    frm->ApplyFilters();
    const QString book = scene.dir.filePath(QStringLiteral("osaka.xlsx"));
    scene.dialogs.saveAnswers = {book};
    // The filter chosen in the save dialog, answered along with the file name for a workbook.
    scene.dialogs.saveFilters = {QStringLiteral("Excel ブック (*.xlsx)")};
    frm->btnExport->click();
    QVERIFY2(scene.dialogs.Messages().back().text.contains(QStringLiteral("3 件を")),
             qPrintable(scene.dialogs.Messages().back().text));
    // A reader that is not ours: the rows of the CSV beside it, with the characters the code page lost.
    QProcess checker;
    // The interpreter and the script come from macros that the build has to define. The script
    // gets osaka.csv too, which the export has to write beside the workbook under the same base
    // name.
    checker.start(QStringLiteral(KARUVO_XLSX_PYTHON),
                  {QStringLiteral(KARUVO_CHECK_WORKBOOK), book, scene.dir.filePath(QStringLiteral("osaka.csv"))});
    QVERIFY(checker.waitForFinished(60000));
    QVERIFY2(checker.exitCode() == 0, checker.readAllStandardError().constData());
    QProcess comments;
    // Prints column G, the comments, with the heading as its first cell. The emoji must still be
    // there, though the code page of the CSV turns it into "?".
    comments.start(QStringLiteral(KARUVO_XLSX_PYTHON),
                   {QStringLiteral("-c"),
                    QStringLiteral("import openpyxl, sys\n"
                                   "sheet = openpyxl.load_workbook(sys.argv[1]).active\n"
                                   "print('|'.join(str(c.value) for c in sheet['G']))"),
                    book});
    QVERIFY(comments.waitForFinished(60000));
    QCOMPARE(QString::fromUtf8(comments.readAllStandardOutput()).trimmed(),
             QStringLiteral("コメント|ゲームが好き🎮|ゲーム実況|旅行とゲーム"));
}

void PostingsWindowTest::opensTheSavedIcon() {
    Scene scene;
    auto frm = scene.Open();
    SelectNumbers(*frm, {"11"});
    // 11 was recorded without an icon, so there is nothing to open.
    QVERIFY(!frm->btnOpenIcon->isEnabled());
    SelectNumbers(*frm, {"10"});
    QVERIFY(frm->btnOpenIcon->isEnabled());
    // The icon is drawn in column 0. The current row is that of 10, because SelectNumbers sets the
    // current index too.
    const QModelIndex icon = frm->Model().index(frm->tblPostings->currentIndex().row(), 0);
    QVERIFY(!frm->Model().data(icon, Qt::DecorationRole).value<QPixmap>().isNull());
    frm->btnOpenIcon->click();
    // The request goes through the scripted dialogs, so no viewer starts; one click must give
    // exactly this one path.
    QCOMPARE(scene.dialogs.opened, QStringList{scene.icon});
}

void PostingsWindowTest::everyControlIsNamedAndCellsAreRead() {
    Scene scene;
    auto frm = scene.Open();
    // Goes through all descendants, so a control added later is checked without a change here.
    // Widgets without an object name and Qt's own parts, named qt_..., are left out.
    for (QWidget* widget : frm->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QComboBox*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                             qobject_cast<QAbstractButton*>(widget) || widget == frm->tblPostings ||
                             widget == frm->lblQr;
        if (!control || widget->objectName().isEmpty() || widget->objectName().startsWith(QLatin1String("qt_"))) {
            continue;
        }
        QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
    }
    // The boxes' clear buttons are push buttons too.
    for (auto [box, name] : {std::pair{frm->txtRegion, QStringLiteral("地域をクリア")},
                             std::pair{frm->txtSearch, QStringLiteral("検索をクリア")}}) {
        auto* clear = box->findChild<QToolButton*>();
        QVERIFY(clear != nullptr);
        // Asked through the accessibility interface, as a screen reader does, so it covers what is
        // really announced.
        QCOMPARE(QAccessible::queryAccessibleInterface(clear)->text(QAccessible::Name), name);
    }
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(frm->tblPostings);
    QVERIFY(table != nullptr && table->tableInterface() != nullptr);
    // The row is looked up by number, as the table's order is not that of the numbers.
    QAccessibleInterface* cell =
        table->tableInterface()->cellAt(RowOfNumber(frm->Model(), "1"), int(PostingsColumn::Comment));
    QVERIFY(cell != nullptr);
    QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("ゲームが好き🎮"));
}

void PostingsWindowTest::theMainWindowOpensItByButtonAndShortcut() {
    Scene scene;
    TFrmMain main(scene.dialogs, scene.ini);
    main.show();
    QCoreApplication::processEvents();
    QCOMPARE(main.btnList->accessibleName(), QStringLiteral("投稿一覧"));
    QCOMPARE(main.btnList->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
    main.btnList->click();
    QVERIFY(main.Postings() != nullptr && main.Postings()->isVisible());
    main.Postings()->close();
    // The main window forgets the list after it has closed, which takes a turn of the event loop.
    // Without the wait, the check after Ctrl+L could be met by the old window.
    QTRY_VERIFY(main.Postings() == nullptr);
    // Qt runs a window's shortcuts while it is active, and the offscreen platform has no user to
    // activate it.
    QApplication::setActiveWindow(&main);
    QTest::keyClick(&main, Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(main.Postings() != nullptr);
    QCOMPARE(scene.dialogs.unexpected, 0);
}

void PostingsWindowTest::aLibraryThatIsNotThereIsToldNotMade() {
    Scene scene;
    // lib.sqlite3 from the Scene is still in the folder, but the settings no longer name it.
    scene.WriteSettings("[Library]\nPath=none.sqlite3\n");
    QVERIFY(scene.Open() == nullptr);
    QVERIFY(!QFile::exists(scene.dir.filePath(QStringLiteral("none.sqlite3"))));
    QVERIFY(scene.dialogs.Messages().back().text.contains(QStringLiteral("まだありません")));
}

// 20,000 characters pasted into each box: the boxes keep what the library can look for, so the filter applies
// and no library error is shown.
void PostingsWindowTest::aPastedTextIsCutToWhatTheLibraryCanLookFor() {
    Scene scene;
    auto frm = scene.Open();
    QTRY_COMPARE(frm->lblCount->text(), QStringLiteral("6 件中 6 件を表示"));
    // U+6F22 takes three bytes in UTF-8, so 20,000 of them are 60,000 bytes: a limit in bytes is
    // met much sooner than one in characters.
    frm->txtRegion->setText(QString(20000, QChar(0x6F22)));
    frm->txtSearch->setText(QString(20000, QChar(0x6F22)));
    QCOMPARE(frm->txtSearch->text().size(), qsizetype(kMaxSearchCharacters));
    // None of six shows that the filter was applied; after an error, the old count or a message
    // would stand here.
    QTRY_COMPARE(frm->lblCount->text(), QStringLiteral("6 件中 0 件を表示"));
    QVERIFY(scene.dialogs.calls.empty());
}

void PostingsWindowTest::aLibraryReplacedWhileOpenIsToldNotMixed() {
    Scene scene;
    auto frm = scene.Open();
    QTRY_COMPARE(frm->lblCount->text(), QStringLiteral("6 件中 6 件を表示"));
    // Another library, closed, renamed over the open one.
    const std::string other = QFile::encodeName(scene.dir.filePath(QStringLiteral("other.sqlite3"))).toStdString();
    {
        // In a scope of its own, so the file is complete and closed before it takes the other's
        // place.
        Library library(other);
        const std::int64_t run = library.BeginRun(LibraryBoard::Friends, 0);
        library.RecordPage(run, {ReadOf(kEleven)});
        library.EndRun(run, LibraryRunEnd::Completed, 1);
    }
    // Replaces the name, while the window's connection still holds the old file. Its queries would
    // go on working there, so the window has to notice the exchange itself.
    QVERIFY(std::rename(other.c_str(), scene.library.c_str()) == 0);
    frm->txtSearch->setText(QStringLiteral("ゲーム"));
    frm->ApplyFilters();
    QVERIFY(!scene.dialogs.Messages().empty());
    QVERIFY2(scene.dialogs.Messages().back().text.contains(QStringLiteral("置き換えられたか削除されました")),
             qPrintable(scene.dialogs.Messages().back().text));
    // The rows from before stay: neither 11 alone, the other library's one posting, nor the old
    // ones filtered by ゲーム.
    QCOMPARE(Numbers(frm->Model()).join(QLatin1Char(' ')), QStringLiteral("4 1 10 11 2 3"));
    QTRY_VERIFY(frm->lblCount->text().contains(QStringLiteral("置き換えられたか削除されました")));
}

void PostingsWindowTest::aSortOfADeletedLibraryLeavesTheHeadingAsTheRows() {
    Scene scene;
    auto frm = scene.Open();
    // On Linux the open connection can still read the removed file, so the sort would not fail by
    // itself.
    QVERIFY(QFile::remove(QFile::decodeName(QByteArray::fromStdString(scene.library))));
    QHeaderView* header = frm->tblPostings->horizontalHeader();
    // A real click, five pixels inside the heading's left edge: Qt then moves the sort indicator
    // by itself, before the window knows whether the rows can follow.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(int(PostingsColumn::No)) + 5, header->height() / 2));
    QVERIFY(!scene.dialogs.Messages().empty());
    QVERIFY2(scene.dialogs.Messages().back().text.contains(QStringLiteral("置き換えられたか削除されました")),
             qPrintable(scene.dialogs.Messages().back().text));
    // -1 is no column at all, which is right for rows still in the library's own order.
    QCOMPARE(header->sortIndicatorSection(), -1);
    QCOMPARE(Numbers(frm->Model()).join(QLatin1Char(' ')), QStringLiteral("4 1 10 11 2 3"));
}

void PostingsWindowTest::anOverlongIdGetsACodeThatFitsOrIsToldTooLong() {
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
        QFAIL("zbarimg not found (zbar-tools; run scripts/setup.sh)");
    }
    Scene scene;
    // The address has 22 characters before the ID. 1,200 more make 1,222 bytes, which a QR code
    // can hold; the 3,000 of posting 21 make 3,022, above the 2,953 bytes that the largest code
    // takes.
    const std::string longId(1200, 'a');
    {
        Library library(scene.library);
        const std::int64_t run = library.BeginRun(LibraryBoard::Exchange, 0);
        library.RecordPage(
            run, {ReadOf({"20", longId.c_str(), "沖縄県", "なが", "女性", "20代", "長い"}),
                  ReadOf({"21", std::string(3000, 'b').c_str(), "沖縄県", "もっと", "女性", "20代", "長い"})});
    }
    auto frm = scene.Open();
    // Measured before an ID is selected, to compare with once the code is shown.
    const int tableWidth = frm->tblPostings->width();
    SelectNumbers(*frm, {"20"});
    // Lets the layout react first; a picture that pushes the table aside would show in the width
    // after that.
    QCoreApplication::processEvents();
    const QString address = QStringLiteral("https://line.me/ti/p/~") + QString::fromStdString(longId);
    QCOMPARE(frm->lblQrAddress->text(), address);
    // Within its place: the table keeps its width.
    QVERIFY(!frm->lblQr->pixmap().isNull());
    QVERIFY2(frm->lblQr->pixmap().width() <= frm->lblQr->contentsRect().width(),
             qPrintable(QString::number(frm->lblQr->pixmap().width())));
    QCOMPARE(frm->tblPostings->width(), tableWidth);
    frm->btnQrLarge->click();
    auto* large = frm->LargeQr()->findChild<QLabel*>(QStringLiteral("lblLargeQr"));
    const QRect screen = frm->screen()->availableGeometry();
    // The smaller side counts, here at most 768 pixels, as the code is square and has to be seen
    // whole.
    QVERIFY(large->pixmap().width() < std::min(screen.width(), screen.height()));
    // Fitting the screen is not enough: at that size the modules must still be large enough to
    // read.
    QCOMPARE(Decode(large->grab().toImage(), scene.dir.path()), address);
    SelectNumbers(*frm, {"21"});
    // The label shows this text in place of a picture, and the button for the large code has
    // nothing to open.
    QCOMPARE(frm->lblQr->text(), QStringLiteral("LINE ID が長すぎて\nQRコードにできません"));
    QVERIFY(!frm->btnQrLarge->isEnabled());
}

// The test program's screen is 1366 x 768 (main).
void PostingsWindowTest::opensShowingEveryColumnOnASmallScreen() {
    Scene scene;
    auto frm = scene.Open();
    const QRect screen = frm->screen()->availableGeometry();
    // Checks first that the screen set up in main is in use; the widths below mean little on
    // another one.
    QCOMPARE(screen.size(), QSize(1366, 768));
    QVERIFY(frm->frameGeometry().width() <= screen.width() && frm->frameGeometry().height() <= screen.height());
    const QHeaderView* header = frm->tblPostings->horizontalHeader();
    const int comment = header->sectionSize(int(PostingsColumn::Comment));
    // All columns together fit the visible part of the table, so nothing has to be scrolled
    // sideways.
    QVERIFY2(header->length() <= frm->tblPostings->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(header->length()).arg(frm->tblPostings->viewport()->width())));
    // The comment has what the others leave, more than any other column.
    for (int c = 0; c < kPostingsColumnCount; ++c)
        QVERIFY(c == int(PostingsColumn::Comment) || header->sectionSize(c) < comment);
    // The table's room must not come from squeezing the filter boxes, which keep a usable width.
    QVERIFY2(frm->txtSearch->width() >= 200, qPrintable(QString::number(frm->txtSearch->width())));
    QVERIFY2(frm->txtRegion->width() >= 120, qPrintable(QString::number(frm->txtRegion->width())));
}

}  // namespace karuvo

int main(int argc, char** argv) {
    // Offscreen, on a screen of 1366 x 768 pixels.
    QTemporaryDir screens;
    // Another platform given from outside is left alone, but plain "offscreen" is replaced so that
    // the screen size applies there too.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        QFile config(screens.filePath(QStringLiteral("screens.json")));
        if (!config.open(QIODevice::WriteOnly)) qFatal("cannot write the screen configuration");
        // One screen at the origin with a pixel ratio of 1, so logical sizes and grabbed pixels
        // are the same.
        config.write(R"({"screens": [{"name": "1366x768", "x": 0, "y": 0, "width": 1366, "height": 768,)"
                     R"( "logicalDpi": 96, "logicalBpi": 96, "dpr": 1}]})");
        // Puts the text on disk before QApplication starts the platform that reads it.
        config.close();
        // The path goes in as a parameter of the platform name and has to be set before
        // QApplication is constructed.
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
    }
    QApplication app(argc, argv);
    karuvo::PostingsWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PostingsWindow_test.moc"
