#include <cstring>

#include "FuzzSupport.h"

namespace {

using namespace karuvo;
using namespace karuvo::fuzz;

std::int64_t TakeInt64(std::string_view& input) {
    std::uint64_t raw = 0;
    const std::size_t n = input.size() < 8 ? input.size() : 8;
    std::memcpy(&raw, input.data(), n);
    input.remove_prefix(n);
    return static_cast<std::int64_t>(raw);
}

}  // namespace

// Input: start and count (8 bytes each, little-endian), then the text. Small values are the common case, so the
// top bit of a selector byte folds them into the int32 range the readers use.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = AsText(data, size);
    const bool small = !input.empty() && (static_cast<unsigned char>(input.front()) & 0x80) != 0;
    if (!input.empty()) input.remove_prefix(1);
    std::int64_t start = TakeInt64(input);
    std::int64_t count = TakeInt64(input);
    if (small) {
        start = static_cast<std::int8_t>(start);
        count = static_cast<std::int8_t>(count);
    }
    const std::string_view text = input;
    const std::string_view part = SubString(text, start, count);

    const auto length = static_cast<std::int64_t>(text.size());
    if (start > length || count < 1) {
        FUZZ_CHECK(part.empty());
        return 0;
    }
    const std::int64_t from = start < 1 ? 1 : start;
    // count is not reduced by the positions before 1; written so that no sum can overflow
    const std::int64_t available = length - from + 1;
    const std::int64_t expectedSize = count < available ? count : available;
    FUZZ_CHECK(static_cast<std::int64_t>(part.size()) == expectedSize);
    FUZZ_CHECK(part.data() == text.data() + (from - 1));
    return 0;
}
