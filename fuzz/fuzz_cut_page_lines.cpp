/*
 * Runs arbitrary page bytes through CutPageLines and compares the list with RefCut, a byte-by-byte
 * model of the same cutting. One list serves two cuts in a row, so entries left from before would
 * show up as a wrong count or line.
 */
#include "FuzzSupport.h"
#include "text/TStringList.h"

namespace {

using namespace karuvo;
using namespace karuvo::fuzz;

// "a\r\n\nb" gives "a", "" and "b": the pair CR LF ends one line, and the lone LF after it ends an
// empty one.
std::vector<std::string> RefCut(std::string_view body) {
    body = UpToNul(body);
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    // A break at the very end adds no empty line: "a\n" is one line, and an empty body is none.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

void CheckLines(std::string_view body, const TStringList& lines) {
    const std::vector<std::string> expected = RefCut(body);
    FUZZ_CHECK(static_cast<std::size_t>(lines.Count()) == expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) FUZZ_CHECK(lines[static_cast<std::int64_t>(i)] == expected[i]);
    // These are the nearest indexes outside the list, and the error text must quote the refused
    // one in parentheses.
    for (const std::int64_t bad : {std::int64_t{-1}, std::int64_t{lines.Count()}}) {
        bool threw = false;
        try {
            (void)lines[bad];
        } catch (const EStringListError& e) {
            threw = e.Message().find("(" + IntToStr(bad) + ")") != std::string::npos;
        }
        FUZZ_CHECK(threw);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = AsText(data, size);
    TStringList lines;
    lines.Add("from an earlier page");
    CutPageLines(body, lines);
    CheckLines(body, lines);
    // The list is reused page after page: a shorter page must not show anything of the longer one.
    const std::string_view second = body.substr(size / 2);
    CutPageLines(second, lines);
    CheckLines(second, lines);
    lines.Add(body.substr(0, size / 3));
    FUZZ_CHECK(lines[lines.Count() - 1] == body.substr(0, size / 3));
    return 0;
}
