/*
 * Checks the 1-based result of Pos, where 0 means not found: a hit must lie inside the searched
 * text, match its bytes and not start where RefIsTrail reports a trail byte. Shorter inputs are
 * also compared with RefPos.
 */
#include "FuzzSupport.h"

// Input: the part (length-prefixed), then the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace karuvo;
    using namespace karuvo::fuzz;
    std::string_view input = AsText(data, size);
    const std::string_view part = TakePiece(input, 16);
    const std::string_view text = input;

    const std::int32_t p = Pos(part, text);
    FUZZ_CHECK(p >= 0);
    if (p > 0) {
        const std::string_view effective = UpToNul(part);
        // For "cd" in "abcd", p is 3 and 3 + 2 - 1 = 4, the last position allowed.
        FUZZ_CHECK(static_cast<std::size_t>(p) + effective.size() - 1 <= UpToNul(text).size());
        FUZZ_CHECK(text.compare(static_cast<std::size_t>(p - 1), effective.size(), effective) == 0);
        FUZZ_CHECK(!RefIsTrail(text, static_cast<std::size_t>(p - 1)));
    }
    if (size <= 4096) FUZZ_CHECK(p == RefPos(part, text));
    return 0;
}
