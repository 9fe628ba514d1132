/*
 * Runs a small HTTP/1.1 server on the loopback interface whose answers can be scripted, faults
 * included. The constructor starts one acceptor thread, which gives each accepted connection a
 * worker thread of its own. A worker collects bytes up to a blank line, parses and records the
 * request, asks for a response and sends it, perhaps late, slowly, cut short or not at all. Tests
 * read the recorded traffic from their own thread, so the shared tables and counters sit behind
 * one mutex. Stopping works through a flag and a pipe that wakes every poll; the destructor then
 * joins all threads.
 */
#include "server/TestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace karuvo::test {
namespace {

// Upper bound for bytes buffered without a blank line; beyond it the connection is dropped, so an
// endless head cannot grow the buffer forever.
constexpr std::size_t kMaxRequestHead = 64 * 1024;

void SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        throw std::runtime_error(std::string("fcntl: ") + std::strerror(errno));
    }
}

// Splits the request line at its first and last space, so "GET /a b HTTP/1.1" gives the target "/a
// b"; a line with fewer than two spaces is refused. Expects raw to hold at least one line end,
// since parsing of headers starts two characters after it.
bool ParseHead(const std::string& raw, Request& request) {
    const std::size_t lineEnd = raw.find("\r\n");
    const std::string line = raw.substr(0, lineEnd);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = lineEnd + 2;
    while (pos < raw.size()) {
        const std::size_t end = raw.find("\r\n", pos);
        if (end == std::string::npos || end == pos) break;
        const std::string header = raw.substr(pos, end - pos);
        // A line without a colon is kept as a name with an empty value. Only leading blanks are
        // cut from values, and repeated headers stay separate, in arrival order.
        const std::size_t colon = header.find(':');
        std::string name = header.substr(0, colon);
        std::string value = colon == std::string::npos ? std::string() : header.substr(colon + 1);
        const std::size_t first = value.find_first_not_of(" \t");
        value = first == std::string::npos ? std::string() : value.substr(first);
        request.headers.emplace_back(std::move(name), std::move(value));
        pos = end + 2;
    }
    return true;
}

// Encodes body in chunked framing: 16 bytes become chunks of 7, 7 and 2, then the zero chunk. The
// trailers go in unchanged before the final blank line, so each trailer line must bring its own
// "\r\n". An empty body yields just the zero chunk.
std::string ChunkedBody(const std::string& body, const std::string& trailers) {
    std::string out;
    // Several chunks, so a client that only strips one chunk header is caught.
    constexpr std::size_t kChunk = 7;
    for (std::size_t pos = 0; pos < body.size(); pos += kChunk) {
        const std::string part = body.substr(pos, kChunk);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size;
        out += part;
        out += "\r\n";
    }
    out += "0\r\n" + trailers + "\r\n";
    return out;
}

}  // namespace

// State shared by the acceptor, the workers and the test's thread. It must outlive every thread,
// because they hold plain pointers to it.
struct TestServer::Impl {
    // Set before the acceptor starts and not written afterwards, which is why workers read it
    // without the mutex.
    Handler handler;
    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    // Guards the members below it; mutable so that const queries can lock it.
    mutable std::mutex mutex;
    std::map<std::string, Response> routes;
    std::map<std::string, std::pair<int, Response>> faults;  // target: answers left to spoil, and with what
    std::vector<Request> requests;
    std::vector<std::thread> workers;
    int connections = 0;
    int silentHangUps = 0;
    std::condition_variable hungUp;

    // Waits for fd to be ready for events, or for the server to stop. Returns false on stop or time-out.
    bool WaitFor(int fd, short events, int timeoutMs) const {
        // The pipe's read end is always polled too. Its byte is never read, so once written it
        // ends every current and later wait in all threads at once.
        pollfd fds[2] = {{wakeRead, POLLIN, 0}, {fd, events, 0}};
        const nfds_t count = fd < 0 ? 1 : 2;
        for (;;) {
            const int rc = poll(fds, count, timeoutMs);
            if (rc < 0 && errno == EINTR) continue;
            if (rc <= 0) return false;
            // Checked before fd, so a stop wins even when fd is ready as well.
            if (fds[0].revents != 0) return false;
            return true;
        }
    }

    // Sleeps, waking early when the server stops. Returns false when stopping.
    bool Pause(std::chrono::milliseconds delay) const {
        if (delay.count() <= 0) return !stopping;
        WaitFor(-1, 0, static_cast<int>(delay.count()));
        return !stopping;
    }

