/*
 * Checks Utf8ToAnsi against a second route, where a reference decoder yields code points and
 * Cp932Encoder encodes each on its own. The input serves twice: first as it stands, ill-formed
 * parts included, then as raw material for a string built to be valid.
 */
#include <cstdlib>

#include "FuzzSupport.h"
#include "Utf8Reference.h"
#include "text/CodePage.h"

namespace {

using namespace karuvo;
using namespace karuvo::fuzz;

// Built on the first call and kept for later inputs; with no converter there is nothing to compare
// against, so the process stops.
Cp932Encoder& Encoder() {
    static Cp932Encoder encoder;
    if (!encoder.Ok()) {
        std::fprintf(stderr, "glibc has no CP932 converter\n");
        std::abort();
    }
    return encoder;
}

std::string TableConversion(const std::vector<std::uint32_t>& codePoints) {
    std::string out;
    for (const std::uint32_t cp : codePoints) out += Encoder().Encode(cp);
    return out;
}

// Valid UTF-8 made from the input, three bytes a character, weighted towards the ranges Japanese pages use.
std::string MakeValidUtf8(std::string_view input, std::vector<std::uint32_t>& codePoints) {
    std::string utf8;
    // One or two bytes left at the end are ignored, so an input under three bytes gives an empty
    // string.
    for (std::size_t i = 0; i + 3 <= input.size(); i += 3) {
        const auto b0 = static_cast<unsigned char>(input[i]);
        const std::uint32_t low =
            std::uint32_t{static_cast<unsigned char>(input[i + 1])} << 8 | static_cast<unsigned char>(input[i + 2]);
        std::uint32_t cp;
        switch (b0 % 4) {
            case 0:
                cp = low & 0x7F;
                break;
            case 1:
                cp = 0x3000 + low % 0x7000;
                break;
            case 2:
                cp = low;
                break;
            default:
                // b0 0x43 and low 0x1234 give 0x101234 % 0x100000 = 0x1234, so cp is 0x11234; the
                // modulo keeps cp at or below 0x10FFFF.
                cp = 0x10000 + (static_cast<std::uint32_t>(b0 >> 2) << 16 | low) % 0x100000;
                break;
        }
        // Only case 2 can land on a surrogate, which has no valid UTF-8 form; it is left out of
        // both results, so they stay in step.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        codePoints.push_back(cp);
        EncodeUtf8Reference(cp, utf8);
    }
    return utf8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = AsText(data, size);

    // Any bytes: the well-formed characters go through the table, each ill-formed subpart becomes "?".
    const std::string converted = Utf8ToAnsi(bytes);
    FUZZ_CHECK(converted == TableConversion(DecodeUtf8Reference(bytes)));
    // Starts non-empty to show that the old content is replaced, not appended to.
    std::string reused = "leftover bytes from an earlier line";
    Utf8ToAnsi(bytes, reused);
    FUZZ_CHECK(reused == converted);

    // Valid UTF-8: equal to the table conversion of its characters.
    std::vector<std::uint32_t> codePoints;
    const std::string valid = MakeValidUtf8(bytes, codePoints);
    bool isValid = false;
    FUZZ_CHECK(DecodeUtf8Reference(valid, &isValid) == codePoints && isValid);
    FUZZ_CHECK(Utf8ToAnsi(valid) == TableConversion(codePoints));
    return 0;
}
