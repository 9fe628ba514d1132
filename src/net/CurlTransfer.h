#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace karuvo {

struct TransferLimits {
    long connectTimeoutMs = 30000;
    long idleTimeoutMs = 60000;
    std::size_t maxBodyBytes = std::size_t{64} << 20;
};

// Receives the final 2xx response's body in pieces; returns false to end the transfer (a local write failure).
using BodySink = std::function<bool(std::string_view)>;

// Runs every few tens of milliseconds while a transfer waits on the network; returns false to give it up.
using WaitHook = std::function<bool()>;

enum class FetchEnd {
    Body,           // a 2xx answer; its body went to the sink
    RedirectLimit,  // the last allowed request was answered by a redirect; the sink got nothing
};

// One libcurl easy handle with its own cookie jar: the connection and the cookies live as long as this object.
// Sends GET in HTTP/1.1 with Host, Accept, User-Agent and, when the jar has any for the address, Cookie, in that
// order, and nothing else. Redirects go through our own loop so the request count and the https check are ours.
class CurlTransfer {
public:
    CurlTransfer();  // throws Exception when libcurl cannot start
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // followRedirects false makes a redirect an ordinary answer (a 3xx then raises EIdHTTPProtocolException).
    // redirectMaximum caps the requests in this fetch; at least one is always made.
    // Throws the errors of net/HttpErrors.h (EFetchAbandoned when whileWaiting gave up), and Exception when the
    // sink refused a piece. Time spent inside whileWaiting does not count towards the idle limit.
    FetchEnd Fetch(const std::string& url, bool followRedirects, int redirectMaximum, const TransferLimits& limits,
                   const BodySink& sink, const WaitHook& whileWaiting = {});

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace karuvo
