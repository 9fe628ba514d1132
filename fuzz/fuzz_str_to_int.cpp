/*
 * Checks StrToIntDef against RefParse, which returns nothing for text outside the grammar so that
 * the default takes over. The same input bytes also make integers that go through IntToStr and
 * back.
 */
#include <cstring>
#include <optional>
#include <string>

#include "FuzzSupport.h"

namespace {

using namespace karuvo;
using namespace karuvo::fuzz;

int Digit(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    // A hex letter in a decimal number is refused here: "f" has value 15, which is not below base
    // 10.
    return v < base ? v : -1;
}

// The grammar spelt out: spaces, sign, "$"/"x"/"X"/"0x"/"0X" for hex, at least one digit, nothing after,
// within int32.
std::optional<std::int32_t> RefParse(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && t[i] == ' ') ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    int base = 10;
    const std::string_view rest = t.substr(i);
    if (rest.starts_with("0x") || rest.starts_with("0X")) {
        base = 16;
        i += 2;
    } else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
        base = 16;
        i += 1;
    }
    // Nothing is left after the prefix, as with "", "-" or "$", so there is no number.
    if (i == t.size()) return std::nullopt;
    __int128 value = 0;
    for (; i < t.size(); ++i) {
        const int d = Digit(t[i], base);
        if (d < 0) return std::nullopt;
        value = value * base + d;
        // The loop goes on after saturating, so a bad character further along still refuses the
        // text.
        if (value > (__int128{1} << 40)) value = __int128{1} << 40;  // saturate: far outside int32 either way
    }
    // The sign is applied before the range test, so "-2147483648" is accepted while "2147483648"
    // is not.
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace

// Input: a default (4 bytes), then the text. The same bytes also drive the IntToStr round trip.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = AsText(data, size);
    std::int32_t def = 0;
    if (input.size() >= 4) {
        std::memcpy(&def, input.data(), 4);
        input.remove_prefix(4);
    }
    const std::string_view text = input;

    const std::optional<std::int32_t> expected = RefParse(text);
    FUZZ_CHECK(StrToIntDef(text, def) == expected.value_or(def));

    std::int64_t wide = 0;
    // Inputs shorter than eight bytes leave the remaining bytes of wide at zero.
    std::memcpy(&wide, data, size < 8 ? size : 8);
    FUZZ_CHECK(IntToStr(wide) == std::to_string(wide));
    const auto narrow = static_cast<std::int32_t>(wide);
    const std::string decimal = IntToStr(narrow);
    // The default always differs from narrow, so a failed parse cannot pass for a correct one.
    FUZZ_CHECK(StrToIntDef(decimal, narrow == 0 ? 1 : 0) == narrow);
    FUZZ_CHECK(StrToIntDef("  " + decimal, narrow == 0 ? 1 : 0) == narrow);
    // A trailing space must yield the default; when narrow is itself 7 the result could not tell
    // the two apart.
    FUZZ_CHECK(StrToIntDef(decimal + " ", 7) == 7 || narrow == 7);
    return 0;
}
