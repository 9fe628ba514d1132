#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "run/IdEntry.h"
#include "run/IdListFile.h"
#include "run/RunTestSupport.h"

namespace karuvo::test {

inline std::string Fixture(const std::string& relative) {
    return ReadBytes(std::string(KARUVO_TEST_DATA) + "/boards/" + relative);
}

// Builds a page line by line, so a test can put a marker at an exact line index.
class Page {
public:
    Page& Add(std::string line) {
        m_lines.push_back(std::move(line));
        return *this;
    }
    Page& Add(const std::vector<std::string>& lines) {
        m_lines.insert(m_lines.end(), lines.begin(), lines.end());
        return *this;
    }
    // Filler lines that no reader takes for anything, until the next line added gets index.
    Page& PadTo(std::size_t index) {
        while (m_lines.size() < index) m_lines.push_back("<p class=\"spacer\"></p>");
        return *this;
    }
    std::size_t Size() const { return m_lines.size(); }
    std::string Body() const {
        std::string body;
        for (const std::string& line : m_lines) body += line + "\n";
        return body;
    }

private:
    std::vector<std::string> m_lines;
};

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
    ScratchDir m_dir;
    std::string m_path;
    IdListFile m_file;
};

// "No.","LINEID","地域","名前","性別","年代","コメント","更新日" in code page 932, with its line end.
inline const std::string kCsvHeader =
    "\"No.\",\"LINEID\",\"\x92\x6e\x88\xe6\",\"\x96\xbc\x91\x4f\",\"\x90\xab\x95\xca\",\"\x94\x4e\x91\xe3\","
    "\"\x83\x52\x83\x81\x83\x93\x83\x67\",\"\x8d\x58\x90\x56\x93\xfa\"\r\n";

// One CSV row with its line end; the fields hold no double quote.
inline std::string CsvRow(const IdEntry& e) {
    std::string row;
    for (const std::string* field : e.Fields()) row += (row.empty() ? "\"" : ",\"") + *field + "\"";
    return row + "\r\n";
}

inline const std::string kFemaleSjis = "\x8f\x97\x90\xab";  // 女性
inline const std::string kMaleSjis = "\x92\x6a\x90\xab";    // 男性

}  // namespace karuvo::test
