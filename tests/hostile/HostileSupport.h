#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/Thrown.h"
#include "text/TStringList.h"

namespace karuvo::test {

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
