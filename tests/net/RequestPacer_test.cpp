#include "net/RequestPacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "net/HttpErrors.h"

namespace karuvo {
namespace {

using std::chrono::milliseconds;
using Clock = RequestPacer::Clock;

// A clock that moves only when the pacer sleeps or the test says so: no real time passes.
struct FakeTime {
    Clock::time_point now{};
    std::vector<Clock::duration> sleeps;
    int hookCalls = 0;

    RequestPacer Pacer(milliseconds interval) {
        return RequestPacer(
            interval, [this] { return now; },
            [this](Clock::duration span) {
                sleeps.push_back(span);
                now += span;
            });
    }
    WaitHook Hook(bool goOn = true) {
        return [this, goOn] {
            ++hookCalls;
            return goOn;
        };
    }
    Clock::duration Slept() const {
        Clock::duration total{};
        for (const auto span : sleeps) total += span;
        return total;
    }
};

TEST(RequestPacer, ZeroNeverWaitsNorRunsTheHook) {
    FakeTime time;
    RequestPacer pacer = time.Pacer(milliseconds(0));
    for (int i = 0; i < 5; ++i) pacer.WaitTurn(time.Hook());
    EXPECT_TRUE(time.sleeps.empty());
    EXPECT_EQ(time.hookCalls, 0);
}

TEST(RequestPacer, WaitsOutTheIntervalInShortSlicesRunningTheHook) {
    FakeTime time;
    RequestPacer pacer = time.Pacer(milliseconds(150));
    pacer.WaitTurn(time.Hook());
    EXPECT_TRUE(time.sleeps.empty()) << "the first request goes at once";

    time.now += milliseconds(40);  // the first request itself took a while
    pacer.WaitTurn(time.Hook());
    EXPECT_EQ(time.Slept(), milliseconds(110));
    for (const auto span : time.sleeps) EXPECT_LE(span, RequestPacer::kWaitSlice);
    EXPECT_EQ(time.hookCalls, static_cast<int>(time.sleeps.size()));

    // Measured from the start of the turn just taken, not from the end of the wait before it.
    time.sleeps.clear();
    time.now += milliseconds(200);
    pacer.WaitTurn(time.Hook());
    EXPECT_TRUE(time.sleeps.empty());
    pacer.WaitTurn(time.Hook());
    EXPECT_EQ(time.Slept(), milliseconds(150));
}

TEST(RequestPacer, AHookThatGivesUpEndsTheWaitWithoutTakingATurn) {
    FakeTime time;
    RequestPacer pacer = time.Pacer(milliseconds(60'000));
    pacer.WaitTurn(time.Hook());
    EXPECT_THROW(pacer.WaitTurn(time.Hook(false)), EFetchAbandoned);
    EXPECT_EQ(time.hookCalls, 1);
    EXPECT_TRUE(time.sleeps.empty());
    // The turn given up was not taken: the next request still waits for the first one's interval.
    time.now += milliseconds(59'990);
    pacer.WaitTurn(time.Hook());
    EXPECT_EQ(time.Slept(), milliseconds(10));
}

TEST(RequestPacer, APushedBackTurnWaitsEvenWithoutAnIntervalThenOnlyOnce) {
    FakeTime time;
    RequestPacer pacer = time.Pacer(milliseconds(0));
    pacer.WaitTurn(time.Hook());
    pacer.PushBack(milliseconds(3000));
    EXPECT_EQ(pacer.NextTurn(), time.now + milliseconds(3000));
    pacer.WaitTurn(time.Hook());
    EXPECT_EQ(time.Slept(), milliseconds(3000));
    EXPECT_GT(time.hookCalls, 0);
    time.sleeps.clear();
    pacer.WaitTurn(time.Hook());
    EXPECT_TRUE(time.sleeps.empty());
    EXPECT_FALSE(pacer.NextTurn().has_value());
}

TEST(RequestPacer, APushBackShorterThanTheIntervalLeavesTheInterval) {
    FakeTime time;
    RequestPacer pacer = time.Pacer(milliseconds(5000));
    pacer.WaitTurn(time.Hook());
    pacer.PushBack(milliseconds(1000));
    pacer.WaitTurn(time.Hook());
    EXPECT_EQ(time.Slept(), milliseconds(5000));
}

}  // namespace
}  // namespace karuvo
