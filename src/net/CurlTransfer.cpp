#include "net/CurlTransfer.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <vector>

#include "base/Ascii.h"
#include "base/Exception.h"
#include "net/CookieJar.h"
#include "net/HttpErrors.h"
#include "net/HttpUrl.h"
#include "sys/Socket.h"

namespace karuvo {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// The longest wait on the socket between two runs of the wait hook.
constexpr int kWaitSliceMs = 40;

// The speed floor keeps one byte count per this fraction of its period.
constexpr int kSpeedSamplesPerPeriod = 16;

// The system's CA store, hashed, as Debian's ca-certificates lays it out.
constexpr const char* kSystemCaPath = "/etc/ssl/certs";

std::string& ExtraCaBundle() {
    static std::string path;
    return path;
}

void GlobalInit() {
    // A function-local static is initialised once, thread-safely.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) {
        throw Exception(std::string("HTTP 通信を初期化できません: ") + curl_easy_strerror(result));
    }
}

// Windows socket error numbers, since those are the numbers users of the program know, with our own texts.
struct SocketErrorText {
    int number;
    const char* text;
};
constexpr SocketErrorText kHostNotFound{11001, "ホストが見つかりません。"};
constexpr SocketErrorText kRefused{10061, "接続が拒否されました。"};
constexpr SocketErrorText kTimedOut{10060, "接続がタイムアウトしました。"};
constexpr SocketErrorText kReset{10054, "接続がリセットされました。"};
constexpr SocketErrorText kAborted{10053, "接続が中止されました。"};
constexpr SocketErrorText kHostUnreachable{10065, "ホストに到達できません。"};
constexpr SocketErrorText kNetUnreachable{10051, "ネットワークに到達できません。"};
constexpr SocketErrorText kNetDown{10050, "ネットワークがダウンしています。"};
constexpr SocketErrorText kNoNetworkReason{0, ""};

SocketErrorText FromErrno(long osErrno, SocketErrorText fallback) {
    switch (SocketFaultOf(osErrno)) {
        case SocketFault::Refused:
            return kRefused;
        case SocketFault::TimedOut:
            return kTimedOut;
        case SocketFault::Reset:
            return kReset;
        case SocketFault::Aborted:
            return kAborted;
        case SocketFault::HostUnreachable:
            return kHostUnreachable;
        case SocketFault::NetUnreachable:
            return kNetUnreachable;
        case SocketFault::NetDown:
            return kNetDown;
        case SocketFault::Other:
            break;
    }
    return fallback;
}

[[noreturn]] void ThrowSocketError(SocketErrorText error) { throw EIdSocketError(error.number, error.text); }

// The three digits after the first space of a status line; 0 when they are missing or not all digits.
int StatusCode(std::string_view statusLine) {
    const std::size_t space = statusLine.find(' ');
    if (space == std::string_view::npos || statusLine.size() < space + 4) return 0;
    int status = 0;
    for (const char c : statusLine.substr(space + 1, 3)) {
        if (c < '0' || c > '9') return 0;
        status = status * 10 + (c - '0');
    }
    return status;
}

// The list's head changes only with its first line, so the owner takes it then.
void AppendLine(SlistPtr& list, const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) throw Exception("HTTP 要求を作れません (メモリ不足)");
    if (!list) list.reset(head);
}

// libcurl's connections, opened close-on-exec in one step so no program started meanwhile can inherit one.
curl_socket_t OpenSocketCallback(void*, curlsocktype, curl_sockaddr* address) {
    const std::intptr_t made = OpenSocketNotInherited(address->family, address->socktype, address->protocol);
    return made < 0 ? CURL_SOCKET_BAD : static_cast<curl_socket_t>(made);
}

// libcurl 7.88 gives every multi handle a socket pair for curl_multi_wakeup without close-on-exec, and has no
// option for it: the sockets that appeared while the handle was made get the flag afterwards.
CURLM* MakeMultiHandle() {
    const std::vector<std::intptr_t> before = InheritableSockets();
    CURLM* multi = curl_multi_init();
    for (const std::intptr_t socket : InheritableSockets()) {
        if (std::binary_search(before.begin(), before.end(), socket)) continue;
        if (!StopInheriting(socket)) {
            curl_multi_cleanup(multi);
            return nullptr;
        }
    }
    return multi;
}

}  // namespace

void SetExtraCaBundle(const std::string& path) { ExtraCaBundle() = path; }

