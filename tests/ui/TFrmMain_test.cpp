/*
 * Checks the main window from outside: a test queues answers in scripted dialogs, routes board
 * pages on a local server, opens the window, clicks, and then compares widgets, recorded dialog
 * calls, written files and requested paths. A click on btnAction returns only when the run is
 * over, so whatever must happen in the middle is planted beforehand: in onRow, in onMessage, as a
 * queued call, or in the polling timer of StopWhen. Routes, settings and answers therefore have to
 * be in place before the click that uses them. The check helpers at the top are plain functions,
 * and a failed QCOMPARE leaves only the helper; the caller goes on, though the test is marked as
 * failed.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "boards/Prefectures.h"
#include "net/HttpClient.h"
#include "platform/BoardSettings.h"
#include "run/IdListFile.h"
#include "support/BoardPages.h"
#include "ui/FakeOpener.h"
#include "ui/FrmHarness.h"

using namespace karuvo;
using namespace karuvo::test;
using namespace std::chrono_literals;

// Lets a Response be a column of test data, as in stalledServerEndsTheRun_data. The macro
// specialises a Qt template, so it has to stand outside every namespace and name the type in full.
Q_DECLARE_METATYPE(karuvo::test::Response)

namespace {

// The length comes from the view and is counted in bytes, because a string_view need not end in a
// null character.
QString Utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// These texts are compared character by character, line breaks included, so a change of wording in
// the window has to be made here too. This one is for a run that writes a plain CSV; workbook runs
// and append runs ask with texts of their own.
const QString kCompletedQuestion = QStringLiteral("情報の取得処理が完了しました。\n保存したファイルを開きますか？");
const QString kNothingFound = QStringLiteral("該当する商品情報は見つかりませんでした。");
const QString kCancelQuestion = QStringLiteral("取得処理を中断します。\nよろしいですか？");
const QString kCloseQuestion = QStringLiteral("取得処理の実行中ですが終了しますか？");
// The two filters serve both ways: as the answer that tells which filter was picked in the save
// dialog, and as the expected filter that the dialog starts on.
const QString kCsvFilter = QStringLiteral("CSVファイル (*.csv)");
const QString kXlsxFilter = QStringLiteral("Excel ブック (*.xlsx)");

// The completion question of a workbook run, naming the CSV kept beside the workbook.
QString WorkbookCompletedQuestion(const QString& csv) {
    return QStringLiteral("情報の取得処理が完了しました。\nブックの元の CSV ファイルも残してあります:\n") + csv +
           QStringLiteral("\n保存したファイルを開きますか？");
}

// Routes a friends board of the given pages, five postings each (numbers 1, 2, ...).
void RouteFriendsBoard(TestServer& server, int pages) {
    // The first number of a page follows from its place: page 1 starts at 1, page 3 at (3 - 1) * 5
    // + 1 = 11, so three pages hold 1 to 15 without a gap. Each page also carries the page count,
    // which is why a board that grows has to be routed again from page 1 and not only given its
    // new page.
    for (int page = 1; page <= pages; ++page) {
        server.Route("/friends/page/" + std::to_string(page) + ".html",
                     FriendsPage(pages, FivePostings((page - 1) * 5 + 1)));
    }
}

// "\"No.\",\"LINEID\"...": the CSV fields of one row, cut at the commas (the test rows hold none).
QList<QByteArray> Fields(const QByteArray& row) {
    QList<QByteArray> fields;
    // Cuts one byte from each end, so "12" with its quotes (4 bytes) gives the 2 bytes from offset
    // 1. It relies on every field being quoted: a bare 12 would come out empty.
    for (QByteArray f : row.split(',')) fields.push_back(f.mid(1, f.size() - 2));
    return fields;
}

// Compares all that the recorded call holds about a message box, the default button included,
// since that is what a hasty Enter would choose. It returns at the first difference, so one wrong
// box gives one failure.
void CheckMessage(const DialogCall& call, const QString& text, const QString& caption, DialogIcon icon,
                  DialogButtons buttons, DialogResult def) {
    QCOMPARE(call.kind, DialogCall::Kind::Message);
    QCOMPARE(call.text, text);
    QCOMPARE(call.caption, caption);
    QCOMPARE(call.icon, icon);
    QCOMPARE(call.buttons, buttons);
    QCOMPARE(call.defaultButton, def);
}

// The form shared by refusals before a run, the start-up notice about the settings file and the
// notice that the finished file is gone: caption "Error" with an information icon. Errors that end
// a run look different, with the caption "Karuvo" and the error icon.
void CheckRefusal(const DialogCall& call, const QString& text) {
    CheckMessage(call, text, QStringLiteral("Error"), DialogIcon::Information, DialogButtons::Ok, DialogResult::Ok);
}

// Lowers this process's file-size limit (the soft one, which can be raised again) with SIGXFSZ ignored, so that a
// write past it fails with EFBIG the way one fails on a full disk; both are put back when this ends.
class FileSizeLimit {
public:
    // Only saves the limit and ignores the signal; no new limit applies before Set(). The signal
    // must be ignored first, because the default action of SIGXFSZ ends the process, and the write
    // would then never return an error to look at.
    FileSizeLimit() {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = ::signal(SIGXFSZ, SIG_IGN);
    }
    // The limit goes back before the handler. The other way round, a write between the two calls
    // could meet the low limit with the default action in force and end the test program. As a
    // destructor it also runs when a failed check leaves the test early.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_savedHandler);
    }
    // A copy would put the limit back when the first of the two objects ends, while the other
    // still counts on it.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Starts from the saved limits and changes only the soft one; lowering the hard one could not
    // be undone by an ordinary process. The limit holds for the size of each file this process
    // writes, not only for the one under test. A second call replaces the first. Returns false
    // when the system refuses the value.
    bool Set(qint64 bytes) {
        rlimit limit = m_saved;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }

private:
    rlimit m_saved{};
    sighandler_t m_savedHandler = SIG_DFL;
};

// The scripted dialogs, but the file is handed to the real opener.
class OpenerDialogs : public ScriptedDialogs {
public:
    // Null before OpenFile() and null again once the process object is deleted, which is how a
    // test can wait for the opener to be finished without owning it.
    QPointer<QProcess> opener;
    // The base class runs first, so the call is recorded as with the scripted dialogs before the
    // real process is started.
    void OpenFile(const QString& path) override {
        ScriptedDialogs::OpenFile(path);
        opener = OpenWithDesktop(*this, path);
    }
};

// The run has ended and the window is idle again.
void CheckIdleAfterRun(const TFrmMain& f, const QString& enabledState) {
    // The progress bar's maximum is left out on purpose of the rule: a run may leave its range
    // behind, and only the value returns to 0. The caller gives the expected state because it
    // differs by board: kIdleSite1 for the exchange board, kIdleSite0 otherwise.
    QCOMPARE(EnabledState(f), enabledState);
    QCOMPARE(f.lblStatus->text(), QString());
    QCOMPARE(f.prgBar->value(), 0);
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

// Stops the run once ready() holds, as a user would while the window waits: a click on キャンセル, or a close of the
// window. Looks every 20 ms and acts once; atClick runs just before it acts.
class StopWhen {
public:
    // The window is held by reference, and the lambdas passed in capture locals of the test, so a
    // StopWhen has to be declared after all of them; it is then destroyed first and its timer with
    // it. The timer can fire only while the run lets events through, so a window that froze would
    // never be clicked.
    StopWhen(HarnessFrm& f, bool close, std::function<bool()> ready, std::function<void()> atClick = {}) {
        QObject::connect(&m_poll, &QTimer::timeout,
                         [this, &f, close, ready = std::move(ready), atClick = std::move(atClick)] {
                             // The counter is tested first, so ready() is not asked again after
                             // the action.
                             if (clicks > 0 || !ready()) return;
                             // Counted before acting: should the click or the close run events
                             // itself, the next tick already finds 1 and does not act a second
                             // time.
                             ++clicks;
                             if (atClick) atClick();
                             if (close) {
                                 f.close();
                             } else {
                                 // A click on a disabled button does nothing, so the counter tells
                                 // that the moment came, not that the click had an effect. That is
                                 // why the tests also look for the question it brings up.
                                 f.btnCancel->click();
                             }
                         });
        m_poll.start(20);
    }

    // Stays 0 when ready() never held. Tests compare it with 1, so a run that ended by itself
    // before the stop cannot pass for a stopped one.
    int clicks = 0;

private:
    QTimer m_poll;
};

}  // namespace

// Qt Test runs the private slots in the order declared, and a slot with a partner named _data once
// for each row the partner adds. A new test needs its declaration here or it is not run. Since the
// class with Q_OBJECT lives in a .cpp file, the moc output has to be included at the end.
class FrmMainTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and every data row. Override cursors are a
    // stack of the application, which all tests share, so one left behind by a test that failed
    // during a run would make the idle checks of later tests fail as well.
    void cleanup() {
        while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
    }

    void layout_data();
    void layout();
    void windowFrame();
    void listsAndFonts();
    void tabOrder();
    void enterPressesFocusedButton_data();
    void enterPressesFocusedButton();
    void startupReadsSettingsOnceShown();
    void readConfig_data();
    void readConfig();
    void writeConfigRoundTrip();
    void writeConfigKeepsOtherLines();
    void writeConfigRefusesOnlyTheFolder();
    void closeWithReadOnlySettings();
    void settingsFileSetAside();
    void siteRule_data();
    void siteRule();
    void folderBrowser_data();
    void folderBrowser();
    void actionChecks_data();
    void actionChecks();
    void saveDialogProposal_data();
    void saveDialogProposal();
    void saveDialogStartsOnTheLastFormat_data();
    void saveDialogStartsOnTheLastFormat();
    void workbookQuestionNamesTheCsvOfItsOwnName();
    void runStatesAndScreenshot();
    void appendRunAddsOnlyWhatIsNew();
    void completedRun_data();
    void completedRun();
    void existingFileIsReplaced();
    void workbookRun_data();
    void workbookRun();
    void workbookAtEveryEnd_data();
    void workbookAtEveryEnd();
    void workbookThatCannotBePutInPlace();
    void nothingFoundAfterCompletedRun();
    void boardAndPrefectureReachReader_data();
    void boardAndPrefectureReachReader();
    void exchangeRunSavesIcons();
    void cancelDuringRun_data();
    void cancelDuringRun();
    void closeDuringRun_data();
    void closeDuringRun();
    void errorDuringRun();
    void writeFailureEndsTheRun_data();
    void writeFailureEndsTheRun();
    void openerGetsNoDescriptorOfOurs();
    void stalledServerEndsTheRun_data();
    void stalledServerEndsTheRun();
    void stopDuringSilentFetch_data();
    void stopDuringSilentFetch();
    void stopDuringSilentIcon_data();
    void stopDuringSilentIcon();
    void stopDuringRequestInterval_data();
    void stopDuringRequestInterval();
    void retryWaitCountsDownAndStops_data();
    void retryWaitCountsDownAndStops();
    void nothingReadIsAnError();
    void closeWhileIdle();
    void closeMakesTheSettingsFolder();
};

// The row name is the objectName of the widget and is used to find it. Rectangles are x, y, width
// and height. The last two show how the window adds up: the status label ends at 256 + 4 = 260,
// and the progress bar fills the width of 265 and ends at 179 + 18 = 197, the window's height.
void FrmMainTest::layout_data() {
    // Qt Test stores a bare string literal in a row as a QString, so text columns filled with
    // literals are declared QString. Columns of QByteArray need the value wrapped, as in
    // readConfig_data.
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    QTest::newRow("lblSite") << "QLabel" << QRect(14, 14, 48, 12) << "サイト名 :";
    QTest::newRow("cmbSite") << "QComboBox" << QRect(12, 28, 150, 20) << "友達募集掲示板";
    QTest::newRow("lblKen") << "QLabel" << QRect(167, 14, 54, 12) << "都道府県 :";
    QTest::newRow("cmbKen") << "QComboBox" << QRect(165, 28, 88, 20) << "（指定なし）";
    QTest::newRow("lblDirPath") << "QLabel" << QRect(14, 59, 66, 12) << "画像保存先 :";
    QTest::newRow("txtDirPath") << "QLineEdit" << QRect(12, 73, 213, 20) << "";
    QTest::newRow("btnDirPath") << "QPushButton" << QRect(226, 74, 25, 20) << "...";
    QTest::newRow("checkSaveImg") << "QCheckBox" << QRect(12, 96, 153, 17) << "アイコン画像を保存する";
    QTest::newRow("checkAppend") << "QCheckBox" << QRect(12, 113, 120, 17) << "既存のリストに追加";
    QTest::newRow("checkAllPages") << "QCheckBox" << QRect(140, 113, 115, 17) << "全ページ (再開)";
    QTest::newRow("btnAction") << "QPushButton" << QRect(34, 130, 100, 25) << "取得開始 (&R)";
    QTest::newRow("btnCancel") << "QPushButton" << QRect(134, 130, 100, 25) << "キャンセル (&C)";
    QTest::newRow("lblStatus") << "QLabel" << QRect(256, 165, 4, 12) << "";
    QTest::newRow("prgBar") << "QProgressBar" << QRect(0, 179, 265, 18) << "";
}

void FrmMainTest::layout() {
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    Fixture fx;
    HarnessFrm& f = fx.Open();
    auto* w = f.findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(w != nullptr);
    // Geometry is relative to the parent, so the expected numbers are window coordinates only for
    // a direct child.
    QVERIFY(w->parentWidget() == &f);
    QVERIFY(w->inherits(className.toLatin1().constData()));
    QCOMPARE(w->geometry(), geometry);
    // A widget matches at most one of the four casts. The progress bar matches none and leaves the
    // string null, which compares equal to the empty text of its row.
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(w)) shown = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) shown = button->text();
    if (auto* list = qobject_cast<QComboBox*>(w)) shown = list->currentText();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) shown = edit->text();
    QCOMPARE(shown, text);
}

void FrmMainTest::windowFrame() {
    Fixture fx;
    HarnessFrm& f = fx.Open();
    QCOMPARE(f.windowTitle(), QStringLiteral("Karuvo"));
    QCOMPARE(f.size(), QSize(265, 197));
    QCOMPARE(f.minimumSize(), QSize(265, 197));
    // Equal minimum and maximum sizes make the window fixed; the absolute positions checked in
    // layout() do not adapt to another size.
    QCOMPARE(f.maximumSize(), QSize(265, 197));
    QCOMPARE(f.pos(), QPoint(0, 0));
    const Qt::WindowFlags flags = f.windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);

    // Qt derives these from the & in the button texts, so "(&R)" gives Alt+R. Losing the mark in a
    // text would lose the key.
    QCOMPARE(f.btnAction->shortcut(), QKeySequence(QStringLiteral("Alt+R")));
    QCOMPARE(f.btnCancel->shortcut(), QKeySequence(QStringLiteral("Alt+C")));
    QCOMPARE(f.prgBar->minimum(), 0);
    QCOMPARE(f.prgBar->maximum(), 100);
    QCOMPARE(f.prgBar->value(), 0);
    QVERIFY(!f.prgBar->isTextVisible());
    QVERIFY(f.lblStatus->alignment() & Qt::AlignRight);
}

void FrmMainTest::listsAndFonts() {
    Fixture fx;
    HarnessFrm& f = fx.Open();

    QCOMPARE(f.cmbSite->count(), 2);
    QCOMPARE(f.cmbSite->itemText(0), QStringLiteral("友達募集掲示板"));
    QCOMPARE(f.cmbSite->itemText(1), QStringLiteral("ID交換掲示板"));
    // Item 0 is the entry for no prefecture and 1 to 47 are the prefectures. The index itself is
    // what ItemKen stores and what the exchange board's address carries, so the order of the list
    // is part of the stored data and must not change.
    QCOMPARE(f.cmbKen->count(), 48);
    for (int i = 0; i < 48; ++i) QCOMPARE(f.cmbKen->itemText(i), Utf8(kPrefectureItems[static_cast<std::size_t>(i)]));
    QCOMPARE(f.cmbKen->itemText(0), QStringLiteral("（指定なし）"));
    QCOMPARE(f.cmbKen->itemText(13), QStringLiteral("東京都"));
    QCOMPARE(f.cmbKen->itemText(47), QStringLiteral("沖縄県"));
    QCOMPARE(f.cmbKen->maxVisibleItems(), 20);
    QCOMPARE(f.cmbSite->count(), 2);
    QCOMPARE(f.cmbSite->itemText(1), QStringLiteral("ID交換掲示板"));
    QVERIFY(!f.cmbSite->isEditable());
    QVERIFY(!f.cmbKen->isEditable());
    // 32767 is QLineEdit's own default, so this holds only if the window raised it. Otherwise a
    // longer folder text would be cut without a word.
    QVERIFY(f.txtDirPath->maxLength() > 32767);

    // Qt tries the families in this order and takes one it can find, so the glyph check further
    // down is made against whichever font that is on the machine running the test.
    QCOMPARE(f.font().families(), QStringList({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")}));
    QCOMPARE(f.font().pixelSize(), 12);
    QCOMPARE(f.lblSite->font().families(), f.font().families());
    QCOMPARE(f.txtDirPath->font().families(),
             QStringList({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic")}));
    QCOMPARE(f.txtDirPath->font().pixelSize(), 12);

    // Every Japanese text of the window has its glyphs in the font it resolves to: no empty boxes.
    QStringList texts = {f.lblSite->text(),
                         f.lblKen->text(),
                         f.lblDirPath->text(),
                         f.checkSaveImg->text(),
                         f.checkAppend->text(),
                         f.checkAllPages->text(),
                         f.btnAction->text(),
                         f.btnCancel->text(),
                         QStringLiteral("総件数の取得中... 情報取得 （0123456789/）件 取得中...")};
    for (int i = 0; i < f.cmbKen->count(); ++i) texts << f.cmbKen->itemText(i);
    texts << f.cmbSite->itemText(1);
    const QFontMetrics metrics(f.font());
    for (const QString& text : texts) {
        // Split into whole code points, because a QChar can be half of a surrogate pair and would
        // say nothing about a glyph. ASCII is skipped, and the failure text names both the string
        // and the font it resolved to.
        for (const char32_t c : text.toUcs4()) {
            if (c > 0x7F)
                QVERIFY2(metrics.inFontUcs4(c),
                         qPrintable(text + QStringLiteral(" in ") + QFontInfo(f.font()).family()));
        }
    }
}

void FrmMainTest::tabOrder() {
    Fixture fx;
    HarnessFrm& f = fx.Open();
    QStringList order;
    QWidget* w = f.cmbSite;
    // The focus chain is a ring, so the walk ends when it is back at cmbSite. The guard of 100
    // steps keeps a chain that never returns there from hanging the test.
    for (int guard = 0; guard < 100; ++guard) {
        // The chain also holds labels and other widgets that Tab passes over, so only those that
        // accept focus by Tab count.
        if (w->focusPolicy() & Qt::TabFocus) order << w->objectName();
        w = w->nextInFocusChain();
        if (w == f.cmbSite) break;
    }
    QCOMPARE(order, QStringList({"cmbSite", "cmbKen", "checkSaveImg", "txtDirPath", "btnDirPath", "checkAppend",
                                 "checkAllPages", "btnAction", "btnCancel", "btnList"}));
    // Last in the order, the progress bar never takes the focus.
    QCOMPARE(f.prgBar->focusPolicy(), Qt::NoFocus);
}

// A QPushButton answers Return by itself only as a default or auto-default button, while Space
// presses it in any case; the Space row makes sure that handling Return takes nothing away. The
// "..." rows use site 1, since the image folder controls belong to the exchange board.
void FrmMainTest::enterPressesFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("site");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("opened");  // what the press shows: the save or folder dialog, or the cancel question

    const int none = Qt::NoModifier;
    const int keypad = Qt::KeypadModifier;
    QTest::newRow("取得開始, Return") << "btnAction" << 0 << int(Qt::Key_Return) << none << "save";
    QTest::newRow("取得開始, keypad Enter") << "btnAction" << 0 << int(Qt::Key_Enter) << keypad << "save";
    QTest::newRow("取得開始, Space as before") << "btnAction" << 0 << int(Qt::Key_Space) << none << "save";
    QTest::newRow("..., Return") << "btnDirPath" << 1 << int(Qt::Key_Return) << none << "folder";
    QTest::newRow("..., keypad Enter") << "btnDirPath" << 1 << int(Qt::Key_Enter) << keypad << "folder";
    QTest::newRow("キャンセル during a run, Return") << "btnCancel" << 0 << int(Qt::Key_Return) << none << "cancel";
    QTest::newRow("キャンセル during a run, keypad Enter")
        << "btnCancel" << 0 << int(Qt::Key_Enter) << keypad << "cancel";
}

// The button is reached with Tab from the first control (キャンセル, enabled only during a run, is focused then),
// and the key goes to whatever has the focus, as a user's would.
void FrmMainTest::enterPressesFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, site);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, opened);

    Fixture fx;
    RouteFriendsBoard(fx.server, 2);
    fx.WriteSettings("ItemSite=" + QByteArray::number(site) + "\n");
    HarnessFrm& f = fx.Open();
    f.activateWindow();
    // Without an active window QApplication::focusWidget() is null, and every key sent below goes
    // through it.
    QVERIFY(QTest::qWaitForWindowActive(&f));
    // Looks up the focused widget at the time of the press, not when the lambda is made, so the
    // key cannot reach the button unless the focus really is there.
    const auto press = [key, modifiers] {
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key),
                        static_cast<Qt::KeyboardModifiers>(modifiers));
    };

    if (button == "btnCancel") {
        fx.dialogs.saveAnswers.push_back(fx.Path("ids.csv"));
        // The first No turns down the cancel question and lets the run go on; the second answers
        // the completion question at its end.
        fx.dialogs.answers = {DialogResult::No, DialogResult::No};
        bool pressed = false;
        // onRow is called from within the run. The queued call takes the press out of that call
        // and into the next round of event handling. Its captures by reference stay valid because
        // click() below does not return before the run ends.
        f.onRow = [&](int row) {
            if (row != 2) return;
            // Delivered by the window's own event handling, as a user's key would be.
            QMetaObject::invokeMethod(
                &f,
                [&] {
                    f.btnCancel->setFocus(Qt::TabFocusReason);
                    pressed = QApplication::focusWidget() == f.btnCancel;
                    if (pressed) press();
                },
                Qt::QueuedConnection);
        };
        f.btnAction->click();
        // Fails when the queued call never ran or when キャンセル could not take the focus; without it
        // a missing question would be the only hint.
        QVERIFY(pressed);
        const auto messages = fx.dialogs.Messages();
        QVERIFY(!messages.empty());
        QCOMPARE(messages[0].text, kCancelQuestion);
        return;
    }

    // Both kinds of dialog get a cancelling answer, although only one should open. Whichever it
    // is, nothing is started and the window stays idle.
    fx.dialogs.saveAnswers.push_back(std::nullopt);
    fx.dialogs.folderAnswers.push_back(std::nullopt);
    f.cmbSite->setFocus(Qt::TabFocusReason);
    // At most ten Tabs, so a button that is not in the chain ends in a readable comparison of
    // names instead of an endless loop. Tab skips disabled widgets, which is why キャンセル cannot be
    // reached this way and has its own branch above.
    for (int tabs = 0; tabs < 10 && QApplication::focusWidget()->objectName() != button; ++tabs) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(QApplication::focusWidget()->objectName(), button);
    // Moving the focus must not open anything; otherwise the count of one after the press would
    // not prove what the key did.
    QVERIFY(fx.dialogs.calls.empty());
    press();
    QCOMPARE(fx.dialogs.calls.size(), std::size_t{1});
    QCOMPARE(fx.dialogs.calls[0].kind, opened == "save" ? DialogCall::Kind::Save : DialogCall::Kind::Folder);
}

void FrmMainTest::startupReadsSettingsOnceShown() {
    Fixture fx;
    fx.WriteSettings("ItemSite=1\nItemKen=2\nSaveImg=1\nImgDir=/pics/\n");
    // Built directly instead of through Open(), because the test looks at the window before it is
    // shown and again before the first round of events.
    HarnessFrm f(fx.dialogs, fx.IniPath());
    // At load: the layout's values.
    QCOMPARE(EnabledState(f), kIdleSite0);
    QVERIFY(FolderBoxInFaceColour(f));
    QVERIFY(!f.checkSaveImg->isChecked());

    f.show();
    // The settings come with the first pass of the event loop, after the window is on screen.
    QCOMPARE(f.cmbSite->currentIndex(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(f.cmbSite->currentIndex(), 1);
    QCOMPARE(f.cmbKen->currentIndex(), 2);
    QCOMPARE(EnabledState(f), kIdleSite1);
    QVERIFY(!FolderBoxInFaceColour(f));

    // Only the first show reads them.
    f.cmbKen->setCurrentIndex(5);
    f.hide();
    f.show();
    QCoreApplication::processEvents();
    QCOMPARE(f.cmbKen->currentIndex(), 5);
    QVERIFY(fx.dialogs.calls.empty());
}

// Three kinds of bad value lead to different results: text that is no number falls back to 0, a
// number outside the list gives no selection (-1), and a folder that is too long is shortened. The
// check for saving icons survives only with site 1.
void FrmMainTest::readConfig_data() {
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("site");
    QTest::addColumn<int>("ken");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("folder");

    QTest::newRow("no settings file") << false << QByteArray() << 0 << 0 << false << "";
    QTest::newRow("no Config section") << true << QByteArray() << 0 << 0 << false << "";
    // The wrapping in QByteArray() is needed: a bare literal would be stored as a QString and not
    // match the column's type.
    QTest::newRow("exchange board with icons")
        << true << QByteArray("ItemSite=1\nItemKen=13\nImgDir=/pics/\nSaveImg=1\n") << 1 << 13 << true << "/pics/";
    QTest::newRow("friends board clears the check")
        << true << QByteArray("ItemSite=0\nSaveImg=1\nImgDir=/pics/\n") << 0 << 0 << false << "/pics/";
    // Hexadecimal values are understood: 0x0D is 13.
    QTest::newRow("hexadecimal prefecture") << true << QByteArray("ItemKen=0x0D\n") << 0 << 13 << false << "";
    // A number followed by other characters is not read in part: 7x gives 0, not 7.
    QTest::newRow("site not a number") << true << QByteArray("ItemSite=abc\nItemKen=7x\n") << 0 << 0 << false << "";
    QTest::newRow("SaveImg 2 is checked") << true << QByteArray("ItemSite=1\nSaveImg=2\n") << 1 << 0 << true << "";
    // The board list has the indexes 0 and 1. With 5 nothing is selected, and then the check is
    // dropped as on the friends board, although SaveImg is 1.
    QTest::newRow("site out of range") << true << QByteArray("ItemSite=5\nSaveImg=1\n") << -1 << 0 << false << "";
    QTest::newRow("no selection stored") << true << QByteArray("ItemSite=-1\nItemKen=-1\n") << -1 << -1 << false << "";
    // The list ends at 47, so 48 is the first value past it.
    QTest::newRow("prefecture out of range") << true << QByteArray("ItemKen=48\n") << 0 << -1 << false << "";
    QTest::newRow("empty folder") << true << QByteArray("ItemSite=1\nImgDir=\n") << 1 << 0 << false << "";

    // The stored value is "/" and 1500 letters, 1501 bytes. The first 1024 are kept: the slash and
    // 1023 letters.
    const QByteArray ascii(1500, 'a');
    QTest::newRow("folder over 1024 bytes") << true << "ItemSite=1\nImgDir=/" + ascii + "\n"
                                            << 1 << 0 << false << QString("/" + ascii.left(1023));
    // The cut would split あ (3 bytes at 1023..1025): the whole character goes.
    const QByteArray split = QByteArray(1022, 'b') + "あいう";
    QTest::newRow("cut inside a character") << true << "ItemSite=1\nImgDir=/" + split + "\n"
                                            << 1 << 0 << false << QString("/" + QByteArray(1022, 'b'));
}

void FrmMainTest::readConfig() {
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, config);
    QFETCH(int, site);
    QFETCH(int, ken);
    QFETCH(bool, checked);
    QFETCH(QString, folder);

    Fixture fx;
    if (fileExists) fx.WriteSettings(config);
    // OpenAsItIs() matters for the row without a file: closeWhileIdle finds board addresses in a
    // settings file its test never wrote, so Open() sees to one, and the missing file would not be
    // tested.
    HarnessFrm& f = fx.OpenAsItIs();
    QCOMPARE(f.cmbSite->currentIndex(), site);
    QCOMPARE(f.cmbKen->currentIndex(), ken);
    QCOMPARE(f.checkSaveImg->isChecked(), checked);
    QCOMPARE(f.txtDirPath->text(), folder);
    // No selection (-1) leaves the controls in the same state as the friends board; only site 1
    // enables the image folder.
    QCOMPARE(EnabledState(f), site == 1 ? kIdleSite1 : kIdleSite0);
    QCOMPARE(FolderBoxInFaceColour(f), site != 1);
    if (site < 0) QCOMPARE(f.cmbSite->currentText(), QString());
}

void FrmMainTest::writeConfigRoundTrip() {
    Fixture fx;
    HarnessFrm& f = fx.Open();
    f.cmbSite->setCurrentIndex(1);
    // setCurrentIndex() does not send activated(), the signal of a choice by the user, so the
    // window's reaction is called by hand. It must come before the check is set below, which
    // belongs to the exchange board.
    f.cmbSiteClick();
    f.cmbKen->setCurrentIndex(13);
    f.txtDirPath->setText(QStringLiteral("/ピクチャ/icons/"));
    f.checkSaveImg->setChecked(true);
    f.checkAppend->setChecked(true);
    QVERIFY(f.close());
    // The whole file is compared: [Config] is added after the [Boards] section that was there, and
    // the folder is stored as UTF-8. There is no entry for 全ページ, so that choice is not kept.
    QCOMPARE(ReadAll(fx.Path("line_csv.ini")),
             fx.BoardsText() +
                 "[Config]\nItemSite=1\nItemKen=13\nImgDir=/ピクチャ/icons/\nSaveImg=1\nSaveFormat=csv\nAppend=1\n");

    HarnessFrm& again = fx.Open();
    QCOMPARE(again.cmbSite->currentIndex(), 1);
    QCOMPARE(again.cmbKen->currentIndex(), 13);
    QCOMPARE(again.txtDirPath->text(), QStringLiteral("/ピクチャ/icons/"));
    QVERIFY(again.checkSaveImg->isChecked());
    QVERIFY(again.checkAppend->isChecked());
    // Enabled because the restored 既存のリストに追加 is on, yet not checked, since its state is not in the
    // file.
    QVERIFY(again.checkAllPages->isEnabled());
    QVERIFY(!again.checkAllPages->isChecked());
    QCOMPARE(EnabledState(again), kIdleSite1);
}

void FrmMainTest::writeConfigKeepsOtherLines() {
    Fixture fx;
    const QByteArray boards = "[Boards]\n; board addresses\nFriendsBoardBaseUrl=http://127.0.0.1:1/friends/\n";
    // Each entry tests one rule of rewriting: 5 is out of range and goes back as -1, 0x0D comes
    // back as decimal 13, SaveImg drops to 0 because site 1 is not selected, and Extra is unknown
    // to the window but kept. ImgDir, SaveFormat and Append are missing here and are added at the
    // end of the section, before [Boards].
    fx.WriteSettings("ItemSite=5\nItemKen=0x0D\nSaveImg=1\nExtra=keep\n", boards);
    HarnessFrm& f = fx.Open();
    QCOMPARE(f.cmbSite->currentIndex(), -1);
    QVERIFY(f.close());
    // Entries are updated where they stand; ItemSite without a selection goes back as -1.
    QCOMPARE(ReadAll(fx.Path("line_csv.ini")),
             "[Config]\nItemSite=-1\nItemKen=13\nSaveImg=0\nExtra=keep\nImgDir=\nSaveFormat=csv\nAppend=0\n" + boards);
}

// A folder text the settings file cannot hold is refused alone: the other three values are saved all the same.
void FrmMainTest::writeConfigRefusesOnlyTheFolder() {
    Fixture fx;
    fx.WriteSettings("ItemSite=0\nItemKen=0\nImgDir=/before/\nSaveImg=0\n");
    HarnessFrm& f = fx.Open();
    f.cmbSite->setCurrentIndex(1);
    f.cmbSiteClick();
    f.cmbKen->setCurrentIndex(13);
    f.checkSaveImg->setChecked(true);
    // A folder name may hold a line break; the browser hands it over as it is.
    fx.dialogs.folderAnswers.push_back(fx.Path(QStringLiteral("two\nlines")));
    f.btnDirPath->click();
    // Confirms that the line break got through the edit box. If it had been dropped there, the
    // folder would be saved normally and the refusal below would not be reached.
    QVERIFY(f.txtDirPath->text().contains(QLatin1Char('\n')));

    QVERIFY(f.close());
    const auto messages = fx.dialogs.Messages();
    QCOMPARE(messages.size(), std::size_t{1});
    CheckMessage(messages[0], QStringLiteral("改行を含む値は設定ファイルに保存できません: [Config] ImgDir."),
                 QStringLiteral("Karuvo"), DialogIcon::Error, DialogButtons::Ok, DialogResult::Ok);
    // ImgDir keeps its earlier value, while the entries around it change. The two entries the file
    // lacked are added after it.
    QCOMPARE(
        ReadAll(fx.Path("line_csv.ini")),
        "[Config]\nItemSite=1\nItemKen=13\nImgDir=/before/\nSaveImg=1\nSaveFormat=csv\nAppend=0\n" + fx.BoardsText());
}

void FrmMainTest::closeWithReadOnlySettings() {
    Fixture fx;
    fx.WriteSettings("ItemSite=1\n");
    const QString ini = fx.Path("line_csv.ini");
    const QByteArray before = ReadAll(ini);
    QVERIFY(::chmod(QFile::encodeName(ini).constData(), 0444) == 0);
    HarnessFrm& f = fx.Open();
    f.cmbKen->setCurrentIndex(3);

    // A failed save is reported but does not hold the window open: the close is accepted, the
    // window goes away and its HTTP client with it. Refusing here would leave the user no way out
    // of the program.
    QVERIFY(f.close());
    QVERIFY(!f.isVisible());
    QVERIFY(!f.HasHttpClient());
    QCOMPARE(fx.dialogs.calls.size(), std::size_t{1});
    CheckMessage(fx.dialogs.calls[0], ini + QStringLiteral(" に書き込めません."), QStringLiteral("Karuvo"),
                 DialogIcon::Error, DialogButtons::Ok, DialogResult::Ok);
    QCOMPARE(ReadAll(ini), before);
}

// A folder in place of the settings file: one box at start-up, the layout's values, and no settings written over it.
void FrmMainTest::settingsFileSetAside() {
    Fixture fx;
    const QString ini = fx.Path("line_csv.ini");
    // A folder of that name cannot be read or written as a file, whatever rights the test runs
    // with.
    QVERIFY(QDir().mkdir(ini));
    HarnessFrm& f = fx.OpenAsItIs();
    QCOMPARE(fx.dialogs.calls.size(), std::size_t{1});
    CheckRefusal(
        fx.dialogs.calls[0],
        QStringLiteral("設定ファイルが通常のファイルではないため読み込みませんでした。既定の設定を使います: ") + ini);
    QCOMPARE(f.cmbSite->currentIndex(), 0);
    QCOMPARE(EnabledState(f), kIdleSite0);

    QVERIFY(f.close());
    // Two boxes in all: the notice at start-up, and now the failed save at the close.
    QCOMPARE(fx.dialogs.calls.size(), std::size_t{2});
    CheckMessage(fx.dialogs.calls[1], ini + QStringLiteral(" に書き込めません."), QStringLiteral("Karuvo"),
                 DialogIcon::Error, DialogButtons::Ok, DialogResult::Ok);
    struct stat st {};
    // lstat() does not follow links, so the folder itself must still be there and not a link put
    // in its place.
    QVERIFY(::lstat(QFile::encodeName(ini).constData(), &st) == 0 && S_ISDIR(st.st_mode));
}

// Each row starts by picking site 1, because the check is set right after the first pick and only
// the exchange board keeps it.
void FrmMainTest::siteRule_data() {
    QTest::addColumn<QList<int>>("picks");
    QTest::addColumn<bool>("checkBefore");
    QTest::addColumn<bool>("checkedAfter");
    QTest::addColumn<QString>("state");

    // The column is a list of picks, applied in order. In {1, 0, 1} the middle pick clears the
    // check, and the way back to 1 enables the controls again without restoring it.
    QTest::newRow("exchange board keeps the check") << QList<int>{1} << true << true << kIdleSite1;
    QTest::newRow("friends board clears it") << QList<int>{1, 0} << true << false << kIdleSite0;
    QTest::newRow("there and back leaves it cleared") << QList<int>{1, 0, 1} << true << false << kIdleSite1;
    QTest::newRow("same item again") << QList<int>{1, 1} << true << true << kIdleSite1;
}

void FrmMainTest::siteRule() {
    QFETCH(QList<int>, picks);
    QFETCH(bool, checkBefore);
    QFETCH(bool, checkedAfter);
    QFETCH(QString, state);

    Fixture fx;
    HarnessFrm& f = fx.Open();
    f.txtDirPath->setText(QStringLiteral("/keep/"));
    for (int i = 0; i < picks.size(); ++i) {
        // Setting the index alone tells the window nothing of a user's choice; the signal has to
        // follow. With the same item picked twice the index does not change, but the signal is
        // still sent, as a real list does.
        f.cmbSite->setCurrentIndex(picks[i]);
        emit f.cmbSite->activated(picks[i]);  // what a choice from the list sends
        if (i == 0) f.checkSaveImg->setChecked(checkBefore);
    }
    QCOMPARE(f.checkSaveImg->isChecked(), checkedAfter);
    QCOMPARE(EnabledState(f), state);
    QCOMPARE(FolderBoxInFaceColour(f), picks.back() != 1);
    // Leaving the exchange board clears the check but must not touch the folder text, which may be
    // wanted again.
    QCOMPARE(f.txtDirPath->text(), QStringLiteral("/keep/"));
}

// The slash at the end is added only where there is none: "/" stays as it is and does not become
// "//".
void FrmMainTest::folderBrowser_data() {
    QTest::addColumn<QString>("answer");  // "<cancel>" cancels
    QTest::addColumn<QString>("folder");

    QTest::newRow("folder gets its slash") << "/data/pics"
                                           << "/data/pics/";
    QTest::newRow("root stays") << "/"
                                << "/";
    QTest::newRow("cancel changes nothing") << "<cancel>"
                                            << "/before/";
}

void FrmMainTest::folderBrowser() {
    QFETCH(QString, answer);
    QFETCH(QString, folder);

    Fixture fx;
    fx.WriteSettings("ItemSite=1\nImgDir=/before/\n");
    HarnessFrm& f = fx.Open();
    // The column holds plain text, so a marker stands for a dialog that was cancelled; the
    // optional tells cancelling apart from any folder name.
    fx.dialogs.folderAnswers.push_back(answer == "<cancel>" ? std::nullopt : std::optional<QString>(answer));
    f.btnDirPath->click();
    QCOMPARE(fx.dialogs.calls.size(), std::size_t{1});
    QCOMPARE(fx.dialogs.calls[0].kind, DialogCall::Kind::Folder);
    QCOMPARE(fx.dialogs.calls[0].text, QStringLiteral("フォルダを指定して下さい。"));
    QCOMPARE(f.txtDirPath->text(), folder);
}

// No row here gets as far as a run: it is refused, or an empty saveAnswer cancels the save dialog.
// The column saveDialogShown fixes the order of the checks: the image folder and the board's
// address are looked at before the dialog opens, the chosen file after it.
void FrmMainTest::actionChecks_data() {
    QTest::addColumn<int>("site");
    QTest::addColumn<bool>("saveImg");
    QTest::addColumn<QString>("folderText");  // {tmp} is the temp folder
    QTest::addColumn<QString>("saveAnswer");  // empty: the save dialog is cancelled
    QTest::addColumn<QByteArray>("boards");   // empty: the test server
    QTest::addColumn<bool>("saveDialogShown");
    QTest::addColumn<QString>("message");  // the refusal, empty for none
    QTest::addColumn<QString>("folderAfter");

    const QString noFolder = QStringLiteral("画像保存先フォルダが指定されていません。");
    const QString missing = QStringLiteral("指定された画像保存先フォルダが存在しません。");
    QTest::newRow("folder not given") << 1 << true << ""
                                      << "" << QByteArray() << false << noFolder << "";
    // The slash is added before the folder is looked for, so the text keeps it even when the check
    // then fails.
    QTest::newRow("folder missing keeps its slash") << 1 << true << "{tmp}/nothere"
                                                    << "" << QByteArray() << false << missing << "{tmp}/nothere/";
    QTest::newRow("existing folder gets its slash") << 1 << true << "{tmp}"
                                                    << "" << QByteArray() << true << ""
                                                    << "{tmp}/";
    QTest::newRow("unchecked: folder not looked at") << 1 << false << ""
                                                     << "" << QByteArray() << true << ""
                                                     << "";
    // The test makes a folder at this path, and a folder where the file should go is reported with
    // the text for a file in use.
    QTest::newRow("file in use") << 0 << false << ""
                                 << "{tmp}/busy.csv" << QByteArray() << true
                                 << "選択されたファイルが他のアプリケーションで使用中の為\n開くことができませんでした。"
                                 << "";
    // Here the parent folder does not exist, so the file cannot be created, which has a message of
    // its own.
    QTest::newRow("file cannot be created")
        << 0 << false << ""
        << "{tmp}/missing/out.csv" << QByteArray() << true << "選択されたファイルを開くことができませんでした。"
        << "";
    QTest::newRow("board address neither http nor https")
        << 0 << false << ""
        << "" << QByteArray("[Boards]\nFriendsBoardBaseUrl=ftp://127.0.0.1/friends/\n") << false
        << QString::fromStdString(BadBoardUrlMessage("FriendsBoardBaseUrl", "ftp://127.0.0.1/friends/")) << "";
}

void FrmMainTest::actionChecks() {
    QFETCH(int, site);
    QFETCH(bool, saveImg);
    QFETCH(QString, folderText);
    QFETCH(QString, saveAnswer);
    QFETCH(QByteArray, boards);
    QFETCH(bool, saveDialogShown);
    QFETCH(QString, message);
    QFETCH(QString, folderAfter);

    Fixture fx;
    const QString tmp = fx.dir.path();
    fx.WriteSettings("ItemSite=" + QByteArray::number(site) + "\n", boards);
    // Makes busy.csv a folder with something in it. The last check of the test finds the content
    // untouched, so a refused target was neither removed nor replaced.
    QVERIFY(QDir(tmp).mkpath(QStringLiteral("busy.csv/inside")));
    HarnessFrm& f = fx.Open();
    f.checkSaveImg->setChecked(saveImg);
    f.txtDirPath->setText(QString(folderText).replace("{tmp}", tmp));
    fx.dialogs.saveAnswers.push_back(
        saveAnswer.isEmpty() ? std::nullopt : std::optional<QString>(QString(saveAnswer).replace("{tmp}", tmp)));

    f.btnAction->click();

    QCOMPARE(fx.dialogs.CountOf(DialogCall::Kind::Save), saveDialogShown ? 1 : 0);
    const auto messages = fx.dialogs.Messages();
    QCOMPARE(messages.size(), message.isEmpty() ? std::size_t{0} : std::size_t{1});
    if (!message.isEmpty()) CheckRefusal(messages[0], message);
    QCOMPARE(f.txtDirPath->text(), QString(folderAfter).replace("{tmp}", tmp));
    QCOMPARE(EnabledState(f), site == 1 ? kIdleSite1 : kIdleSite0);
    // No row may have sent a request: all the checks come before the first fetch.
    QVERIFY(fx.server.Targets().empty());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(QFileInfo(tmp + "/busy.csv/inside").isDir());
}

void FrmMainTest::saveDialogProposal_data() {
    QTest::addColumn<int>("site");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("friends board") << 0 << "友達募集掲示板IDリスト.csv";
    QTest::newRow("exchange board") << 1 << "ID交換掲示板IDリスト.csv";
    // 5 is no board, so nothing is selected and the proposed name goes without a board's name in
    // front.
    QTest::newRow("no site selected") << 5 << "IDリスト.csv";
}

void FrmMainTest::saveDialogProposal() {
    QFETCH(int, site);
    QFETCH(QString, proposed);
    Fixture fx;
    fx.WriteSettings("ItemSite=" + QByteArray::number(site) + "\n");
    HarnessFrm& f = fx.Open();
    fx.dialogs.saveAnswers.push_back(std::nullopt);
    f.btnAction->click();
    QCOMPARE(fx.dialogs.calls.size(), std::size_t{1});
    const DialogCall& call = fx.dialogs.calls[0];
    QCOMPARE(call.kind, DialogCall::Kind::Save);
    QCOMPARE(call.text, QStringLiteral("取得情報の保存先を指定してください"));
    // Written out in full rather than joined from the two constants: the dialog expects the
    // filters separated by two semicolons, in this order.
    QCOMPARE(call.filter, QStringLiteral("CSVファイル (*.csv);;Excel ブック (*.xlsx)"));
    QCOMPARE(call.proposedName, proposed);
}

// With 既存のリストに追加 the save dialog does not ask to replace the file, the list keeps its rows and gets only the
// postings it lacks, the status counts the new ones, and the completion question says how many were added.
void FrmMainTest::appendRunAddsOnlyWhatIsNew() {
    Fixture fx;
    RouteFriendsBoard(fx.server, 2);
    fx.WriteSettings("ItemSite=0\nAppend=1\n");
    HarnessFrm& f = fx.Open();
    QVERIFY(f.checkAppend->isChecked());
    QVERIFY(f.checkAllPages->isEnabled());
    const QString out = fx.Path("friends.csv");
    // One complete run: a save answer, No to the question at the end, and the text of the last box
    // as the result. When the last call was not a message, a fixed text comes back, so the
    // comparison shows what went wrong.
    const auto run = [&] {
        fx.dialogs.saveAnswers.push_back(out);
        fx.dialogs.answers.push_back(DialogResult::No);
        f.btnAction->click();
        const DialogCall& last = fx.dialogs.calls.back();
        return last.kind == DialogCall::Kind::Message ? last.text : QStringLiteral("(no message)");
    };
    QCOMPARE(run(),
             QStringLiteral(
                 "情報の取得処理が完了しました。10 件の新しい投稿を追加しました。\n保存したファイルを開きますか？"));
    const QByteArray dayOne = ReadAll(out);
    // The header and ten postings.
    QCOMPARE(dayOne.count("\r\n"), 11);

    // A day later the board has a third page.
    RouteFriendsBoard(fx.server, 3);
    QStringList statuses;
    // Set only now, so the first run is not recorded. All 15 postings are reported, the known ones
    // too: after the tenth the count of new ones is still 0, after the fifteenth it is 5.
    f.onRow = [&](int) { statuses << f.lblStatus->text(); };
    QCOMPARE(run(),
             QStringLiteral(
                 "情報の取得処理が完了しました。5 件の新しい投稿を追加しました。\n保存したファイルを開きますか？"));
    const QByteArray dayTwo = ReadAll(out);
    // The first eleven lines have to be the same bytes as before; new rows only follow them. With
    // the five new ones that makes 16 line ends.
    QVERIFY(dayTwo.startsWith(dayOne));
    QCOMPARE(dayTwo.count("\r\n"), 16);
    QCOMPARE(statuses.size(), 15);
    QCOMPARE(statuses[9], QStringLiteral("情報取得 （10/15）件 取得中... 新規 0 件"));
    QCOMPARE(statuses[14], QStringLiteral("情報取得 （15/15）件 取得中... 新規 5 件"));

    QCOMPARE(
        run(),
        QStringLiteral("情報の取得処理が完了しました。新しい投稿はありませんでした。\n保存したファイルを開きますか？"));
    // With nothing new, the file stays the same byte for byte.
    QCOMPARE(ReadAll(out), dayTwo);
    for (const DialogCall& call : fx.dialogs.calls) {
        if (call.kind == DialogCall::Kind::Save) QVERIFY(!call.askToReplace);
    }
    QCOMPARE(fx.dialogs.unexpected, 0);

    // Without it, the file is replaced after the dialog's question, as before.
    f.checkAppend->setChecked(false);
    QVERIFY(!f.checkAllPages->isEnabled());
    QCOMPARE(run(), kCompletedQuestion);
    // The last call is the completion question, so the one before it is the save dialog of this
    // run.
    QVERIFY(fx.dialogs.calls[fx.dialogs.calls.size() - 2].askToReplace);
    // Still 16 line ends. Had the rows been added to the old list, there would be 31.
    QCOMPARE(ReadAll(out).count("\r\n"), 16);
}

void FrmMainTest::saveDialogStartsOnTheLastFormat_data() {
    QTest::addColumn<QByteArray>("setting");  // the SaveFormat line in [Config], if any
    QTest::addColumn<QString>("filterChosen");
    QTest::addColumn<QString>("nameTyped");
    QTest::addColumn<bool>("startsOnWorkbook");  // the first dialog
    QTest::addColumn<QString>("formatKept");     // SaveFormat after the run and the close

    QTest::newRow("first start: CSV") << QByteArray() << kXlsxFilter << "ids.xlsx" << false << "xlsx";
    QTest::newRow("workbook remembered") << QByteArray("SaveFormat=xlsx\n") << kCsvFilter << "ids.csv" << true << "csv";
    // A name without an extension leaves the decision to the filter.
    QTest::newRow("CSV remembered") << QByteArray("SaveFormat=csv\n") << kCsvFilter << "ids" << false << "csv";
    // The stored value is matched with its case, unlike a typed extension: workbookRun accepts
    // .XLSX.
    QTest::newRow("a value not known reads as CSV")
        << QByteArray("SaveFormat=XLSX\n") << kCsvFilter << "ids.csv" << false << "csv";
    // The format of the run, not of the filter: a typed extension decides.
    QTest::newRow("typed .csv under the workbook filter")
        << QByteArray("SaveFormat=xlsx\n") << kXlsxFilter << "ids.csv" << true << "csv";
    QTest::newRow("typed .xlsx under the CSV filter") << QByteArray() << kCsvFilter << "ids.xlsx" << false << "xlsx";
}

// The save dialog starts on the format of the last run, its proposed name with that extension; the format is kept in
// [Config] at the close and read again at the next start. A dialog cancelled changes nothing.
void FrmMainTest::saveDialogStartsOnTheLastFormat() {
    QFETCH(QByteArray, setting);
    QFETCH(QString, filterChosen);
    QFETCH(QString, nameTyped);
    QFETCH(bool, startsOnWorkbook);
    QFETCH(QString, formatKept);

    Fixture fx;
    RouteFriendsBoard(fx.server, 1);
    fx.WriteSettings(setting);
    HarnessFrm& f = fx.Open();
    // A failed check inside this lambda leaves only the lambda. The callers therefore ask
    // currentTestFailed() and stop, instead of going on with a window in an unknown state.
    const auto checkStart = [&](std::size_t call, bool workbook) {
        QVERIFY(fx.dialogs.calls.size() > call);
        const DialogCall& save = fx.dialogs.calls[call];
        QCOMPARE(save.kind, DialogCall::Kind::Save);
        QCOMPARE(save.initialFilter, workbook ? kXlsxFilter : kCsvFilter);
        QCOMPARE(save.proposedName, workbook ? QStringLiteral("友達募集掲示板IDリスト.xlsx")
                                             : QStringLiteral("友達募集掲示板IDリスト.csv"));
    };

    // Cancelled first: nothing changes.
    fx.dialogs.saveAnswers.push_back(std::nullopt);
    f.btnAction->click();
    checkStart(0, startsOnWorkbook);
    if (QTest::currentTestFailed()) return;
    // Then a run with the format chosen.
    fx.dialogs.saveAnswers.push_back(fx.Path(nameTyped));
    fx.dialogs.saveFilters.push_back(filterChosen);
    fx.dialogs.answers.push_back(DialogResult::No);
    f.btnAction->click();
    // Call 1 is the second save dialog. It starts like the first, because cancelling that one
    // stored nothing.
    checkStart(1, startsOnWorkbook);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(fx.dialogs.unexpected, 0);
    const bool keptWorkbook = formatKept == QStringLiteral("xlsx");
    // The next run in the same window starts on it.
    fx.dialogs.saveAnswers.push_back(std::nullopt);
    f.btnAction->click();
    // The run in between also recorded its completion question, so the newest dialog is taken from
    // the end of the list and not by a fixed number.
    checkStart(fx.dialogs.calls.size() - 1, keptWorkbook);
    if (QTest::currentTestFailed()) return;

    QVERIFY(f.close());
    // The line ends on both sides make sure that the whole entry is matched and not a longer value
    // that begins the same way.
    QVERIFY(ReadAll(fx.Path("line_csv.ini")).contains("\nSaveFormat=" + formatKept.toLatin1() + "\n"));
    // And so does the next start.
    fx.dialogs.calls.clear();
    HarnessFrm& again = fx.Open();
    fx.dialogs.saveAnswers.push_back(std::nullopt);
    again.btnAction->click();
    checkStart(0, keptWorkbook);
}

// A CSV of the workbook's name is there already: the rows go to a CSV of a new name, which the question names.
void FrmMainTest::workbookQuestionNamesTheCsvOfItsOwnName() {
    Fixture fx;
    RouteFriendsBoard(fx.server, 1);
    {
        // The block closes the file before the run starts, so its content is on disk by then.
        QFile existing(fx.Path("ids.csv"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("not ours\n");
    }
    HarnessFrm& f = fx.Open();
    fx.dialogs.saveAnswers.push_back(fx.Path("ids.xlsx"));
    fx.dialogs.saveFilters.push_back(kXlsxFilter);
    fx.dialogs.answers.push_back(DialogResult::No);

    f.btnAction->click();

    const QString csv = QString::fromStdString(f.CsvPath());
    // The exact name is left open; it has to begin with "ids-", end in ".csv" and differ from the
    // file that was there.
    QVERIFY2(csv != fx.Path("ids.csv") && csv.startsWith(fx.Path("ids-")) && csv.endsWith(".csv"), qPrintable(csv));
    QCOMPARE(CsvLines(csv).size(), 6);
    QCOMPARE(ReadAll(fx.Path("ids.csv")), QByteArray("not ours\n"));
    const auto messages = fx.dialogs.Messages();
    QCOMPARE(messages.size(), std::size_t{1});
    QCOMPARE(messages[0].text, WorkbookCompletedQuestion(csv));
}

void FrmMainTest::runStatesAndScreenshot() {
    Fixture fx;
    RouteFriendsBoard(fx.server, 3);
    HarnessFrm& f = fx.Open();
    const QString out = fx.Path("friends.csv");
    fx.dialogs.saveAnswers.push_back(out);
    fx.dialogs.answers.push_back(DialogResult::No);

    // A snapshot for each row, taken while the run is going and compared after it. Checks made
    // inside onRow would leave only the callback, and by the end of the run these values are
    // reset.
    struct Seen {
        QString state, status;
        int value = 0, maximum = 0;
        bool busy = false;
        QByteArray file;
    };
    std::vector<Seen> seen;
    f.onRow = [&](int) {
        const QCursor* cursor = QApplication::overrideCursor();
        seen.push_back({EnabledState(f), f.lblStatus->text(), f.prgBar->value(), f.prgBar->maximum(),
                        cursor != nullptr && cursor->shape() == Qt::BusyCursor, ReadAll(out)});
        // One picture is enough, and at row 12 the text holds two-digit numbers on both sides of
        // the slash.
        if (seen.size() == 12) {
            const QImage shot = f.grab().toImage();
            QVERIFY(shot.save(QStringLiteral(KARUVO_TEST_OUTPUT_DIR "/karuvo_running.png")));
            // The status text is drawn: dark pixels where the label stands, right edge at x = 260.
            const QRect status = f.lblStatus->geometry();
            // QRect::right() is the last column inside, x + width - 1, hence the 1. The idle label
            // of 256 + 4 ends at 260 too, so the text grows to the left and its right edge stays
            // in place.
            QCOMPARE(status.right() + 1, 260);
            int dark = 0;
            for (int y = status.top(); y <= status.bottom(); ++y) {
                // Counts pixels darker than 96 of 255. The label's coordinates are used directly
                // on the picture, which fits as long as one widget unit is one pixel.
                for (int x = status.left(); x <= status.right(); ++x) dark += qGray(shot.pixel(x, y)) < 96 ? 1 : 0;
            }
            QVERIFY(dark > 50);
        }
    };

    f.btnAction->click();

    QCOMPARE(seen.size(), std::size_t{15});
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const QString position = QString::number(i + 1);
        QCOMPARE(seen[i].state, kRunning);
        QCOMPARE(seen[i].status, QStringLiteral("情報取得 （%1/15）件 取得中...").arg(position));
        QCOMPARE(seen[i].value, static_cast<int>(i + 1));
        QCOMPARE(seen[i].maximum, 15);
        QVERIFY(seen[i].busy);
        // Each row is in the file by the time it is reported.
        QCOMPARE(seen[i].file.count("\r\n"), static_cast<qsizetype>(i + 2));
    }
    CheckIdleAfterRun(f, kIdleSite0);
    QCOMPARE(f.prgBar->maximum(), 15);  // the range outlives the run
    // The label shrinks back to its idle place once its text is gone.
    QCOMPARE(f.lblStatus->geometry(), QRect(256, 165, 4, 12));
    // Each page is asked for once and in order.
    QCOMPARE(fx.server.Targets(),
             (std::vector<std::string>{"/friends/page/1.html", "/friends/page/2.html", "/friends/page/3.html"}));
}

void FrmMainTest::completedRun_data() {
    QTest::addColumn<DialogResult>("answer");
    QTest::addColumn<bool>("takeFileAway");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QString>("afterMessage");

    QTest::newRow("open Yes") << DialogResult::Yes << false << true << "";
    QTest::newRow("open No") << DialogResult::No << false << false << "";
    QTest::newRow("file gone") << DialogResult::Yes << true << false << "該当するファイルが見つかりませんでした。";
}

void FrmMainTest::completedRun() {
    QFETCH(DialogResult, answer);
    QFETCH(bool, takeFileAway);
    QFETCH(bool, opened);
    QFETCH(QString, afterMessage);

    Fixture fx;
    RouteFriendsBoard(fx.server, 2);
    HarnessFrm& f = fx.Open();
    const QString out = fx.Path("ids.csv");
    fx.dialogs.saveAnswers.push_back(out);
    fx.dialogs.answers.push_back(answer);
    QByteArray atQuestion;
    // Called while the box is up and before its answer takes effect. This is the moment to see
    // what the user could find on disk, and the last one to take the file away before it is
    // opened.
    fx.dialogs.onMessage = [&](const DialogCall& call) {
        // The row "file gone" brings up a second box, which must not overwrite what was read at
        // the question.
        if (call.text != kCompletedQuestion) return;
        atQuestion = ReadAll(out);
        QVERIFY(QApplication::overrideCursor() == nullptr);
        if (takeFileAway) QFile::remove(out);
    };

    f.btnAction->click();

    const auto messages = fx.dialogs.Messages();
    QCOMPARE(messages.size(), afterMessage.isEmpty() ? std::size_t{1} : std::size_t{2});
    CheckMessage(messages[0], kCompletedQuestion, QStringLiteral("処理確認"), DialogIcon::Question,
                 DialogButtons::YesNo, DialogResult::No);
    if (!afterMessage.isEmpty()) CheckRefusal(messages[1], afterMessage);
    // The recorded list stays empty when the file has gone: its absence is noticed before anything
    // is handed to the opener.
    QCOMPARE(fx.dialogs.opened, opened ? QStringList{out} : QStringList{});
    QCOMPARE(fx.dialogs.unexpected, 0);

    // The file was closed, whole, before the question.
    const QList<QByteArray> lines = CsvLinesOf(atQuestion);
    QCOMPARE(lines.size(), 11);
    QCOMPARE(lines[0], QByteArray::fromStdString(BuildCsvHeader()));
    QCOMPARE(Fields(lines[1])[0], QByteArray("1"));
    QCOMPARE(Fields(lines[1])[1], QByteArray("id1"));
    QCOMPARE(Fields(lines[10])[1], QByteArray("id10"));
    QCOMPARE(f.OutputPath(), out);
    CheckIdleAfterRun(f, kIdleSite0);
}

void FrmMainTest::existingFileIsReplaced() {
    Fixture fx;
    RouteFriendsBoard(fx.server, 1);
    const QString out = fx.Path("old.csv");
    {
        QFile old(out);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Writing over these bytes without cutting the file first would leave x behind the new
        // rows, which the last check looks for.
        old.write(QByteArray(5000, 'x'));
    }
    HarnessFrm& f = fx.Open();
    fx.dialogs.saveAnswers.push_back(out);
    fx.dialogs.answers.push_back(DialogResult::No);
    f.btnAction->click();
    const QList<QByteArray> lines = CsvLines(out);
    QCOMPARE(lines.size(), 6);
    QVERIFY(!ReadAll(out).contains('x'));
}

// The exit status of check_workbook.py, openpyxl comparing the workbook cell for cell with the CSV.
int CheckWorkbook(const QString& book, const QString& csv) {
    // 0 means that the workbook matches. -1 stands for a checker that did not start, took longer
    // than two minutes or crashed, so none of these can pass for a match. Its output is forwarded
    // to the test's own, where the reason for a difference can be read.
    QProcess checker;
    checker.setProcessChannelMode(QProcess::ForwardedChannels);
    checker.start(QStringLiteral(KARUVO_XLSX_PYTHON), {QStringLiteral(KARUVO_CHECK_WORKBOOK), book, csv});
    if (!checker.waitForFinished(120000) || checker.exitStatus() != QProcess::NormalExit) return -1;
    return checker.exitCode();
}

// A known extension decides over the filter, in any case of letters; without one the filter
// decides. The name chosen is used as it is: "ids" under the workbook filter makes a workbook
// called ids, not ids.xlsx, with ids.csv beside it.
void FrmMainTest::workbookRun_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("csvName");  // empty: no workbook, the rows in the file chosen

    QTest::newRow("workbook filter") << kXlsxFilter << "ids.xlsx"
                                     << "ids.csv";
    QTest::newRow("typed .XLSX under the CSV filter") << kCsvFilter << "ids.XLSX"
                                                      << "ids.csv";
    QTest::newRow("workbook filter, no extension") << kXlsxFilter << "ids"
                                                   << "ids.csv";
    QTest::newRow("typed .csv under the workbook filter") << kXlsxFilter << "ids.csv"
                                                          << "";
    QTest::newRow("CSV filter, no extension") << kCsvFilter << "ids"
                                              << "";
}

// The save dialog's filter or the typed extension chooses the workbook; the rows go to the CSV beside it, and the
// workbook is what the end of the run offers to open.
void FrmMainTest::workbookRun() {
    QFETCH(QString, filter);
    QFETCH(QString, name);
    QFETCH(QString, csvName);

    Fixture fx;
    RouteFriendsBoard(fx.server, 2);
    HarnessFrm& f = fx.Open();
    const QString out = fx.Path(name);
    fx.dialogs.saveAnswers.push_back(out);
    fx.dialogs.saveFilters.push_back(filter);
    fx.dialogs.answers.push_back(DialogResult::Yes);
    const QString csv = csvName.isEmpty() ? out : fx.Path(csvName);
    const QString question = csvName.isEmpty() ? kCompletedQuestion : WorkbookCompletedQuestion(csv);
    bool bookAtQuestion = false;
    fx.dialogs.onMessage = [&](const DialogCall& call) {
        // Becomes true only if the expected question was asked, and for a workbook only if the
        // file was there by then. A workbook made after the question would be offered too early.
        if (call.text == question) bookAtQuestion = csvName.isEmpty() || QFile::exists(out);
    };

    f.btnAction->click();

    const auto messages = fx.dialogs.Messages();
    QCOMPARE(messages.size(), std::size_t{1});
    QCOMPARE(messages[0].text, question);
    QVERIFY(bookAtQuestion);
    QCOMPARE(fx.dialogs.opened, QStringList{out});
    QCOMPARE(fx.dialogs.unexpected, 0);
    QCOMPARE(f.Format(), csvName.isEmpty() ? OutputFormat::Csv : OutputFormat::Xlsx);
    QCOMPARE(QString::fromStdString(f.CsvPath()), csv);
    QCOMPARE(CsvLines(csv).size(), 11);
    if (!csvName.isEmpty()) {
        QCOMPARE(CheckWorkbook(out, csv), 0);
        // Nothing else beside them: no scratch folder or draft left behind.
        QStringList want{csvName, name, QStringLiteral("line_csv.ini")};
        // QDir lists by name without regard to case, so the expected names are sorted the same way
        // before comparing.
        want.sort(Qt::CaseInsensitive);
        QCOMPARE(QDir(fx.dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot), want);
    }
    CheckIdleAfterRun(f, kIdleSite0);
}

void FrmMainTest::workbookAtEveryEnd_data() {
    QTest::addColumn<bool>("cancel");  // false: page 2 is missing and the run ends with its error
    QTest::newRow("cancelled") << true;
    QTest::newRow("ended by an error") << false;
}

// However the run ends, the workbook holds the rows found so far, and no success is offered.
void FrmMainTest::workbookAtEveryEnd() {
    QFETCH(bool, cancel);
    Fixture fx;
    fx.server.Route("/friends/page/1.html", FriendsPage(2, FivePostings(1)));
    // In the error row page 2 gets no route; the fetch fails after the five rows of page 1.
    if (cancel) fx.server.Route("/friends/page/2.html", FriendsPage(2, FivePostings(6)));
    HarnessFrm& f = fx.Open();
    const QString out = fx.Path("ids.xlsx");
    fx.dialogs.saveAnswers.push_back(out);
    // Yes confirms the cancel question. In the error row it is left over; had a completion
    // question come up by mistake, it would open the file and fail the check below.
    fx.dialogs.answers.push_back(DialogResult::Yes);
    f.onRow = [&](int row) {
        if (cancel && row == 2) {
            // Queued, so the click is handled by the window between two rows and not inside the
            // report of row 2.
            QMetaObject::invokeMethod(
                f.btnCancel, [&f] { f.btnCancel->click(); }, Qt::QueuedConnection);
        }
    };

    f.btnAction->click();

    const auto messages = fx.dialogs.Messages();
    QCOMPARE(messages.size(), std::size_t{1});
    QCOMPARE(messages[0].icon, cancel ? DialogIcon::Question : DialogIcon::Error);
    QVERIFY(fx.dialogs.opened.isEmpty());
    const QString csv = fx.Path("ids.csv");
    QCOMPARE(CheckWorkbook(out, csv), 0);
    // Guards against two empty files agreeing with each other: at least one row must stand below
    // the header.
    QVERIFY(CsvLines(csv).size() > 1);
    CheckIdleAfterRun(f, kIdleSite0);
}

// A workbook that cannot be made is an error box naming the CSV that keeps the rows, never the completion question.
void FrmMainTest::workbookThatCannotBePutInPlace() {
    Fixture fx;
    RouteFriendsBoard(fx.server, 2);
    HarnessFrm& f = fx.Open();
    const QString out = fx.Path("ids.xlsx");
    fx.dialogs.saveAnswers.push_back(out);
    f.onRow = [&](int row) {
        // A folder with content takes the workbook's place in the middle of the run. The path was
        // free when the run started, so the checks at the start let it pass, and the failure comes
        // only when the workbook is put there.
        if (row == 3) QVERIFY(QDir().mkpath(out + "/inside"));
    };

    f.btnAction->click();

    const auto messages = fx.dialogs.Messages();
    QCOMPARE(messages.size(), std::size_t{1});
    QCOMPARE(messages[0].icon, DialogIcon::Error);
    QCOMPARE(messages[0].caption, QStringLiteral("Karuvo"));
    QVERIFY2(messages[0].text.startsWith(QStringLiteral("ブック %1 を保存できませんでした: ").arg(out)),
             qPrintable(messages[0].text));
    QVERIFY(messages[0].text.endsWith(QStringLiteral("\nID リストは %1 に残っています.").arg(fx.Path("ids.csv"))));
    QVERIFY(fx.dialogs.opened.isEmpty());
    QCOMPARE(fx.dialogs.unexpected, 0);
    QCOMPARE(CsvLines(fx.Path("ids.csv")).size(), 11);
    // The obstacle is left alone; the window must not clear away what it finds in order to save.
    QVERIFY(QFileInfo(out + "/inside").isDir());
    CheckIdleAfterRun(f, kIdleSite0);
}

void FrmMainTest::nothingFoundAfterCompletedRun() {
    Fixture fx;
    RouteFriendsBoard(fx.server, 1);
    HarnessFrm& f = fx.Open();
    const QString out = fx.Path("ids.csv");
    fx.dialogs.saveAnswers.push_back(out);
    fx.dialogs.answers.push_back(DialogResult::No);
    f.btnAction->click();
    QCOMPARE(CsvLines(out).size(), 6);

    // The board now shows no page count: a fresh run total, no progress, the header alone.
    fx.server.Route("/friends/page/1.html", FriendsPage(0, FivePostings(1)));
    fx.dialogs.calls.clear();
    fx.dialogs.saveAnswers.push_back(out);
    f.btnAction->click();
    // The harness counts rows over both runs: five from the first and none from the second.
    QCOMPARE(f.rows, 5);
    const auto messages = fx.dialogs.Messages();
    QCOMPARE(messages.size(), std::size_t{1});
    CheckMessage(messages[0], kNothingFound, QStringLiteral("検索終了"), DialogIcon::Information, DialogButtons::Ok,
                 DialogResult::Ok);
    // The old list of six lines is gone, because the file was started anew before the board was
    // found to have nothing.
    QCOMPARE(ReadAll(out), QByteArray::fromStdString(BuildCsvHeader()) + "\r\n");
    CheckIdleAfterRun(f, kIdleSite0);
}

// The friends board changes to a search address for a prefecture, with the name as percent-encoded
// UTF-8: six bytes for the two characters 東京, without 都. The exchange board keeps one form of
// address and carries the index, a13.
void FrmMainTest::boardAndPrefectureReachReader_data() {
    QTest::addColumn<int>("site");
    QTest::addColumn<int>("ken");
    QTest::addColumn<QString>("firstTarget");

    QTest::newRow("friends, all") << 0 << 0 << "/friends/page/1.html";
    QTest::newRow("friends, 東京都") << 0 << 13 << "/friends/search.php?q=%E6%9D%B1%E4%BA%AC&shori=3&mod=top";
    QTest::newRow("exchange, all") << 1 << 0 << "/exchange/p1c0s0a0a0i0.html";
    QTest::newRow("exchange, 東京都") << 1 << 13 << "/exchange/p1c0s0a13a0i0.html";
}

void FrmMainTest::boardAndPrefectureReachReader() {
    QFETCH(int, site);
    QFETCH(int, ken);
    QFETCH(QString, firstTarget);

    Fixture fx;
    // A page without a count: each run ends as nothing found after its first fetch.
    fx.server.Route(firstTarget.toStdString(), site == 0 ? FriendsPage(0, {}) : ExchangePage(0, {}));
    fx.WriteSettings("ItemSite=" + QByteArray::number(site) + "\nItemKen=" + QByteArray::number(ken) + "\n");
    HarnessFrm& f = fx.Open();
    fx.dialogs.saveAnswers.push_back(fx.Path("out.csv"));
    f.btnAction->click();
    // A single route exists and a single request is expected, so a wrong board, a wrong prefecture
    // or a further page would be seen here.
    QCOMPARE(fx.server.Targets(), std::vector<std::string>{firstTarget.toStdString()});
    QCOMPARE(fx.dialogs.Messages().size(), std::size_t{1});
    QCOMPARE(fx.dialogs.Messages()[0].text, kNothingFound);
}

void FrmMainTest::exchangeRunSavesIcons() {
    Fixture fx;
    // Each pair is a posting's number and whether it has an icon. Posting 6 has none and must
    // leave neither a request nor a file, while its row is still written: three rows and the
    // header make four lines.
    fx.server.Route("/exchange/p1c0s0a0a0i0.html", ExchangePage(1, {{"5", true}, {"6", false}, {"12", true}}));
    fx.server.Route("/exchange/img_bbs/5.jpg", "JPEG-5");
    fx.server.Route("/exchange/img_bbs/12.jpg", "JPEG-12");
    QVERIFY(QDir(fx.dir.path()).mkdir(QStringLiteral("icons")));
    // Given without a slash at the end, so the run has to add it before it joins folder and file
    // name.
    fx.WriteSettings("ItemSite=1\nSaveImg=1\nImgDir=" + QFile::encodeName(fx.Path("icons")) + "\n");
    HarnessFrm& f = fx.Open();
    const QString out = fx.Path("exchange.csv");
    fx.dialogs.saveAnswers.push_back(out);
    fx.dialogs.answers.push_back(DialogResult::No);

    f.btnAction->click();

    QCOMPARE(f.txtDirPath->text(), fx.Path("icons") + "/");
    QCOMPARE(ReadAll(fx.Path("icons/5.jpg")), QByteArray("JPEG-5"));
    QCOMPARE(ReadAll(fx.Path("icons/12.jpg")), QByteArray("JPEG-12"));
    QVERIFY(!QFile::exists(fx.Path("icons/6.jpg")));
    const QList<QByteArray> lines = CsvLines(out);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(Fields(lines[3])[0], QByteArray("12"));
    QCOMPARE(fx.dialogs.Messages().size(), std::size_t{1});
    QCOMPARE(fx.dialogs.Messages()[0].text, kCompletedQuestion);
    // Site 1 gets its image-folder controls back after the run.
    CheckIdleAfterRun(f, kIdleSite1);
    QVERIFY(f.checkSaveImg->isChecked());
}

void FrmMainTest::cancelDuringRun_data() {
    QTest::addColumn<DialogResult>("answer");
    QTest::addColumn<int>("rowsInFile");

    // The click is queued at row 2 and handled before row 3, so a confirmed cancel leaves exactly
    // two rows; No lets all ten through.
    QTest::newRow("Yes stops after the row") << DialogResult::Yes << 2;
    QTest::newRow("No goes on") << DialogResult::No << 10;
}

void FrmMainTest::cancelDuringRun() {
    QFETCH(DialogResult, answer);
    QFETCH(int, rowsInFile);

    Fixture fx;
    RouteFriendsBoard(fx.server, 2);
    HarnessFrm& f = fx.Open();
    const QString out = fx.Path("ids.csv");
    fx.dialogs.saveAnswers.push_back(out);
    // The second answer is for the completion question and is used only after a No.
    fx.dialogs.answers = {answer, DialogResult::No};
    f.onRow = [&](int row) {
        // A click that the window's event handling delivers, as a user's click would be.
        if (row == 2)
            QMetaObject::invokeMethod(
                f.btnCancel, [&f] { f.btnCancel->click(); }, Qt::QueuedConnection);
    };

    f.btnAction->click();

    const auto messages = fx.dialogs.Messages();
    QVERIFY(!messages.empty());
    CheckMessage(messages[0], kCancelQuestion, QStringLiteral("中断確認"), DialogIcon::Question, DialogButtons::YesNo,
                 DialogResult::Yes);
    QCOMPARE(messages.size(), answer == DialogResult::Yes ? std::size_t{1} : std::size_t{2});
    if (answer == DialogResult::No) QCOMPARE(messages[1].text, kCompletedQuestion);
    QCOMPARE(CsvLines(out).size(), rowsInFile + 1);
    // The reason for the stop is still set after the run has ended; a run that went on shows none.
    QCOMPARE(f.StopRequest(), answer == DialogResult::Yes ? skCancel : skNone);
    QCOMPARE(f.terminateCalls, 0);
    CheckIdleAfterRun(f, kIdleSite0);
}

void FrmMainTest::closeDuringRun_data() {
    QTest::addColumn<DialogResult>("answer");
    QTest::newRow("Yes ends the program") << DialogResult::Yes;
    QTest::newRow("No goes on") << DialogResult::No;
}

void FrmMainTest::closeDuringRun() {
    QFETCH(DialogResult, answer);

    Fixture fx;
    RouteFriendsBoard(fx.server, 2);
    fx.WriteSettings("ItemKen=0\n");
    // Holds a single entry under [Config]. A save would add the missing ones, so finding the same
    // bytes at the end proves that nothing was saved.
    const QByteArray settingsBefore = ReadAll(fx.Path("line_csv.ini"));
    HarnessFrm& f = fx.Open();
    f.cmbKen->setCurrentIndex(0);
    const QString out = fx.Path("ids.csv");
    fx.dialogs.saveAnswers.push_back(out);
    fx.dialogs.answers = {answer, DialogResult::No};
    f.onRow = [&](int row) {
        if (row == 3)
            QMetaObject::invokeMethod(
                &f, [&f] { f.close(); }, Qt::QueuedConnection);
    };

    f.btnAction->click();

    const auto messages = fx.dialogs.Messages();
    QVERIFY(!messages.empty());
    CheckMessage(messages[0], kCloseQuestion, QStringLiteral("終了確認"), DialogIcon::Question, DialogButtons::YesNo,
                 DialogResult::Yes);
    QVERIFY(f.isVisible());  // the close itself is refused either way
    QVERIFY(QApplication::overrideCursor() == nullptr);
    if (answer == DialogResult::Yes) {
        QCOMPARE(messages.size(), std::size_t{1});  // no question about opening the file
        // The header and the three rows reported before the close was handled.
        QCOMPARE(CsvLines(out).size(), 4);
        // Confirming does not close the window by itself: the run is ended first, the client is
        // given up, and the end of the program is requested exactly once.
        QCOMPARE(f.terminateCalls, 1);
        QVERIFY(f.TerminateRequested());
        QVERIFY(!f.HasHttpClient());
        QVERIFY(f.btnAction->isEnabled());
        // The program ends as it is: the closing close neither asks nor saves the settings.
        QVERIFY(f.close());
        QCOMPARE(fx.dialogs.Messages().size(), std::size_t{1});
        QCOMPARE(ReadAll(fx.Path("line_csv.ini")), settingsBefore);
    } else {
        QCOMPARE(messages.size(), std::size_t{2});
        QCOMPARE(messages[1].text, kCompletedQuestion);
        QCOMPARE(CsvLines(out).size(), 11);
        QCOMPARE(f.terminateCalls, 0);
        QVERIFY(f.HasHttpClient());
        CheckIdleAfterRun(f, kIdleSite0);
    }
}

void FrmMainTest::errorDuringRun() {
    Fixture fx;
    // Page 2 is missing: its fetch fails after the five rows of page 1.
    fx.server.Route("/friends/page/1.html", FriendsPage(2, FivePostings(1)));
    HarnessFrm& f = fx.Open();
    const QString out = fx.Path("ids.csv");
    fx.dialogs.saveAnswers.push_back(out);
    bool lockedAtError = false;
    // The box appears while the window is still locked as during a run, so no second run can be
    // started behind it.
    fx.dialogs.onMessage = [&](const DialogCall&) { lockedAtError = EnabledState(f) == kRunning; };

    f.btnAction->click();

    const auto messages = fx.dialogs.Messages();
    QCOMPARE(messages.size(), std::size_t{1});
    QCOMPARE(messages[0].caption, QStringLiteral("Karuvo"));
    QCOMPARE(messages[0].icon, DialogIcon::Error);
    QCOMPARE(messages[0].buttons, DialogButtons::Ok);
    QVERIFY(!messages[0].text.isEmpty());
    // The wording of the failure is left open; adding a full stop must change nothing, which means
    // that the text already ends with one.
    QCOMPARE(messages[0].text, WithFullStop(messages[0].text));
    QVERIFY(lockedAtError);
    // Then the run ends as cancelled: the rows so far in the closed file, the window usable again.
    CheckIdleAfterRun(f, kIdleSite0);
    QCOMPARE(CsvLines(out).size(), 6);
    QCOMPARE(f.terminateCalls, 0);
    // A second save dialog shows that the window can start again. It is cancelled, so no run
    // follows.
    fx.dialogs.saveAnswers.push_back(std::nullopt);
    f.btnAction->click();
    QCOMPARE(fx.dialogs.CountOf(DialogCall::Kind::Save), 2);
    QVERIFY(f.close());
}

void FrmMainTest::writeFailureEndsTheRun_data() {
    QTest::addColumn<int>("failingRow");  // 0: the header
    QTest::newRow("the header") << 0;
    QTest::newRow("the fourth row") << 4;
    QTest::newRow("the last row") << 10;
}

// A disk that fills up (here a file-size limit) during the run: the error box names the file and the reason, the
// file keeps its whole rows, and the run is never called complete.
void FrmMainTest::writeFailureEndsTheRun() {
    QFETCH(int, failingRow);
    Fixture fx;
    RouteFriendsBoard(fx.server, 2);
    // The postings library would meet the limit first; this is about the list file.
    fx.WriteSettings({}, fx.BoardsText() + "[Library]\nEnabled=0\n");
    HarnessFrm& f = fx.Open();
    const QString out = fx.Path("ids.csv");
    fx.dialogs.saveAnswers.push_back(out);
    // Declared after fx and f and so destroyed before them, which lets their clean-up write
    // without the limit.
    FileSizeLimit limit;
    // Ten bytes are too few for the header, so the very first write fails.
    if (failingRow == 0) QVERIFY(limit.Set(10));
    qint64 wholeBytes = 0;
    f.onRow = [&](int row) {
        // The report of a row comes after it is in the file. The limit for row 4 is therefore set
        // at the report of row 3, when the file holds the header and three rows.
        if (row != failingRow - 1) return;
        wholeBytes = QFileInfo(out).size();
        QVERIFY(limit.Set(wholeBytes + 5));  // room for part of the next row only
    };

    f.btnAction->click();

    const QString error = out + QStringLiteral(" に書き込めません (ファイルが大きすぎます)");
    const auto messages = fx.dialogs.Messages();
    QCOMPARE(messages.size(), std::size_t{1});
    if (failingRow == 0) {
        // The run never started: the refusals of the set-up are told the same way.
        CheckRefusal(messages[0], error);
        QVERIFY(fx.server.Targets().empty());
        QCOMPARE(ReadAll(out), QByteArray());
    } else {
        CheckMessage(messages[0], WithFullStop(error), QStringLiteral("Karuvo"), DialogIcon::Error, DialogButtons::Ok,
                     DialogResult::Ok);
        QCOMPARE(CsvLines(out).size(), failingRow);  // the header and the rows before
        // Five bytes of the next row would still have fitted. The size being back at the last
        // whole row shows that such a part is not left in the file.
        QCOMPARE(QFileInfo(out).size(), wholeBytes);
    }
    QCOMPARE(f.terminateCalls, 0);
    CheckIdleAfterRun(f, kIdleSite0);
}

// The program that opens the CSV file gets nothing of ours: not the file, not the board's connection the client
// keeps open after the run, only its standard input, output and error.
void FrmMainTest::openerGetsNoDescriptorOfOurs() {
    Fixture fx;
    RouteFriendsBoard(fx.server, 1);
    fx.WriteSettings({});
    // Has to exist before the click, since the run itself starts the opener.
    FakeOpener fake(FakeOpener::Kind::Opens);
    // These dialogs replace the fixture's own, so the window is built by hand and needs the first
    // round of events to read its settings.
    OpenerDialogs dialogs;
    HarnessFrm f(dialogs, fx.IniPath());
    f.show();
    QCoreApplication::processEvents();
    const QString out = fx.Path("ids.csv");
    dialogs.saveAnswers.push_back(out);
    dialogs.answers.push_back(DialogResult::Yes);

    f.btnAction->click();

    // The process was started. Without this check the wait below would pass at once, because a
    // pointer that was never set is null as well.
    QVERIFY(dialogs.opener);
    // The pointer turns null when the process object is deleted, and only then is what the opener
    // recorded read.
    QTRY_VERIFY_WITH_TIMEOUT(dialogs.opener.isNull(), 60'000);
    QCOMPARE(dialogs.Messages().size(), std::size_t{1});  // the question only
    QCOMPARE(dialogs.Messages()[0].text, kCompletedQuestion);
    QCOMPARE(fake.Arguments(), out);
    QVERIFY2(fake.Descriptors() == (QStringList{"0", "1", "2"}), qPrintable(fake.Details().join(", ")));
}

void FrmMainTest::stalledServerEndsTheRun_data() {
    // Three ways to stall: no answer at all, an answer that promises 100 bytes and stops after 3,
    // and a body whose pieces come 1200 ms apart, twice the limit of 600 ms set in the test. The
    // last one shows that the time between pieces counts and that a little data now and then does
    // not help.
    QTest::addColumn<Response>("page2");
    QTest::newRow("silence") << Response{.silent = true};
    QTest::newRow("headers then silence") << Response{.rawAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<p>"};
    QTest::newRow("drip slower than the idle limit") << Response{.body = "<p>x</p>\n", .dripDelay = 1200ms};
}

// A server that stops sending ends the run with the time-out's error after the idle limit (shortened here), and
// the window is usable and closable again with the rows so far.
void FrmMainTest::stalledServerEndsTheRun() {
    QFETCH(Response, page2);
    Fixture fx;
    fx.server.Route("/friends/page/1.html", FriendsPage(2, FivePostings(1)));
    fx.server.Route("/friends/page/2.html", page2);
    HarnessFrm& f = fx.Open();
    QVERIFY(f.Http() != nullptr);
    // Set on the window's own client after opening and before the run, so the three rows take
    // moments instead of a full limit each.
    f.Http()->IdleTimeoutMs = 600;
    const QString out = fx.Path("ids.csv");
    fx.dialogs.saveAnswers.push_back(out);

    f.btnAction->click();

    const auto messages = fx.dialogs.Messages();
    QCOMPARE(messages.size(), std::size_t{1});
    QCOMPARE(messages[0].text, WithFullStop(QStringLiteral("Socket エラー # 10060\r\n接続がタイムアウトしました。")));
    QCOMPARE(messages[0].icon, DialogIcon::Error);
    CheckIdleAfterRun(f, kIdleSite0);
    QCOMPARE(CsvLines(out).size(), 6);
    QVERIFY(f.close());
    QCOMPARE(f.terminateCalls, 0);
}

void FrmMainTest::stopDuringSilentFetch_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("cancel") << false;
    QTest::newRow("close") << true;
}

// While a fetch waits on a silent server the window handles its events: a cancel or a close confirmed then ends
// the run at once (the idle limit stays at its minute), with the rows so far and no error box.
void FrmMainTest::stopDuringSilentFetch() {
    QFETCH(bool, close);
    Fixture fx;
    fx.server.Route("/friends/page/1.html", FriendsPage(2, FivePostings(1)));
    fx.server.Route("/friends/page/2.html", Response{.silent = true});
    HarnessFrm& f = fx.Open();
    const QString out = fx.Path("ids.csv");
    fx.dialogs.saveAnswers.push_back(out);
    fx.dialogs.answers = {DialogResult::Yes};
    // Once the server holds the request for page 2 and page 1's rows are written (page 2 may be asked for while
    // page 1 is read).
    const StopWhen stop(f, close, [&] {
        const auto targets = fx.server.Targets();
        // Five rows and the header. Waiting for both conditions fixes the expected content of the
        // file; the request alone may come earlier.
        return std::find(targets.begin(), targets.end(), "/friends/page/2.html") != targets.end() &&
               CsvLines(out).size() == 6;
    });
    QElapsedTimer clock;
    clock.start();

    f.btnAction->click();

    // A stop that took effect only at the idle limit would need a minute, so 20 seconds tells the
    // two apart and leaves room for a slow machine.
    QVERIFY(clock.elapsed() < 20'000);
    QCOMPARE(stop.clicks, 1);
    const auto messages = fx.dialogs.Messages();
    QCOMPARE(messages.size(), std::size_t{1});  // the question only: no error, no question about the file
    QCOMPARE(messages[0].text, close ? kCloseQuestion : kCancelQuestion);
    QCOMPARE(CsvLines(out).size(), 6);
    // A confirmed cancel returns to the idle window, a confirmed close asks for the program to
    // end. Only the first is checked for the idle state.
    QCOMPARE(f.terminateCalls, close ? 1 : 0);
    if (!close) CheckIdleAfterRun(f, kIdleSite0);
}

void FrmMainTest::stopDuringSilentIcon_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("cancel") << false;
    QTest::newRow("close") << true;
}

// An icon server that says nothing does not freeze the window: the click is handled while the first icon is
// fetched, before any row is reported, and the confirmed stop ends the run as for a page, with the posting's row,
// no error box and no temporary file beside the icons.
void FrmMainTest::stopDuringSilentIcon() {
    QFETCH(bool, close);
    Fixture fx;
    fx.server.Route("/exchange/p1c0s0a0a0i0.html", ExchangePage(1, {{"5", true}, {"6", true}}));
    fx.server.Route("/exchange/img_bbs/5.jpg", Response{.silent = true});
    QVERIFY(QDir(fx.dir.path()).mkdir(QStringLiteral("icons")));
    fx.WriteSettings("ItemSite=1\nSaveImg=1\nImgDir=" + QFile::encodeName(fx.Path("icons")) + "\n");
    HarnessFrm& f = fx.Open();
    const QString out = fx.Path("exchange.csv");
    fx.dialogs.saveAnswers.push_back(out);
    fx.dialogs.answers = {DialogResult::Yes};
    // Starts at a value no run can give, so an action that never took place is not mistaken for
    // zero rows.
    int rowsAtClick = -1;
    QStringList iconsAtClick;
    const StopWhen stop(
        f, close,
        [&] {
            const auto targets = fx.server.Targets();
            return std::find(targets.begin(), targets.end(), "/exchange/img_bbs/5.jpg") != targets.end();
        },
        [&] {
            rowsAtClick = f.rows;
            // Hidden files are listed too, here and at the end, so a temporary file is found
            // whatever its name begins with.
            iconsAtClick = QDir(fx.Path("icons")).entryList(QDir::Files | QDir::Hidden);
        });

    f.btnAction->click();

    QCOMPARE(stop.clicks, 1);
    QCOMPARE(rowsAtClick, 0);
    QCOMPARE(iconsAtClick.size(), 1);  // the download's temporary file
    QCOMPARE(f.rows, 0);
    const auto messages = fx.dialogs.Messages();
    QCOMPARE(messages.size(), std::size_t{1});  // the question only: no error, no question about the file
    QCOMPARE(messages[0].text, close ? kCloseQuestion : kCancelQuestion);
    const QList<QByteArray> lines = CsvLines(out);
    // The posting whose icon was interrupted still has its row in the file, although it was never
    // reported: f.rows stays 0. Posting 6 has neither a row nor a request.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(Fields(lines[1])[0], QByteArray("5"));
    QCOMPARE(QDir(fx.Path("icons")).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(fx.server.Targets(), (std::vector<std::string>{"/exchange/p1c0s0a0a0i0.html", "/exchange/img_bbs/5.jpg"}));
    QCOMPARE(f.terminateCalls, close ? 1 : 0);
    if (!close) CheckIdleAfterRun(f, kIdleSite1);
}

void FrmMainTest::stopDuringRequestInterval_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("cancel") << false;
    QTest::newRow("close") << true;
}

// A long RequestIntervalMs keeps the window usable while it waits before the next page, and a confirmed stop ends
// the wait at once: page 2 is never asked for and the run ends as stopped, with the rows of page 1.
void FrmMainTest::stopDuringRequestInterval() {
    QFETCH(bool, close);
    Fixture fx;
    fx.server.Route("/friends/page/1.html", FriendsPage(2, FivePostings(1)));
    fx.server.Route("/friends/page/2.html", FriendsPage(2, FivePostings(6)));
    // The line is put directly behind the fixture's board text, so it belongs to the section that
    // text ends in.
    fx.WriteSettings({}, fx.BoardsText() + "RequestIntervalMs=60000\n");
    HarnessFrm& f = fx.Open();
    const QString out = fx.Path("ids.csv");
    fx.dialogs.saveAnswers.push_back(out);
    fx.dialogs.answers = {DialogResult::Yes};
    // Five rows mean that page 1 is done and the wait of a minute before page 2 has begun or is
    // about to.
    const StopWhen stop(f, close, [&] { return f.rows >= 5; });
    QElapsedTimer clock;
    clock.start();

    f.btnAction->click();

    QVERIFY(clock.elapsed() < 20'000);
    QCOMPARE(stop.clicks, 1);
    const auto messages = fx.dialogs.Messages();
    QCOMPARE(messages.size(), std::size_t{1});  // the question only: no error, no question about the file
    QCOMPARE(messages[0].text, close ? kCloseQuestion : kCancelQuestion);
    QCOMPARE(CsvLines(out).size(), 6);
    QCOMPARE(fx.server.Targets(), std::vector<std::string>{"/friends/page/1.html"});
    QCOMPARE(f.terminateCalls, close ? 1 : 0);
    if (!close) CheckIdleAfterRun(f, kIdleSite0);
}

void FrmMainTest::retryWaitCountsDownAndStops_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("cancel") << false;
    QTest::newRow("close") << true;
}

// A page the board asks us to come back for: the status line counts the wait down, the window stays usable, and a
// confirmed stop ends the wait at once, with no error and the rows of page 1.
void FrmMainTest::retryWaitCountsDownAndStops() {
    QFETCH(bool, close);
    Fixture fx;
    fx.server.Route("/friends/page/1.html", FriendsPage(2, FivePostings(1)));
    // The server answers 503 and names 30 seconds, so the countdown starts at 30. RetryCount=2
    // below gives the 2 in "(1/2)".
    fx.server.Route("/friends/page/2.html", TryLater(503, "Service Unavailable", "30"));
    fx.WriteSettings({}, fx.BoardsText() + "RetryCount=2\n");
    HarnessFrm& f = fx.Open();
    const QString out = fx.Path("ids.csv");
    fx.dialogs.saveAnswers.push_back(out);
    fx.dialogs.answers = {DialogResult::Yes};
    QStringList seen;
    QTimer watch;
    // Samples the status every 10 ms and keeps only changes, so a text that stood for a second is
    // listed once.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString text = StatusText(f);
        if (seen.isEmpty() || seen.back() != text) seen << text;
    });
    watch.start(10);
    QRect shownAt;
    QString shown;
    // Waits for 29 rather than 30, which proves that the count moves and is not just shown once.
    const StopWhen stop(
        f, close, [&] { return StatusText(f).startsWith(QStringLiteral("再試行まで 29 秒")); },
        [&] {
            // Taken right before the stop, as both the text and the place of the label are reset
            // when the run ends. The label may show less than StatusText() returns, which is
            // compared in full further up.
            shownAt = f.lblStatus->geometry();
            shown = f.lblStatus->text();
        });
    QElapsedTimer clock;
    clock.start();

    f.btnAction->click();

    QVERIFY(clock.elapsed() < 20'000);
    QCOMPARE(stop.clicks, 1);
    QVERIFY2(seen.contains(QStringLiteral("再試行まで 30 秒 (1/2): HTTP/1.1 503 Service Unavailable")),
             qPrintable(seen.join(QLatin1Char('|'))));
    QVERIFY(seen.contains(QStringLiteral("再試行まで 29 秒 (1/2): HTTP/1.1 503 Service Unavailable")));
    // Too wide for the window: cut at its end, the count in sight.
    QVERIFY2(shown.startsWith(QStringLiteral("再試行まで 29 秒 (1/2): HTTP/1.1")), qPrintable(shown));
    QVERIFY2(shownAt.left() >= 0 && shownAt.right() < f.width(), qPrintable(shown));
    const auto messages = fx.dialogs.Messages();
    QCOMPARE(messages.size(), std::size_t{1});  // the question only: no error, no question about the file
    QCOMPARE(messages[0].text, close ? kCloseQuestion : kCancelQuestion);
    QCOMPARE(CsvLines(out).size(), 6);
    // Page 2 was asked for once; the stop came before the retry.
    QCOMPARE(fx.server.Targets(), (std::vector<std::string>{"/friends/page/1.html", "/friends/page/2.html"}));
    QCOMPARE(f.terminateCalls, close ? 1 : 0);
    if (!close) CheckIdleAfterRun(f, kIdleSite0);
}

// Pages with a total and not one posting that can be read: an error box, not "完了", and the header-only file.
void FrmMainTest::nothingReadIsAnError() {
    Fixture fx;
    // One page and no posting on it. The page count promises five postings, which is where the 5
    // in the message comes from; with a page count of 0 the same empty page would count as nothing
    // found.
    fx.server.Route("/friends/page/1.html", FriendsPage(1, {}));
    HarnessFrm& f = fx.Open();
    const QString out = fx.Path("ids.csv");
    fx.dialogs.saveAnswers.push_back(out);

    f.btnAction->click();

    const auto messages = fx.dialogs.Messages();
    QCOMPARE(messages.size(), std::size_t{1});
    QCOMPARE(messages[0].icon, DialogIcon::Error);
    QCOMPARE(messages[0].text,
             WithFullStop(QStringLiteral("掲示板は 5 件の投稿があるとしていますが、1 件も読み取れませんでした。"
                                         "掲示板のページの作りが変わった可能性があります。")));
    QCOMPARE(CsvLines(out).size(), 1);
    CheckIdleAfterRun(f, kIdleSite0);
}

void FrmMainTest::closeWhileIdle() {
    Fixture fx;
    HarnessFrm& f = fx.Open();
    QVERIFY(f.HasHttpClient());
    QVERIFY(f.close());
    QVERIFY(!f.isVisible());
    QVERIFY(!f.HasHttpClient());
    QVERIFY(fx.dialogs.calls.empty());
    // An untouched window writes all of its entries with their starting values, and the folder as
    // an empty one.
    QCOMPARE(ReadAll(fx.Path("line_csv.ini")),
             fx.BoardsText() + "[Config]\nItemSite=0\nItemKen=0\nImgDir=\nSaveImg=0\nSaveFormat=csv\nAppend=0\n");
}

// Settings in the user's config folder: reading makes nothing, the first close makes the folder (owner only).
void FrmMainTest::closeMakesTheSettingsFolder() {
    Fixture fx;
    const QString folder = fx.Path(QStringLiteral("config/karuvo"));
    const QString ini = folder + QStringLiteral("/line_csv.ini");
    // Built directly with a path whose folders do not exist yet. The path is passed as the bytes
    // the file system uses.
    auto f = std::make_unique<HarnessFrm>(fx.dialogs, QFile::encodeName(ini).toStdString());
    f->show();
    QCoreApplication::processEvents();
    // Not even the upper of the two folders may appear from starting the program.
    QVERIFY(!QFile::exists(fx.Path(QStringLiteral("config"))));
    QVERIFY(f->close());
    QVERIFY(fx.dialogs.calls.empty());
    QCOMPARE(ReadAll(ini),
             QByteArray("[Config]\nItemSite=0\nItemKen=0\nImgDir=\nSaveImg=0\nSaveFormat=csv\nAppend=0\n"));
    for (const QString& made : {fx.Path(QStringLiteral("config")), folder}) {
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(made).constData(), &st) == 0);
        // The mask keeps the permission bits and drops the file type. Both folders were missing,
        // and both have to be closed to other users, not only the inner one. The U gives both
        // sides the same type, which QCOMPARE requires.
        QCOMPARE(st.st_mode & 07777, 0700U);
    }
}

int main(int argc, char** argv) {
    // The platform is chosen when QApplication is built, so the variable has to be set before. One
    // given from outside is kept, which allows the tests to be watched on a real display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    FrmMainTest test;
    // The arguments are passed on, so single tests and rows can be named on the command line. The
    // result is the number of failures, and 0 means that all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "TFrmMain_test.moc"
