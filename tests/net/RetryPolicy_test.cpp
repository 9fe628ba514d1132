#include "net/RetryPolicy.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/HttpClient.h"
#include "net/HttpErrors.h"
#include "server/TestServer.h"
#include "support/Loopback.h"
#include "support/Thrown.h"

namespace karuvo {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;
using test::Catch;
using test::ClosedPort;
using test::Response;
using test::TestServer;
using test::Thrown;
using test::TryLater;
using Clock = RequestPacer::Clock;

// 2026/12/16 09:00:00 UTC, 18:00:00 in Japan.
const std::chrono::system_clock::time_point kWallNow =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours(9);

// Waits pass on a clock of their own: a retry's wait costs no real time. Records when each try started on it.
struct FakeRun {
    Clock::time_point now{};
    std::vector<Clock::time_point> starts;
    std::vector<RetryNotice> notices;
    RequestPacer pacer;

    explicit FakeRun(std::chrono::milliseconds interval = 0ms)
        : pacer(
              interval, [this] { return now; }, [this](Clock::duration span) { now += span; }) {}

    Thrown Fetch(const RetryPolicy& policy, const std::function<void()>& attempt, const WaitHook& hook = {}) {
        return Catch([&] {
            FetchWithRetries(
                policy, &pacer, hook, [this](const RetryNotice& n) { notices.push_back(n); },
                [&] {
                    starts.push_back(now);
                    attempt();
                });
        });
    }

    std::vector<seconds> Gaps() const {
        std::vector<seconds> gaps;
        for (std::size_t i = 1; i < starts.size(); ++i) {
            gaps.push_back(std::chrono::duration_cast<seconds>(starts[i] - starts[i - 1]));
        }
        return gaps;
    }
};

RetryPolicy Policy(int retries) {
    return RetryPolicy(retries, [] { return kWallNow; });
}

// The page /p of a test server, answering "ok" once its first failures failures have been answered with fault,
// and a client to fetch it with.
struct FlakyPage {
    TestServer server;
    HttpClient client;
    TMemoryStream stream;

    FlakyPage(int failures, const Response& fault) {
        server.Route("/p", "ok");
        server.FailNext("/p", failures, fault);
    }
    std::function<void()> Get() {
        return [this] { client.Get(server.BaseUrl() + "p", stream); };
    }
};

// A loopback port whose one connection is answered at once with plain text: a TLS handshake there fails.
class PlainGreeter {
public:
    PlainGreeter() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_port = test::BindLoopback(m_fd);
        listen(m_fd, 4);
        m_thread = std::thread([this] {
            const int peer = accept(m_fd, nullptr, nullptr);
            if (peer < 0) return;
            const std::string text = "HTTP/1.1 400 Bad Request\r\n\r\n";
            static_cast<void>(send(peer, text.data(), text.size(), MSG_NOSIGNAL));
            close(peer);
        });
    }
    ~PlainGreeter() {
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
    }
    PlainGreeter(const PlainGreeter&) = delete;
    PlainGreeter& operator=(const PlainGreeter&) = delete;
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
};

class LocalTime : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("TZ", "JST-9", 1);
        tzset();
    }
};
const auto* const kLocalTime = ::testing::AddGlobalTestEnvironment(new LocalTime);

TEST(RetryPolicy, BackoffDoublesUpToAMinute) {
    const std::vector<seconds> expected{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s, 60s};
    for (int retry = 1; retry <= kMaxRetryCount; ++retry) {
        SCOPED_TRACE(retry);
        EXPECT_EQ(RetryPolicy::Backoff(retry), expected[static_cast<std::size_t>(retry - 1)]);
    }
    EXPECT_EQ(RetryPolicy::Backoff(1000), 60s);
}

TEST(RetryPolicy, CountsOutsideTheRangeReadAsTheDefault) {
    EXPECT_EQ(RetryPolicy(-1).Retries(), kDefaultRetryCount);
    EXPECT_EQ(RetryPolicy(11).Retries(), kDefaultRetryCount);
    EXPECT_EQ(RetryPolicy(0).Retries(), 0);
    EXPECT_EQ(RetryPolicy(10).Retries(), 10);
}