struct CurlTransfer::Impl {
    // The easy handle runs inside a multi handle so the wait hook can run between short waits; the multi handle
    // also keeps the open connection from one request to the next.
    MultiPtr multi;
    EasyPtr easy;
    CookieJar jar;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The fetch in flight: the byte caps count every request of it.
    bool followRedirects = false;
    TransferLimits limits;
    const BodySink* sink = nullptr;
    const WaitHook* whileWaiting = nullptr;
    std::size_t fetchHeaderBytes = 0;
    std::size_t fetchBodyBytes = 0;

    // The request in flight.
    std::string askedUrl;  // as the fetch asked for it, for the message when libcurl refuses it
    HttpUrl url;
    std::string cookiePath;
    bool overHttps = false;

    // The response being received. libcurl hands over each header block of a request: interim 1xx blocks, then
    // the final one, then, after a chunked body, its trailer lines. Only a status line where a block may begin
    // starts a response; once the final block has ended, every line is a trailer.
    struct Response {
        std::string statusLine;
        int status = 0;
        bool headersDone = false;  // the final block has ended
        bool hasLocation = false;
        std::string location;
        std::string retryAfter;
    };
    Response response;
    bool awaitingStatusLine = true;

    // Why our side ended the transfer in flight, if it did.
    struct Stop {
        bool tooLarge = false;
        std::size_t tooLargeCap = 0;
        bool sinkFailed = false;
        bool timedOut = false;   // the idle limit or the speed floor
        bool abandoned = false;  // by the wait hook
    };
    Stop stop;

    // The clock of both time limits: the request's time less what the wait hook took.
    Clock::duration hookTime{};
    Clock::time_point Now() const { return Clock::now() - hookTime; }
    // When libcurl last handed us bytes: it passes header lines whole, so a header line counts when complete.
    Clock::time_point lastByte;
    // The bytes handed to us in this request, by the time they had arrived: one sample a fraction of the speed
    // floor's period at most, the oldest at least a period old.
    struct SpeedSample {
        Clock::time_point at;
        std::uint64_t bytes;
    };
    std::deque<SpeedSample> speedSamples;
    std::uint64_t requestBytes = 0;

    template <typename T>
    void Set(CURLoption option, T value) {
        const CURLcode result = curl_easy_setopt(easy.get(), option, value);
        if (result != CURLE_OK) {
            throw Exception(std::string("HTTP 通信の設定に失敗しました: ") + curl_easy_strerror(result));
        }
    }

    bool IsRedirect() const {
        const int status = response.status;
        return (status >= 300 && status <= 399 && status != 304) || response.hasLocation;
    }

    bool DeliversBody() const {
        return response.status >= 200 && response.status <= 299 && !(followRedirects && IsRedirect());
    }

    void StartResponse(std::string_view line) {
        response = Response{};
        response.statusLine = std::string(line);
        response.status = StatusCode(line);
        awaitingStatusLine = false;
    }

    bool HasSpeedFloor() const { return limits.lowSpeedBytesPerSecond > 0 && limits.lowSpeedTimeMs > 0; }

    // Counts bytes libcurl handed us towards both time limits.
    void Received(std::size_t bytes) {
        const Clock::time_point now = Now();
        lastByte = now;
        requestBytes += bytes;
        if (!HasSpeedFloor()) return;
        const auto period = std::chrono::milliseconds(limits.lowSpeedTimeMs);
        DropOldSamples(now - period);
        if (now - speedSamples.back().at >= period / kSpeedSamplesPerPeriod) {
            speedSamples.push_back({now, requestBytes});
        }
    }

    // Keeps the newest sample taken by periodStart and those after it.
    void DropOldSamples(Clock::time_point periodStart) {
        while (speedSamples.size() > 1 && speedSamples[1].at <= periodStart) speedSamples.pop_front();
    }

