/*
 * Searches, cuts, converts and encodes byte strings that may hold code page 932 double-byte
 * characters. Pos and StringReplace build one PosSearcher over a text and call Find with rising
 * offsets; it keeps its count of lead bytes between steps, so long texts stay linear. Searching
 * and encoding end at the first NUL, while the other functions do not stop there. Returned views
 * point into the caller's text, which must outlive them.
 */
#include "text/Text.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "base/Ascii.h"
#include "text/PosSearch.h"

namespace karuvo {

namespace {

std::string_view UpToNul(std::string_view text) {
    // memchr on the null data of an empty view is undefined, even for a length of 0
    if (text.empty()) return text;
    if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
        return text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
    }
    return text;
}

}  // namespace

namespace detail {

PosSearcher::PosSearcher(std::string_view text, std::string_view part) : m_text(UpToNul(text)), m_part(UpToNul(part)) {}

// Gives the 0-based offset of the first occurrence at or after from that begins a character, or
// npos. The byte at from is taken to begin one, so from must not lie inside a double-byte
// character. An empty part gives npos, which keeps StringReplace from looping without progress.
std::size_t PosSearcher::Find(std::size_t from) {
    const std::size_t partSize = m_part.size();
    const char* const text = m_text.data();
    const std::size_t size = m_text.size();
    if (partSize == 0 || from >= size || size - from < partSize) return std::string_view::npos;
    if (from != m_runFrom) {
        // a new rest begins: no byte before it counts
        m_runFrom = from;
        m_scanned = from;
        m_leadRun = 0;
    }
    const char first = m_part[0];
    for (std::size_t at = from; at < size && size - at >= partSize;) {
        std::size_t candidate = at;
        // Occurrences often follow each other directly (runs of delimiters, entities); skip the search then.
        if (text[at] != first || (partSize > 1 && std::memcmp(text + at + 1, m_part.data() + 1, partSize - 1) != 0)) {
            const void* hit = partSize == 1 ? std::memchr(text + at, first, size - at)
                                            : memmem(text + at, size - at, m_part.data(), partSize);
            if (hit == nullptr) return std::string_view::npos;
            candidate = static_cast<std::size_t>(static_cast<const char*>(hit) - text);
        }
        if (candidate == from) return candidate;
        const auto* bytes = reinterpret_cast<const unsigned char*>(text);
        // Measures the run of lead bytes directly before the candidate. m_scanned moves only
        // forward, past refused candidates too, so no byte is counted twice.
        for (; m_scanned < candidate; ++m_scanned) {
            m_leadRun = IsLeadByte(bytes[m_scanned]) ? m_leadRun + 1 : 0;
        }
        // An odd run makes the candidate a trail byte. With part 0x5C, the text 0x83 0x5C gives a
        // run of 1 and is refused; 0x83 0x83 0x5C gives 2, one whole character, and matches.
        if ((m_leadRun & 1U) == 0) return candidate;
        at = candidate + 1;
    }
    return std::string_view::npos;
}

}  // namespace detail

std::string_view SubString(std::string_view text, std::int64_t start, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(text.size());
    if (start > size || count < 1) return {};
    if (start < 1) start = 1;
    // Comparing count with what is left, instead of adding it to start, cannot overflow for a huge
    // count. Size 6 and start 5 leave 2 bytes.
    const std::int64_t available = size - start + 1;
    const std::int64_t n = count < available ? count : available;
    return text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(n));
}

std::int32_t Pos(std::string_view part, std::string_view text) {
    detail::PosSearcher searcher(text, part);
    const std::size_t at = searcher.Find(0);
    return at == std::string_view::npos ? 0 : static_cast<std::int32_t>(at + 1);
}

// The casts matter where char is signed: without them bytes from 0x80 up would be negative and
// trimmed as blanks.
std::string_view Trim(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 0x20) ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20) --last;
    return text.substr(first, last - first);
}

std::int32_t StrToIntDef(std::string_view text, std::int32_t def) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == n) return def;
    // one past the int32 range, so that "-2147483648" fits and anything larger is caught early
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) return def;
        // value is at most 2^31 before this step, so one more hex digit stays far inside 64 bits.
        value = value * base + digit;
        if (value > kLimit) return def;
    }
    if (negative) value = -value;
    // Refuses 2147483648 without a minus, which kLimit lets through. "$FFFFFFFF" has already
    // failed in the loop and does not wrap to -1.
    if (value > std::numeric_limits<std::int32_t>::max()) return def;
    return static_cast<std::int32_t>(value);
}

std::string IntToStr(std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters. to_chars writes no NUL, so the
    // end comes from result.ptr.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string StringReplace(std::string_view text, std::string_view oldPart, std::string_view newPart) {
    detail::PosSearcher searcher(text, oldPart);
    const std::size_t oldSize = searcher.PartLength();
    std::string result;
    std::size_t copied = 0;
    std::size_t at = searcher.Find(0);
    if (at != std::string_view::npos) result.reserve(text.size());
    // Each search resumes after the replaced part, where a new lead-byte count begins.
    for (; at != std::string_view::npos; at = searcher.Find(copied)) {
        result.append(text.data() + copied, at - copied);
        result.append(newPart);
        copied = at + oldSize;
    }
    // bytes from the first NUL on are never searched, but they are kept
    result.append(text.data() + copied, text.size() - copied);
    return result;
}

std::string HTTPEncode(std::string_view text) {
    text = UpToNul(text);
    std::string result;
    result.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           (c != 0 && std::strchr("*@._-$!'()", c) != nullptr);
        if (plain) {
            result.push_back(ch);
        } else if (c == ' ') {
            // A literal plus is not among the plain characters and becomes "%2B", so the two stay
            // distinct.
            result.push_back('+');
        } else {
            result.push_back('%');
            result.push_back(kUpperHexDigits[c >> 4]);
            result.push_back(kUpperHexDigits[c & 0x0F]);
        }
    }
    return result;
}

}  // namespace karuvo
