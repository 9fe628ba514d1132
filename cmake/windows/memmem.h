// memmem, which the C libraries of Linux have and MinGW-w64's lacks, for the text module's Windows build until the
// platform layer gives it a home. Force-included by src/text/CMakeLists.txt on Windows only.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <string_view>

// The first occurrence of needle in haystack; haystack itself for an empty needle; nullptr when there is none.
inline void* memmem(const void* haystack, std::size_t haystackSize, const void* needle, std::size_t needleSize) {
    const std::string_view text(static_cast<const char*>(haystack), haystackSize);
    const std::size_t at = text.find(std::string_view(static_cast<const char*>(needle), needleSize));
    return at == std::string_view::npos ? nullptr : const_cast<char*>(text.data() + at);
}
#endif
