#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/Exception.h"
#include "net/CurlTransfer.h"
#include "net/RequestPacer.h"

namespace karuvo {

// How often a failed request is tried again: the setting's default and its range.
inline constexpr int kDefaultRetryCount = 2;
inline constexpr int kMaxRetryCount = 10;
// The growing wait before retry k is 2^(k-1) seconds, at most this.
inline constexpr std::chrono::seconds kMaxRetryBackoff{60};
// The longest wait a board's Retry-After may ask of us; a longer one ends the run.
inline constexpr std::chrono::seconds kMaxRetryAfter{300};
// Any Retry-After is read as this at most, so that every date computed from it is valid.
inline constexpr std::chrono::seconds kLongestRetryAfter{std::chrono::hours(24 * 366 * 10)};

// "掲示板から %s まで待つよう求められました (300 秒を超えるため再試行しません): %s": a board asked, with
// Retry-After, for a wait over kMaxRetryAfter; the local time it named, then the failed answer's own message.
class ERetryAfterTooLong : public Exception {
public:
    ERetryAfterTooLong(std::chrono::system_clock::time_point until, const std::string& failure);
};

// The local time as "2026/12/16 18:05:00".
std::string LocalTimeText(std::chrono::system_clock::time_point when);

enum class RetryAction {
    GiveUp,  // the failure stands: not worth another try, or the retries are used up
    Retry,   // wait, then try again
    Refuse,  // the board asked for a wait over kMaxRetryAfter
};

struct RetryDecision {
    RetryAction action = RetryAction::GiveUp;
    std::chrono::seconds wait{0};                   // Retry: how long to wait first
    std::chrono::system_clock::time_point until{};  // Refuse: until when the board asked us to wait
};

// What a retry waits for, told when the wait starts (left == wait), each time a whole second has passed, and once
// more when it is over (left == 0).
struct RetryNotice {
    int retry = 0;    // the retry waited for, 1-based
    int retries = 0;  // of this many
    std::chrono::seconds wait{0};
    std::chrono::seconds left{0};  // rounded up
    std::string failure;           // the failed try's message, server text included as it came
};
using RetryReport = std::function<void(const RetryNotice&)>;

// "再試行まで 4 秒 (2/2): HTTP/1.1 503 Service Unavailable" (UTF-8), with notice.left as the seconds; the failure's
// line breaks ("\r\n" or "\n") become spaces, so the text is one line.
std::string RetryStatusText(const RetryNotice& notice);

// The retry decision of a run, in one place: which failures are worth another try and how long to wait first.
// The wall clock (for Retry-After dates) is injectable.
class RetryPolicy {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // retries outside 0..kMaxRetryCount is taken as kDefaultRetryCount.
    explicit RetryPolicy(int retries = kDefaultRetryCount, WallClock wallNow = {});

    int Retries() const { return m_retries; }

    // failure is what a try threw, after retriesMade retries (0 after the first try). Retried: a connection that
    // could not be made or was closed, reset or timed out before a whole answer, and the answers 408, 429, 500,
    // 502, 503 and 504; nothing else. The wait is Backoff(retriesMade + 1), or the answer's Retry-After when that
    // is longer; a Retry-After over kMaxRetryAfter gives Refuse. With no retries left, GiveUp.
    RetryDecision Check(const std::exception& failure, int retriesMade) const;

    static bool IsTransient(const std::exception& failure);
    // 2^(retry-1) seconds, at most kMaxRetryBackoff; retry is 1-based (0 or less gives 1 s).
    static std::chrono::seconds Backoff(int retry);
    // A Retry-After value as a wait from now: delta-seconds (digits only) or an HTTP date (a date in the past is 0).
    // Empty for an empty or unreadable value. A huge value is held at kLongestRetryAfter.
    std::optional<std::chrono::seconds> RetryAfter(std::string_view value) const;

private:
    int m_retries;
    WallClock m_wallNow;
};

// Runs attempt, trying again as policy decides. Every try waits for its turn of pacer (null: no pacing beyond the
// retries' waits). A retry's wait is the next turn pushed out, waited in slices with whileWaiting running (giving up
// throws EFetchAbandoned); report, when set, gets the RetryNotices of each wait. A failure not retried leaves as it
// was thrown; a refusal throws ERetryAfterTooLong.
void FetchWithRetries(const RetryPolicy& policy, RequestPacer* pacer, const WaitHook& whileWaiting,
                      const RetryReport& report, const std::function<void()>& attempt);

}  // namespace karuvo
