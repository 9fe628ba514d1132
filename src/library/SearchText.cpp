/*
 * Checks a search text and turns it into the values bound to the library's queries. Characters are
 * counted by skipping UTF-8 continuation bytes (10xxxxxx), so no text is decoded.
 */
#include "library/SearchText.h"

#include <vector>

#include "text/CodePage.h"

namespace karuvo {

std::string SearchTextProblem(std::string_view text) {
    if (!IsWellFormedUtf8(text)) return "UTF-8 の文字として読めないバイトがあります";
    const std::size_t characters = CharacterCount(text);
    if (characters > kMaxSearchCharacters) {
        return "長すぎます (" + std::to_string(characters) + " 文字。" + std::to_string(kMaxSearchCharacters) +
               " 文字までです)";
    }
    return {};
}

std::string LikePattern(const std::string& text) {
    std::string pattern = "%";
    for (const char c : text) {
        // Comparing single bytes is enough, since every byte of a multibyte UTF-8 character is
        // 0x80 or above. "5%" becomes "%5\%%".
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

std::string TrigramQuery(const std::string& text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    // The end counts as one more start, so n characters give n - 2 trigrams, and fewer than three
    // give an empty query.
    starts.push_back(text.size());
    std::string query;
    for (std::size_t k = 0; k + 3 < starts.size(); ++k) {
        if (!query.empty()) query += " AND ";
        query += '"';
        for (const char c : text.substr(starts[k], starts[k + 3] - starts[k])) {
            // A quote inside a quoted string is written twice.
            if (c == '"') query += '"';
            query += c;
        }
        query += '"';
    }
    return query;
}

std::size_t CharacterCount(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

}  // namespace karuvo