    // Without a dripDelay everything goes out as fast as the socket takes it. With one, the first
    // dripFrom bytes go in a burst and the rest singly, with a pause before each: 10 bytes and a
    // dripFrom of 4 give a burst of 4, then 6 single bytes. Returns false on stop or a failed
    // send.
    bool SendAll(int fd, const std::string& data, std::chrono::milliseconds dripDelay, std::size_t dripFrom) const {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const bool drip = dripDelay.count() > 0 && sent >= dripFrom;
            if (drip && !Pause(dripDelay)) return false;
            const std::size_t burstEnd = dripDelay.count() > 0 ? std::min(dripFrom, data.size()) : data.size();
            const std::size_t want = drip ? 1 : burstEnd - sent;
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
            // could end the whole test process.
            const ssize_t n = send(fd, data.data() + sent, want, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (stopping) return false;
                WaitFor(fd, POLLOUT, 100);
                continue;
            }
            return false;
        }
        return true;
    }

    // A handler, if given, decides alone, and is called without the mutex, so several workers may
    // be inside it at once. Otherwise a fault with answers left comes before the route, and an
    // unknown target gets a 404. Targets must match exactly, query text included.
    Response Answer(const Request& request) {
        if (handler) return handler(request);
        std::lock_guard lock(mutex);
        if (const auto fault = faults.find(request.target); fault != faults.end() && fault->second.first > 0) {
            --fault->second.first;
            return fault->second.second;
        }
        const auto it = routes.find(request.target);
        if (it != routes.end()) return it->second;
        Response notFound;
        notFound.status = 404;
        notFound.reason = "Not Found";
        notFound.body = "<html><body>Not Found</body></html>\n";
        return notFound;
    }

    static void Close(int fd, bool reset) {
        if (reset) {
            // Lingering with a zero timeout makes close send a reset instead of the normal end of
            // stream.
            linger lin{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
        }
        close(fd);
    }

    // Serves one connection until the peer closes it, a fault ends it or the server stops.
    void Serve(int fd, int index) {
        std::string buffer;
        bool keepOpen = true;
        bool reset = false;
        while (keepOpen && !stopping) {
            std::size_t headEnd;
            while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
                if (stopping || buffer.size() > kMaxRequestHead) {
                    keepOpen = false;
                    break;
                }
                if (!WaitFor(fd, POLLIN, 200)) continue;
                char chunk[4096];
                const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
                if (n > 0) {
                    buffer.append(chunk, static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    keepOpen = false;
                    break;
                }
            }
            if (!keepOpen) break;

            Request request;
            request.received = std::chrono::steady_clock::now();
            request.raw = buffer.substr(0, headEnd + 4);
            // Bytes after the blank line stay in the buffer, so a further request sent in the same
            // packet is served without another recv.
            buffer.erase(0, headEnd + 4);
            request.connection = index;
            if (!ParseHead(request.raw, request)) break;
            {
                // Recorded before answering, so a client that has its answer can already find the
                // request in the log.
                std::lock_guard lock(mutex);
                requests.push_back(request);
            }

            const Response response = Answer(request);
            // Noted before any of the exits below, so that a connection closed without an answer
            // can be reset too.
            reset = response.resetInsteadOfClose;
            if (response.closeWithoutAnswer) break;
            if (response.silent) {
                // Hold the connection, answering nothing, until the peer gives up or the server stops.
                while (!stopping) {
                    if (!WaitFor(fd, POLLIN, 200)) continue;
                    char sink[4096];
                    const ssize_t n = recv(fd, sink, sizeof sink, 0);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                        {
                            // Only a hang-up by the peer is counted; leaving the loop because the
                            // server stops is not.
                            std::lock_guard lock(mutex);
                            ++silentHangUps;
                        }
                        hungUp.notify_all();
                        break;
                    }
                }
                break;
            }
            if (!Pause(response.delayBeforeAnswer)) break;

            std::string head;
            std::string body;
            if (!response.rawAnswer.empty()) {
                // A raw answer is sent as it stands: status, framing, headers and body are
                // ignored.
                head = response.rawAnswer;
            } else {
                head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
                switch (response.framing) {
                    case Response::Framing::ContentLength:
                        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
                        body = response.body;
                        break;
                    case Response::Framing::Chunked:
                        head += "Transfer-Encoding: chunked\r\n";
                        body = ChunkedBody(response.body, response.trailers);
                        break;
                    case Response::Framing::CloseDelimited:
                        // No length is announced here, so only the end of the connection tells the
                        // client that the body is complete; hence the forced close below.
                        body = response.body;
                        break;
                }
                const bool closing =
                    response.closeAfterResponse || response.framing == Response::Framing::CloseDelimited;
                if (closing) head += "Connection: close\r\n";
                for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
                head += "\r\n";
                if (closing) keepOpen = false;
            }
            // Cuts the body after the head was built, so a 100-byte body cut at 40 still announces
            // Content-Length: 100. With chunked framing the count includes chunk size lines and
            // line ends. The value npos means no cut.
            if (response.closeAfterBodyBytes != std::string::npos) {
                body.resize(std::min(body.size(), response.closeAfterBodyBytes));
                keepOpen = false;
            }
            if (!response.rawAnswer.empty() && response.closeAfterResponse) keepOpen = false;
            if (!SendAll(fd, head + body, response.dripDelay, response.dripFrom)) break;
        }
        Close(fd, reset);
    }

    void Accept() {
        while (!stopping) {
            if (!WaitFor(listenFd, POLLIN, 500)) continue;
            // The peer may vanish between poll and accept; the listening socket is non-blocking so
            // that this call then fails instead of hanging past a stop.
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) continue;
            // The index is the zero-based order of acceptance, and a connection counts even if it
            // never sends a request.
            std::lock_guard lock(mutex);
            const int index = connections++;
            workers.emplace_back([this, fd, index] { Serve(fd, index); });
        }
    }
};