// Each failure a live board gives, as the HTTP client meets it on loopback: the ones worth a second try get it,
// the others end the fetch at once with their own error.
TEST(RetryPolicy, RetriesTransientFailuresOnlyAgainstARealServer) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n";
    const struct {
        const char* name;
        Response fault;
        bool retried;
        const char* type;  // what the first try threw
    } cases[] = {
        {"408", TryLater(408, "Request Timeout"), true, "EIdHTTPProtocolException"},
        {"429", TryLater(429, "Too Many Requests"), true, "EIdHTTPProtocolException"},
        {"500", TryLater(500, "Internal Server Error"), true, "EIdHTTPProtocolException"},
        {"502", TryLater(502, "Bad Gateway"), true, "EIdHTTPProtocolException"},
        {"503", TryLater(503, "Service Unavailable"), true, "EIdHTTPProtocolException"},
        {"504", TryLater(504, "Gateway Timeout"), true, "EIdHTTPProtocolException"},
        {"closed before an answer", Response{.closeWithoutAnswer = true}, true, "EIdConnClosedGracefully"},
        {"reset before an answer", Response{.closeWithoutAnswer = true, .resetInsteadOfClose = true}, true,
         "EIdSocketError"},
        {"closed inside the body", Response{.body = "a longer body", .closeAfterBodyBytes = 3}, true,
         "EIdConnClosedGracefully"},
        {"silent (idle time-out)", Response{.silent = true}, true, "EIdSocketError"},
        {"below the speed floor", Response{.dripDelay = 20ms, .rawAnswer = head + std::string(2000, 's')}, true,
         "EIdSocketError"},
        {"400", TryLater(400, "Bad Request"), false, "EIdHTTPProtocolException"},
        {"401", TryLater(401, "Unauthorized"), false, "EIdHTTPProtocolException"},
        {"404", TryLater(404, "Not Found"), false, "EIdHTTPProtocolException"},
        {"410", TryLater(410, "Gone", "1"), false, "EIdHTTPProtocolException"},
        {"501", TryLater(501, "Not Implemented"), false, "EIdHTTPProtocolException"},
        {"malformed 503",
         Response{.rawAnswer = "HTTP/1.1 503 Service Unavailable\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}, false,
         "EIdHTTPProtocolException"},
        {"over the size cap", Response{.body = std::string(5000, 'x')}, false, "EBodyTooLarge"},
        {"redirect to a bad address", test::Redirect("http://[::1/"), false, "EInvalidAddress"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlakyPage page(1, c.fault);
        page.client.HandleRedirects = true;
        page.client.RedirectMaximum = kRedirectMaximum;
        page.client.IdleTimeoutMs = 300;
        page.client.LowSpeedBytesPerSecond = 1000;
        page.client.LowSpeedTimeMs = 300;
        page.client.MaxBodyBytes = 4096;
        const Thrown first = Catch(page.Get());
        ASSERT_EQ(first.type, c.type) << first.message;
        page.server.FailNext("/p", 1, c.fault);

        FakeRun run;
        const Thrown thrown = run.Fetch(Policy(1), page.Get());
        if (c.retried) {
            EXPECT_EQ(thrown.type, "") << thrown.message;
            EXPECT_EQ(page.stream.Data(), "ok");
            EXPECT_EQ(run.Gaps(), std::vector<seconds>{1s});
            ASSERT_FALSE(run.notices.empty());
            EXPECT_EQ(run.notices.front().failure, first.message);
        } else {
            EXPECT_EQ(thrown.type, c.type);
            EXPECT_EQ(thrown.message, first.message);
            EXPECT_EQ(run.starts.size(), 1u);
            EXPECT_TRUE(run.notices.empty());
        }
    }
}

TEST(RetryPolicy, RefusedConnectionsAreTriedAgainUntilTheRetriesRunOut) {
    const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/p";
    HttpClient client;
    TMemoryStream stream;
    FakeRun run;
    const Thrown thrown = run.Fetch(Policy(3), [&] { client.Get(url, stream); });
    EXPECT_EQ(thrown.type, "EIdSocketError");
    EXPECT_EQ(thrown.code, 10061);
    EXPECT_EQ(run.Gaps(), (std::vector<seconds>{1s, 2s, 4s}));
}

TEST(RetryPolicy, ATlsFailureOrARedirectLoopIsNotTriedAgain) {
    TestServer server;
    server.Route("/loop", test::Redirect("/loop"));
    HttpClient client;
    client.HandleRedirects = true;
    client.RedirectMaximum = kRedirectMaximum;
    TMemoryStream stream;
    FakeRun run;
    PlainGreeter greeter;
    const std::string https = "https://127.0.0.1:" + std::to_string(greeter.Port()) + "/p";
    EXPECT_EQ(run.Fetch(Policy(2), [&] { client.Get(https, stream); }).type, "ETlsError");
    EXPECT_EQ(run.starts.size(), 1u);
    // A redirect loop ends as an empty page after its five requests, and that is no failure.
    run.starts.clear();
    EXPECT_EQ(run.Fetch(Policy(2), [&] { client.Get(server.BaseUrl() + "loop", stream); }).type, "");
    EXPECT_EQ(run.starts.size(), 1u);
    EXPECT_EQ(server.Targets().size(), 5u);
}

// A retry is a whole fetch again: it starts at the address asked for and counts its redirects afresh.
TEST(RetryPolicy, ARetriedFetchFollowsItsRedirectsAfresh) {
    TestServer server;
    for (int i = 0; i < 4; ++i) server.Route("/r" + std::to_string(i), test::Redirect("/r" + std::to_string(i + 1)));
    server.Route("/r4", "end");
    server.FailNext("/r4", 1, TryLater(502, "Bad Gateway"));
    HttpClient client;
    client.HandleRedirects = true;
    client.RedirectMaximum = kRedirectMaximum;
    TMemoryStream stream;
    FakeRun run;
    EXPECT_EQ(run.Fetch(Policy(1), [&] { client.Get(server.BaseUrl() + "r0", stream); }).type, "");
    EXPECT_EQ(stream.Data(), "end");
    EXPECT_EQ(server.Targets(),
              (std::vector<std::string>{"/r0", "/r1", "/r2", "/r3", "/r4", "/r0", "/r1", "/r2", "/r3", "/r4"}));
}

TEST(RetryPolicy, RetriesRunOutWithTheLastFailureAsItWas) {
    FlakyPage page(3, TryLater(503, "Service Unavailable"));
    FakeRun run;
    const Thrown thrown = run.Fetch(Policy(2), page.Get());
    EXPECT_EQ(thrown.type, "EIdHTTPProtocolException");
    EXPECT_EQ(thrown.message, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(run.Gaps(), (std::vector<seconds>{1s, 2s}));

    // No retries: exactly one request, as without the policy.
    page.server.FailNext("/p", 1, TryLater(503, "Service Unavailable", "3600"));
    FakeRun once;
    EXPECT_EQ(once.Fetch(Policy(0), page.Get()).message, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(once.starts.size(), 1u);
}

TEST(RetryPolicy, RetryAfterWaitsLongerThanTheBackoffUpTo300Seconds) {
    const struct {
        const char* name;
        int status;
        std::string retryAfter;
        int failures;
        std::vector<seconds> gaps;
    } cases[] = {
        {"seconds", 503, "7", 1, {7s}},
        {"seconds on 429", 429, "12", 1, {12s}},
        {"zero: the backoff", 503, "0", 1, {1s}},
        {"shorter than the backoff", 503, "3", 3, {3s, 3s, 4s}},
        {"exactly the limit", 503, "300", 1, {300s}},
        {"blanks around", 503, "  5 ", 1, {5s}},
        {"an HTTP date", 503, "Wed, 16 Dec 2026 09:02:00 GMT", 1, {120s}},
        {"an RFC 850 date", 503, "Wednesday, 16-Dec-26 09:01:00 GMT", 1, {60s}},
        {"an asctime date", 503, "Wed Dec 16 09:00:30 2026", 1, {30s}},
        {"a date gone by", 503, "Wed, 16 Dec 2026 08:00:00 GMT", 1, {1s}},
        {"unreadable", 503, "soon", 1, {1s}},
        {"negative", 503, "-5", 1, {1s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlakyPage page(c.failures, TryLater(c.status, "Busy", c.retryAfter));
        FakeRun run;
        EXPECT_EQ(run.Fetch(Policy(3), page.Get()).type, "");
        EXPECT_EQ(run.Gaps(), c.gaps);
    }
}

TEST(RetryPolicy, ABoardAskingForMoreThan300SecondsEndsAtOnceSayingUntilWhen) {
    const struct {
        const char* name;
        std::string retryAfter;
        const char* until;  // local time (JST)
    } cases[] = {
        {"seconds", "301", "2026/12/16 18:05:01"},
        {"an HTTP date", "Wed, 16 Dec 2026 10:00:00 GMT", "2026/12/16 19:00:00"},
        {"a huge number", "99999999999999999999999", "2036/12/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlakyPage page(1, TryLater(503, "Service Unavailable", c.retryAfter));
        FakeRun run;
        const Thrown thrown = run.Fetch(Policy(2), page.Get());
        EXPECT_EQ(thrown.type, "ERetryAfterTooLong");
        EXPECT_NE(thrown.message.find("掲示板から " + std::string(c.until)), std::string::npos) << thrown.message;
        EXPECT_TRUE(thrown.message.ends_with(
            " まで待つよう求められました (300 秒を超えるため再試行しません): HTTP/1.1 503 Service Unavailable"))
            << thrown.message;
        EXPECT_EQ(run.starts.size(), 1u);
        EXPECT_TRUE(run.notices.empty());
    }
}

TEST(RetryPolicy, TheWaitCountsDownInWholeSeconds) {
    FlakyPage page(2, TryLater(503, "Service Unavailable", "4"));
    FakeRun run;
    ASSERT_EQ(run.Fetch(Policy(2), page.Get()).type, "");
    std::vector<std::string> texts;
    for (const RetryNotice& notice : run.notices) texts.push_back(RetryStatusText(notice));
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "再試行まで 4 秒 (1/2): HTTP/1.1 503 Service Unavailable",
                         "再試行まで 3 秒 (1/2): HTTP/1.1 503 Service Unavailable",
                         "再試行まで 2 秒 (1/2): HTTP/1.1 503 Service Unavailable",
                         "再試行まで 1 秒 (1/2): HTTP/1.1 503 Service Unavailable",
                         "再試行まで 0 秒 (1/2): HTTP/1.1 503 Service Unavailable",
                         "再試行まで 4 秒 (2/2): HTTP/1.1 503 Service Unavailable",
                         "再試行まで 3 秒 (2/2): HTTP/1.1 503 Service Unavailable",
                         "再試行まで 2 秒 (2/2): HTTP/1.1 503 Service Unavailable",
                         "再試行まで 1 秒 (2/2): HTTP/1.1 503 Service Unavailable",
                         "再試行まで 0 秒 (2/2): HTTP/1.1 503 Service Unavailable",
                     }));
}

TEST(RetryPolicy, TheStatusTextIsOneLine) {
    RetryNotice notice{2, 3, 4s, 3s, "Socket エラー # 10054\r\n接続がリセットされました。"};
    EXPECT_EQ(RetryStatusText(notice), "再試行まで 3 秒 (2/3): Socket エラー # 10054 接続がリセットされました。");
    notice.failure = "a\nb\rc";
    EXPECT_EQ(RetryStatusText(notice), "再試行まで 3 秒 (2/3): a b\rc");
}

TEST(RetryPolicy, GivingUpDuringTheWaitEndsItAtOnce) {
    FlakyPage page(1, TryLater(503, "Service Unavailable", "60"));
    FakeRun run;
    const Clock::time_point start = run.now;
    const WaitHook hook = [&] { return run.now - start < 2s; };
    EXPECT_EQ(run.Fetch(Policy(2), page.Get(), hook).type, "EFetchAbandoned");
    EXPECT_EQ(run.starts.size(), 1u);
    EXPECT_LT(run.now - start, 3s);
    EXPECT_EQ(page.server.Targets().size(), 1u);
}

TEST(RetryPolicy, TheRequestIntervalStillHoldsAfterAWait) {
    const struct {
        const char* name;
        std::string retryAfter;
        std::vector<seconds> gaps;  // first try, retry, the next request
    } cases[] = {
        {"a wait shorter than the interval", "", {5s, 5s}},
        {"a wait longer than the interval", "7", {7s, 5s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlakyPage page(1, TryLater(503, "Service Unavailable", c.retryAfter));
        FakeRun run(5000ms);
        EXPECT_EQ(run.Fetch(Policy(2), page.Get()).type, "");
        EXPECT_EQ(run.Fetch(Policy(2), page.Get()).type, "");
        EXPECT_EQ(run.Gaps(), c.gaps);
    }
}

}  // namespace
}  // namespace karuvo
