#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/Library.h"
#include "run/PostingObserver.h"

namespace karuvo {

// A run's postings, recorded in the library by a thread of its own while the run reads on: each list page is kept in
// memory while it is read, then handed to the writer, which writes the pages waiting for it in one transaction. So
// recording costs the run no time while the library keeps up, another writer waits for a moment only, and a crash
// loses at most the page being read and the few handed over and not yet written (kMaxWaitingPages).
class LibraryRecorder : public PostingObserver {
public:
    // Records the start of a run of board (ken as the run asked for it). Throws ELibraryError.
    LibraryRecorder(Library& library, LibraryBoard board, int ken);
    // Stops the writer after the transaction it is in; End writes the rest.
    ~LibraryRecorder() override;
    LibraryRecorder(const LibraryRecorder&) = delete;
    LibraryRecorder& operator=(const LibraryRecorder&) = delete;

    void Posting(const IdEntry& csv, const IdEntry& text, bool written, const std::string& iconFile) override;
    // Hands the page to the writer. Throws the ELibraryError a page written before met.
    void PageRead(std::int32_t page) override;

    // Writes what is left and how the run ended. Throws ELibraryError.
    void End(LibraryRunEnd end);
    // Removes the run again when nothing was read: the run never began (its output could not be opened).
    void Forget();

    std::int64_t Run() const { return m_run; }
    std::int64_t Read() const { return m_read; }

    // Pages handed over and not yet written beyond which the run waits for the writer: a bound on what a crash loses
    // and on memory, and room enough that a writer behind a fast board catches up in larger transactions.
    static constexpr std::size_t kMaxWaitingPages = 8;

private:
    void Write();
    // Stops the writer once it has written what waits (or at once, after its transaction, when drain is false) and
    // gives the library back to this thread; its failure stays in m_failure.
    void StopWriter(bool drain);
    // Waits on this thread until ready(), running the library's wait hook meanwhile: a cancel given there makes the
    // writer give up a wait for another writer's lock.
    template <typename Ready>
    void WaitFor(std::unique_lock<std::mutex>& lock, Ready ready);

    Library& m_library;
    Library::WaitHook m_whileBusy;
    std::int64_t m_run;
    std::int64_t m_read = 0;
    std::vector<Library::Read> m_page;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Library::Read> m_waiting;  // whole pages handed over, in order
    std::size_t m_waitingPages = 0;
    bool m_writing = false;  // the writer holds postings taken from m_waiting
    bool m_stop = false;
    bool m_drain = false;
    bool m_giveUp = false;  // a cancel came while the writer waited for another writer
    bool m_inline = false;  // no writer: each page is written on the run's thread
    std::exception_ptr m_failure;
    std::thread m_writer;
};

}  // namespace karuvo
