/*
 * Settles, field by field, which of a posting's two texts stands, by converting the UTF-8 one and
 * comparing bytes.
 */
#include "run/PostingObserver.h"

#include <array>

#include "text/CodePage.h"

namespace karuvo {

void KeepAgreeingText(const IdEntry& csv, IdEntry& text) {
    static constexpr std::array<std::string IdEntry::*, 8> kFields = {
        &IdEntry::No,  &IdEntry::LineId, &IdEntry::Region,  &IdEntry::Name,
        &IdEntry::Sex, &IdEntry::Age,    &IdEntry::Comment, &IdEntry::Updated,
    };
    std::string converted;
    for (const auto field : kFields) {
        Utf8ToAnsi(text.*field, converted);
        // A replaced field loses nothing the CSV holds, only what contradicted it.
        if (converted != csv.*field) text.*field = AnsiToUtf8(csv.*field);
    }
}

}  // namespace karuvo
