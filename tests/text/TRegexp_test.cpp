#include "text/TRegexp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace karuvo {
namespace {

using namespace std::string_view_literals;
using Pattern = TRegexp::Pattern;

struct Case {
    std::string_view text;
    std::int64_t start;
    std::int64_t offset;
    std::int64_t length;
};

void Check(Pattern pattern, const Case& c) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' from " << c.start);
    const TRegexp::Match match = TRegexp(pattern).Search(c.text, c.start);
    EXPECT_EQ(match.offset, c.offset);
    EXPECT_EQ(match.length, c.length);
}

TEST(TRegexpTest, DigitRun) {
    const Case cases[] = {
        {"No.12ab345", 0, 3, 2},
        {"No.12ab345", 4, 4, 1},
        {"No.12ab345", 5, 7, 3},
        {"No.12ab345", 10, -1, 0},
        {"No.12ab345", 99, -1, 0},
        {"No.12ab345", -5, 3, 2},
        {"no digits", 0, -1, 0},
        {"", 0, -1, 0},
        {"2024", 0, 0, 4},
        // 9 is a digit wherever it stands in the run
        {"a19b", 0, 1, 2},
        {"x909", 0, 1, 3},
        {"9", 0, 0, 1},
        // full-width digits and bytes from 0x80 up are not digits
        {"\xEF\xBC\x91\xEF\xBC\x92", 0, -1, 0},
        {"\xB0\xB1\xB9", 0, -1, 0},
        // a digit that is the second byte of a double-byte character is stepped over
        {"\x82"
         "05",
         0, 2, 1},
        {"\x82"
         "05",
         1, 1, 2},
        {"\x82\x82"
         "05",
         0, 2, 2},
        // the run goes on byte by byte, whatever stands after it
        {"12\x82"
         "3",
         0, 0, 2},
        // the first NUL ends the text
        {"ab\0 12"sv, 0, -1, 0},
        {"\x82\0"
         "1"sv,
         0, -1, 0},
        {"7\0"
         "8"sv,
         0, 0, 1},
        {"\x82", 0, -1, 0},
    };
    for (const Case& c : cases) Check(Pattern::DigitRun, c);
}

TEST(TRegexpTest, Tag) {
    const Case cases[] = {
        {"<b>bold</b>", 0, 0, 3},
        {"<b>bold</b>", 1, 7, 4},
        {"x<a<b>y", 0, 1, 5},
        {"<<a>", 0, 0, 4},
        {"<>", 0, 0, 2},
        {"a>b", 0, -1, 0},
        {"x<y", 0, -1, 0},
        {"<a> <b", 1, -1, 0},
        {"<a>", 3, -1, 0},
        {"<\xE3\x81\x82>", 0, 0, 5},
        // whole bytes: 0xBE is not ">"
        {"<\xBE>", 0, 0, 3},
        {"\x81<a>", 0, -1, 0},
        {"\x81<a><b>", 0, 4, 3},
        {"<a\0>"sv, 0, -1, 0},
        {"a\0<b>"sv, 0, -1, 0},
        {"<a>", std::numeric_limits<std::int64_t>::max(), -1, 0},
    };
    for (const Case& c : cases) Check(Pattern::Tag, c);
}

}  // namespace
}  // namespace karuvo
