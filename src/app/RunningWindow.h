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

// The running copy's side. Each connection that sends kRaiseRequest gets the raise callback run and kRaiseAnswer
// back; anything else is dropped unanswered.
class RaiseServer : public QObject {
public:
    static constexpr const char* kRaiseRequest = "raise\n";
    static constexpr const char* kRaiseAnswer = "raised\n";

    explicit RaiseServer(std::function<void()> raise, QObject* parent = nullptr);
    ~RaiseServer() override;

    // Listens at path, replacing a socket file a copy that crashed left behind (the caller holds the lock, so no
    // live copy listens there). False when it cannot listen; the window then works without it.
    bool Listen(const QString& path);

private:
    void Accept();

    std::function<void()> m_raise;
    QLocalServer* m_server;
};

// The second copy's side: asks the copy listening at path to raise its window and waits up to timeoutMs for its
// answer. True when the window was raised. Needs no event loop.
bool AskToRaise(const QString& path, int timeoutMs);

}  // namespace karuvo
