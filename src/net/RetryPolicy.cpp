/*
 * Decides whether a failed fetch is worth another try and runs the loop that makes the tries.
 * FetchWithRetries takes a turn of the pacer, calls the attempt and hands what it threw to
 * RetryPolicy::Check, whose decision becomes a rethrow, a refusal or a pushed-back turn. Check
 * weighs the kind of failure, the retries made so far, the growing backoff and the server's
 * Retry-After. The policy itself counts nothing; the loop keeps the count and passes it in.
 */
#include "net/RetryPolicy.h"

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "base/Ascii.h"
#include "net/HttpErrors.h"
#include "sys/File.h"

namespace karuvo {
namespace {

using std::chrono::seconds;

bool IsRetriedStatus(int status) {
    switch (status) {
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string LocalTimeText(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    char text[64] = "";
    // When the time cannot be converted or formatted, the plain time_t number is returned, so the
    // message still names a moment.
    if (!LocalTime(t, local) || std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local) == 0) {
        return std::to_string(static_cast<long long>(t));
    }
    return text;
}

ERetryAfterTooLong::ERetryAfterTooLong(std::chrono::system_clock::time_point until, const std::string& failure)
    : Exception("掲示板から " + LocalTimeText(until) + " まで待つよう求められました (" +
                std::to_string(kMaxRetryAfter.count()) + " 秒を超えるため再試行しません): " + failure) {}

std::string RetryStatusText(const RetryNotice& notice) {
    std::string text = "再試行まで " + std::to_string(notice.left.count()) + " 秒 (" + std::to_string(notice.retry) +
                       "/" + std::to_string(notice.retries) + "): ";
    // One line: a socket error's message has two.
    for (std::size_t i = 0; i < notice.failure.size(); ++i) {
        // The pair is tested first so that "a\r\nb" becomes "a b" with one space; a lone "\r" is
        // kept.
        if (notice.failure.compare(i, 2, "\r\n") == 0) {
            text += ' ';
            ++i;
        } else {
            text += notice.failure[i] == '\n' ? ' ' : notice.failure[i];
        }
    }
    return text;
}

RetryPolicy::RetryPolicy(int retries, WallClock wallNow)
    : m_retries(retries >= 0 && retries <= kMaxRetryCount ? retries : kDefaultRetryCount),
      m_wallNow(std::move(wallNow)) {
    if (!m_wallNow) m_wallNow = [] { return std::chrono::system_clock::now(); };
}

// Goes by the dynamic type, so TLS failures, oversized bodies and invalid addresses end at the
// last line as false. A malformed answer is turned down even if its status line said 503.
bool RetryPolicy::IsTransient(const std::exception& failure) {
    if (const auto* answer = dynamic_cast<const EIdHTTPProtocolException*>(&failure)) {
        return !answer->IsMalformed() && IsRetriedStatus(answer->ErrorCode());
    }
    if (const auto* socket = dynamic_cast<const EIdSocketError*>(&failure)) return socket->Transient();
    return dynamic_cast<const EIdConnClosedGracefully*>(&failure) != nullptr;
}

seconds RetryPolicy::Backoff(int retry) {
    // Also keeps the shift below from getting a negative count. Retries 1 to 7 give 1, 2, 4, 8,
    // 16, 32 and 60 seconds, the last cut down from 64.
    if (retry <= 1) return seconds(1);
    // 2^6 is past the cap already.
    if (retry > 7) return kMaxRetryBackoff;
    return std::min(seconds(std::int64_t{1} << (retry - 1)), kMaxRetryBackoff);
}

std::optional<seconds> RetryPolicy::RetryAfter(std::string_view value) const {
    value = TrimBlanks(value);
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t count = 0;
        for (const char c : value) {
            // Capping at every digit keeps the product within 64 bits however long the value is;
            // once at the cap, further digits leave it there.
            count = std::min<std::int64_t>(count * 10 + (c - '0'), kLongestRetryAfter.count());
        }
        return seconds(count);
    }
    // An HTTP date in any of its three forms; curl_getdate reads all of them.
    const std::string date(value);
    const std::time_t when = curl_getdate(date.c_str(), nullptr);
    // curl_getdate returns -1 for text it cannot read as a date.
    if (when == -1) return std::nullopt;
    const std::int64_t delta = std::int64_t{when} - std::int64_t{std::chrono::system_clock::to_time_t(m_wallNow())};
    return seconds(std::clamp<std::int64_t>(delta, 0, kLongestRetryAfter.count()));
}

RetryDecision RetryPolicy::Check(const std::exception& failure, int retriesMade) const {
    // Tested before Retry-After is looked at, so with no retries left a 503 asking for an hour is
    // GiveUp and the caller sees the answer's own error.
    if (retriesMade >= m_retries || !IsTransient(failure)) return {};
    RetryDecision decision{RetryAction::Retry, Backoff(retriesMade + 1), {}};
    if (const auto* answer = dynamic_cast<const EIdHTTPProtocolException*>(&failure)) {
        // After the second failure the backoff is 2 s: a Retry-After of 10 makes the wait 10 s,
        // while 1 leaves it at 2 s. Exactly 300 is still waited; 301 is refused.
        if (const std::optional<seconds> asked = RetryAfter(answer->RetryAfter())) {
            if (*asked > kMaxRetryAfter) return {RetryAction::Refuse, *asked, m_wallNow() + *asked};
            decision.wait = std::max(decision.wait, *asked);
        }
    }
    return decision;
}

void FetchWithRetries(const RetryPolicy& policy, RequestPacer* pacer, const WaitHook& whileWaiting,
                      const RetryReport& report, const std::function<void()>& attempt) {
    // With a zero interval the first turn comes at once, yet PushBack still delays later ones, so
    // the loop needs no separate path for a null pacer.
    RequestPacer unpaced{std::chrono::milliseconds(0)};
    RequestPacer& turns = pacer != nullptr ? *pacer : unpaced;
    turns.WaitTurn(whileWaiting);
    for (int retriesMade = 0;; ++retriesMade) {
        RetryDecision decision;
        std::string message;
        try {
            attempt();
            return;
        } catch (const EFetchAbandoned&) {
            throw;
        } catch (const std::exception& e) {
            decision = policy.Check(e, retriesMade);
            // The bare throw keeps the failure's own type, which a caller may catch by.
            if (decision.action == RetryAction::GiveUp) throw;
            if (decision.action == RetryAction::Refuse) throw ERetryAfterTooLong(decision.until, e.what());
            // Copied because the exception may be gone once the handler ends, and the notices need
            // its text throughout the wait.
            message = e.what();
        }
        // Outside the handler: the wait runs the hook, which may run a window's event loop.
        RetryNotice notice{retriesMade + 1, policy.Retries(), decision.wait, decision.wait, std::move(message)};
        if (report) report(notice);
        turns.PushBack(decision.wait);
        // Runs before every sleep slice, but reports only when the rounded-up seconds drop: a 4 s
        // wait tells 3, 2 and 1 here. If the pacer's interval lasts longer than the wait, nothing
        // is told until the time left falls below it.
        const WaitHook counting = [&] {
            if (report) {
                const std::optional<RequestPacer::Clock::time_point> due = turns.NextTurn();
                // Rounding up shows 2.3 s as 3, so 0 is not reached while time remains.
                const seconds left = due ? std::chrono::ceil<seconds>(*due - turns.Now()) : seconds(0);
                if (left < notice.left && left > seconds(0)) {
                    notice.left = left;
                    report(notice);
                }
            }
            return !whileWaiting || whileWaiting();
        };
        // This also takes the turn for the next try, so the loop goes straight to attempt. If the
        // hook gives up, EFetchAbandoned leaves from here and no closing notice is sent.
        turns.WaitTurn(counting);
        if (report) {
            notice.left = seconds(0);
            report(notice);
        }
    }
}

}  // namespace karuvo
