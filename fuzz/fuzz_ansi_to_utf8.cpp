#include "FuzzSupport.h"
#include "Utf8Reference.h"
#include "text/CodePage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace karuvo;
    using namespace karuvo::fuzz;
    const std::string_view ansi = AsText(data, size);
    const std::string utf8 = AnsiToUtf8(ansi);

    bool valid = false;
    const std::vector<std::uint32_t> codePoints = DecodeUtf8Reference(utf8, &valid);
    FUZZ_CHECK(valid);
    // one character for every byte or pair, nothing dropped
    FUZZ_CHECK(codePoints.size() <= ansi.size() && codePoints.size() * 2 >= ansi.size());
    bool replaced = false;
    for (const std::uint32_t cp : codePoints) {
        FUZZ_CHECK(cp <= 0xFFFF);
        if (cp == 0xFFFD) replaced = true;
    }
    // What the table could read converts back and reads the same again.
    if (!replaced) FUZZ_CHECK(AnsiToUtf8(Utf8ToAnsi(utf8)) == utf8);
    return 0;
}
