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

void RequestPacer::WaitTurn(const WaitHook& whileWaiting) {
    if (m_interval <= std::chrono::milliseconds::zero()) return;
    if (m_lastStart) {
        const Clock::time_point due = *m_lastStart + m_interval;
        for (Clock::time_point now = m_now(); now < due; now = m_now()) {
            if (whileWaiting && !whileWaiting()) throw EFetchAbandoned();
            m_sleep(std::min<Clock::duration>(due - now, kWaitSlice));
        }
    }
    m_lastStart = m_now();
}

}  // namespace karuvo
