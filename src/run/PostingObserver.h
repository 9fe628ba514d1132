#pragma once

#include <cstdint>
#include <string>

#include "run/IdEntry.h"

namespace karuvo {

// Makes text (a posting's fields in UTF-8, as read from the page) agree with csv (the same fields in code page
// 932, as the CSV holds them): a field stays only where Utf8ToAnsi of it gives exactly csv's bytes; any other
// becomes AnsiToUtf8 of csv's field. So the Unicode text never says what the CSV contradicts; it only keeps the
// characters the code page could not.
void KeepAgreeingText(const IdEntry& csv, IdEntry& text);

// Who hears of every posting a reader reads, beside the ID list file (the library). Both readers call it on their
// own thread, in page order.
class PostingObserver {
public:
    virtual ~PostingObserver() = default;

    // A posting read. csv holds its fields as the CSV has them; text the same fields in UTF-8, agreeing with csv as
    // KeepAgreeingText makes them. written is false for a posting the list already held (add mode), which was not
    // written again. iconFile is the icon saved for it in this run, empty when none was.
    virtual void Posting(const IdEntry& csv, const IdEntry& text, bool written, const std::string& iconFile) = 0;

    // Every posting of list page page has been told.
    virtual void PageRead(std::int32_t page) = 0;
};

}  // namespace karuvo
