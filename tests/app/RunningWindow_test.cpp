// The second start's request to the running copy, over a real local socket in a temp folder: the window is raised
// once per proper request, anything else is answered with nothing, and a stale socket file does not stop listening.
#include "app/RunningWindow.h"

#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstring>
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

// A raise server listening in a temp folder, and a peer that connects to it.
struct ConnectedPeer {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Karuvo_search.socket"));
    int raised = 0;
    RaiseServer server{[this] { ++raised; }};
    QLocalSocket socket;

    bool Connect() {
        if (!server.Listen(path)) return false;
        socket.connectToServer(path);
        return socket.waitForConnected(5000);
    }
};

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
    void silentPeerIsCutOff();
    void requestInPiecesRaisesOnce();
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
    ConnectedPeer peer;
    QVERIFY(peer.Connect());
    peer.socket.write("hello\n");
    QVERIFY(peer.socket.waitForBytesWritten(5000));
    // The server hangs up without an answer.
    QTRY_COMPARE_WITH_TIMEOUT(peer.socket.state(), QLocalSocket::UnconnectedState, 5000);
    QCOMPARE(peer.socket.readAll(), QByteArray());
    QCOMPARE(peer.raised, 0);
}

// A peer that connects and says nothing does not keep its connection for ever.
void RunningWindowTest::silentPeerIsCutOff() {
    ConnectedPeer peer;
    QVERIFY(peer.Connect());
    QTRY_COMPARE_WITH_TIMEOUT(peer.socket.state(), QLocalSocket::UnconnectedState, 10000);
    QCOMPARE(peer.raised, 0);
}

// A request may arrive in more than one read.
void RunningWindowTest::requestInPiecesRaisesOnce() {
    ConnectedPeer peer;
    QVERIFY(peer.Connect());
    const QByteArray request(RaiseServer::kRaiseRequest);
    peer.socket.write(request.left(2));
    QVERIFY(peer.socket.waitForBytesWritten(5000));
    QTest::qWait(200);  // the server reads the first piece on its own
    QCOMPARE(peer.socket.state(), QLocalSocket::ConnectedState);
    peer.socket.write(request.mid(2));
    QVERIFY(peer.socket.waitForBytesWritten(5000));
    QTRY_COMPARE_WITH_TIMEOUT(peer.socket.bytesAvailable(), qint64(std::strlen(RaiseServer::kRaiseAnswer)), 5000);
    QCOMPARE(peer.socket.readAll(), QByteArray(RaiseServer::kRaiseAnswer));
    QCOMPARE(peer.raised, 1);
}

void RunningWindowTest::nobodyListening() {
    QTemporaryDir dir;
    QVERIFY(!AskToRaise(dir.filePath(QStringLiteral("Karuvo_search.socket")), 1000));
}

QTEST_GUILESS_MAIN(RunningWindowTest)
#include "RunningWindow_test.moc"
