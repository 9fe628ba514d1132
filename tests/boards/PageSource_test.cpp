/*
 * Checks how HttpPageSource turns pages into the lines of a caller's list, both when a page is
 * asked for directly and when FetchAhead has started it early. FetchAhead sends the request in the
 * background and leaves the caller's lines alone; FetchPageLines for the same URL then delivers
 * the result or its error, while a different URL gives the early page up. Hooks and retry reports
 * must run on the thread that asks for the page. The server's list of targets shows how many
 * requests went out, and a hand-moved clock replaces real waiting wherever a pacer is used.
 */
#include "boards/PageSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/HttpClient.h"
#include "net/HttpErrors.h"
#include "net/RequestPacer.h"
#include "net/RetryPolicy.h"
#include "server/TestServer.h"
#include "support/StringLists.h"
#include "text/TStringList.h"

namespace karuvo {
namespace {

using test::Lines;
using test::Redirect;
using test::Response;
using test::TestServer;

TEST(HttpPageSourceTest, FollowsAtMostFourRedirectsInOneFetch) {
    struct Case {
        int redirects;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {1, {"a", "b"}}, {4, {"a", "b"}}, {5, {}},  // the fifth request is answered by a redirect: a page without lines
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirects);
        TestServer server;
        // Builds a chain /r0, /r1 and so on, each redirecting to the next, with the two text lines
        // at its end.
        for (int i = 0; i < c.redirects; ++i)
            server.Route("/r" + std::to_string(i), Redirect("/r" + std::to_string(i + 1)));
        server.Route("/r" + std::to_string(c.redirects), "a\r\nb\r\n");
        HttpClient client;
        HttpPageSource pages(client);
        pages.PrepareRun();
        TStringList lines;

        pages.FetchPageLines(server.BaseUrl() + "r0", lines);

        EXPECT_EQ(Lines(lines), c.expected);
        // One request per redirect plus one for the final page, capped at five. Four redirects
        // need 4 + 1 = 5 requests and reach the page; with five, /r5 would be the sixth request
        // and is not made.
        EXPECT_EQ(server.Targets().size(), static_cast<std::size_t>(std::min(c.redirects + 1, 5)));
    }
}

TEST(HttpPageSourceTest, EachPageReplacesTheLinesOfTheLast) {
    TestServer server;
    // The longer page comes first, so lines left over from it would show behind the "x".
    server.Route("/long", "1\n2\n3\n4\n");
    server.Route("/short", "x\n");
    HttpClient client;
    HttpPageSource pages(client);
    pages.PrepareRun();
    TStringList lines;

    pages.FetchPageLines(server.BaseUrl() + "long", lines);
    pages.FetchPageLines(server.BaseUrl() + "short", lines);

    EXPECT_EQ(Lines(lines), std::vector<std::string>{"x"});
}

// Pages 1 to 3 as lines "pN"; page 2 answers as the case needs.
class FetchAheadTest : public ::testing::Test {
protected:
    // Page 1 is fetched here, so each test starts with "p1" in lines and one request already
    // logged: AwaitRequests(2) therefore waits for the next one. Page 2 has no route yet, and a
    // test must set it before fetching it.
    void SetUp() override {
        server.Route("/1", "p1\n");
        server.Route("/3", "p3\n");
        pages.PrepareRun();
        pages.FetchPageLines(Url(1), lines);
    }

    std::string Url(int page) const { return server.BaseUrl() + std::to_string(page); }

