#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "text/Text.h"

// Small pieces both board readers share. Internal to karuvo_boards.
namespace karuvo::detail {

// The two bytes of text at the 1-based position start equal marker (a two-byte literal). A text too short to
// reach the position never matches.
inline bool HasMarker(std::string_view text, std::int64_t start, std::string_view marker) {
    return SubString(text, start, 2) == marker;
}

// pages × postingsPerPage, without overflow: above the int32 range it is capped at 2147483647, below it at the
// int32 minimum (which still reads as "no total").
inline std::int32_t CappedTotal(std::int32_t pages, std::int32_t postingsPerPage) {
    const std::int64_t total = std::int64_t{pages} * postingsPerPage;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(total, INT32_MIN, INT32_MAX));
}

}  // namespace karuvo::detail
