#include "run/IdListFile.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "run/IdListCsvReader.h"

namespace karuvo {
namespace {

// "No.","LINEID","地域","名前","性別","年代","コメント","更新日" in code page 932.
constexpr std::string_view kHeaderBytes =
    "\"No.\",\"LINEID\","
    "\"\x92\x6e\x88\xe6\","                  // 地域
    "\"\x96\xbc\x91\x4f\","                  // 名前
    "\"\x90\xab\x95\xca\","                  // 性別
    "\"\x94\x4e\x91\xe3\","                  // 年代
    "\"\x83\x52\x83\x81\x83\x93\x83\x67\","  // コメント
    "\"\x8d\x58\x90\x56\x93\xfa\"";          // 更新日

void AppendRow(const IdEntry& entry, std::string& row) {
    bool first = true;
    for (const std::string* field : entry.Fields()) {
        if (!first) row += ',';
        first = false;
        row += '"';
        // A lone quote would end the field early for every CSV reader, so it is doubled.
        std::size_t from = 0;
        for (std::size_t at = field->find('"'); at != std::string::npos; at = field->find('"', from)) {
            row.append(*field, from, at + 1 - from);
            row += '"';
            from = at + 1;
        }
        row.append(*field, from, std::string::npos);
        row += '"';
    }
}

// The size bytes of fd are the start of the header line with its line end.
bool StartsTheHeader(int fd, std::int64_t size) {
    std::string line(kHeaderBytes);
    line += "\r\n";
    if (size < 0 || static_cast<std::size_t>(size) > line.size()) return false;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    return ReadAt(fd, bytes.data(), bytes.size(), 0) == size && line.compare(0, bytes.size(), bytes) == 0;
}

// Whether the bytes of fd from offset from to its end hold a line feed; true also when they cannot be read, so that
// nothing unread is cut.
bool HasLineFeedFrom(int fd, std::int64_t from) {
    std::string chunk(64 * 1024, '\0');
    for (;;) {
        const std::int64_t got = ReadAt(fd, chunk.data(), chunk.size(), from);
        if (got < 0) return true;
        if (got == 0) return false;
        if (std::memchr(chunk.data(), '\n', static_cast<std::size_t>(got)) != nullptr) return true;
        from += got;
    }
}

}  // namespace

std::string SystemErrorText(int error) {
    switch (error) {
        case ENOSPC:
            return "ディスクの空き容量が足りません";
#ifdef EDQUOT  // Windows reports a full quota as a full disk
        case EDQUOT:
            return "ディスク クォータを超えました";
#endif
        case EFBIG:
            return "ファイルが大きすぎます";
        case EIO:
            return "入出力エラーが発生しました";
        case EROFS:
            return "読み取り専用のファイル システムです";
        default:
            return ErrorDescription(error);
    }
}

EIdListFileError::EIdListFileError(const std::string& path, int error)
    : Exception(path + " に書き込めません (" + SystemErrorText(error) + ")"), m_error(error) {}

std::string BuildCsvHeader() { return std::string(kHeaderBytes); }

std::string BuildCsvRow(const IdEntry& entry) {
    std::string row;
    AppendRow(entry, row);
    return row;
}

IdListFile::~IdListFile() { Close(); }

bool IdListFile::Open(const std::string& path) {
    Close();
    // Fails on anything at path: a file or link planted since the old file was deleted is never written through.
    UniqueFd file = CreateNew(path, 0666);
    if (!file.IsOpen()) return false;
    // Another run in add mode may have opened the new file in between; the file is then its own.
    if (!LockExclusiveNow(file.Get())) return false;
    m_file = std::move(file);
    m_path = path;
    m_whole = 0;
    StartCounting();
    return true;
}

bool IdListFile::OpenToAdd(const std::string& path, KnownPostings& known) {
    Close();
    known.Clear();
    StartCounting();
    UniqueFd file = OpenExisting(path, FileAccess::ReadWrite);
    if (!file.IsOpen()) return false;
    FileStatus info;
    if (!StatFile(file.Get(), info)) return false;
    if (!info.regular) throw EIdListCsvError(path + " は ID リストのファイルではありません");
    // Two runs adding to one list would write over each other's rows: the second one is refused before it reads.
    if (!LockExclusiveNow(file.Get())) return false;

    UniqueFd readFile = Duplicate(file.Get());
    if (!readFile.IsOpen()) return false;
    IdListCsvReader reader(std::move(readFile), path, IdListCsvReader::TornEnd::Allow);
    try {
        std::vector<std::string> fields;
        const std::string header = BuildCsvHeader();
        while (reader.ReadRow(fields)) {
            if (reader.Rows() > 1) {
                known.AddRow(fields);
                continue;
            }
            const IdEntry names{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7]};
            if (BuildCsvRow(names) != header) reader.Refuse(1);
        }
    } catch (const std::bad_alloc&) {
        // The table grows with the rows read, never with the size on disk; a list too long for this machine's
        // memory is told, not an abort.
        known.Clear();
        throw EIdListCsvError(path + " を読み込むためのメモリが足りません");
    } catch (...) {
        known.Clear();
        throw;
    }

