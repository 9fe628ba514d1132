/*
 * Pins the byte-level text helpers with tables of inputs and exact results: cutting, searching,
 * trimming, number conversion, replacing and form encoding. Positions count from 1, and 0 means
 * not found. Searching and replacing share the double-byte rule, by which a match may not begin on
 * a trail byte, and both stop looking at the first NUL. Cases holding a NUL use sv literals,
 * because a plain literal would lose the bytes after it. Each loop traces its input, so a failure
 * names the case.
 */
#include "text/Text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace karuvo {
namespace {

using namespace std::string_view_literals;

// A start below 1 is raised to 1 without shortening the count: start -3 with count 4 gives "abcd",
// not an empty text. A count of 0 or less gives nothing. The extreme values require that start
// plus count is not computed in a way that overflows.
TEST(SubStringTest, ClampsStartAndCount) {
    struct Case {
        std::string_view text;
        std::int64_t start;
        std::int64_t count;
        std::string_view expected;
    };
    const Case cases[] = {
        {"abcdef", 3, 2, "cd"},
        {"abcdef", 5, 10, "ef"},
        {"abcdef", 6, 1, "f"},
        {"abcdef", 7, 1, ""},
        {"abcdef", 2, 0, ""},
        {"abcdef", 2, -3, ""},
        {"abcdef", 0, 2, "ab"},
        {"abcdef", -3, 4, "abcd"},
        {"abcdef", -10, 100, "abcdef"},
        {"abcdef", 1, std::numeric_limits<std::int64_t>::max(), "abcdef"},
        {"abcdef", std::numeric_limits<std::int64_t>::min(), 3, "abc"},
        {"abcdef", std::numeric_limits<std::int64_t>::max(), 3, ""},
        {"", 1, 1, ""},
        {"", 0, 5, ""},
        {"", -1, 1, ""},
        {"a\0b"sv, 2, 2, "\0b"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "' " << c.start << ", " << c.count);
        EXPECT_EQ(SubString(c.text, c.start, c.count), c.expected);
    }
}

TEST(PosTest, FindsFirstOccurrenceNotOnTrailByte) {
    struct Case {
        std::string_view part;
        std::string_view text;
        std::int32_t expected;
    };
    // The result is the first match with an even run of lead bytes before it. For "\x82\xA0" in
    // "\x82\x82\xA0\x82\xA0" the match at position 2 follows one lead byte and is refused; the one
    // at position 4 follows 0xA0, which is no lead byte, and is taken.
    const Case cases[] = {
        {"b", "abc", 2},
        {"abc", "abc", 1},
        {"c", "abc", 3},
        {"abcd", "abc", 0},
        {"x", "abc", 0},
        {"aa", "xaaa", 2},
        {"", "abc", 0},
        {"a", "", 0},
        {"", "", 0},
        // "ー" is 0x81 0x5B: its trail byte is passed over, the real "[" after it is found
        {"[", "\x81[[", 3},
        // the ">" after the three lead bytes of UTF-8 "あ" counts as a trail byte
        {">", "\xE3\x81\x82>", 0},
        {">", "\xE3\x81\x82>>", 5},
        // an even run of lead bytes leaves the next byte standing alone
        {"[", "\x81\x81[", 3},
        {"A",
         "\x82"
         "A"
         "A",
         3},
        {"\x82\xA0", "\x82\x82\xA0\x82\xA0", 4},
        {"\xE3", "\xE3\xE3\xE3", 1},
        // only the bytes before the first NUL of either text take part
        {"b", "a\0b"sv, 0},
        {"b", "\0b"sv, 0},
        {"a\0x"sv, "zab", 2},
        {"\0"sv, "abc", 0},
        {"ab", "a\0b"sv, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "part '" << c.part << "' text '" << c.text << "'");
        EXPECT_EQ(Pos(c.part, c.text), c.expected);
    }
}

TEST(PosTest, LongRunOfLeadBytesDecidesByParity) {
    std::string text(1001, '\xE3');
    text += "x";
    EXPECT_EQ(Pos("x", text), 0);  // 1001 lead bytes: odd, so "x" is a trail byte
    // One byte less leaves 1000 lead bytes, an even run, so "x" stands alone and is found at 1001.
    text.erase(0, 1);
    EXPECT_EQ(Pos("x", text), 1001);
}

TEST(TrimTest, RemovesControlBytesAndSpacesAtBothEnds) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // Bytes up to 0x20 go, NUL included, and inner ones stay. 0x7F, 0xA0 and the double-byte space
    // "\x81\x40" are kept, since trimming looks at single byte values and none of these is 0x20 or
    // below.
    const Case cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\n", ""},
        {"", ""},
        {"abc", "abc"},
        {"\0 x\x1F\x20"sv, "x"},
        {" a\tb ", "a\tb"},
        {"\x81\x40"
         "a\x81\x40",
         "\x81\x40"
         "a\x81\x40"},
        {"\x7F"
         "a\x7F",
         "\x7F"
         "a\x7F"},
        {"\xA0"
         "a",
         "\xA0"
         "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "'");
        EXPECT_EQ(Trim(c.text), c.expected);
    }
}

