#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Byte-string operations with 1-based positions and byte counts. Every function accepts any bytes,
// never reads out of bounds and runs in time linear in its input.
namespace karuvo {

// Bytes text[start-1 .. start-1+count-1], clamped: empty when start > size or count < 1; a start below 1 is
// taken as 1 without reducing count; stops at the end of the text.
std::string_view SubString(std::string_view text, std::int64_t start, std::int64_t count);

// 1-based position of the first occurrence of part in text that does not begin on a code page 932 trail byte
// (a byte preceded by an odd run of lead bytes). Only the bytes before the first NUL of either text count.
// 0 when absent or when either text is empty.
std::int32_t Pos(std::string_view part, std::string_view text);

// text without the bytes 0x00..0x20 at both ends; the ideographic space stays.
std::string_view Trim(std::string_view text);

// Optional leading spaces (0x20), optional sign, then decimal digits or a hex number after "$", "x", "X",
// "0x" or "0X"; nothing after it; value within int32. Anything else gives def.
std::int32_t StrToIntDef(std::string_view text, std::int32_t def);

std::string IntToStr(std::int64_t value);

// Replaces every occurrence of oldPart found by Pos's rules; the inserted text is not scanned again.
std::string StringReplace(std::string_view text, std::string_view oldPart, std::string_view newPart);

// Form-encoding of a query value: A-Z a-z 0-9 * @ . _ - $ ! ' ( ) unchanged, space as "+", every other byte as
// "%XX" (upper-case). Stops at the first NUL.
std::string HTTPEncode(std::string_view text);

// True for the code page 932 lead bytes 0x81..0x9F and 0xE0..0xFC.
constexpr bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace karuvo
