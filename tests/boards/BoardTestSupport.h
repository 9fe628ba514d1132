#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "run/IdEntry.h"

namespace karuvo::test {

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

// One CSV row with its line end; the fields hold no double quote.
inline std::string CsvRow(const IdEntry& e) {
    std::string row;
    for (const std::string* field : e.Fields()) row += (row.empty() ? "\"" : ",\"") + *field + "\"";
    return row + "\r\n";
}

inline const std::string kFemaleSjis = "\x8f\x97\x90\xab";  // 女性
inline const std::string kMaleSjis = "\x92\x6a\x90\xab";    // 男性

}  // namespace karuvo::test
