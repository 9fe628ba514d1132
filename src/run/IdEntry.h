#pragma once

#include <array>
#include <string>

namespace karuvo {

// One posting, eight code page 932 texts in CSV column order.
struct IdEntry {
    std::string No;       // "No."
    std::string LineId;   // "LINEID"
    std::string Region;   // "地域"
    std::string Name;     // "名前"
    std::string Sex;      // "性別"
    std::string Age;      // "年代"
    std::string Comment;  // "コメント"
    std::string Updated;  // "更新日"

    void Clear() { *this = IdEntry{}; }
    std::array<const std::string*, 8> Fields() const {
        return {&No, &LineId, &Region, &Name, &Sex, &Age, &Comment, &Updated};
    }
};

}  // namespace karuvo
