/*
 * Checks that an exception leaving an event handler or a button's slot ends as one error box and
 * that the application carries on. main gives the KaruvoApplication a ScriptedDialogs, which
 * records the boxes instead of a user closing them, and the tests read that record through
 * g_dialogs. Both tests count the calls, so the record has to be empty when each one starts.
 */
#include "app/Application.h"

#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <stdexcept>

#include "base/Exception.h"
#include "support/ScriptedDialogs.h"

using namespace karuvo;
using namespace karuvo::test;

namespace {

// Set in main before the tests run; it points to a local of main that outlives them.
ScriptedDialogs* g_dialogs = nullptr;

// Runs its action when it receives a user event, as a window's handler runs on its message.
class Handler : public QObject {
public:
    std::function<void()> action;

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            action();
            return true;
        }
        // The queued call in the test below also arrives here as an event, and the base class has
        // to run it.
        return QObject::event(e);
    }
};

}  // namespace

class ApplicationTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row.
    void init() { g_dialogs->calls.clear(); }
    void handlerExceptionIsShown_data();
    void handlerExceptionIsShown();
    void buttonSlotExceptionIsShown();
};

void ApplicationTest::handlerExceptionIsShown_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");

    // The box's text gets a "." even after the Japanese full stop.
    QTest::newRow("our exception") << 0 << "ホストが見つかりません。.";
    QTest::newRow("our exception without full stop") << 1 << "/x/line_csv.ini に書き込めません.";
    QTest::newRow("std::exception") << 2 << "bad things.";
    QTest::newRow("anything else: an empty box") << 3 << "";
}

void ApplicationTest::handlerExceptionIsShown() {
    QFETCH(int, kind);
    QFETCH(QString, shown);

    Handler handler;
    handler.action = [kind] {
        switch (kind) {
            case 0:
                throw Exception("ホストが見つかりません。");
            case 1:
                throw Exception("/x/line_csv.ini に書き込めません");
            case 2:
                throw std::runtime_error("bad things");
            default:
                // An int has no message to show, hence the empty text expected for this row.
                throw 42;
        }
    };
    QEventLoop loop;
    bool laterEventRan = false;
    QTimer guard;
    guard.setSingleShot(true);
    // If the later event never comes, the loop ends with 1 after five seconds and the comparison
    // fails, where it would otherwise hang.
    QObject::connect(&guard, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    guard.start(5000);
    // Posted before the queued call to the same object, so the throwing event is delivered first.
    // The event is on the heap because postEvent takes ownership of it.
    QCoreApplication::postEvent(&handler, new QEvent(QEvent::User));
    QMetaObject::invokeMethod(
        &handler,
        [&] {
            laterEventRan = true;
            loop.exit(0);
        },
        Qt::QueuedConnection);

    // The loop goes on after the box: the event posted after the failing one still runs.
    QCOMPARE(loop.exec(), 0);
    QVERIFY(laterEventRan);
    QCOMPARE(g_dialogs->calls.size(), std::size_t{1});
    const DialogCall& call = g_dialogs->calls[0];
    QCOMPARE(call.text, shown);
    QCOMPARE(call.caption, QStringLiteral("Karuvo"));
    QCOMPARE(call.icon, DialogIcon::Error);
    QCOMPARE(call.buttons, DialogButtons::Ok);
}

void ApplicationTest::buttonSlotExceptionIsShown() {
    QPushButton button(QStringLiteral("取得開始 (&R)"));
    QObject::connect(&button, &QPushButton::clicked, [] { throw Exception("接続できません"); });
    button.show();
    // The click is delivered before mouseClick returns, so the box is already recorded on the next
    // line without running a loop.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(g_dialogs->calls.size(), std::size_t{1});
    QCOMPARE(g_dialogs->calls[0].text, QStringLiteral("接続できません."));
    // The button still works after the error.
    QTest::mouseClick(&button, Qt::LeftButton);
    // Two in all, since nothing clears the record within a test function.
    QCOMPARE(g_dialogs->calls.size(), std::size_t{2});
}

int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform plugin as it is built. A
    // value already in the environment is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    KaruvoApplication app(argc, argv);
    ScriptedDialogs dialogs;
    g_dialogs = &dialogs;
    app.SetDialogs(&dialogs);
    ApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "Application_test.moc"
