#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/TStringList.h"

namespace karuvo::test {

// The list's lines, for comparing with an expected vector.
inline std::vector<std::string> Lines(const TStringList& list) {
    std::vector<std::string> lines;
    for (std::int32_t i = 0; i < list.Count(); ++i) lines.emplace_back(list[i]);
    return lines;
}

}  // namespace karuvo::test