// With an empty handler, answers come from Route and FailNext.
TestServer::TestServer() : TestServer(Handler{}) {}

TestServer::TestServer(Handler handler) : m_impl(std::make_unique<Impl>()) {
    m_impl->handler = std::move(handler);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
    m_impl->wakeRead = pipeFds[0];
    m_impl->wakeWrite = pipeFds[1];

    m_impl->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_impl->listenFd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back, so servers can run
    // side by side.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(m_impl->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_impl->listenFd, 16) != 0 ||
        getsockname(m_impl->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Taken before close, which may overwrite errno.
        const std::string why = std::strerror(errno);
        close(m_impl->listenFd);
        throw std::runtime_error("test server cannot listen: " + why);
    }
    SetNonBlocking(m_impl->listenFd);
    m_impl->port = ntohs(addr.sin_port);
    // Started last, since the thread uses the pipe and the listening socket straight away.
    m_impl->acceptor = std::thread([impl = m_impl.get()] { impl->Accept(); });
}

TestServer::~TestServer() {
    // The flag is set before the byte is written, so a thread woken by the pipe already sees it.
    // The mutex is not held while joining, because workers may need it to finish.
    m_impl->stopping = true;
    const char byte = 'x';
    [[maybe_unused]] const ssize_t n = write(m_impl->wakeWrite, &byte, 1);
    m_impl->acceptor.join();
    // No new workers can appear once the acceptor has stopped.
    for (std::thread& worker : m_impl->workers) worker.join();
    // Closed only after all joins, as the threads poll these descriptors until they end.
    close(m_impl->listenFd);
    close(m_impl->wakeRead);
    close(m_impl->wakeWrite);
}

int TestServer::Port() const { return m_impl->port; }

std::string TestServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_impl->port) + "/"; }

void TestServer::Route(const std::string& target, Response response) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes[target] = std::move(response);
}

// Replaces any earlier fault for the target, along with its remaining count. With times at 2, two
// requests get the fault and the third gets the route again.
void TestServer::FailNext(const std::string& target, int times, Response fault) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->faults[target] = {times, std::move(fault)};
}

void TestServer::Route(const std::string& target, const std::string& body) {
    Response response;
    response.body = body;
    Route(target, std::move(response));
}

std::vector<Request> TestServer::Requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

std::vector<std::string> TestServer::Targets() const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<std::string> targets;
    for (const Request& request : m_impl->requests) targets.push_back(request.target);
    return targets;
}

int TestServer::ConnectionCount() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->connections;
}

// The count is a total since the server started, not since this call; if it is already reached,
// this returns true at once. False means the limit passed first.
bool TestServer::AwaitSilentHangUps(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->hungUp.wait_for(lock, limit, [this, count] { return m_impl->silentHangUps >= count; });
}

}  // namespace karuvo::test
