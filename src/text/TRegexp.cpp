#include "text/TRegexp.h"

#include <cstring>

#include "text/Text.h"

namespace karuvo {

TRegexp::Match TRegexp::Search(std::string_view text, std::int64_t start) const {
    if (start > 0 && !text.empty()) {
        const std::size_t before =
            static_cast<std::uint64_t>(start) < text.size() ? static_cast<std::size_t>(start) : text.size();
        if (std::memchr(text.data(), '\0', before) != nullptr) return Match{};
    }
    return SearchNulFree(text, start);
}

TRegexp::Match TRegexp::SearchNulFree(std::string_view text, std::int64_t start) const {
    if (start < 0) start = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    // A NUL after start ends the text. It is met on the way rather than looked for up front, so a search costs
    // only the bytes up to its match.
    for (auto at = static_cast<std::size_t>(start); at < size && bytes[at] != 0;) {
        const unsigned char c = bytes[at];
        if (m_pattern == Pattern::DigitRun && c >= '0' && c <= '9') {
            std::size_t end = at + 1;
            while (end < size && bytes[end] >= '0' && bytes[end] <= '9') ++end;
            return Match{static_cast<std::int64_t>(at), static_cast<std::int64_t>(end - at)};
        }
        if (m_pattern == Pattern::Tag && c == '<') {
            const auto* close = static_cast<const unsigned char*>(std::memchr(bytes + at + 1, '>', size - at - 1));
            // With no ">" after this "<", no later "<" can be closed either; nor can any "<" once a NUL ends
            // the text first.
            if (close == nullptr ||
                std::memchr(bytes + at + 1, '\0', static_cast<std::size_t>(close - bytes) - at - 1)) {
                return Match{};
            }
            return Match{static_cast<std::int64_t>(at), close - (bytes + at) + 1};
        }
        at += (IsLeadByte(c) && at + 1 < size && bytes[at + 1] != 0) ? 2 : 1;
    }
    return Match{};
}

}  // namespace karuvo