    // Returns false to end the transfer.
    bool OnHeader(std::string_view line) {
        Received(line.size());
        fetchHeaderBytes += line.size();
        if (fetchHeaderBytes > kMaxHeaderBytes) {
            stop.tooLarge = true;
            stop.tooLargeCap = kMaxHeaderBytes;
            return false;
        }
        if (line.ends_with("\r\n")) {
            line.remove_suffix(2);
        } else if (line.ends_with("\n")) {
            line.remove_suffix(1);
        }
        if (awaitingStatusLine && line.starts_with("HTTP/")) {
            StartResponse(line);
        } else if (line.empty()) {
            // The end of a block: an interim one is followed by another.
            if (response.status >= 100 && response.status <= 199) {
                awaitingStatusLine = true;
            } else {
                response.headersDone = true;
            }
        } else if (!response.headersDone) {  // trailers are ignored, whatever they claim
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) return true;
            const std::string_view name = line.substr(0, colon);
            const std::string_view value = TrimBlanks(line.substr(colon + 1));
            if (EqualsNoCase(name, "Location") && !response.hasLocation) {
                response.hasLocation = true;
                response.location = std::string(value);
            } else if (EqualsNoCase(name, "Retry-After") && response.retryAfter.empty()) {
                response.retryAfter = std::string(value);
            } else if (EqualsNoCase(name, "Set-Cookie")) {
                jar.SetCookie(value, url.host, cookiePath, std::time(nullptr), overHttps);
            }
        }
        return true;
    }

    std::size_t OnBody(std::string_view piece) {
        Received(piece.size());
        fetchBodyBytes += piece.size();
        if (fetchBodyBytes > limits.maxBodyBytes) {
            stop.tooLarge = true;
            stop.tooLargeCap = limits.maxBodyBytes;
            return 0;
        }
        if (DeliversBody() && !(*sink)(piece)) {
            stop.sinkFailed = true;
            return 0;
        }
        return piece.size();
    }

    // Whether the last period brought fewer bytes than the floor asks for; never in the request's first period.
    bool BelowSpeedFloor(Clock::time_point now) {
        if (!HasSpeedFloor()) return false;
        const Clock::time_point periodStart = now - std::chrono::milliseconds(limits.lowSpeedTimeMs);
        DropOldSamples(periodStart);
        const SpeedSample& base = speedSamples.front();
        if (base.at > periodStart) return false;
        const std::uint64_t bytes = requestBytes - base.bytes;
        return bytes * 1000 < static_cast<std::uint64_t>(limits.lowSpeedBytesPerSecond) *
                                  static_cast<std::uint64_t>(limits.lowSpeedTimeMs);
    }

    bool TimeLimitPassed() {
        const Clock::time_point now = Now();
        if (now - lastByte < std::chrono::milliseconds(limits.idleTimeoutMs) && !BelowSpeedFloor(now)) return false;
        stop.timedOut = true;
        return true;
    }

    static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self) {
        const std::size_t total = size * count;
        return static_cast<Impl*>(self)->OnHeader(std::string_view(data, total)) ? total : 0;
    }

    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* self) {
        return static_cast<Impl*>(self)->OnBody(std::string_view(data, size * count));
    }

    static int ProgressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Impl*>(self)->TimeLimitPassed() ? 1 : 0;
    }

    // Forgets everything the last request left behind but the fetch's byte counts; the connection and the cookies
    // stay.
    void ResetForRequest() {
        response = Response{};
        awaitingStatusLine = true;
        stop = Stop{};
        errorBuffer[0] = '\0';
        hookTime = {};
        lastByte = Now();
        requestBytes = 0;
        speedSamples.assign(1, SpeedSample{lastByte, 0});
    }

    // libcurl writes Host itself and puts these lines after it in list order: Accept, User-Agent, then Cookie when
    // the jar holds any for this address. Its own cookie engine stays off because it would place its Cookie line
    // before ours; "Expect:" only makes sure none is ever added.
    SlistPtr RequestHeaders() const {
        SlistPtr headers;
        AppendLine(headers, "Expect:");
        AppendLine(headers, "Accept: text/html, */*");
        AppendLine(headers, "User-Agent: Mozilla/3.0 (compatible; Indy Library)");
        const std::string cookies = jar.CookieHeader(url.host, cookiePath, std::time(nullptr), overHttps);
        if (!cookies.empty()) AppendLine(headers, "Cookie: " + cookies);
        return headers;
    }

    // Drives the easy handle to its end, running the wait hook between short waits on the socket. The idle limit
    // stays with the progress callback, which libcurl runs after reading, so it never counts unread data as silence.
    CURLcode Run() {
        const CURLMcode added = curl_multi_add_handle(multi.get(), easy.get());
        if (added != CURLM_OK) throw Exception(std::string("HTTP 通信を開始できません: ") + curl_multi_strerror(added));
        CURLcode result = CURLE_OK;
        CURLMcode error = CURLM_OK;
        for (bool done = false; !done;) {
            int running = 0;
            error = curl_multi_perform(multi.get(), &running);
            if (error != CURLM_OK) break;
            int left = 0;
            while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
                    result = message->data.result;
                    done = true;
                }
            }
            if (done) break;
            if (whileWaiting != nullptr && *whileWaiting) {
                // A dialog the hook keeps open does not count as the server's silence or slowness.
                const Clock::time_point before = Clock::now();
                const bool goOn = (*whileWaiting)();
                hookTime += Clock::now() - before;
                if (!goOn) {
                    stop.abandoned = true;
                    break;
                }
            }
            error = curl_multi_poll(multi.get(), nullptr, 0, kWaitSliceMs, nullptr);
            if (error != CURLM_OK) break;
        }
        // A handle taken out in the middle of a transfer closes its connection; a finished one stays open for reuse.
        const CURLMcode removed = curl_multi_remove_handle(multi.get(), easy.get());
        if (error == CURLM_OK) error = removed;
        if (error != CURLM_OK) throw Exception(std::string("HTTP 通信に失敗しました: ") + curl_multi_strerror(error));
        return result;
    }

    // The socket error behind the last failure; 0 when there was none or libcurl cannot tell.
    long OsErrno() const {
        long osErrno = 0;
        if (curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &osErrno) != CURLE_OK) return 0;
        return osErrno;
    }

    // Returns when the transfer ended with a whole answer; otherwise throws the error it ended with. A stop of our
    // own names the reason better than the code libcurl reports for it.
    void CheckResult(CURLcode result) const {
        if (stop.abandoned) throw EFetchAbandoned();
        if (result == CURLE_OK) return;
        if (stop.tooLarge) throw EBodyTooLarge(stop.tooLargeCap);
        if (stop.sinkFailed) throw Exception("受信したデータを書き込めません。");
        if (stop.timedOut) ThrowSocketError(kTimedOut);
        ThrowCurlError(result, OsErrno());
    }

    // libcurl's own failures, told apart by the socket error behind them where the code alone cannot.
    [[noreturn]] void ThrowCurlError(CURLcode result, long osErrno) const {
        switch (result) {
            case CURLE_COULDNT_RESOLVE_HOST:
                ThrowSocketError(kHostNotFound);
            case CURLE_COULDNT_CONNECT:
                ThrowSocketError(FromErrno(osErrno, kRefused));
            case CURLE_OPERATION_TIMEDOUT:
                ThrowSocketError(kTimedOut);
            case CURLE_SEND_ERROR:
                ThrowSocketError(FromErrno(osErrno, kReset));
            case CURLE_GOT_NOTHING:
            case CURLE_PARTIAL_FILE:
                // The peer ended the connection in order, before or in the middle of its answer.
                throw EIdConnClosedGracefully();
            case CURLE_RECV_ERROR:
                // With no socket error behind it, the answer itself could not be decoded (a malformed chunk).
                if (osErrno != 0) ThrowSocketError(FromErrno(osErrno, kReset));
                ThrowMalformedAnswer();
            case CURLE_WEIRD_SERVER_REPLY:
            case CURLE_UNSUPPORTED_PROTOCOL:
            // libcurl's header store refuses a chunked trailer line without a colon with this code.
            case CURLE_BAD_FUNCTION_ARGUMENT:
                ThrowMalformedAnswer();
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_CRL_BADFILE:
            case CURLE_SSL_INVALIDCERTSTATUS:
            case CURLE_SSL_SHUTDOWN_FAILED:
            case CURLE_USE_SSL_FAILED:
                throw ETlsError(TlsFailure(result), errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result));
            case CURLE_URL_MALFORMAT:
                // An address our parser let through, such as a host name with a brace.
                throw EInvalidAddress(askedUrl);
            default: {
                // Transient only when a network error lies behind it.
                const std::string detail = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result);
                const SocketErrorText error = FromErrno(osErrno, kAborted);
                const bool network = FromErrno(osErrno, kNoNetworkReason).number != kNoNetworkReason.number;
                throw EIdSocketError(error.number, std::string(error.text) + " (" + detail + ")", network);
            }
        }
    }

    // What failed in a TLS handshake, in the words a user can act on.
    std::string TlsFailure(CURLcode result) const {
        if (result == CURLE_SSL_CACERT_BADFILE) return "CA 証明書ファイルを読めません";
        if (result != CURLE_PEER_FAILED_VERIFICATION) return "ハンドシェイクに失敗しました";
        long verify = X509_V_OK;
        if (curl_easy_getinfo(easy.get(), CURLINFO_SSL_VERIFYRESULT, &verify) != CURLE_OK) verify = X509_V_OK;
        switch (verify) {
            // libcurl checks the name itself before it reads the chain's result, which it then leaves at
            // X509_V_ERR_UNSPECIFIED (7.88 with OpenSSL).
            case X509_V_OK:
            case X509_V_ERR_UNSPECIFIED:
            case X509_V_ERR_HOSTNAME_MISMATCH:
            case X509_V_ERR_IP_ADDRESS_MISMATCH:
                return "証明書のホスト名が一致しません";
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
                return "証明書の発行者が不明です";
            case X509_V_ERR_CERT_HAS_EXPIRED:
                return "証明書の有効期限が切れています";
            case X509_V_ERR_CERT_NOT_YET_VALID:
                return "証明書の有効期間がまだ始まっていません";
            default:
                return "証明書を検証できません";
        }
    }

    [[noreturn]] void ThrowMalformedAnswer() const {
        const std::string& line = response.statusLine;
        throw EIdHTTPProtocolException::Malformed(
            response.status, line.empty() ? "サーバーの応答が不正です。" : "サーバーの応答が不正です: " + line);
    }

    // One request on the current url; the answer is in response when it returns.
    void Perform() {
        ResetForRequest();
        const SlistPtr headers = RequestHeaders();
        const std::string address = url.scheme + "://" + url.host + ":" + std::to_string(url.port) + url.target;
        Set(CURLOPT_URL, address.c_str());
        // An extra bundle takes the place of libcurl's default file; the system's folder stays beside it.
        const std::string& extraCa = ExtraCaBundle();
        Set(CURLOPT_CAINFO, extraCa.empty() ? curl_version_info(CURLVERSION_NOW)->cainfo : extraCa.c_str());
        Set(CURLOPT_CAPATH, kSystemCaPath);
        Set(CURLOPT_HTTPHEADER, headers.get());
        Set(CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);

        const CURLcode result = Run();
        Set(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        CheckResult(result);
    }
};

