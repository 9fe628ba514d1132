// The main window as assistive technology sees it through QAccessible: names, roles, descriptions, the ties of
// labels to their controls, the order of the focus, the events a screen reader hears during a run, and a whole run
// done with the keyboard alone.
#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <vector>

#include "support/BoardPages.h"
#include "ui/FrmHarness.h"

using namespace karuvo;
using namespace karuvo::test;

namespace {

const QString kCompletedQuestion = QStringLiteral("情報の取得処理が完了しました。\n保存したファイルを開きますか？");
const QString kCancelQuestion = QStringLiteral("取得処理を中断します。\nよろしいですか？");

// What the accessibility layer was told, as a screen reader's bridge would hear it.
struct HeardEvent {
    QObject* object;
    QAccessible::Event type;
    QString name;  // the object's accessible name when told
    int value;     // for a value change
};
std::vector<HeardEvent> g_heard;

void Hear(QAccessibleEvent* event) {
    int value = -1;
    if (event->type() == QAccessible::ValueChanged) {
        value = static_cast<QAccessibleValueChangeEvent*>(event)->value().toInt();
    }
    QAccessibleInterface* iface = event->accessibleInterface();
    g_heard.push_back(
        {event->object(), event->type(), iface != nullptr ? iface->text(QAccessible::Name) : QString(), value});
}

QAccessibleInterface* Iface(QWidget* widget) { return QAccessible::queryAccessibleInterface(widget); }

QWidget* Child(TFrmMain& f, const QString& name) { return f.findChild<QWidget*>(name); }

// The exchange board's first page for prefecture 13, three postings, two with icons.
void RouteExchangeTokyo(TestServer& server) {
    server.Route("/exchange/p1c0s0a13a0i0.html", ExchangePage(1, {{"5", true}, {"6", false}, {"12", true}}));
    server.Route("/exchange/img_bbs/5.jpg", "JPEG-5");
    server.Route("/exchange/img_bbs/12.jpg", "JPEG-12");
}

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Stands in for the bridge to assistive technology, which hears events only while active: on an X server
        // with an accessibility bus (ui_Accessibility_atspi_test), not under the offscreen platform.
        QAccessible::installUpdateHandler(&Hear);
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
        }
    }
    void init() { g_heard.clear(); }

    void controlsHaveNamesRolesAndDescriptions_data();
    void controlsHaveNamesRolesAndDescriptions();
    void labelsAreTiedToTheirControls_data();
    void labelsAreTiedToTheirControls();
    void focusRunsInTheOrderOfUse();
    void progressAndStatusAreAnnounced();
    void wholeRunByKeyboard();
};

void AccessibilityTest::controlsHaveNamesRolesAndDescriptions_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");

    QTest::newRow("board") << "cmbSite" << int(QAccessible::ComboBox) << "サイト名";
    QTest::newRow("prefecture") << "cmbKen" << int(QAccessible::ComboBox) << "都道府県";
    QTest::newRow("save icons") << "checkSaveImg" << int(QAccessible::CheckBox) << "アイコン画像を保存する";
    QTest::newRow("folder") << "txtDirPath" << int(QAccessible::EditableText) << "画像保存先";
    // Named by what it does, not by its "...".
    QTest::newRow("choose folder") << "btnDirPath" << int(QAccessible::Button) << "画像保存先を選択";
    QTest::newRow("add to the list") << "checkAppend" << int(QAccessible::CheckBox) << "既存のリストに追加";
    QTest::newRow("every page") << "checkAllPages" << int(QAccessible::CheckBox) << "全ページ (再開)";
    QTest::newRow("start") << "btnAction" << int(QAccessible::Button) << "取得開始";
    QTest::newRow("cancel") << "btnCancel" << int(QAccessible::Button) << "キャンセル";
    QTest::newRow("postings") << "btnList" << int(QAccessible::Button) << "投稿一覧";
    QTest::newRow("progress") << "prgBar" << int(QAccessible::ProgressBar) << "進行状況";
}

// On both boards: the friends board disables the folder controls, which must not lose their names.
void AccessibilityTest::controlsHaveNamesRolesAndDescriptions() {
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QString, name);

    for (const int site : {0, 1}) {
        Fixture fx;
        fx.WriteSettings("ItemSite=" + QByteArray::number(site) + "\n");
        HarnessFrm& f = fx.Open();
        QWidget* widget = Child(f, control);
        QVERIFY(widget != nullptr);
        QAccessibleInterface* iface = Iface(widget);
        QVERIFY(iface != nullptr);
        QCOMPARE(int(iface->role()), role);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QVERIFY2(!iface->text(QAccessible::Description).isEmpty(), qPrintable(control));
    }
}

void AccessibilityTest::labelsAreTiedToTheirControls_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("control");

    QTest::newRow("board") << "lblSite"
                           << "cmbSite";
    QTest::newRow("prefecture") << "lblKen"
                                << "cmbKen";
    QTest::newRow("folder") << "lblDirPath"
                            << "txtDirPath";
}

void AccessibilityTest::labelsAreTiedToTheirControls() {
    QFETCH(QString, label);
    QFETCH(QString, control);

    Fixture fx;
    HarnessFrm& f = fx.Open();
    QAccessibleInterface* labelIface = Iface(Child(f, label));
    QAccessibleInterface* controlIface = Iface(Child(f, control));
    QVERIFY(labelIface != nullptr && controlIface != nullptr);

    const auto labelledBy = controlIface->relations(QAccessible::Label);
    QCOMPARE(labelledBy.size(), 1);
    QCOMPARE(labelledBy[0].first->object(), Child(f, label));
    const auto labels = labelIface->relations(QAccessible::Labelled);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels[0].first->object(), Child(f, control));
}

