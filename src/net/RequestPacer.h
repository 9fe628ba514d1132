#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "net/CurlTransfer.h"

namespace karuvo {

// The longest least interval between two requests to a board that a setting or an option may ask for.
inline constexpr int kMaxRequestIntervalMs = 60'000;

// Keeps the requests of one run a least interval apart, start to start: the page fetches and the icon downloads
// of a run share one pacer. A fetch that follows redirects takes one turn for all of its requests.
class RequestPacer {
public:
    using Clock = std::chrono::steady_clock;
    using NowFunction = std::function<Clock::time_point()>;
    using SleepFunction = std::function<void(Clock::duration)>;

    // Runs the wait hook at least this often while waiting for a turn.
    static constexpr std::chrono::milliseconds kWaitSlice{20};

    // interval 0 never waits. now and sleep stand in for the clock and the thread's sleep (tests give their own).
    explicit RequestPacer(std::chrono::milliseconds interval, NowFunction now = {}, SleepFunction sleep = {});

    // Returns once the interval has passed since the start of the last turn, and starts a new one. Sleeps in
    // slices of kWaitSlice at most, running whileWaiting before each; when it gives up, throws EFetchAbandoned
    // and no turn is taken.
    void WaitTurn(const WaitHook& whileWaiting);

    bool NeverWaits() const { return m_interval.count() == 0; }

private:
    std::chrono::milliseconds m_interval;
    NowFunction m_now;
    SleepFunction m_sleep;
    std::optional<Clock::time_point> m_lastStart;
};

}  // namespace karuvo
