#include "library/LibraryRecorder.h"

namespace karuvo {

LibraryRecorder::LibraryRecorder(Library& library, LibraryBoard board, int ken)
    : m_library(library), m_run(library.BeginRun(board, ken)) {}

void LibraryRecorder::Posting(const IdEntry& csv, const IdEntry& text, bool, const std::string& iconFile) {
    m_page.push_back({csv, text, iconFile});
    ++m_read;
}

void LibraryRecorder::PageRead(std::int32_t) { Flush(); }

void LibraryRecorder::Flush() {
    // A page that could not be written is not tried again at the end: the run ends with that error.
    std::vector<Library::Read> page;
    page.swap(m_page);
    m_library.RecordPage(m_run, page);
}

void LibraryRecorder::End(LibraryRunEnd end) {
    Flush();
    m_library.EndRun(m_run, end, m_read);
}

void LibraryRecorder::Forget() { m_library.ForgetRun(m_run); }

}  // namespace karuvo