// Tab from the first control visits each in the order a run is set up, and comes back round.
void AccessibilityTest::focusRunsInTheOrderOfUse() {
    Fixture fx;
    fx.WriteSettings("ItemSite=1\n");
    HarnessFrm& f = fx.Open();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QCOMPARE(QApplication::focusWidget(), f.cmbSite);

    QStringList order{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    // キャンセル is enabled only during a run, and 全ページ (再開) only with 既存のリストに追加 ticked, so neither is
    // in the idle round; the postings window's button comes last.
    QCOMPARE(order, QStringList({"cmbSite", "cmbKen", "checkSaveImg", "txtDirPath", "btnDirPath", "checkAppend",
                                 "btnAction", "btnList", "cmbSite"}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), f.btnList);
    // The progress bar and the labels never take the focus.
    QCOMPARE(f.prgBar->focusPolicy(), Qt::NoFocus);
}

// A run's progress reaches a screen reader as value changes of the progress bar, and each status text as the new
// name of the status line.
void AccessibilityTest::progressAndStatusAreAnnounced() {
    if (!QAccessible::isActive()) QSKIP("no accessibility bus here; ui_Accessibility_atspi_test runs this case");
    Fixture fx;
    for (int page = 1; page <= 2; ++page) {
        fx.server.Route("/friends/page/" + std::to_string(page) + ".html",
                        FriendsPage(2, FivePostings((page - 1) * 5 + 1)));
    }
    HarnessFrm& f = fx.Open();
    fx.dialogs.saveAnswers.push_back(fx.Path("ids.csv"));
    fx.dialogs.answers.push_back(DialogResult::No);
    g_heard.clear();

    f.btnAction->click();

    QCOMPARE(fx.dialogs.Messages().size(), std::size_t{1});
    QCOMPARE(fx.dialogs.Messages()[0].text, kCompletedQuestion);
    std::vector<int> values;
    QStringList statuses;
    for (const HeardEvent& e : g_heard) {
        if (e.object == f.prgBar && e.type == QAccessible::ValueChanged) values.push_back(e.value);
        if (e.object == f.lblStatus && e.type == QAccessible::NameChanged) statuses << e.name;
    }
    QVERIFY2(values.size() >= 2, qPrintable(QString::number(values.size())));
    QVERIFY(std::find(values.begin(), values.end(), f.prgBar->maximum()) != values.end() ||
            std::find(values.begin(), values.end(), 10) != values.end());
    // Each text the line showed was told, ending with the empty line of an idle window.
    QVERIFY2(statuses.size() >= 2, qPrintable(statuses.join(QLatin1Char('|'))));
    QVERIFY2(statuses.filter(QStringLiteral("取得中")).size() >= 1, qPrintable(statuses.join(QLatin1Char('|'))));
    QCOMPARE(statuses.back(), QString());
}

// Board, prefecture, icons, folder, start, a cancel question answered No, and the completion question: every step by
// keys sent to whatever has the focus, as a keyboard user's would be. The dialogs themselves are Qt's own and
// scripted here.
void AccessibilityTest::wholeRunByKeyboard() {
    Fixture fx;
    RouteExchangeTokyo(fx.server);
    QVERIFY(QDir(fx.dir.path()).mkdir(QStringLiteral("icons")));
    HarnessFrm& f = fx.Open();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), k, modifiers);
    };

    QCOMPARE(QApplication::focusWidget(), f.cmbSite);
    key(Qt::Key_Down);  // the exchange board, which enables the icon controls
    QCOMPARE(f.cmbSite->currentIndex(), 1);
    QCOMPARE(EnabledState(f), kIdleSite1);
    key(Qt::Key_Tab);
    for (int i = 0; i < 13; ++i) key(Qt::Key_Down);
    QCOMPARE(f.cmbKen->currentText(), QStringLiteral("東京都"));
    key(Qt::Key_Tab);
    key(Qt::Key_Space);
    QVERIFY(f.checkSaveImg->isChecked());
    key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.txtDirPath);
    key(Qt::Key_Tab);
    fx.dialogs.folderAnswers.push_back(fx.Path("icons"));
    key(Qt::Key_Return);
    QCOMPARE(f.txtDirPath->text(), fx.Path("icons") + "/");
    key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.checkAppend);  // left as it is: a new list
    key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.btnAction);

    const QString out = fx.Path("tokyo.csv");
    fx.dialogs.saveAnswers.push_back(out);
    fx.dialogs.answers = {DialogResult::No, DialogResult::No};
    QWidget* focusDuringRun = nullptr;
    f.onRow = [&](int row) {
        if (row != 1) return;
        QMetaObject::invokeMethod(
            &f,
            [&] {
                // The start button is disabled under the focus: the focus must land on キャンセル, not nowhere.
                focusDuringRun = QApplication::focusWidget();
                if (focusDuringRun != nullptr) QTest::keyClick(focusDuringRun, Qt::Key_Return);
            },
            Qt::QueuedConnection);
    };
    key(Qt::Key_Return);

    QCOMPARE(focusDuringRun, f.btnCancel);
    const auto messages = fx.dialogs.Messages();
    QCOMPARE(messages.size(), std::size_t{2});
    QCOMPARE(messages[0].text, kCancelQuestion);
    QCOMPARE(messages[1].text, kCompletedQuestion);
    QCOMPARE(fx.dialogs.unexpected, 0);
    QCOMPARE(CsvLines(out).size(), 4);
    QCOMPARE(ReadAll(fx.Path("icons/12.jpg")), QByteArray("JPEG-12"));
    // Back to idle with the focus where the next run starts from.
    QCOMPARE(EnabledState(f), kIdleSite1);
    QCOMPARE(QApplication::focusWidget(), f.btnAction);
}

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AccessibilityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "Accessibility_test.moc"
