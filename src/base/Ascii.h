#pragma once

#include <string>
#include <string_view>

namespace karuvo {

// Byte-wise ASCII helpers for protocol and settings text. Bytes 0x80 and above are never letters, digits or blanks,
// so multibyte text passes through unchanged.

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

constexpr bool IsAsciiBlank(char c) { return c == ' ' || c == '\t'; }

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of one hexadecimal digit of either case; -1 for any other byte.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Without leading and trailing spaces and tabs; empty when nothing else is left.
constexpr std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsAsciiBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsAsciiBlank(text.back())) text.remove_suffix(1);
    return text;
}

inline std::string AsciiLowerCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

// Equal when the lengths match and every byte matches with A-Z folded to a-z.
constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

}  // namespace karuvo
