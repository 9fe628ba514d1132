/*
 * Checks that Trim returns a view into its input, removes only blank bytes from the ends and
 * leaves none there.
 */
#include <algorithm>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace karuvo;
    using namespace karuvo::fuzz;
    const std::string_view text = AsText(data, size);
    const std::string_view trimmed = Trim(text);

    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // count as blank.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    FUZZ_CHECK(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size());
    if (!trimmed.empty()) FUZZ_CHECK(!blank(trimmed.front()) && !blank(trimmed.back()));
    for (const char* c = text.data(); c < trimmed.data(); ++c) FUZZ_CHECK(blank(*c));
    for (const char* c = trimmed.data() + trimmed.size(); c < text.data() + text.size(); ++c) FUZZ_CHECK(blank(*c));
    // the removed bytes are all blank, so only an all-blank text may come back empty
    if (trimmed.empty()) FUZZ_CHECK(std::all_of(text.begin(), text.end(), blank));
    // Trimming a second time must change nothing.
    FUZZ_CHECK(Trim(trimmed) == trimmed);
    return 0;
}
