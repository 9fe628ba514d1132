/*
 * Compares TRegexp's two patterns, digit runs and tags, with RefSearch, a direct scan from a
 * chosen start offset. Results of any input are checked for range first; the model then confirms
 * the exact offset and length on inputs up to 8192 bytes.
 */
#include "FuzzSupport.h"
#include "text/TRegexp.h"

namespace {

using namespace karuvo;
using namespace karuvo::fuzz;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Leftmost match found by trying every candidate start in turn, stepping over double-byte characters.
TRegexp::Match RefSearch(TRegexp::Pattern pattern, std::string_view text, std::size_t start) {
    text = UpToNul(text);
    // A start at or past the end skips the loop and gives no match.
    for (std::size_t c = start; c < text.size();) {
        if (pattern == TRegexp::Pattern::DigitRun && IsDigit(text[c])) {
            std::size_t end = c;
            while (end < text.size() && IsDigit(text[end])) ++end;
            return {static_cast<std::int64_t>(c), static_cast<std::int64_t>(end - c)};
        }
        if (pattern == TRegexp::Pattern::Tag && text[c] == '<') {
            // In "a<b>12" the tag starts at 1 and closes at 3, so the length is 3 - 1 + 1 = 3.
            // Without a ">" the scan simply moves on.
            const std::size_t close = text.find('>', c + 1);
            if (close != std::string_view::npos) {
                return {static_cast<std::int64_t>(c), static_cast<std::int64_t>(close - c + 1)};
            }
        }
        // Stepping over both bytes keeps a trail byte from being taken as a match start; a lead
        // byte that ends the text counts as one.
        c += IsLeadByte(static_cast<unsigned char>(text[c])) && c + 1 < text.size() ? 2 : 1;
    }
    return {};
}

}  // namespace

// Input: a selector byte (pattern, start offset), then the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = AsText(data, size);
    if (input.empty()) return 0;
    const auto selector = static_cast<unsigned char>(input.front());
    input.remove_prefix(1);
    const auto pattern = (selector & 1) != 0 ? TRegexp::Pattern::Tag : TRegexp::Pattern::DigitRun;
    // Reaches up to two past the end of the text, so out-of-range starts are tried too.
    const std::size_t start = (selector >> 1) % (input.size() + 3);

    const TRegexp::Match m = TRegexp(pattern).Search(input, static_cast<std::int64_t>(start));
    if (m.offset < 0) {
        FUZZ_CHECK(m.offset == -1 && m.length == 0);
    } else {
        FUZZ_CHECK(static_cast<std::size_t>(m.offset) >= start && m.length > 0);
        FUZZ_CHECK(static_cast<std::size_t>(m.offset + m.length) <= input.size());
    }
    if (input.size() <= 8192) {
        const TRegexp::Match expected = RefSearch(pattern, input, start);
        FUZZ_CHECK(m.offset == expected.offset && m.length == expected.length);
    }
    return 0;
}
