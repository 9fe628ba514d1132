#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/IdListFile.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "text/CodePage.h"

// The ID list file as the tests check it.
namespace karuvo::test {

// "No.","LINEID","地域","名前","性別","年代","コメント","更新日" in code page 932 (as Python's cp932 codec encodes
// it), with its line end: the first line of every new file.
inline const std::string kCsvHeader =
    "\"No.\",\"LINEID\",\"\x92\x6e\x88\xe6\",\"\x96\xbc\x91\x4f\",\"\x90\xab\x95\xca\",\"\x94\x4e\x91\xe3\","
    "\"\x83\x52\x83\x81\x83\x93\x83\x67\",\"\x8d\x58\x90\x56\x93\xfa\"\r\n";

// The ID list file of one reader call, in a scratch folder: header written at the start, closed by Bytes().
class CsvOutput {
public:
    CsvOutput() : m_path(m_dir.File("out.csv")) {
        if (!m_file.Open(m_path)) throw std::runtime_error("cannot create " + m_path);
        m_file.WriteHeader();
    }
    IdListFile& File() { return m_file; }
    std::string Bytes() {
        m_file.Close();
        return ReadBytes(m_path);
    }

private:
    TempDir m_dir;
    std::string m_path;
    IdListFile m_file;
};

// A posting like the demo board's with lineId and comment (UTF-8), in the code page the list holds.
inline IdEntry EntryWithId(const std::string& lineId, const std::string& comment = "よろしく") {
    return IdEntry{"100",
                   Utf8ToAnsi(lineId),
                   Utf8ToAnsi("東京都"),
                   Utf8ToAnsi("ゆい"),
                   Utf8ToAnsi("女性"),
                   Utf8ToAnsi("20代"),
                   Utf8ToAnsi(comment),
                   "2024/06/30 23:42"};
}

// The ID list file of entries at path, as a run writes it.
inline void WriteIdList(const std::string& path, const std::vector<IdEntry>& entries) {
    IdListFile file;
    if (!file.Open(path)) throw std::runtime_error("cannot create " + path);
    file.WriteHeader();
    for (const IdEntry& entry : entries) file.WriteIdEntry(entry);
    file.Finish();
}

// The lines of a CSV file split at "\r\n"; a last line without its line end comes back as it is, so a torn
// row shows up as a line that does not end the file cleanly.
inline std::vector<std::string> CsvLines(std::string_view bytes, bool* endsCleanly = nullptr) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", from);
        if (end == std::string_view::npos) {
            lines.emplace_back(bytes.substr(from));
            if (endsCleanly != nullptr) *endsCleanly = false;
            return lines;
        }
        lines.emplace_back(bytes.substr(from, end - from));
        from = end + 2;
    }
    if (endsCleanly != nullptr) *endsCleanly = true;
    return lines;
}

// Fields of one CSV line as the ID list file writes it: every field quoted, a quote inside doubled.
// Returns an empty list when the line is not such a row.
inline std::vector<std::string> QuotedFields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (;;) {
        if (pos >= line.size() || line[pos] != '"') return {};
        ++pos;
        std::string field;
        for (;;) {
            if (pos >= line.size()) return {};
            if (line[pos] == '"') {
                if (pos + 1 < line.size() && line[pos + 1] == '"') {
                    field += '"';
                    pos += 2;
                    continue;
                }
                ++pos;
                break;
            }
            field += line[pos++];
        }
        fields.push_back(std::move(field));
        if (pos == line.size()) return fields;
        if (line[pos] != ',') return {};
        ++pos;
    }
}

}  // namespace karuvo::test
