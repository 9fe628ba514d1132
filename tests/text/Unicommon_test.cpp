#include "text/Unicommon.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/StringLists.h"

namespace karuvo {
namespace {

using namespace std::string_view_literals;
using test::Lines;

TEST(StripTagsTest, RemovesEveryClosedTag) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"<b>bold</b>", "bold"},
        {"a<br>b", "ab"},
        {"a < b > c", "a  c"},
        {"x<y", "x<y"},
        {"a>b", "a>b"},
        {"<>", ""},
        {"<a><b>", ""},
        {"", ""},
        {"plain text", "plain text"},
        {"x<a<b>y", "xy"},
        {"<a>b<c", "b<c"},
        {"a>b<c>d", "a>bd"},
        // stepping pairs the third byte of UTF-8 "あ" with the "<" after it, so that "<" opens nothing;
        // after two such characters the pairs come out even
        {"<a href=\"x\">\xE3\x81\x82</a>", "\xE3\x81\x82</a>"},
        {"<a href=\"x\">\xE3\x81\x82\xE3\x81\x82</a>", "\xE3\x81\x82\xE3\x81\x82"},
        {"<\xE3\x81\x82>x", "x"},
        // a byte from 0x80 up never closes a tag
        {"<b\xBE>x", "x"},
        // a "<" that is the second byte of a double-byte character opens nothing
        {"\x81<b>c", "\x81<b>c"},
        {"\x81\x81<b>c",
         "\x81\x81"
         "c"},
        // nothing from the first NUL on is searched, but it is all kept
        {"a\0<b>c"sv, "a\0<b>c"sv},
        {"<i>a\0<b>c"sv, "a\0<b>c"sv},
        {"<a\0>b"sv, "<a\0>b"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "'");
        EXPECT_EQ(StripTags(c.text), c.expected);
    }
}

TEST(DecodeAngleEntitiesTest, DecodesOnlyLtAndGt) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"&lt;b&gt;", "<b>"},
        {"&lt;&lt;", "<<"},
        {"&LT;", "&LT;"},
        {"&amp;", "&amp;"},
        {"&quot;&#60;", "&quot;&#60;"},
        {"&lt;gt;", "<gt;"},
        {"&amp;lt;", "&amp;lt;"},
        {"&lt&gt;", "&lt>"},
        {"&&gt;lt;", "&>lt;"},
        {"", ""},
        // the "&" after the three lead bytes of UTF-8 "あ" is a trail byte, so that entity stays
        {"\xE3\x81\x82&lt;", "\xE3\x81\x82&lt;"},
        {"\xE3\x81\x82 &lt;", "\xE3\x81\x82 <"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "'");
        EXPECT_EQ(DecodeAngleEntities(c.text), c.expected);
    }
}

TEST(SplitByDelimiterTest, AppendsNonEmptyPieces) {
    struct Case {
        std::string_view text;
        std::string_view delimiter;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a<br />b<br />c", "<br />", {"a", "b", "c"}},
        {"<br />a", "<br />", {"a"}},
        {"a<br /><br />b", "<br />", {"a", "b"}},
        {"a<br />", "<br />", {"a"}},
        {"<br />", "<br />", {}},
        {"abc", "<br />", {"abc"}},
        {"", "<br />", {}},
        {"a b c", " ", {"a", "b", "c"}},
        {"a  b", " ", {"a", "b"}},
        {" a", " ", {"a"}},
        {"a b ", " ", {"a", "b"}},
        {"ab ", " ", {"ab"}},
        {"   ", " ", {}},
        {"abc", "", {"abc"}},
        {"", "", {}},
        {"a<br", "<br />", {"a<br"}},
        // the space after UTF-8 "あ" is a trail byte, so it splits nothing
        {"\xE3\x81\x82 b", " ", {"\xE3\x81\x82 b"}},
        {"\xE3\x81\x82  b", " ", {"\xE3\x81\x82 ", "b"}},
        // the search stops at the first NUL; the rest stays one piece
        {"a b\0c d"sv, " ", {"a", std::string("b\0c d"sv)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "' at '" << c.delimiter << "'");
        TStringList list;
        SplitByDelimiter(c.text, c.delimiter, list);
        EXPECT_EQ(Lines(list), c.expected);
    }
}

TEST(SplitByDelimiterTest, DoesNotClearTheList) {
    TStringList list;
    list.Add("kept");
    SplitByDelimiter("a b", " ", list);
    SplitByDelimiter("c<br />d", "<br />", list);
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"kept", "a", "b", "c", "d"}));
}

}  // namespace
}  // namespace karuvo
