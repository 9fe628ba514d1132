#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/CodePage.h"
#include "text/Text.h"

// Small pieces both board readers share. Internal to karuvo_boards.
namespace karuvo::detail {

// The two bytes of text at the 1-based position start equal marker (a two-byte literal). A text too short to
// reach the position never matches.
inline bool HasMarker(std::string_view text, std::int64_t start, std::string_view marker) {
    return SubString(text, start, 2) == marker;
}

// pages × postingsPerPage, without overflow: above the int32 range it is capped at 2147483647, below it at the
// int32 minimum (which still reads as "no total").
inline std::int32_t CappedTotal(std::int32_t pages, std::int32_t postingsPerPage) {
    const std::int64_t total = std::int64_t{pages} * postingsPerPage;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(total, INT32_MIN, INT32_MAX));
}

// How a reader turns page lines into the text it cuts fields from: Utf8ToAnsi for the CSV, or, for the fields'
// Unicode text, MarkedAnsi, whose fields Text turns back into the page's characters. A field must be given to Text
// before the next line is converted.
class FieldConverter {
public:
    explicit FieldConverter(bool unicode) : m_unicode(unicode) {}

    // The reference stays valid until the next call.
    const std::string& Ansi(std::string_view utf8) {
        if (m_unicode) return m_marks.Convert(utf8);
        Utf8ToAnsi(utf8, m_ansi);
        return m_ansi;
    }
    std::string Text(std::string field) const { return m_unicode ? m_marks.ToUtf8(field) : field; }
    std::string Text(std::string_view field) const { return Text(std::string(field)); }

private:
    bool m_unicode;
    std::string m_ansi;
    MarkedAnsi m_marks;
};

}  // namespace karuvo::detail
