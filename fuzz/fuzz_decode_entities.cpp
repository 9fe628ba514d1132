/*
 * Checks StringReplace and DecodeAngleEntities against RefReplace, a model that searches with
 * RefPos, copies what lies before the match and goes on behind it. The size limit keeps the
 * repeated searches of the model affordable.
 */
#include "FuzzSupport.h"
#include "text/Unicommon.h"

namespace {

using namespace karuvo;
using namespace karuvo::fuzz;

std::string RefReplace(std::string_view text, std::string_view oldPart, std::string_view newPart) {
    // The search part ends at its first NUL, so a match covers only that many bytes, while newPart
    // is inserted whole.
    const std::size_t oldSize = UpToNul(oldPart).size();
    std::string result;
    std::size_t copied = 0;
    for (;;) {
        const std::int32_t p = RefPos(oldPart, text.substr(copied));
        if (p == 0) break;
        result.append(text.substr(copied, static_cast<std::size_t>(p - 1)));
        result.append(newPart);
        // Continues behind the match in the source text, so inserted text is never searched again.
        copied += static_cast<std::size_t>(p - 1) + oldSize;
    }
    result.append(text.substr(copied));
    return result;
}

}  // namespace

// Input: old part, new part (length-prefixed), then the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = AsText(data, size);
    const std::string_view oldPart = TakePiece(input, 7);
    const std::string_view newPart = TakePiece(input, 7);
    const std::string_view text = input;

    const std::string replaced = StringReplace(text, oldPart, newPart);
    if (UpToNul(oldPart).empty()) FUZZ_CHECK(replaced == text);
    const std::string decoded = DecodeAngleEntities(text);
    // Each four-byte entity shrinks to one byte, so decoding cannot lengthen the text.
    FUZZ_CHECK(decoded.size() <= text.size());

    if (size <= 4096) {
        FUZZ_CHECK(replaced == RefReplace(text, oldPart, newPart));
        FUZZ_CHECK(decoded == RefReplace(RefReplace(text, "&lt;", "<"), "&gt;", ">"));
    }
    return 0;
}
