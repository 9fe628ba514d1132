/*
 * Encodes arbitrary text with HTTPEncode, then decodes the result here and compares it with the
 * source up to its first NUL. The decoder is strict, so a needless escape or a stray byte fails
 * even where the text would decode correctly.
 */
#include <cstring>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace karuvo;
    using namespace karuvo::fuzz;
    const std::string_view text = AsText(data, size);
    const std::string encoded = HTTPEncode(text);
    const std::string_view source = UpToNul(text);

    const auto plain = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               (c != 0 && std::strchr("*@._-$!'()", c) != nullptr);
    };
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    // Valid only for characters that hex accepts; both digits are checked before it is called.
    const auto hexValue = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };

    FUZZ_CHECK(encoded.size() >= source.size());
    // Only A-Z a-z 0-9 * @ . _ - $ ! ' ( ) + % appear, and decoding gives back the text up to its first NUL,
    // with every byte that needs no escape left as it was.
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const auto c = static_cast<unsigned char>(encoded[i]);
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%') {
            // The length test comes first so that a cut-off escape at the end is never read past.
            FUZZ_CHECK(i + 2 < encoded.size() && hex(encoded[i + 1]) && hex(encoded[i + 2]));
            const auto byte = static_cast<unsigned char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
            // A space must come out as "+", so "%20" fails here, as does "%41" for a plain "A".
            FUZZ_CHECK(!plain(byte) && byte != ' ');
            decoded += static_cast<char>(byte);
            i += 2;
        } else {
            FUZZ_CHECK(plain(c));
            decoded += static_cast<char>(c);
        }
    }
    FUZZ_CHECK(decoded == source);
    return 0;
}