CurlTransfer::CurlTransfer() : m_impl(std::make_unique<Impl>()) {
    GlobalInit();
    m_impl->multi.reset(MakeMultiHandle());
    m_impl->easy.reset(curl_easy_init());
    if (!m_impl->multi || !m_impl->easy) throw Exception("HTTP 通信を初期化できません。");
    Impl& impl = *m_impl;
    impl.Set(CURLOPT_ERRORBUFFER, impl.errorBuffer);
    impl.Set(CURLOPT_NOSIGNAL, 1L);
    impl.Set(CURLOPT_PROTOCOLS_STR, "http,https");
    impl.Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    impl.Set(CURLOPT_SSL_VERIFYPEER, 1L);
    impl.Set(CURLOPT_SSL_VERIFYHOST, 2L);
    impl.Set(CURLOPT_FOLLOWLOCATION, 0L);
    impl.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    impl.Set(CURLOPT_HTTPGET, 1L);
    impl.Set(CURLOPT_PATH_AS_IS, 1L);
    // An empty proxy keeps the environment's proxy variables out; no proxy is ever used.
    impl.Set(CURLOPT_PROXY, "");
    impl.Set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    impl.Set(CURLOPT_HTTP_TRANSFER_DECODING, 1L);
    impl.Set(CURLOPT_HEADERFUNCTION, &Impl::HeaderCallback);
    impl.Set(CURLOPT_HEADERDATA, &impl);
    impl.Set(CURLOPT_WRITEFUNCTION, &Impl::WriteCallback);
    impl.Set(CURLOPT_WRITEDATA, &impl);
    impl.Set(CURLOPT_XFERINFOFUNCTION, &Impl::ProgressCallback);
    impl.Set(CURLOPT_XFERINFODATA, &impl);
    impl.Set(CURLOPT_NOPROGRESS, 0L);
    impl.Set(CURLOPT_OPENSOCKETFUNCTION, &OpenSocketCallback);
}

