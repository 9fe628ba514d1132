#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace karuvo {

// The program's transfer limits. Callers may lower those in TransferLimits (tests do); the header cap is fixed.
// A fetch is one call of CurlTransfer::Fetch, its redirects included: the byte caps count all of it.
inline constexpr long kConnectTimeoutMs = 30'000;
inline constexpr long kIdleTimeoutMs = 60'000;  // no byte received for this long ends the fetch
// Fewer bytes than this a second on average over kLowSpeedTimeMs end the fetch as the idle limit does, so a server
// that sends a byte now and then cannot hold a fetch for ever.
inline constexpr long kLowSpeedBytesPerSecond = 100;
inline constexpr long kLowSpeedTimeMs = 60'000;
// A page body: list pages are some tens to a few hundred KiB. The cap bounds what one page costs in memory, its
// line index included (net/HttpClient.h), and stays below TStringList::kMaxBytes.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{16} << 20;
// An icon picture, stored to a file by DownloadUrlToFile.
inline constexpr std::size_t kMaxIconBytes = std::size_t{8} << 20;
// Header lines beyond this in one fetch, interim answers and trailers included, end it. Upstream libcurl 7.88 sets no
// total limit of its own; builds with the CVE-2023-38039 fix (8.3 on, and Debian's 7.88.1) stop at 300 KiB a
// response first, as a receive error.
inline constexpr std::size_t kMaxHeaderBytes = std::size_t{1} << 20;

// Requests in one page fetch, the last redirect's target included: what the readers and the icon download allow.
inline constexpr int kRedirectMaximum = 5;

struct TransferLimits {
    long connectTimeoutMs = kConnectTimeoutMs;
    long idleTimeoutMs = kIdleTimeoutMs;
    std::size_t maxBodyBytes = kMaxBodyBytes;
    long lowSpeedBytesPerSecond = kLowSpeedBytesPerSecond;  // 0 turns the speed floor off
    long lowSpeedTimeMs = kLowSpeedTimeMs;
};

// What DownloadUrlToFile allows an icon.
inline constexpr TransferLimits kIconLimits{.maxBodyBytes = kMaxIconBytes};

// Receives the final 2xx response's body in pieces; returns false to end the transfer (a local write failure).
using BodySink = std::function<bool(std::string_view)>;

// Runs every few tens of milliseconds while a transfer waits on the network; returns false to give it up.
using WaitHook = std::function<bool()>;

enum class FetchEnd {
    Body,           // a 2xx answer; its body went to the sink
    RedirectLimit,  // the last allowed request was answered by a redirect; the sink got nothing
};

// A CA bundle trusted besides the system's store (/etc/ssl/certs) by every https request started after the call;
// empty for the system's store alone. Set before a run, never during one.
void SetExtraCaBundle(const std::string& path);

// One libcurl easy handle with its own cookie jar: the connection and the cookies live as long as this object.
// Sends GET in HTTP/1.1 (over TLS too, so ALPN never picks HTTP/2) with Host, Accept, User-Agent and, when the jar
// has any for the address, Cookie, in that order, and nothing else. TLS peers and host names are always verified.
// Redirects go through our own loop so the request count is ours. Every socket it opens is close-on-exec, so no
// program the process starts inherits one.
class CurlTransfer {
public:
    CurlTransfer();  // throws Exception when libcurl cannot start
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // followRedirects false makes a redirect an ordinary answer (a 3xx then raises EIdHTTPProtocolException).
    // redirectMaximum caps the requests in this fetch; at least one is always made.
    // Throws the errors of net/HttpErrors.h (ETlsError for a failed handshake or certificate, EFetchAbandoned when
    // whileWaiting gave up), and Exception when the sink refused a piece. Time spent inside whileWaiting counts towards
    // neither the idle limit nor the speed floor.
    FetchEnd Fetch(const std::string& url, bool followRedirects, int redirectMaximum, const TransferLimits& limits,
                   const BodySink& sink, const WaitHook& whileWaiting = {});

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace karuvo