    // Waits for the server to have seen count requests; a page fetched ahead goes out without being asked for.
    void AwaitRequests(std::size_t count) const {
        // Polls for up to 2000 times 5 ms, about 10 s, and stops as soon as the count is reached.
        for (int i = 0; i < 2000 && server.Targets().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A failed ASSERT leaves only this helper, not the test that called it, so the test's
        // later lines still run.
        ASSERT_GE(server.Targets().size(), count) << "no request for the page ahead";
    }

    // The order matters: members are destroyed in reverse, so the page source ends before the
    // client it uses, and the client before the server.
    TestServer server;
    HttpClient client;
    HttpPageSource pages{client};
    TStringList lines;
};

TEST_F(FetchAheadTest, ThePageIsFetchedBeforeItIsAskedForAndOnlyOnce) {
    server.Route("/2", "p2a\np2b\n");

    pages.FetchAhead(Url(2));
    AwaitRequests(2);
    // Checked while page 2 is already under way, as the background fetch must not touch the list
    // that was passed in earlier.
    EXPECT_EQ(Lines(lines), std::vector<std::string>{"p1"}) << "the caller still reads its page";
    pages.FetchPageLines(Url(2), lines);
    pages.FetchPageLines(Url(3), lines);

    EXPECT_EQ(Lines(lines), std::vector<std::string>{"p3"});
    // "/2" appears once, so asking for the page took over the early request instead of sending
    // another.
    EXPECT_EQ(server.Targets(), (std::vector<std::string>{"/1", "/2", "/3"}));
}

TEST_F(FetchAheadTest, AFailureShowsWhenThePageIsAskedFor) {
    server.Route("/2", Response{.status = 500, .reason = "Internal Server Error", .body = "x"});

    // The call itself must not throw, although the page will fail; the error is kept until the
    // page is asked for.
    pages.FetchAhead(Url(2));
    AwaitRequests(2);

    EXPECT_THROW(pages.FetchPageLines(Url(2), lines), EIdHTTPProtocolException);
    EXPECT_EQ(Lines(lines), std::vector<std::string>{"p1"}) << "a failed fetch leaves the lines as they were";
    // The stored failure is used up by then, and the source can go on with the next page.
    pages.FetchPageLines(Url(3), lines);
    EXPECT_EQ(Lines(lines), std::vector<std::string>{"p3"});
}

TEST_F(FetchAheadTest, ASilentPageAheadIsGivenUpWhenAnotherIsAskedForOrTheSourceEnds) {
    server.Route("/2", Response{.silent = true});
    int callerHookRuns = 0;
    client.WhileWaiting = [&callerHookRuns] {
        ++callerHookRuns;
        return true;
    };

    // Ending a source gives its page ahead up at once: the server sees the connection closed, long before the
    // client's idle time-out (a minute) would close it. On a thread of its own, so that a source that waits for the
    // time-out instead fails here rather than after it.
    auto dropped = std::async(std::launch::async, [&] {
        HttpPageSource other{client};
        other.FetchAhead(Url(2));
        AwaitRequests(2);
    });
    EXPECT_TRUE(server.AwaitSilentHangUps(1, std::chrono::seconds(20))) << "the page ahead was not given up";
    // Waits for the thread to finish and passes on an exception from it, before the same page is
    // requested again.
    dropped.get();
    pages.FetchAhead(Url(2));
    // Counts over both sources: page 1, page 2 for the inner source, and now page 2 for the
    // fixture's own.
    AwaitRequests(3);
    // Asking for page 3 while page 2 is still silent drops page 2, which makes the second hang-up
    // the server sees.
    pages.FetchPageLines(Url(3), lines);
    EXPECT_TRUE(server.AwaitSilentHangUps(2, std::chrono::seconds(20)));

    EXPECT_EQ(Lines(lines), std::vector<std::string>{"p3"});
    // The hook may have run during the waits above, so only the difference counts: one direct call
    // must raise the counter by exactly one.
    const int before = callerHookRuns;
    ASSERT_TRUE(client.WhileWaiting);
    EXPECT_TRUE(client.WhileWaiting());
    EXPECT_EQ(callerHookRuns, before + 1) << "the client's own hook is back";
}

TEST_F(FetchAheadTest, WaitingForThePageRunsTheCallersHookOnItsThreadWhichMayGiveItUp) {
    server.Route("/2", Response{.silent = true});
    const std::thread::id caller = std::this_thread::get_id();
    int runs = 0;
    bool otherThread = false;
    client.WhileWaiting = [&] {
        otherThread = otherThread || std::this_thread::get_id() != caller;
        // The first two runs return true and the third returns false. Exactly three runs therefore
        // also means that the hook is not called again after it has refused.
        return ++runs < 3;
    };

    pages.FetchAhead(Url(2));

    EXPECT_THROW(pages.FetchPageLines(Url(2), lines), EFetchAbandoned);
    EXPECT_EQ(runs, 3);
    EXPECT_FALSE(otherThread) << "a window's hook may only run on the window's thread";
}

TEST(HttpPageSourceTest, APacerThatSpacesRequestsKeepsEveryPageInItsTurn) {
    TestServer server;
    server.Route("/1", "p1\n");
    server.Route("/2", "p2\n");
    RequestPacer::Clock::time_point now{};
    std::vector<RequestPacer::Clock::duration> sleeps;
    // Requests are spaced 60 s apart on a clock that only a sleep moves, so the test sees the wait
    // without taking a minute.
    RequestPacer pacer{std::chrono::milliseconds(60'000), [&now] { return now; },
                       [&](RequestPacer::Clock::duration span) {
                           sleeps.push_back(span);
                           now += span;
                       }};
    HttpClient client;
    HttpPageSource pages(client, &pacer);
    pages.PrepareRun();
    TStringList lines;

    pages.FetchPageLines(server.BaseUrl() + "1", lines);
    pages.FetchAhead(server.BaseUrl() + "2");
    pages.FetchPageLines(server.BaseUrl() + "2", lines);

    EXPECT_EQ(Lines(lines), std::vector<std::string>{"p2"});
    // Only the presence of a sleep is checked, so the pacer is free to split its wait into several
    // spans.
    EXPECT_FALSE(sleeps.empty()) << "page 2 waited for its turn instead of going ahead";
}

// A failed page is tried again with the same waits whether it was asked for or fetched ahead; the page ahead's
// waits reach the report on the caller's thread, when the page is asked for.
TEST(HttpPageSourceTest, RetriesAPageAskedForAndAPageAheadAlike) {
    using namespace std::chrono_literals;
    TestServer server;
    server.Route("/1", "p1\n");
    server.Route("/2", "p2\n");
    // One failure for page 1 and two for page 2 make 2 + 3 = 5 requests in all, the number awaited
    // further down. Page 2 uses up both retries the policy allows.
    server.FailNext("/1", 1, test::TryLater(503, "Service Unavailable"));
    server.FailNext("/2", 2, test::TryLater(502, "Bad Gateway"));
    RequestPacer::Clock::time_point now{};
    RequestPacer pacer{0ms, [&now] { return now; }, [&now](RequestPacer::Clock::duration span) { now += span; }};
    HttpClient client;
    HttpPageSource pages(client, &pacer);
    const RetryPolicy policy(2);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::string> told;
    bool otherThread = false;
    pages.UseRetries(&policy, [&](const RetryNotice& notice) {
        otherThread = otherThread || std::this_thread::get_id() != caller;
        // Each notice is written as retry number and remaining wait, so "2:1" is the second retry
        // with 1 left.
        told.push_back(std::to_string(notice.retry) + ":" + std::to_string(notice.left.count()));
    });
    pages.PrepareRun();
    TStringList lines;

    pages.FetchPageLines(server.BaseUrl() + "1", lines);
    EXPECT_EQ(Lines(lines), std::vector<std::string>{"p1"});
    EXPECT_EQ(told, (std::vector<std::string>{"1:1", "1:0"}));

    told.clear();
    pages.FetchAhead(server.BaseUrl() + "2");
    // Waits until the early page has been through all its tries, so that its notices exist before
    // the check that none has been passed on.
    for (int i = 0; i < 2000 && server.Targets().size() < 5; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(told.empty()) << "nothing is told before the page is asked for";
    pages.FetchPageLines(server.BaseUrl() + "2", lines);

    EXPECT_EQ(Lines(lines), std::vector<std::string>{"p2"});
    // The held notices arrive complete and in order: the first retry counts down from 1, the
    // second from 2. The first matches what page 1 reported when it was asked for directly.
    EXPECT_EQ(told, (std::vector<std::string>{"1:1", "1:0", "2:2", "2:1", "2:0"}));
    EXPECT_FALSE(otherThread) << "a window's report may only run on the window's thread";
    EXPECT_EQ(server.Targets(), (std::vector<std::string>{"/1", "/1", "/2", "/2", "/2"}));
}

}  // namespace
}  // namespace karuvo
