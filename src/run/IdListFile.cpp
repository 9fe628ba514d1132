#include "run/IdListFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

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

}  // namespace

std::string SystemErrorText(int error) {
    switch (error) {
        case ENOSPC:
            return "ディスクの空き容量が足りません";
        case EDQUOT:
            return "ディスク クォータを超えました";
        case EFBIG:
            return "ファイルが大きすぎます";
        case EIO:
            return "入出力エラーが発生しました";
        case EROFS:
            return "読み取り専用のファイル システムです";
        default: {
            // Not strerror: its text would follow the locale only in the window, which sets one.
            const char* text = ::strerrordesc_np(error);
            return text != nullptr ? text : "エラー番号 " + std::to_string(error);
        }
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
    // O_EXCL fails on anything at path, a dangling link too: a file or link planted since the old file was
    // deleted is never written through.
    m_file = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!m_file.IsOpen()) return false;
    m_path = path;
    m_whole = 0;
    m_rows = 0;
    m_rowsWithoutLineId = 0;
    return true;
}

void IdListFile::Adopt(UniqueFd file, std::string name) {
    Close();
    m_file = std::move(file);
    m_path = std::move(name);
    const off_t offset = m_file.IsOpen() ? ::lseek(m_file.Get(), 0, SEEK_CUR) : 0;
    m_whole = offset > 0 ? offset : 0;
    m_rows = 0;
    m_rowsWithoutLineId = 0;
}

void IdListFile::WriteHeader() {
    if (!m_file.IsOpen()) return;
    m_row.assign(kHeaderBytes);
    m_row += "\r\n";
    WriteLine();
}

void IdListFile::WriteIdEntry(const IdEntry& entry) {
    if (!m_file.IsOpen()) return;
    m_row.clear();
    AppendRow(entry, m_row);
    m_row += "\r\n";
    WriteLine();
    ++m_rows;
    if (entry.LineId.empty()) ++m_rowsWithoutLineId;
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
    [[maybe_unused]] const int cut = ::ftruncate(m_file.Get(), static_cast<off_t>(m_whole));
    m_file.Close();
    throw EIdListFileError(m_path, error);
}

void IdListFile::Finish() {
    if (!m_file.IsOpen()) return;
    // Some errors of writing reach the program only here: a disk that fails while writing back, a network file
    // system. EINVAL: a device that cannot be synced has nothing to lose.
    if (::fsync(m_file.Get()) != 0 && errno != EINVAL) {
        const int error = errno;
        m_file.Close();
        throw EIdListFileError(m_path, error);
    }
    if (!m_file.Close()) throw EIdListFileError(m_path, errno);
}

void IdListFile::Close() { m_file.Close(); }

}  // namespace karuvo
