/*
 * Carries a second start's request to the running copy over a local socket, as short messages of
 * fixed length. Accept waits for a whole request, runs the matching callback and only then writes
 * the answer, so the answer tells AskToRaise that the callback has returned. AskToRaise blocks
 * through connecting, writing and reading, and any step that fails gives false.
 */
#include "app/RunningWindow.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cstring>
#include <string_view>
#include <utility>

namespace karuvo {

namespace {

constexpr int kRequestWaitMs = 2000;

}  // namespace

std::string RaiseSocketPath(const std::string& lockPath) {
    constexpr std::string_view kLock = ".lock";
    std::string path = lockPath;
    // The size test comes first because the subtraction would wrap for a name shorter than
    // ".lock". "a.lock" gives "a.socket", and so does plain "a".
    if (path.size() >= kLock.size() && path.compare(path.size() - kLock.size(), kLock.size(), kLock) == 0) {
        path.resize(path.size() - kLock.size());
    }
    return path + ".socket";
}

RaiseServer::RaiseServer(std::function<void()> raise, std::function<void()> showList, QObject* parent)
    : QObject(parent), m_raise(std::move(raise)), m_showList(std::move(showList)), m_server(new QLocalServer(this)) {
    connect(m_server, &QLocalServer::newConnection, this, &RaiseServer::Accept);
}

RaiseServer::~RaiseServer() = default;

bool RaiseServer::Listen(const QString& path) {
    // The folder is private already; the socket itself is the owner's alone as well.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    return m_server->listen(path);
}

void RaiseServer::Accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that never completes its request does not keep the socket open.
        QTimer::singleShot(kRequestWaitMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const auto want = static_cast<qsizetype>(std::strlen(kRaiseRequest));
            // A request may arrive in pieces; what is there stays buffered, and the next readyRead
            // counts the total again.
            if (socket->bytesAvailable() < want) return;
            const QByteArray request = socket->read(want);
            const bool raise = request == kRaiseRequest;
            // Without a showList callback a list request gets no answer, so the asker sees false.
            const bool list = request == kListRequest && m_showList;
            if (raise || list) {
                raise ? m_raise() : m_showList();
                socket->write(kRaiseAnswer);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

bool AskToRaise(const QString& path, int timeoutMs, const char* request) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    const QByteArray want(RaiseServer::kRaiseAnswer);
    QByteArray got;
    while (got.size() < want.size()) {
        // Bytes already buffered are read first, as waitForReadyRead waits for new ones. The
        // timeout starts afresh for each wait.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeoutMs)) return false;
        got += socket.read(want.size() - got.size());
    }
    return got == want;
}

}  // namespace karuvo
