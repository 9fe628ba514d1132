#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Exception.h"
#include "run/IdEntry.h"
#include "run/KnownPostings.h"
#include "sys/File.h"

namespace karuvo {

// "%s に書き込めません (%s)": the ID list file could not be written or closed; the file's path, then the system's
// reason (e.g. "ディスクの空き容量が足りません").
class EIdListFileError : public Exception {
public:
    EIdListFileError(const std::string& path, int error);
    int Error() const { return m_error; }

private:
    int m_error;
};

// The system's reason for errno value error, in Japanese for the usual causes of a failed write; otherwise the
// system's own text.
std::string SystemErrorText(int error);

// The CSV file of a run: code page 932 bytes, every field quoted (a quote inside a field doubled),
// "\r\n" after every line, each line written with one write() as soon as it is ready.
// A failed write throws EIdListFileError and closes the file, cut back to its last whole line (a partial line stays
// only when the cut fails too); writes to a closed file do nothing.
class IdListFile {
public:
    IdListFile() = default;
    ~IdListFile();
    IdListFile(const IdListFile&) = delete;
    IdListFile& operator=(const IdListFile&) = delete;

    // Creates path as a new file and takes its lock (LockExclusiveNow) until it is closed; false when it cannot,
    // and always when anything, a link included, is already there: what stands at path is never written through.
    // errno EWOULDBLOCK: another run took the new file's lock first.
    bool Open(const std::string& path);
    // Opens path, an ID list file this program writes, to add rows at its end: reads the posting of every row into
    // known, cuts a torn last row (one line without its end that starts a row, as a crash leaves it) back to the last
    // whole row, and writes the header into an empty file. A tail after the last whole row that holds a line end is
    // refused as any other content (EIdListCsvError), never cut. The file's lock (LockExclusiveNow) is taken before
    // anything is read and held until it is closed. False, with the file closed and errno set, when nothing is at path
    // (ENOENT), it cannot be opened for reading and writing, or another run holds its lock (EWOULDBLOCK, the file
    // untouched); a link at path is never followed (ELOOP). Throws EIdListCsvError when path holds anything but such a
    // file (a header other than ours, a row that does not fit, something not a regular file) and leaves it byte for
    // byte as it was; throws EIdListFileError when the cut or the header fails. known is emptied first and holds
    // nothing after a throw.
    bool OpenToAdd(const std::string& path, KnownPostings& known);
    // Bytes OpenToAdd cut off a torn last row; 0 when it found none.
    std::int64_t TornBytesCut() const { return m_tornCut; }
    // Takes a descriptor opened for writing at its current offset (a device or an anonymous file); name stands
    // for it in messages.
    void Adopt(UniqueFd file, std::string name);
    bool IsOpen() const { return m_file.IsOpen(); }
    void WriteHeader();
    // Writes entry's row; false, writing nothing, when SkipKnown gave a set that knows the posting (which it then
    // learns, so a posting met twice in a run is written once).
    bool WriteIdEntry(const IdEntry& entry);
    // Add mode: from now on a posting in known is not written again; null writes every posting. known outlives the
    // writes.
    void SkipKnown(KnownPostings* known) { m_known = known; }
    // Ends a run whose rows are all written: flushes the file to its disk and closes it, throwing EIdListFileError
    // when either fails. Nothing when the file is closed.
    void Finish();
    // Closes without looking at the outcome, for a run that already ends with an error.
    void Close();
    // The rows written since Open, OpenToAdd or Adopt, and of those the rows whose LineId is empty.
    std::int64_t Rows() const { return m_rows; }
    std::int64_t RowsWithoutLineId() const { return m_rowsWithoutLineId; }

private:
    void WriteLine();
    // A newly opened file: nothing written, nothing cut, every posting written.
    void StartCounting();

    UniqueFd m_file;
    std::string m_path;
    std::int64_t m_whole = 0;  // bytes of the file in whole lines
    std::string m_row;         // reused between rows
    std::int64_t m_tornCut = 0;
    KnownPostings* m_known = nullptr;
    std::int64_t m_rows = 0;
    std::int64_t m_rowsWithoutLineId = 0;
};

// The row for entry, without its line end (quotes doubled).
std::string BuildCsvRow(const IdEntry& entry);
// The header line's bytes in code page 932, without its line end.
std::string BuildCsvHeader();

}  // namespace karuvo