    m_whole = reader.WholeBytes();
    // A crash can leave one line without its end, the start of a row written in one go; a tail of whole lines (a
    // note added by hand, say) was put there on purpose and is not ours to cut.
    const bool cuttable = m_whole == 0 ? StartsTheHeader(file.Get(), info.size) : !HasLineFeedFrom(file.Get(), m_whole);
    if (reader.Torn() && !cuttable) {
        known.Clear();
        reader.Refuse(reader.Rows() + 1);
    }
    m_path = path;
    if (reader.Torn()) {
        if (!Truncate(file.Get(), m_whole)) {
            known.Clear();
            throw EIdListFileError(path, errno);
        }
        m_tornCut = info.size - m_whole;
    }
    if (SeekToEnd(file.Get()) < 0) return false;
    m_file = std::move(file);
    if (m_whole == 0) WriteHeader();
    return true;
}

void IdListFile::Adopt(UniqueFd file, std::string name) {
    Close();
    m_file = std::move(file);
    m_path = std::move(name);
    const std::int64_t offset = m_file.IsOpen() ? CurrentOffset(m_file.Get()) : 0;
    m_whole = offset > 0 ? offset : 0;
    StartCounting();
}

void IdListFile::StartCounting() {
    m_tornCut = 0;
    m_known = nullptr;
    m_rows = 0;
    m_rowsWithoutLineId = 0;
}

void IdListFile::WriteHeader() {
    if (!m_file.IsOpen()) return;
    m_row.assign(kHeaderBytes);
    m_row += "\r\n";
    WriteLine();
}

bool IdListFile::WriteIdEntry(const IdEntry& entry) {
    if (!m_file.IsOpen()) return false;
    if (m_known != nullptr && !m_known->Add(entry)) return false;
    m_row.clear();
    AppendRow(entry, m_row);
    m_row += "\r\n";
    WriteLine();
    ++m_rows;
    if (entry.LineId.empty()) ++m_rowsWithoutLineId;
    return true;
}

void IdListFile::WriteLine() {
    // One write per line, unbuffered, so that the lines already counted survive a crash.
    errno = 0;
    if (WriteAll(m_file.Get(), m_row)) {
        m_whole += static_cast<std::int64_t>(m_row.size());
        return;
    }
    const int error = errno != 0 ? errno : EIO;  // a write of nothing sets no errno
    // A short write before the failure (a full disk, a size limit) left part of the line: cut it off, so that
    // the file ends with a whole line. Should the cut fail as well, the part stays; the error is told either way.
    [[maybe_unused]] const bool cut = Truncate(m_file.Get(), m_whole);
    m_file.Close();
    throw EIdListFileError(m_path, error);
}

void IdListFile::Finish() {
    if (!m_file.IsOpen()) return;
    // Some errors of writing reach the program only here: a disk that fails while writing back, a network file
    // system. EINVAL: a device that cannot be synced has nothing to lose.
    if (!SyncFile(m_file.Get()) && errno != EINVAL) {
        const int error = errno;
        m_file.Close();
        throw EIdListFileError(m_path, error);
    }
    if (!m_file.Close()) throw EIdListFileError(m_path, errno);
}

void IdListFile::Close() { m_file.Close(); }

}  // namespace karuvo
