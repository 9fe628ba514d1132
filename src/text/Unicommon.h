#pragma once

#include <string>
#include <string_view>

#include "text/TStringList.h"

namespace karuvo {

// Removes every "<...>" run (from a "<" to the first ">" after it). A "<" with no ">" after it stays, as does a
// ">" that closes nothing. The result is never longer than text.
std::string StripTags(std::string_view text);

// "&lt;" -> "<", then "&gt;" -> ">", case-sensitive, with the trail-byte rule of Pos. No other entity.
std::string DecodeAngleEntities(std::string_view text);

// Appends to list the non-empty pieces of text between occurrences of delimiter (found with Pos). The list is not
// cleared. An empty delimiter or one that never occurs gives the whole text as one piece; an empty text gives none.
void SplitByDelimiter(std::string_view text, std::string_view delimiter, TStringList& list);

}  // namespace karuvo
