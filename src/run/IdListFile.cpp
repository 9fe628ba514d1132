#include "run/IdListFile.h"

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
    // Binary mode: the line ends are written as "\r\n" by hand.
    m_file = std::fopen(path.c_str(), "wb");
    return m_file != nullptr;
}

void IdListFile::WriteHeader() {
    if (m_file == nullptr) return;
    m_row.assign(kHeaderBytes);
    m_row += "\r\n";
    std::fwrite(m_row.data(), 1, m_row.size(), m_file);
    std::fflush(m_file);
}

void IdListFile::WriteIdEntry(const IdEntry& entry) {
    if (m_file == nullptr) return;
    m_row.clear();
    AppendRow(entry, m_row);
    m_row += "\r\n";
    std::fwrite(m_row.data(), 1, m_row.size(), m_file);
    // Flushed per row so that the rows already counted survive a crash.
    std::fflush(m_file);
}

void IdListFile::Close() {
    if (m_file == nullptr) return;
    std::fclose(m_file);
    m_file = nullptr;
}

}  // namespace karuvo
