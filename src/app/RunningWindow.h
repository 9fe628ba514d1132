#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

class QLocalServer;

namespace karuvo {

// A second start is told apart from the first by the single-instance lock; it then asks the running copy, over a
// local socket in the lock's own private folder, to bring its window to the front.

// The socket beside the lock file: the same name with ".socket" in place of ".lock".
std::string RaiseSocketPath(const std::string& lockPath);

// The running copy's side. Each connection that sends kRaiseRequest gets the raise callback run, one that sends
// kListRequest the showList callback (karuvo --list), and kRaiseAnswer back; anything else is dropped unanswered.
class RaiseServer : public QObject {
public:
    static constexpr const char* kRaiseRequest = "raise\n";
    // As long as kRaiseRequest: a request is read whole by its length.
    static constexpr const char* kListRequest = "posts\n";
    static constexpr const char* kRaiseAnswer = "raised\n";

    explicit RaiseServer(std::function<void()> raise, std::function<void()> showList = nullptr,
                         QObject* parent = nullptr);
    ~RaiseServer() override;

    // Listens at path, replacing a socket file a copy that crashed left behind (the caller holds the lock, so no
    // live copy listens there). False when it cannot listen; the window then works without it.
    bool Listen(const QString& path);

private:
    void Accept();

    std::function<void()> m_raise;
    std::function<void()> m_showList;
    QLocalServer* m_server;
};

// The second copy's side: asks the copy listening at path to raise its window (or, with request kListRequest, to
// show its window of postings) and waits up to timeoutMs for its answer. True when it was done. Needs no event loop.
bool AskToRaise(const QString& path, int timeoutMs, const char* request = RaiseServer::kRaiseRequest);

}  // namespace karuvo
