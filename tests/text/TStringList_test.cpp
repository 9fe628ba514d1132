/*
 * Checks a list of byte strings and CutPageLines, which fills such a list from a page body. The
 * list tests pin that lines come back byte for byte, that copies stand apart and that a bad index
 * throws. The cutting tests pin that CR, LF and CR LF each end one line, that a NUL ends the body
 * and that the old contents are replaced. Lists are compared as plain vectors through Lines, or by
 * count and single lines where they are large.
 */
#include "text/TStringList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "support/StringLists.h"

namespace karuvo {
namespace {

using namespace std::string_view_literals;
using test::Lines;

TEST(TStringListTest, AddsReadsAndClears) {
    TStringList list;
    EXPECT_EQ(list.Count(), 0);
    list.Add("first");
    list.Add("");
    // The sv suffix carries the length, so the NUL and the "b" reach the list; a plain literal
    // would end at "a".
    list.Add("a\0b"sv);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0], "first");
    EXPECT_EQ(list[1], "");
    EXPECT_EQ(list[2], "a\0b"sv);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    list.Add("again");
    EXPECT_EQ(Lines(list), std::vector<std::string>{"again"});
}

TEST(TStringListTest, CopiesAreIndependent) {
    TStringList list;
    CutPageLines("a\nb", list);
    TStringList copy = list;
    list.Clear();
    list.Add("other");
    EXPECT_EQ(Lines(copy), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Lines(list), std::vector<std::string>{"other"});
}

TEST(TStringListTest, AddsALineOfItsOwn) {
    TStringList list;
    list.Add("0123456789");
    // The argument is read from the list itself, so Add must take the bytes before it lets go of
    // an old buffer.
    for (int i = 0; i < 20; ++i) list.Add(list[list.Count() - 1]);  // forces the buffer to grow
    for (std::int32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list[i], "0123456789");
}

TEST(TStringListTest, ReadingOutsideThrowsWithTheIndex) {
    TStringList list;
    list.Add("a");
    list.Add("b");
    struct Case {
        std::int64_t index;
        std::string message;
    };
    // The message carries the index in decimal. The smallest 64-bit value shows that it is not
    // narrowed on the way, and -1 that it is not turned unsigned.
    const Case cases[] = {
        {2, "リストのインデックスが範囲を超えています (2)"},
        {-1, "リストのインデックスが範囲を超えています (-1)"},
        {100, "リストのインデックスが範囲を超えています (100)"},
        {std::numeric_limits<std::int64_t>::min(), "リストのインデックスが範囲を超えています (-9223372036854775808)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        try {
            (void)list[c.index];
            ADD_FAILURE() << "no exception";
        } catch (const EStringListError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    TStringList empty;
    EXPECT_THROW((void)empty[0], EStringListError);
    // Handlers for the base type must catch the list's error as well.
    EXPECT_THROW((void)empty[0], Exception);
}

TEST(CutPageLinesTest, BreaksAtCrLfAndCrLf) {
    struct Case {
        const char* what;
        std::string_view body;
        std::vector<std::string> expected;
    };
    // CR LF is taken as one break wherever the two stand together, so "\r\n\n\r\r\n" reads as CR
    // LF, LF, CR, CR LF and gives four empty lines. In "a\r\0\nb" the NUL hides the LF, and the CR
    // alone ends "a".
    const Case cases[] = {
        {"mixed breaks", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"trailing break", "a\n\nb\n", {"a", "", "b"}},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
        {"NUL ends the body", "a\0b"sv, {"a"}},
        {"NUL after a break", "a\r\0\nb"sv, {"a"}},
        {"NUL first", "\0abc"sv, {}},
        {"empty", "", {}},
        {"one break", "\n", {""}},
        {"CR LF only", "\r\n", {""}},
        {"two CRs", "\r\r", {"", ""}},
        {"LF then CR LF", "a\n\r\nb", {"a", "", "b"}},
        {"leading breaks", "\n\na", {"", "", "a"}},
        {"no break", "abc", {"abc"}},
        {"bytes kept as they are", "\xE3\x81\x82\t\xFF\r\n", {"\xE3\x81\x82\t\xFF"}},
        {"breaks only", "\r\n\n\r\r\n", {"", "", "", ""}},
        {"breaks only, then a line", "\n\r\n\rz", {"", "", "", "z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TStringList lines;
        lines.Add("stale");
        CutPageLines(c.body, lines);
        EXPECT_EQ(Lines(lines), c.expected);
    }
}

TEST(CutPageLinesTest, CutsLongRunsOfBreaksAndLongLines) {
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> expected;
    };
    std::vector<std::string> emptyLines(600);
    emptyLines.push_back("x");
    const Case cases[] = {
        {"600 LFs, then a line", std::string(600, '\n') + "x", emptyLines},
        {"600 CR LFs, then a line",
         [] {
             std::string body;
             for (int i = 0; i < 600; ++i) body += "\r\n";
             return body + "x";
         }(),
         emptyLines},
        {"lines across count blocks",
         std::string(254, 'a') + "\r" + std::string(300, 'b') + "\n\r" + std::string(255, 'c'),
         {std::string(254, 'a'), std::string(300, 'b'), "", std::string(255, 'c')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TStringList lines;
        CutPageLines(c.body, lines);
        EXPECT_EQ(Lines(lines), c.expected);
    }
}

TEST(CutPageLinesTest, ReusesTheListForPagesOfAnySize) {
    std::string many;
    for (int i = 0; i < 100'000; ++i)
        many += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "line " + std::to_string(i) + "\r";
    TStringList lines;
    CutPageLines(many, lines);
    ASSERT_EQ(lines.Count(), 100'000);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[99'998], "line 99998");
    EXPECT_EQ(lines[99'999], "");
    CutPageLines("short\npage", lines);
    EXPECT_EQ(Lines(lines), (std::vector<std::string>{"short", "page"}));
    // Growing again after the short page shows that neither its size nor its lines linger in the
    // reused list.
    CutPageLines(many, lines);
    EXPECT_EQ(lines.Count(), 100'000);
    EXPECT_EQ(lines[99'998], "line 99998");
}

}  // namespace
}  // namespace karuvo
