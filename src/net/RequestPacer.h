#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "net/CurlTransfer.h"

namespace karuvo {

// The longest least interval between two requests to a board that a setting or an option may ask for.
inline constexpr int kMaxRequestIntervalMs = 60'000;

// Keeps the requests of one run a least interval apart, start to start: the page fetches and the icon downloads
// of a run share one pacer. A fetch that follows redirects takes one turn for all of its requests. A retry's wait
// pushes the next turn out (PushBack), so the interval still holds after it. Not thread-safe: one user at a time.
class RequestPacer {
public:
    using Clock = std::chrono::steady_clock;
    using NowFunction = std::function<Clock::time_point()>;
    using SleepFunction = std::function<void(Clock::duration)>;

    // Runs the wait hook at least this often while waiting for a turn.
    static constexpr std::chrono::milliseconds kWaitSlice{20};

    // interval 0 never waits. now and sleep stand in for the clock and the thread's sleep (tests give their own).
    explicit RequestPacer(std::chrono::milliseconds interval, NowFunction now = {}, SleepFunction sleep = {});

    // Returns once the interval has passed since the start of the last turn and any pushed-back time has come,
    // and starts a new one. Sleeps in slices of kWaitSlice at most, running whileWaiting before each; when it gives
    // up, throws EFetchAbandoned and no turn is taken.
    void WaitTurn(const WaitHook& whileWaiting);

    // The next turn starts wait from now at the earliest (and never before the interval allows).
    void PushBack(Clock::duration wait);

    // The earliest start of the next turn; empty when it may start at once whatever the time.
    std::optional<Clock::time_point> NextTurn() const;
    Clock::time_point Now() const { return m_now(); }

    // Whether requests go back to back: no interval (a pushed-back turn still waits).
    bool NeverWaits() const { return m_interval.count() == 0; }

private:
    std::chrono::milliseconds m_interval;
    NowFunction m_now;
    SleepFunction m_sleep;
    std::optional<Clock::time_point> m_lastStart;
    std::optional<Clock::time_point> m_notBefore;
};

}  // namespace karuvo
