#pragma once

#include <array>
#include <string_view>

namespace karuvo {

// The 48 items of the prefecture list (UTF-8): index 0 "（指定なし）", then the 47 prefectures in national order.
extern const std::array<std::string_view, 48> kPrefectureItems;

// Site list items (UTF-8): index 0 the friends board, 1 "ID交換掲示板".
extern const std::array<std::string_view, 2> kSiteItems;

}  // namespace karuvo
