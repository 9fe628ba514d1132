#include "run/IdListFile.h"

#include <fcntl.h>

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

std::string BuildCsvHeader() { return std::string(kHeaderBytes); }

std::string BuildCsvRow(const IdEntry& entry) {
    std::string row;
    AppendRow(entry, row);
    return row;
}

IdListFile::~IdListFile() { Close(); }

bool IdListFile::Open(const std::string& path) {
    Close();
    m_file = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    return m_file.IsOpen();
}

void IdListFile::WriteHeader() {
    if (!m_file.IsOpen()) return;
    m_row.assign(kHeaderBytes);
    m_row += "\r\n";
    WriteAll(m_file.Get(), m_row);
}

void IdListFile::WriteIdEntry(const IdEntry& entry) {
    if (!m_file.IsOpen()) return;
    m_row.clear();
    AppendRow(entry, m_row);
    m_row += "\r\n";
    // One write per row, unbuffered, so that the rows already counted survive a crash.
    WriteAll(m_file.Get(), m_row);
}

void IdListFile::Close() {
    m_file.Close();
}

}  // namespace karuvo
