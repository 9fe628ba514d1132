#include "boards/PageSource.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "net/HttpErrors.h"

namespace karuvo {

namespace {

// Against a fast board a page changes hands thousands of times a second, and a thread put to sleep takes tens of
// microseconds to wake: each side looks for the other a little while before it sleeps.
constexpr std::chrono::microseconds kLookBeforeSleeping{60};

void LookFor(const std::atomic<bool>& flag) {
    const auto until = std::chrono::steady_clock::now() + kLookBeforeSleeping;
    while (!flag.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }
}

}  // namespace

// One thread for the run, so a page ahead costs a hand-over rather than a thread.
struct HttpPageSource::Ahead {
    std::mutex mutex;
    std::condition_variable changed;
    bool pending = false;  // a fetch is asked for and not yet taken back by the caller
    bool done = false;     // the fetch has ended, well or not
    bool quit = false;
    std::string url;
    std::exception_ptr error;
    std::atomic<bool> giveUp{false};
    std::atomic<bool> asked{false};  // hints for LookFor; the state above decides
    std::atomic<bool> came{false};
    // The retry notices of the fetch ahead not yet told: each wait's first and last, and its latest count.
    std::deque<RetryNotice> notices;
    WaitHook callerHook;  // the client's own hook while the thread has the client
    // Only the body: the caller cuts it into its own lines once it is done with the last page's, so that two pages
    // are never held as lines at once (a page of line breaks takes four times its size as lines). The buffer is
    // kept for the next page, which then needs no growing copy.
    TMemoryStream stream;
    std::thread thread;
};

HttpPageSource::HttpPageSource(HttpClient& client, RequestPacer* pacer) : m_client(client), m_pacer(pacer) {}

HttpPageSource::~HttpPageSource() {
    if (!m_ahead) return;
    DropAhead();
    {
        const std::lock_guard lock(m_ahead->mutex);
        m_ahead->quit = true;
    }
    m_ahead->changed.notify_all();
    m_ahead->thread.join();
}

void HttpPageSource::UseRetries(const RetryPolicy* policy, RetryReport report) {
    m_retry = policy;
    m_retryReport = std::move(report);
}

void HttpPageSource::Fetch(const std::string& url, TMemoryStream& stream, const WaitHook& whileWaiting,
                           const RetryReport& report) {
    static const RetryPolicy kOnce(0);
    FetchWithRetries(m_retry != nullptr ? *m_retry : kOnce, m_pacer, whileWaiting, report,
                     [&] { karuvo::FetchPageBody(m_client, url, stream); });
}

void HttpPageSource::PrepareRun() {
    m_client.HandleRedirects = true;
    m_client.RedirectMaximum = kRedirectMaximum;
}

void HttpPageSource::FetchAhead(const std::string& url) {
    if (m_noThread || (m_pacer != nullptr && !m_pacer->NeverWaits())) return;
    DropAhead();
    if (!m_ahead) {
        m_ahead = std::make_unique<Ahead>();
        Ahead& a = *m_ahead;
        const auto run = [this, &a] {
            std::unique_lock lock(a.mutex);
            for (;;) {
                lock.unlock();
                LookFor(a.asked);
                lock.lock();
                a.changed.wait(lock, [&a] { return a.quit || (a.pending && !a.done); });
                if (a.quit) return;
                a.asked = false;
                lock.unlock();
                std::exception_ptr error;
                const RetryReport keep = [&a](const RetryNotice& notice) {
                    const std::lock_guard noticeLock(a.mutex);
                    // Between a wait's first and last notice only the latest count matters.
                    const bool count = notice.left != notice.wait && notice.left.count() != 0;
                    if (count && !a.notices.empty()) {
                        const RetryNotice& last = a.notices.back();
                        if (last.left != last.wait && last.left.count() != 0) a.notices.pop_back();
                    }
                    a.notices.push_back(notice);
                };
                try {
                    Fetch(a.url, a.stream, m_client.WhileWaiting, keep);
                } catch (...) {
                    error = std::current_exception();
                }
                lock.lock();
                a.error = error;
                a.done = true;
                a.came.store(true, std::memory_order_release);
                a.changed.notify_all();
            }
        };
        try {
            a.thread = std::thread(run);
        } catch (const std::system_error&) {
            // Reading ahead only saves time: without a thread (a process limit, EAGAIN) pages are fetched in turn.
            m_ahead.reset();
            m_noThread = true;
            return;
        }
    }
    Ahead& a = *m_ahead;
    // The caller's hook may touch a window, which only the caller's thread may do; the thread only hears a give-up.
    a.callerHook = std::move(m_client.WhileWaiting);
    m_client.WhileWaiting = [&a] { return !a.giveUp.load(std::memory_order_relaxed); };
    a.giveUp = false;
    {
        const std::lock_guard lock(a.mutex);
        a.url = url;
        a.error = nullptr;
        a.notices.clear();
        a.done = false;
        a.pending = true;
        a.came = false;
    }
    a.asked.store(true, std::memory_order_release);
    a.changed.notify_all();
}

bool HttpPageSource::AwaitAhead() {
    Ahead& a = *m_ahead;
    LookFor(a.came);
    std::unique_lock lock(a.mutex);
    while (!a.changed.wait_for(lock, RequestPacer::kWaitSlice, [&a] { return a.done; })) {
        lock.unlock();
        ReportAheadWaits();
        const bool goOn = !a.callerHook || a.callerHook();
        lock.lock();
        if (!goOn) return false;
    }
    lock.unlock();
    ReportAheadWaits();
    return true;
}

void HttpPageSource::ReportAheadWaits() {
    Ahead& a = *m_ahead;
    std::deque<RetryNotice> notices;
    {
        const std::lock_guard lock(a.mutex);
        notices.swap(a.notices);
    }
    if (!m_retryReport) return;
    for (const RetryNotice& notice : notices) m_retryReport(notice);
}

std::exception_ptr HttpPageSource::EndAhead() {
    Ahead& a = *m_ahead;
    std::unique_lock lock(a.mutex);
    a.changed.wait(lock, [&a] { return a.done; });
    a.pending = false;
    m_client.WhileWaiting = std::move(a.callerHook);
    return std::exchange(a.error, nullptr);
}

void HttpPageSource::DropAhead() {
    if (!m_ahead || !m_ahead->pending) return;
    m_ahead->giveUp = true;
    static_cast<void>(EndAhead());
}

void HttpPageSource::FetchPageLines(const std::string& url, TStringList& lines) {
    if (m_ahead && m_ahead->pending && m_ahead->url == url) {
        if (!AwaitAhead()) {
            DropAhead();
            throw EFetchAbandoned();
        }
        if (const std::exception_ptr error = EndAhead()) std::rethrow_exception(error);
        CutPageLines(m_ahead->stream.Data(), lines);
        return;
    }
    DropAhead();
    Fetch(url, m_stream, m_client.WhileWaiting, m_retryReport);
    CutPageLines(m_stream.Data(), lines);
}

}  // namespace karuvo
