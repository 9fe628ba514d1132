#pragma once

#include <cstddef>
#include <string>

// How a filter's text reaches the library's queries: always as a bound value, never as SQL or query syntax.
namespace karuvo {

// text with LIKE's wildcards and the escape character escaped, between two "%" (for LIKE ... ESCAPE '\').
std::string LikePattern(const std::string& text);

// Every trigram of text (by characters), each a quoted string, joined by AND: "abcd" gives "abc" AND "bcd". The
// trigram index keeps no positions, so it narrows down to the postings holding every trigram; LIKE then keeps those
// holding the text itself.
std::string TrigramQuery(const std::string& text);

// The characters of a UTF-8 text; fewer than three cannot use the trigram index.
std::size_t CharacterCount(const std::string& utf8);

}  // namespace karuvo
