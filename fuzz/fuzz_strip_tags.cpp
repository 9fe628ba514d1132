#include "FuzzSupport.h"
#include "text/Unicommon.h"

namespace {

using namespace karuvo;
using namespace karuvo::fuzz;

// StripTags by the letter: candidate starts step over double-byte characters, a tag runs from "<" to the first ">",
// and the search ends at the first NUL.
std::string RefStripTags(std::string_view text) {
    const std::string_view searchable = UpToNul(text);
    std::string result;
    std::size_t a = 0;
    for (;;) {
        std::size_t found = std::string_view::npos;
        std::size_t foundEnd = 0;
        for (std::size_t c = a; c < searchable.size();) {
            if (searchable[c] == '<') {
                const std::size_t close = searchable.find('>', c + 1);
                if (close != std::string_view::npos) {
                    found = c;
                    foundEnd = close + 1;
                }
                break;
            }
            c += IsLeadByte(static_cast<unsigned char>(searchable[c])) && c + 1 < searchable.size() ? 2 : 1;
        }
        if (found == std::string_view::npos) break;
        result.append(text.substr(a, found - a));
        a = foundEnd;
    }
    result.append(text.substr(a));
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = AsText(data, size);
    const std::string stripped = StripTags(text);

    FUZZ_CHECK(stripped.size() <= text.size());
    // What is left is the input with whole tags taken out: a subsequence that keeps every byte outside them.
    std::size_t at = 0;
    for (const char c : stripped) {
        while (at < text.size() && text[at] != c) ++at;
        FUZZ_CHECK(at < text.size());
        ++at;
    }
    if (UpToNul(text).find('<') == std::string_view::npos) FUZZ_CHECK(stripped == text);
    // The model is quadratic on runs of "<" without ">", so it checks the shorter inputs only.
    if (size <= 8192) FUZZ_CHECK(stripped == RefStripTags(text));
    return 0;
}
