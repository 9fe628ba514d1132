/*
 * Checks SplitByDelimiter in two ways. First the pieces are walked along the text, with delimiters
 * skipped between them, until every byte is accounted for; then shorter inputs are compared with
 * RefSplit. The walk needs no model, so it covers inputs of any size.
 */
#include "FuzzSupport.h"
#include "text/Unicommon.h"

namespace {

using namespace karuvo;
using namespace karuvo::fuzz;

// "a,,b" split at "," gives "a" and "b": the second search finds the delimiter at position 1,
// which means an empty piece, and that is dropped.
std::vector<std::string> RefSplit(std::string_view text, std::string_view delimiter) {
    std::vector<std::string> pieces;
    const std::size_t d = UpToNul(delimiter).size();
    std::size_t from = 0;
    while (from < text.size()) {
        const std::string_view rest = text.substr(from);
        const std::int32_t p = RefPos(delimiter, rest);
        if (p == 0) {
            pieces.emplace_back(rest);
            break;
        }
        if (p > 1) pieces.emplace_back(rest.substr(0, static_cast<std::size_t>(p - 1)));
        from += static_cast<std::size_t>(p - 1) + d;
    }
    return pieces;
}

// Skips copies of delimiter at pos; returns how many.
std::size_t SkipDelimiters(std::string_view text, std::string_view delimiter, std::size_t& pos) {
    std::size_t count = 0;
    // An empty delimiter would match forever without moving pos, so it is excluded.
    while (!delimiter.empty() && text.compare(pos, delimiter.size(), delimiter) == 0) {
        pos += delimiter.size();
        ++count;
    }
    return count;
}

}  // namespace

// Input: the delimiter (length-prefixed), then the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = AsText(data, size);
    const std::string_view delimiter = TakePiece(input, 8);
    const std::string_view text = input;

    TStringList list;
    // The split must append to the list rather than clear it, so the pieces start at index 1.
    list.Add("kept");
    SplitByDelimiter(text, delimiter, list);
    FUZZ_CHECK(list.Count() >= 1 && list[0] == "kept");

    // Joined with the delimiter, the pieces give back the text without its empty pieces: the text is delimiters,
    // then the pieces in order with at least one delimiter between neighbours, then delimiters.
    const std::string_view effective = UpToNul(delimiter);
    std::size_t pos = 0;
    for (std::int32_t i = 1; i < list.Count(); ++i) {
        const std::string_view piece = list[i];
        FUZZ_CHECK(!piece.empty());
        const std::size_t skipped = SkipDelimiters(text, effective, pos);
        // Only the first piece may follow no delimiter; two later neighbours without one between
        // them would be a single piece cut in two.
        if (i > 1) FUZZ_CHECK(skipped >= 1);
        FUZZ_CHECK(text.compare(pos, piece.size(), piece) == 0);
        pos += piece.size();
    }
    SkipDelimiters(text, effective, pos);
    FUZZ_CHECK(pos == text.size());
    // With no delimiter the whole text is one piece beside "kept", and an empty text adds none.
    if (effective.empty()) FUZZ_CHECK(list.Count() == (text.empty() ? 1 : 2));

    if (size <= 4096) {
        const std::vector<std::string> expected = RefSplit(text, delimiter);
        FUZZ_CHECK(static_cast<std::size_t>(list.Count()) == expected.size() + 1);
        for (std::size_t i = 0; i < expected.size(); ++i)
            FUZZ_CHECK(list[static_cast<std::int64_t>(i + 1)] == expected[i]);
    }

    bool threw = false;
    // Count() is the first index past the end and must throw.
    try {
        (void)list[list.Count()];
    } catch (const EStringListError&) {
        threw = true;
    }
    FUZZ_CHECK(threw);
    return 0;
}
