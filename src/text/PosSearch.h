#pragma once

#include <cstddef>
#include <string_view>

namespace karuvo::detail {

// Repeated Pos-rule searches over one text, each new search starting where the caller says, as if Pos were
// called on the rest of the text from there. The text is cut at its first NUL once; the lead-byte run that
// decides trail status is carried forward, so a whole sequence of searches costs one pass over the text.
class PosSearcher {
public:
    PosSearcher(std::string_view text, std::string_view part);

    // The bytes of part that take part in matching (those before its first NUL).
    std::size_t PartLength() const { return m_part.size(); }
    // 0-based offset of the first occurrence at or after from that does not begin on a trail byte, counting
    // lead bytes from from on; npos when there is none. Each call's from is at least the one before.
    std::size_t Find(std::size_t from);

private:
    std::string_view m_text;
    std::string_view m_part;
    std::size_t m_runFrom = 0;  // where the current rest begins
    std::size_t m_scanned = 0;  // bytes before this have been counted into m_leadRun
    std::size_t m_leadRun = 0;  // consecutive lead bytes ending just before m_scanned
};

}  // namespace karuvo::detail