// The accepted form is spaces, then at most one sign, then an optional hex prefix ("$", "x", "X",
// "0x" or "0X"), then digits up to the very end. Anything else gives the default, including a
// trailing space, a leading tab or a prefix without digits.
TEST(StrToIntDefTest, AcceptsOnlyTheWholeGrammar) {
    // No case parses to this value, so a result of -99 can only mean that the text was refused.
    constexpr std::int32_t kDef = -99;
    struct Case {
        std::string_view text;
        std::int32_t expected;
    };
    // The range is judged with the sign applied: "-2147483648" fits while "2147483648" does not.
    // Hex follows the same limits, so "$FFFFFFFF" gives the default instead of wrapping to -1.
    // Leading zeros do not count towards the size.
    const Case cases[] = {
        {"42", 42},
        {" 42", 42},
        {"   -7", -7},
        {"42 ", kDef},
        {"-7", -7},
        {"+5", 5},
        {"0", 0},
        {"-0", 0},
        {"012", 12},
        {"00000000000000000000042", 42},
        {"2147483647", 2147483647},
        {"2147483648", kDef},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"-2147483649", kDef},
        {"99999999999999999999999", kDef},
        {"$1F", 31},
        {"$1f", 31},
        {"x1f", 31},
        {"X10", 16},
        {"0x10", 16},
        {"0X1a", 26},
        {"-$10", -16},
        {"+0x10", 16},
        {"$7FFFFFFF", 2147483647},
        {"$80000000", kDef},
        {"-$80000000", std::numeric_limits<std::int32_t>::min()},
        {"$FFFFFFFF", kDef},
        {"", kDef},
        {"   ", kDef},
        {"-", kDef},
        {"+", kDef},
        {"$", kDef},
        {"0x", kDef},
        {"-0x", kDef},
        {"1,234", kDef},
        {"\t42", kDef},
        {"4 2", kDef},
        {"- 1", kDef},
        {"--1", kDef},
        {"0x-1", kDef},
        {"00x1", kDef},
        {"$g", kDef},
        {"ff", kDef},
        {"1e3", kDef},
        {"4\0"sv, kDef},
        {"\xEF\xBC\x91", kDef},  // full-width 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "'");
        EXPECT_EQ(StrToIntDef(c.text, kDef), c.expected);
    }
}

TEST(IntToStrTest, PlainDecimal) {
    struct Case {
        std::int64_t value;
        std::string_view expected;
    };
    // The smallest 64-bit value has no positive counterpart, so a conversion that simply negates
    // its argument would overflow on it.
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {-1, "-1"},
        {1000000, "1000000"},
        {std::numeric_limits<std::int32_t>::max(), "2147483647"},
        {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(IntToStr(c.value), c.expected);
    }
}

// Occurrences are taken from left to right without overlap: in "aaa" the first "aa" becomes "b",
// and the single "a" left over is kept, giving "ba".
TEST(StringReplaceTest, ReplacesEveryOccurrenceOnce) {
    struct Case {
        std::string_view text;
        std::string_view oldPart;
        std::string_view newPart;
        std::string_view expected;
    };
    const Case cases[] = {
        {"a-b-c", "-", "+", "a+b+c"},
        {"-a-", "-", "", "a"},
        {"aaa", "aa", "b", "ba"},
        {"abc", "b", "bb", "abbc"},  // the inserted text is not scanned again
        {"abab", "ab", "ab", "abab"},
        {"abc", "x", "y", "abc"},
        {"abc", "", "x", "abc"},
        {"", "a", "b", ""},
        {"abc", "abcd", "x", "abc"},
        {"\x81[[", "[", "(", "\x81[("},
        {"\xE3\x81\x82>", ">", "&gt;", "\xE3\x81\x82>"},
        // every search begins afresh after an occurrence, so no lead byte before it counts
        {"\x81\x81\x81", "\x81", "x", "xxx"},
        {"\x81\x81[", "\x81\x81", "", "["},
        // the search stops at the first NUL, but the bytes after it are kept
        {"a\0a"sv, "a", "b", "b\0a"sv},
        {"\0a"sv, "a", "b", "\0a"sv},
        {"xab", "a\0z"sv, "Q", "xQb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "' '" << c.oldPart << "' -> '" << c.newPart << "'");
        EXPECT_EQ(StringReplace(c.text, c.oldPart, c.newPart), c.expected);
    }
}

TEST(HTTPEncodeTest, FormEncodesQueryValues) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // A space becomes "+", so a real "+" must be written as "%2B" to stay distinct. UTF-8 text is
    // encoded byte by byte, three output bytes for each, and a NUL ends the input.
    const Case cases[] = {
        {"a b", "a+b"},
        {"/", "%2F"},
        {"&", "%26"},
        {"+", "%2B"},
        {"~", "%7E"},
        {"%", "%25"},
        {"=", "%3D"},
        {"AZaz09*@._-$!'()", "AZaz09*@._-$!'()"},
        {"\t\r\n\x7F", "%09%0D%0A%7F"},
        {"\xE6\x9D\xB1\xE4\xBA\xAC", "%E6%9D%B1%E4%BA%AC"},
        {"\xE5\x8C\x97\xE6\xB5\xB7\xE9\x81\x93", "%E5%8C%97%E6%B5%B7%E9%81%93"},
        {"", ""},
        {"a\0b"sv, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "'");
        EXPECT_EQ(HTTPEncode(c.text), c.expected);
    }
}

TEST(HTTPEncodeTest, EveryHighByteBecomesThreeBytes) {
    for (int b = 0x80; b < 0x100; ++b) {
        SCOPED_TRACE(b);
        const std::string encoded = HTTPEncode(std::string(1, static_cast<char>(b)));
        // This must stop the test on failure, because the lines below index the string and take
        // its tail.
        ASSERT_EQ(encoded.size(), 3U);
        EXPECT_EQ(encoded[0], '%');
        EXPECT_EQ(std::stoi(encoded.substr(1), nullptr, 16), b);
        // stoi reads "e6" and "E6" alike, so the case of the hex digits needs a check of its own.
        // Raising the whole string to upper case must leave it unchanged; the "%" is not affected.
        EXPECT_EQ(encoded, [&] {
            std::string upper = encoded;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            return upper;
        }());
    }
}

}  // namespace
}  // namespace karuvo
