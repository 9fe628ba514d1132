// The second start's request to the running copy, over a real local socket in a temp folder: the window is raised
// once per proper request, anything else is answered with nothing, and a stale socket file does not stop listening.
#include "app/RunningWindow.h"

#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <future>

using namespace karuvo;

namespace {

// AskToRaise on another thread while this one runs the server's events; its answer.
bool AskWhileServing(const QString& path, const char* request = RaiseServer::kRaiseRequest) {
    std::future<bool> asked =
        std::async(std::launch::async, [path, request] { return AskToRaise(path, 5000, request); });
    while (asked.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) QTest::qWait(10);
    return asked.get();
}

}  // namespace

class RunningWindowTest : public QObject {
    Q_OBJECT

private slots:
    void socketBesideTheLock_data();
    void socketBesideTheLock();
    void requestRaisesTheWindow();
    void listRequestShowsThePostings();
    void staleSocketFileIsReplaced();
    void otherBytesRaiseNothing();
    void nobodyListening();
};

void RunningWindowTest::socketBesideTheLock_data() {
    QTest::addColumn<QString>("lock");
    QTest::addColumn<QString>("socket");
    QTest::newRow("runtime folder") << "/run/user/1000/Karuvo_search.lock"
                                    << "/run/user/1000/Karuvo_search.socket";
    QTest::newRow("private folder") << "/tmp/karuvo-1000/Karuvo_search.lock"
                                    << "/tmp/karuvo-1000/Karuvo_search.socket";
    QTest::newRow("no .lock ending") << "/x/name"
                                     << "/x/name.socket";
}

void RunningWindowTest::socketBesideTheLock() {
    QFETCH(QString, lock);
    QFETCH(QString, socket);
    QCOMPARE(QString::fromStdString(RaiseSocketPath(lock.toStdString())), socket);
}

void RunningWindowTest::requestRaisesTheWindow() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Karuvo_search.socket"));
    int raised = 0;
    RaiseServer server([&raised] { ++raised; });
    QVERIFY(server.Listen(path));
    QVERIFY(AskWhileServing(path));
    QCOMPARE(raised, 1);
    QVERIFY(AskWhileServing(path));
    QCOMPARE(raised, 2);
    // The socket is the owner's alone.
    QCOMPARE(QFile::permissions(path) & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
}

// karuvo --list while a copy runs: that copy shows its window of postings; a copy without one answers nothing.
void RunningWindowTest::listRequestShowsThePostings() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Karuvo_search.socket"));
    int raised = 0;
    int listed = 0;
    {
        RaiseServer server([&raised] { ++raised; }, [&listed] { ++listed; });
        QVERIFY(server.Listen(path));
        QVERIFY(AskWhileServing(path, RaiseServer::kListRequest));
        QCOMPARE(listed, 1);
        QCOMPARE(raised, 0);
    }
    RaiseServer withoutList([&raised] { ++raised; });
    QVERIFY(withoutList.Listen(path));
    QVERIFY(!AskWhileServing(path, RaiseServer::kListRequest));
    QCOMPARE(raised, 0);
}

// A copy that crashed left its socket file; the next copy, holding the lock, listens there all the same.
void RunningWindowTest::staleSocketFileIsReplaced() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Karuvo_search.socket"));
    {
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
    }
    int raised = 0;
    RaiseServer server([&raised] { ++raised; });
    QVERIFY(server.Listen(path));
    QVERIFY(AskWhileServing(path));
    QCOMPARE(raised, 1);
}

void RunningWindowTest::otherBytesRaiseNothing() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Karuvo_search.socket"));
    int raised = 0;
    RaiseServer server([&raised] { ++raised; });
    QVERIFY(server.Listen(path));
    QLocalSocket socket;
    socket.connectToServer(path);
    QVERIFY(socket.waitForConnected(5000));
    socket.write("hello\n");
    QVERIFY(socket.waitForBytesWritten(5000));
    // The server hangs up without an answer.
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 5000);
    QCOMPARE(socket.readAll(), QByteArray());
    QCOMPARE(raised, 0);
}

void RunningWindowTest::nobodyListening() {
    QTemporaryDir dir;
    QVERIFY(!AskToRaise(dir.filePath(QStringLiteral("Karuvo_search.socket")), 1000));
}

QTEST_GUILESS_MAIN(RunningWindowTest)
#include "RunningWindow_test.moc"
