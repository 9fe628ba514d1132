#include "library/LibraryRecorder.h"

#include <chrono>
#include <iterator>
#include <system_error>

namespace karuvo {
namespace {

// How often a run waiting for the writer lets its front end breathe and looks for a cancel.
constexpr auto kHookPeriod = std::chrono::milliseconds(50);
// No page for this long is a pause in which the writer indexes a batch of text (a few milliseconds).
constexpr auto kIndexAfterPause = std::chrono::milliseconds(20);
// A page waits this long for others to share its transaction: each transaction rewrites the file's header and the
// last pages of every index, so pages written one by one cost the write-ahead log twice as many page images.
constexpr auto kGatherFor = std::chrono::milliseconds(50);
// Enough pages to write at once, leaving the run room to read on while they are written.
constexpr std::size_t kGatherPages = LibraryRecorder::kMaxWaitingPages - 2;

}  // namespace

LibraryRecorder::LibraryRecorder(Library& library, LibraryBoard board, int ken)
    : m_library(library), m_run(library.BeginRun(board, ken)) {
    // The front end's hook belongs to the run's thread: the writer only hears whether a cancel came.
    m_whileBusy = m_library.ReplaceWaitHook([this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_giveUp;
    });
    try {
        m_writer = std::thread(&LibraryRecorder::Write, this);
    } catch (const std::system_error&) {
        // No thread to be had (a limit on them): the run writes each page itself, as it ends.
        m_library.ReplaceWaitHook(std::move(m_whileBusy));
        m_inline = true;
    }
}

LibraryRecorder::~LibraryRecorder() { StopWriter(false); }

void LibraryRecorder::Posting(const IdEntry& csv, const IdEntry& text, bool, const std::string& iconFile) {
    m_page.push_back({csv, text, iconFile});
    ++m_read;
}

void LibraryRecorder::PageRead(std::int32_t) {
    if (m_inline) {
        std::vector<Library::Read> page;
        page.swap(m_page);
        m_library.RecordPage(m_run, page);
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    WaitFor(lock, [this] { return m_failure || m_waitingPages < kMaxWaitingPages; });
    // A page that could not be written is not tried again: the run ends with that error.
    if (m_failure) std::rethrow_exception(m_failure);
    if (m_page.empty()) return;
    m_waiting.insert(m_waiting.end(), std::make_move_iterator(m_page.begin()), std::make_move_iterator(m_page.end()));
    m_page.clear();
    ++m_waitingPages;
    m_changed.notify_all();
}

void LibraryRecorder::Write() {
    std::unique_lock<std::mutex> lock(m_mutex);
    bool indexMore = true;
    for (;;) {
        const auto pageOrStop = [this] { return m_stop || m_waitingPages > 0; };
        // A pause between pages (a board that answers in tens of milliseconds) is the time to index the text; a
        // fast board gives none, and its postings wait for a later run or for the run's end.
        bool paused = false;
        if (indexMore) {
            paused = !m_changed.wait_for(lock, kIndexAfterPause, pageOrStop);
        } else {
            m_changed.wait(lock, pageOrStop);
        }
        if (m_stop && (!m_drain || m_waitingPages == 0)) return;
        if (!paused) {
            m_changed.wait_for(lock, kGatherFor, [this] { return m_stop || m_waitingPages >= kGatherPages; });
            if (m_stop && !m_drain) return;
        }
        // Every page waiting goes in one transaction: a writer behind a fast board catches up.
        std::vector<Library::Read> postings;
        postings.swap(m_waiting);
        m_waitingPages = 0;
        m_writing = true;
        m_changed.notify_all();
        lock.unlock();
        std::exception_ptr failure;
        try {
            if (paused) {
                indexMore = m_library.IndexBatch();
            } else {
                m_library.RecordPage(m_run, postings);
                indexMore = true;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        m_writing = false;
        m_failure = failure;
        m_changed.notify_all();
        if (m_failure) return;
    }
}

template <typename Ready>
void LibraryRecorder::WaitFor(std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!m_changed.wait_for(lock, kHookPeriod, ready)) {
        lock.unlock();
        const bool goOn = !m_whileBusy || m_whileBusy();
        lock.lock();
        if (!goOn) m_giveUp = true;
    }
}

void LibraryRecorder::StopWriter(bool drain) {
    if (m_writer.joinable()) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_stop = true;
            m_drain = drain;
            // Without the rest to write, a wait for another writer is not worth finishing.
            if (!drain) m_giveUp = true;
            m_changed.notify_all();
            if (drain) WaitFor(lock, [this] { return m_failure || (m_waitingPages == 0 && !m_writing); });
        }
        m_writer.join();
        m_library.ReplaceWaitHook(std::move(m_whileBusy));
    }
}

void LibraryRecorder::End(LibraryRunEnd end) {
    if (m_inline) {
        PageRead(0);
        m_library.EndRun(m_run, end, m_read);
        return;
    }
    std::exception_ptr failure;
    try {
        PageRead(0);
    } catch (...) {
        failure = std::current_exception();
    }
    StopWriter(failure == nullptr);
    if (!failure) failure = m_failure;
    if (!failure) {
        m_library.EndRun(m_run, end, m_read);
        return;
    }
    // The run still gets its end where the library lets it; the first error is the one to tell.
    try {
        try {
            std::rethrow_exception(failure);
        } catch (const ELibraryWaitAbandoned&) {
            end = LibraryRunEnd::Cancelled;
        } catch (...) {
            end = LibraryRunEnd::Failed;
        }
        m_library.EndRun(m_run, end, m_read);
    } catch (const ELibraryError&) {
    }
    std::rethrow_exception(failure);
}

void LibraryRecorder::Forget() {
    StopWriter(false);
    m_library.ForgetRun(m_run);
}

}  // namespace karuvo
