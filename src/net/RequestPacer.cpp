/*
 * Spaces requests by holding two times: the start of the last turn and a pushed-back earliest
 * start. NextTurn gives the later of the two limits, PushBack can only move its own limit later,
 * and WaitTurn sleeps up to the result, then clears the push and records the new start.
 */
#include "net/RequestPacer.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "net/HttpErrors.h"

namespace karuvo {

RequestPacer::RequestPacer(std::chrono::milliseconds interval, NowFunction now, SleepFunction sleep)
    : m_interval(interval), m_now(std::move(now)), m_sleep(std::move(sleep)) {
    if (!m_now) m_now = [] { return Clock::now(); };
    if (!m_sleep) m_sleep = [](Clock::duration span) { std::this_thread::sleep_for(span); };
}

std::optional<RequestPacer::Clock::time_point> RequestPacer::NextTurn() const {
    std::optional<Clock::time_point> due;
    if (m_interval > std::chrono::milliseconds::zero() && m_lastStart) due = *m_lastStart + m_interval;
    if (m_notBefore && (!due || *m_notBefore > *due)) due = m_notBefore;
    return due;
}

void RequestPacer::PushBack(Clock::duration wait) {
    const Clock::time_point until = m_now() + wait;
    // Pushes do not add up: after 5 s and then 3 s at the same moment, 5 s stands.
    if (!m_notBefore || until > *m_notBefore) m_notBefore = until;
}

void RequestPacer::WaitTurn(const WaitHook& whileWaiting) {
    if (const std::optional<Clock::time_point> due = NextTurn()) {
        for (Clock::time_point now = m_now(); now < *due; now = m_now()) {
            if (whileWaiting && !whileWaiting()) throw EFetchAbandoned();
            m_sleep(std::min<Clock::duration>(*due - now, kWaitSlice));
        }
    }
    m_notBefore.reset();
    // Takes the real start, not the due time, so a late turn does not shorten the next gap.
    if (m_interval > std::chrono::milliseconds::zero()) m_lastStart = m_now();
}

}  // namespace karuvo
