#pragma once

#include <string>
#include <string_view>

namespace karuvo {

// UTF-8 to code page 932. Ill-formed input is decoded as Python's decode('utf-8', 'replace') does (one U+FFFD
// per maximal ill-formed subpart); every character the code page lacks, U+FFFD and characters beyond U+FFFF
// included, becomes "?". Never fails; the empty text gives the empty text.
std::string Utf8ToAnsi(std::string_view utf8);
void Utf8ToAnsi(std::string_view utf8, std::string& out);  // reuses out's buffer

// Code page 932 to UTF-8 through the same table. A byte or pair the table does not map becomes U+FFFD.
std::string AnsiToUtf8(std::string_view ansi);

}  // namespace karuvo
