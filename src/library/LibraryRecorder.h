#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/Library.h"
#include "run/PostingObserver.h"

namespace karuvo {

// A run's postings, recorded in the library a list page at a time: the page is kept in memory while it is read
// and written in one transaction when it ends, so another writer waits for a moment only, and a crash loses at most
// the page being read.
class LibraryRecorder : public PostingObserver {
public:
    // Records the start of a run of board (ken as the run asked for it). Throws ELibraryError.
    LibraryRecorder(Library& library, LibraryBoard board, int ken);

    void Posting(const IdEntry& csv, const IdEntry& text, bool written, const std::string& iconFile) override;
    void PageRead(std::int32_t page) override;

    // Writes what is left of the page being read and how the run ended. Throws ELibraryError.
    void End(LibraryRunEnd end);
    // Removes the run again when nothing was read: the run never began (its output could not be opened).
    void Forget();

    std::int64_t Run() const { return m_run; }
    std::int64_t Read() const { return m_read; }

private:
    void Flush();

    Library& m_library;
    std::int64_t m_run;
    std::int64_t m_read = 0;
    std::vector<Library::Read> m_page;
};

}  // namespace karuvo
