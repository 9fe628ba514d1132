#pragma once

#include <cstdint>
#include <string_view>

namespace karuvo {

// The two patterns the program uses, matched in linear time. Candidate starts step over double-byte characters
// (a lead byte followed by a non-NUL byte is one character); bracket expressions test whole bytes, so a byte from
// 0x80 up is never a digit and always passes "[^>]". The search stops at the first NUL.
class TRegexp {
public:
    enum class Pattern {
        Tag,       // "<[^>]*>"
        DigitRun,  // "[0-9]+"
    };
    struct Match {
        std::int64_t offset = -1;  // 0-based; -1 when nothing matched
        std::int64_t length = 0;
    };

    explicit TRegexp(Pattern pattern) : m_pattern(pattern) {}
    // Leftmost match beginning at or after the 0-based offset start (a negative start counts as 0).
    Match Search(std::string_view text, std::int64_t start) const;
    // Search for a text known to hold no NUL before start, which it then need not look for: a caller that
    // searches one text again and again, each time after the last match, stays linear.
    Match SearchNulFree(std::string_view text, std::int64_t start) const;

private:
    Pattern m_pattern;
};

}  // namespace karuvo
