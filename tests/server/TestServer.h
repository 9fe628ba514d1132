#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace karuvo::test {

// One request as it reached the server.
struct Request {
    std::string raw;     // the exact bytes of the request line and headers, up to and including the blank line
    std::string method;  // "GET"
    std::string target;  // path and query as sent, e.g. "/page/2.html"
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
    int connection = 0;                                        // 0-based index of the TCP connection that carried it
    std::chrono::steady_clock::time_point received{};          // when its head was complete
};

// What to answer. The defaults give "HTTP/1.1 200 OK" with a Content-Length body on a kept-alive connection.
struct Response {
    enum class Framing { ContentLength, Chunked, CloseDelimited };
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers{};  // sent after the framing headers
    std::string body{};
    Framing framing = Framing::ContentLength;

    // Faults, for the error paths.
    bool closeWithoutAnswer = false;                      // close as soon as the request is read
    bool silent = false;                                  // never answer; hold the connection open until stopped
    std::size_t closeAfterBodyBytes = std::string::npos;  // drop the connection after this many body bytes (as framed)
    bool resetInsteadOfClose = false;                     // SO_LINGER 0: the peer sees a reset
    std::chrono::milliseconds dripDelay{0};               // pause before each byte of the answer
    bool closeAfterResponse = false;                      // "Connection: close" and close
    std::string rawAnswer{};                              // when not empty, sent byte for byte instead of the above
    std::chrono::milliseconds delayBeforeAnswer{0};
    std::string trailers{};    // Chunked only: lines after the last chunk, each ending in CRLF, sent as they are
    std::size_t dripFrom = 0;  // with dripDelay: the answer's first dripFrom bytes go at once
};

// A redirect to location, which is sent as given.
inline Response Redirect(const std::string& location, int status = 302, const std::string& reason = "Found") {
    return Response{.status = status, .reason = reason, .headers = {{"Location", location}}};
}

// An answer that asks to be tried again later: status with a Retry-After header when retryAfter is not empty.
inline Response TryLater(int status, const std::string& reason, const std::string& retryAfter = "") {
    Response response{.status = status, .reason = reason, .body = "busy"};
    if (!retryAfter.empty()) response.headers.emplace_back("Retry-After", retryAfter);
    return response;
}

// An HTTP/1.1 server on 127.0.0.1, on a free port, serving from a thread of its own until destroyed.
// Keeps connections alive; records every request.
class TestServer {
public:
    using Handler = std::function<Response(const Request&)>;

    TestServer();                          // answers from the route table, 404 for an unknown target
    explicit TestServer(Handler handler);  // answers every request with handler
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int Port() const;
    std::string BaseUrl() const;  // "http://127.0.0.1:<port>/"

    // Route table: target (path and query, exactly as requested) to response.
    void Route(const std::string& target, Response response);
    void Route(const std::string& target, const std::string& body);

    // Answers the next `times` requests to target with fault instead of its route (a flaky board).
    void FailNext(const std::string& target, int times, Response fault);

    std::vector<Request> Requests() const;
    std::vector<std::string> Targets() const;  // the request targets in order
    int ConnectionCount() const;
    // Waits until the client has closed count connections held by silent answers; false when limit passes first.
    bool AwaitSilentHangUps(int count, std::chrono::milliseconds limit) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace karuvo::test
