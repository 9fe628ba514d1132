#include "text/Unicommon.h"

#include <cstring>

#include "text/PosSearch.h"
#include "text/TRegexp.h"
#include "text/Text.h"

namespace karuvo {

std::string StripTags(std::string_view text) {
    const TRegexp tag(TRegexp::Pattern::Tag);
    std::string result;
    std::size_t a = 0;
    // Each search starts after a match, before which the search has met no NUL. Every byte from the first NUL
    // on is kept.
    for (TRegexp::Match m = tag.SearchNulFree(text, 0); m.offset >= 0;
         m = tag.SearchNulFree(text, static_cast<std::int64_t>(a))) {
        if (result.empty()) result.reserve(text.size());
        const auto b = static_cast<std::size_t>(m.offset);
        result.append(text.data() + a, b - a);
        a = b + static_cast<std::size_t>(m.length);
    }
    result.append(text.data() + a, text.size() - a);
    return result;
}

std::string DecodeAngleEntities(std::string_view text) {
    // Most texts hold no entity at all: one copy instead of two.
    if (text.empty() || std::memchr(text.data(), '&', text.size()) == nullptr) return std::string(text);
    return StringReplace(StringReplace(text, "&lt;", "<"), "&gt;", ">");
}

void SplitByDelimiter(std::string_view text, std::string_view delimiter, TStringList& list) {
    detail::PosSearcher searcher(text, delimiter);
    const std::size_t delimiterSize = searcher.PartLength();
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t at = searcher.Find(from);
        if (at == std::string_view::npos) {
            list.Add(text.substr(from));
            return;
        }
        if (at > from) list.Add(text.substr(from, at - from));
        from = at + delimiterSize;
    }
}

}  // namespace karuvo
