/*
 * Drives the two board readers against a local test server and checks that the Unicode text told
 * to an observer keeps characters code page 932 has no place for, while the CSV bytes stay as they
 * were. Page builders place one sample text in several fields, a fixture runs a reader into a
 * fresh CSV, and the recording observer holds each posting in both readings for comparison. The
 * last test calls KeepAgreeingText directly, with no server. The fixture's observer is shared by
 * successive runs, so tests that loop over samples must clear it before each read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boards/BoardReaders.h"
#include "boards/BoardTestSupport.h"
#include "boards/PageSource.h"
#include "net/HttpClient.h"
#include "run/PostingObserver.h"
#include "server/TestServer.h"
#include "support/Contracts.h"
#include "support/CsvFile.h"
#include "text/CodePage.h"

namespace karuvo {
namespace {

using test::CsvOutput;
using test::Page;
using test::RecordingContract;
using test::TestServer;

// One posting as the observer was told it. The entries are copies, because Posting hands over
// references and the tests look at them after the reader has returned.
struct Told {
    IdEntry csv;
    IdEntry text;
    bool written = false;
};

class RecordingObserver : public PostingObserver {
public:
    std::vector<Told> postings;
    std::vector<std::int32_t> pages;

    void Posting(const IdEntry& csv, const IdEntry& text, bool written, const std::string&) override {
        postings.push_back({csv, text, written});
    }
    void PageRead(std::int32_t page) override { pages.push_back(page); }
};

// Texts a board may show and the code page cannot all hold: what the library must keep of each.
struct TextCase {
    const char* what;
    std::string page;      // UTF-8 as the page has it
    std::string expected;  // the Unicode text kept
};

// Must stay above kTexts: both are built at run time in order of definition, and kTexts copies
// this string.
const std::string kEmoji = "\xf0\x9f\x8e\xae";  // U+1F3AE
// Each entry runs through the board tests as a loop case. In the ill-formed sample the literal is
// split after \xff because a hex escape takes every hex digit that follows, so an adjoining b
// would become part of the escape.
const std::vector<TextCase> kTexts = {
    {"plain Japanese", "ゲームが好き", "ゲームが好き"},
    {"emoji", "ゲーム" + kEmoji + "しよう", "ゲーム" + kEmoji + "しよう"},
    {"only emoji", kEmoji + kEmoji, kEmoji + kEmoji},
    {"a question mark of its own beside an emoji", "?" + kEmoji + "?", "?" + kEmoji + "?"},
    {"wave dash and fullwidth tilde", "\xe3\x80\x9c\xef\xbd\x9e", "\xe3\x80\x9c\xef\xbd\x9e"},
    {"a private-use character", "\xee\x80\x80x", "\xee\x80\x80x"},
    {"an ill-formed byte reads as U+FFFD",
     "a\xff"
     "b",
     "a\xef\xbf\xbd"
     "b"},
    {"Hangul and accents", "안녕 café", "안녕 café"},
};

// Puts name into the link text, region, line id and date, so one sample exercises all of those
// fields. The comment text is added twice with a <br> between, and the test expects both halves
// joined with nothing in between.
std::string FriendsPage(const std::string& name, const std::string& comment) {
    Page page;
    page.PadTo(53).Add("<b>page 1 [1]</b>").Add("<div class=\"list\">");
    page.Add(R"(<div class="entry" data-visible="true">)").Add(R"(<div class="entry-head">)");
    page.Add(R"(<span class="sex"><img src="/img/icon_woman.png" alt=""></span>)");
    page.Add("<a href=\"/user/7\">" + name + "/No.7</a><br />20代 / " + name + "<br />");
    page.Add("<p class=\"lineid\">" + name + "</p>");
    page.Add("<div class=\"comment\">" + comment + "<br>");
    page.Add(comment + "</div>");
    page.Add("<p class=\"date\">" + name + "</p>").Add("</div>").Add("</div>");
    return page.Add("</div>").Body();
}

std::string ExchangePage(const std::string& name, const std::string& comment, const std::string& no) {
    Page page;
    page.PadTo(81).Add("<li class=\"count\">").Add("<span class=\"num\">1件</span>").Add("</li>");
    page.Add(R"(<table class="t0" summary="post">)").Add("<tr>");
    // Name, region, age and sex all come from this one cell, in the form name(region age sex) with
    // spaces between the last three. A space inside the sample would therefore blur where the
    // region ends.
    page.Add("<td class=\"entry_sender\">" + name + "(" + name + " 20代 女性)</td>");
    page.Add("<input type=\"text\" value=\"" + name + "\" size=\"20\" readonly>");
    // The entity checks that markup is decoded in the Unicode text too: "&lt;3" must arrive as
    // "<3".
    page.Add("<td class=\"entry_post\">" + comment + " &lt;3</td>");
    page.Add("<a href=\"tuika.php?mode=add&no=" + no + "/\">add</a>");
    page.Add("<td class=\"entry_date\">" + name + "</td>").Add("</table>");
    return page.Body();
}

class PostingTextTest : public ::testing::Test {
protected:
    std::string ReadFriends() {
        FriendsBoardInput input{server.BaseUrl(), 0, ""};
        input.postings = &observer;
        return Read([&](IdListFile& out) { CollectFriendsBoard(input, pages, contract, out); });
    }
    std::string ReadExchange() {
        ExchangeBoardInput input;
        input.baseUrl = server.BaseUrl();
        input.postings = &observer;
        return Read([&](IdListFile& out) { CollectExchangeBoard(input, pages, contract, out); });
    }
    // The CSV the reader wrote, in a new file each time.
    template <typename Collect>
    std::string Read(Collect collect) {
        CsvOutput csv;
        // The contract is a fixture member and serves every run of a test, so its run state is
        // reset before each collect.
        contract.ResetRun();
        collect(csv.File());
        // The bytes are taken before csv goes out of scope, and returned by value so that two runs
        // can be compared.
        return csv.Bytes();
    }

    TestServer server;
    HttpClient client;
    // Declared after client, which it is built from; members are initialized in declaration order,
    // so swapping the two would hand over an unconstructed client.
    HttpPageSource pages{client};
    RecordingContract contract;
    RecordingObserver observer;
};

// Each field's Unicode text converts to exactly the bytes the CSV row holds.
void ExpectAgreesWithCsv(const Told& told) {
    const auto csv = told.csv.Fields();
    const auto text = told.text.Fields();
    // Both entries list their fields in the same order, so one index pairs them. EXPECT rather
    // than ASSERT lets a single run report every field that differs.
    for (std::size_t i = 0; i < csv.size(); ++i) EXPECT_EQ(Utf8ToAnsi(*text[i]), *csv[i]) << "field " << i;
}

TEST_F(PostingTextTest, FriendsBoardKeepsWhatTheCodePageCannot) {
    for (const TextCase& c : kTexts) {
        SCOPED_TRACE(c.what);
        server.Route("/page/1.html", FriendsPage(c.page, c.page));
        // Drops the postings and pages of the previous sample; without this the size check below
        // would fail from the second sample on.
        observer = {};
        const std::string bytes = ReadFriends();
        // ASSERT, because the next line indexes the first posting and must not run on an empty
        // list.
        ASSERT_EQ(observer.postings.size(), 1u);
        const Told& told = observer.postings[0];
        ExpectAgreesWithCsv(told);
        // Ties the observer's CSV entry to the output: its row must appear in the bytes the reader
        // really wrote.
        EXPECT_NE(bytes.find(test::CsvRow(told.csv)), std::string::npos);
        EXPECT_TRUE(told.written);
        EXPECT_EQ(told.text.Name, c.expected + "/No.7");
        EXPECT_EQ(told.text.Region, c.expected);
        EXPECT_EQ(told.text.LineId, c.expected);
        EXPECT_EQ(told.text.Comment, c.expected + c.expected);
        EXPECT_EQ(told.text.Updated, c.expected);
        EXPECT_EQ(told.text.Sex, "女性");
        EXPECT_EQ(told.text.Age, "20代");
        EXPECT_EQ(told.text.No, "7");
        EXPECT_EQ(observer.pages, std::vector<std::int32_t>{1});
    }
}

TEST_F(PostingTextTest, ExchangeBoardKeepsWhatTheCodePageCannot) {
    // Only "Hangul and accents" contains a space, so that sample is skipped here and covered by
    // the friends board alone.
    for (const TextCase& c : kTexts) {
        SCOPED_TRACE(c.what);
        // an exchange name holds no space
        if (c.page.find(' ') != std::string::npos) continue;
        server.Route("/p1c0s0a0a0i0.html", ExchangePage(c.page, c.page, "42"));
        observer = {};
        const std::string bytes = ReadExchange();
        ASSERT_EQ(observer.postings.size(), 1u);
        const Told& told = observer.postings[0];
        ExpectAgreesWithCsv(told);
        EXPECT_NE(bytes.find(test::CsvRow(told.csv)), std::string::npos);
        EXPECT_EQ(told.text.Name, c.expected);
        EXPECT_EQ(told.text.Region, c.expected);
        EXPECT_EQ(told.text.LineId, c.expected);
        EXPECT_EQ(told.text.Comment, c.expected + " <3");
        EXPECT_EQ(told.text.Updated, c.expected);
        EXPECT_EQ(told.text.Sex, "女性");
        EXPECT_EQ(told.text.Age, "20代");
        EXPECT_EQ(told.text.No, "42");
    }
}

// A field whose second reading does not convert to the CSV's bytes is the CSV's bytes decoded: the exchange board
// takes its number unconverted from the page. Those bytes are no code page 932 text, so that field alone cannot
// convert back to them.
TEST_F(PostingTextTest, AFieldThatDisagreesIsTheCsvBytesDecoded) {
    const std::string wideDigits = "\xef\xbc\x91\xef\xbc\x92";  // "１２"
    // The name carries an emoji so the test also shows that a disagreement in the number leaves
    // the other fields' Unicode text untouched.
    server.Route("/p1c0s0a0a0i0.html", ExchangePage("ゆい" + kEmoji, "よろしく", wideDigits));
    ReadExchange();
    ASSERT_EQ(observer.postings.size(), 1u);
    const Told& told = observer.postings[0];
    EXPECT_EQ(told.csv.No, wideDigits);
    EXPECT_EQ(told.text.No, AnsiToUtf8(wideDigits));
    EXPECT_EQ(told.text.Name, "ゆい" + kEmoji);
    // Works on a copy with the number blanked on both sides, so the agreement check can cover the
    // remaining fields without tripping over the one known to differ.
    Told others = told;
    others.csv.No = others.text.No = "";
    ExpectAgreesWithCsv(others);
}

TEST_F(PostingTextTest, TheCsvIsTheSameWithAndWithoutAnObserver) {
    // Mixes an emoji, an ill-formed byte and a wave dash, the inputs where the two readings are
    // likeliest to part.
    const std::string page = ExchangePage("ゆい" + kEmoji, "a\xff" + kEmoji + "〜", "9");
    server.Route("/p1c0s0a0a0i0.html", page);
    const std::string withObserver = ReadExchange();
    // Built by hand instead of through ReadExchange, which would set postings; here that member
    // keeps its default. The route is unchanged, so both runs read the same page.
    ExchangeBoardInput input;
    input.baseUrl = server.BaseUrl();
    EXPECT_EQ(Read([&](IdListFile& out) { CollectExchangeBoard(input, pages, contract, out); }), withObserver);
}

TEST(KeepAgreeingText, EachFieldOnItsOwn) {
    using Field = std::string IdEntry::*;
    // Pointers to members let the loops address each field by index. A text field added to IdEntry
    // is not tested until it is listed here.
    const Field fields[] = {&IdEntry::No,  &IdEntry::LineId, &IdEntry::Region,  &IdEntry::Name,
                            &IdEntry::Sex, &IdEntry::Age,    &IdEntry::Comment, &IdEntry::Updated};
    for (std::size_t agreeing = 0; agreeing < std::size(fields); ++agreeing) {
        SCOPED_TRACE(agreeing);
        // One field agrees with the CSV and keeps its emoji; every other says something else and takes the CSV's.
        IdEntry csv;
        IdEntry text;
        for (const Field field : fields) {
            // With "東京?" in the CSV, "東京" plus the emoji agrees, since the emoji converts to a
            // single "?", and is kept. "大阪" plus the emoji converts to "大阪?", which differs, so it
            // is replaced by the decoded "東京?".
            csv.*field = Utf8ToAnsi("東京?");
            text.*field = "大阪" + kEmoji;
        }
        // Overwrites just one of the disagreeing values set above, so each pass has exactly one
        // agreeing field and would catch a decision made for the entry as a whole.
        text.*fields[agreeing] = "東京" + kEmoji;
        // Changes text in place, which is why both entries are built anew in each pass.
        KeepAgreeingText(csv, text);
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            EXPECT_EQ(text.*fields[i], i == agreeing ? "東京" + kEmoji : "東京?") << i;
        }
    }
}

}  // namespace
}  // namespace karuvo
