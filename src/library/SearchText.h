#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How a filter's text reaches the library's queries: always as a bound value, never as SQL or query syntax.
namespace karuvo {

// The most characters a search or region text may have. Longer than any part of a name or comment worth looking
// for, and well inside SQLite's bound on a LIKE pattern (50,000 bytes) at four bytes a character, escapes included.
inline constexpr std::size_t kMaxSearchCharacters = 3000;

// Why text cannot be looked for in the library, in the user's words: it is not well-formed UTF-8, or it has more
// than kMaxSearchCharacters characters. Empty when it can (the empty text too).
std::string SearchTextProblem(std::string_view text);

// text with LIKE's wildcards and the escape character escaped, between two "%" (for LIKE ... ESCAPE '\').
std::string LikePattern(const std::string& text);

// Every trigram of text (by characters), each a quoted string, joined by AND: "abcd" gives "abc" AND "bcd". The
// trigram index keeps no positions, so it narrows down to the postings holding every trigram; LIKE then keeps those
// holding the text itself.
std::string TrigramQuery(const std::string& text);

// The characters of a UTF-8 text; fewer than three cannot use the trigram index.
std::size_t CharacterCount(std::string_view utf8);

}  // namespace karuvo
