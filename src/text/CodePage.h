#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace karuvo {

// UTF-8 to code page 932. Ill-formed input is decoded as Python's decode('utf-8', 'replace') does (one U+FFFD
// per maximal ill-formed subpart); every character the code page lacks, U+FFFD and characters beyond U+FFFF
// included, becomes "?". Never fails; the empty text gives the empty text.
std::string Utf8ToAnsi(std::string_view utf8);
void Utf8ToAnsi(std::string_view utf8, std::string& out);  // reuses out's buffer

// Whether utf8 is well-formed UTF-8 (RFC 3629: no overlong form, no surrogate, nothing past U+10FFFF); true for the
// empty text.
bool IsWellFormedUtf8(std::string_view utf8);

// The code point of the UTF-8 sequence at utf8[i] (i < utf8.size()) and its length in bytes; an ill-formed part is
// U+FFFD as long as its maximal ill-formed subpart, as Utf8ToAnsi reads it.
std::pair<char32_t, std::size_t> CodePointAt(std::string_view utf8, std::size_t i);

// Code page 932 to UTF-8 through the same table. A byte or pair the table does not map becomes U+FFFD.
std::string AnsiToUtf8(std::string_view ansi);

// Code page 932 text that still knows the page's characters, for cutting fields out of a page line with the
// byte-string operations and getting their Unicode text back. Convert gives what Utf8ToAnsi gives, except that each
// character that would not come back as itself through AnsiToUtf8 (one that becomes "?", one that shares its pair
// with another character, or one of the user-defined pairs lead 0xF0..0xF9) is a mark: a user-defined pair
// (trail 0x80..0xFC) standing for it. A mark is a whole double-byte character to Pos and its kin, so markup is found
// where it is found in Utf8ToAnsi's text; the byte positions after a mark differ, as a mark is two bytes where "?"
// is one. Beyond kMarks distinct characters in one text the rest become what Utf8ToAnsi makes of them.
class MarkedAnsi {
public:
    static constexpr std::size_t kMarks = 10 * 125;

    // The marked text of utf8; forgets the marks of the text before. The reference stays valid until the next call.
    const std::string& Convert(std::string_view utf8);
    // UTF-8 of text cut from the last converted text: each mark becomes the character it stands for (U+FFFD for an
    // ill-formed part of the input), everything else goes through AnsiToUtf8. Always well-formed UTF-8.
    std::string ToUtf8(std::string_view text) const;

private:
    std::string m_text;
    std::vector<std::uint32_t> m_marked;                      // mark index -> code point
    std::unordered_map<std::uint32_t, std::uint16_t> m_mark;  // code point -> mark index
};

}  // namespace karuvo