CurlTransfer::~CurlTransfer() = default;

FetchEnd CurlTransfer::Fetch(const std::string& url, bool followRedirects, int redirectMaximum,
                             const TransferLimits& limits, const BodySink& sink, const WaitHook& whileWaiting) {
    Impl& impl = *m_impl;
    impl.whileWaiting = &whileWaiting;
    impl.followRedirects = followRedirects;
    impl.limits = limits;
    impl.sink = &sink;
    impl.fetchHeaderBytes = 0;
    impl.fetchBodyBytes = 0;
    const int maximum = redirectMaximum < 1 ? 1 : redirectMaximum;
    std::string current = url;
    for (int request = 1;; ++request) {
        if (!ParseHttpUrl(current, impl.url)) throw EInvalidAddress(current);
        impl.askedUrl = current;
        impl.overHttps = impl.url.scheme == "https";
        impl.cookiePath = impl.url.target.substr(0, impl.url.target.find('?'));
        impl.Perform();
        if (followRedirects && impl.IsRedirect()) {
            if (request >= maximum) return FetchEnd::RedirectLimit;
            current = ResolveReference(current, impl.response.location);
            continue;
        }
        const int status = impl.response.status;
        if (status < 200 || status > 299) {
            throw EIdHTTPProtocolException(status, impl.response.statusLine, impl.response.retryAfter);
        }
        return FetchEnd::Body;
    }
}

}  // namespace karuvo
