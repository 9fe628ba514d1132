/*
 * Runs CollectFriendsBoard against an in-process HTTP server and compares the CSV bytes, the
 * requested targets and what the contract recorded. A Posting holds the lines of one entry, and
 * ListPage puts postings behind a page-count line at a fixed index, because the reader works by
 * line index and by offsets from a posting's start. Simple and SimpleRow make the matching input
 * and output for one number, so tests state ranges or single differences. Run resets the contract
 * before collecting, and tests that need a stop request beforehand call the reader directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "boards/BoardReaders.h"
#include "boards/BoardTestSupport.h"
#include "boards/PageSource.h"
#include "boards/Prefectures.h"
#include "net/HttpClient.h"
#include "net/HttpErrors.h"
#include "server/TestServer.h"
#include "support/Contracts.h"
#include "support/CsvFile.h"
#include "support/Fixtures.h"
#include "text/TStringList.h"

namespace karuvo {
namespace {

using test::CsvOutput;
using test::CsvRow;
using test::kCsvHeader;
using test::kFemaleSjis;
using test::kMaleSjis;
using test::Page;
using test::RecordingContract;
using test::Response;
using test::TestServer;

// A start line is recognized by di at bytes 2 and 3 and by ue directly before the last two bytes,
// here in true followed by a quote and >. Changing either end of this text makes the posting
// invisible.
constexpr const char* kStartLine = R"(<div class="entry" data-visible="true">)";
// Contains no "woman", which is all the reader goes by: a line without that word counts as male,
// even if it names neither sex.
constexpr const char* kManLine = R"(<span class="sex"><img src="/img/icon_man.png" alt=""></span>)";

// One posting in the board's layout; the default texts are ASCII so rows can be written out plainly.
struct Posting {
    std::string start = kStartLine;
    std::string sex = kManLine;
    std::string name;
    bool shifted = false;  // the head's closing tag sits between the name line and the LINE ID
    std::string id;
    // The last of these lines should end in v> after trimming, as </div> does. Otherwise the
    // reader goes on joining lines, up to 31, and takes later ones into the comment.
    std::vector<std::string> comment;
    std::string date;

    // The order is what the reader depends on, since it counts lines from the start line. Both
    // layouts have the same number of lines: shifted only moves one closing tag from the end to
    // the place before the ID.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines = {start, R"(<div class="entry-head">)", sex, name};
        if (shifted) lines.push_back("</div>");
        lines.push_back(id);
        lines.insert(lines.end(), comment.begin(), comment.end());
        lines.push_back(date);
        lines.push_back("</div>");
        if (!shifted) lines.push_back("</div>");
        return lines;
    }
};

// The number comes from the link: the first run of digits after the first slash, so "/user/7"
// gives 7. The <br /> tags divide the name from the line's second piece, whose first slash divides
// age from region.
Posting Simple(int no) {
    const std::string n = std::to_string(no);
    Posting p;
    p.name = "<a href=\"/user/" + n + "\">n" + n + "</a><br />20s / r" + n + "<br />";
    p.id = "<p class=\"lineid\">id" + n + "</p>";
    p.comment = {"<div class=\"comment\">c" + n + "</div>"};
    p.date = "<p class=\"date\">d" + n + "</p>";
    return p;
}

// The row expected for Simple(no); the two must be changed together. Sex is in code page 932
// because the CSV is, while the other texts are plain ASCII and the same in both encodings.
IdEntry SimpleRow(int no) {
    const std::string n = std::to_string(no);
    return IdEntry{n, "id" + n, "r" + n, "n" + n, kMaleSjis, "20s", "c" + n, "d" + n};
}

// Both ends are included, as in SimpleRange, so a page of SimpleRange(a, b) is checked against
// SimpleRows(a, b).
std::string SimpleRows(int from, int to) {
    std::string rows;
    for (int no = from; no <= to; ++no) rows += CsvRow(SimpleRow(no));
    return rows;
}

// A list page: its head, the page-count line at index 53, then the postings.
Page ListPage(const std::string& pages, const std::vector<Posting>& postings) {
    // The count line takes index 53 and the list's div 54, so postings begin at 55. That div has
    // di at bytes 2 and 3 but lacks ue near its end, so it does not pass for a posting start.
    Page page;
    page.PadTo(53).Add("<b>page 1 [" + pages + "]</b>").Add("<div class=\"list\">");
    for (const Posting& p : postings) page.Add(p.Lines());
    return page.Add("</div>");
}

std::vector<Posting> SimpleRange(int from, int to) {
    std::vector<Posting> postings;
    for (int no = from; no <= to; ++no) postings.push_back(Simple(no));
    return postings;
}

class FriendsBoardTest : public ::testing::Test {
protected:
    // Index 0 selects the plain list under /page/ instead of a search, so the pages that Serve
    // registers are the ones requested.
    FriendsBoardInput AllPrefectures() const { return {server.BaseUrl(), 0, std::string(kPrefectureItems[0])}; }

    // Lets the reader's exceptions through, so a test can catch them and still check the rows and
    // requests made before.
    void Run(const FriendsBoardInput& input) {
        contract.ResetRun();
        CollectFriendsBoard(input, pages, contract, csv.File());
    }
    void Run() { Run(AllPrefectures()); }
    RunOutcome Outcome() const { return ChooseOutcome(contract.StopRequest(), contract.RunTotal()); }
    // Covers only the plain list; search pages need a route with their full query.
    void Serve(int number, const Page& page) { server.Route("/page/" + std::to_string(number) + ".html", page.Body()); }

    TestServer server;
    HttpClient client;
    // Built from client, so client has to be declared before it.
    HttpPageSource pages{client};
    RecordingContract contract;
    CsvOutput csv;
};

TEST_F(FriendsBoardTest, ReadsEveryAnnouncedPageIntoRows) {
    server.Route("/friends/page/1.html", test::BoardFixture("friends/page1.html"));
    server.Route("/friends/page/2.html", test::BoardFixture("friends/page2.html"));
    server.Route("/friends/page/3.html", test::BoardFixture("friends/page3.html"));

    Run({server.BaseUrl() + "friends/", 0, std::string(kPrefectureItems[0])});

    EXPECT_EQ(csv.Bytes(), test::BoardFixture("friends_all.csv"));
    EXPECT_EQ(server.Targets(),
              (std::vector<std::string>{"/friends/page/1.html", "/friends/page/2.html", "/friends/page/3.html"}));
    EXPECT_EQ(Outcome(), roCompleted);
    // Three pages of five give 15, while the fixtures hold 12 postings. The total is an estimate
    // that the position need not reach.
    EXPECT_EQ(contract.RunTotal(), 15);
    EXPECT_EQ(contract.Position(), 12);
    // One counting status and one progress status for each of the 12 rows.
    ASSERT_EQ(contract.statuses.size(), 13u);
    EXPECT_EQ(contract.statuses.front(), CountingStatusText());
    EXPECT_EQ(contract.statuses.back(), ProgressStatusText(12, 15));
}

// 東京都 is searched as 東京 and 神奈川県 as 神奈川; only 北海道 keeps its last character. Each character takes
// three UTF-8 bytes, so a query has six or nine encoded bytes.
TEST_F(FriendsBoardTest, PrefectureSearchSendsTheNameWithoutItsLastCharacter) {
    // The form-encoded UTF-8 of each prefecture as the board is searched for it.
    const char* const kQueries[47] = {
        "%E5%8C%97%E6%B5%B7%E9%81%93",  // 北海道, whole
        "%E9%9D%92%E6%A3%AE",           // 青森
        "%E5%B2%A9%E6%89%8B",           // 岩手
        "%E5%AE%AE%E5%9F%8E",           // 宮城
        "%E7%A7%8B%E7%94%B0",           // 秋田
        "%E5%B1%B1%E5%BD%A2",           // 山形
        "%E7%A6%8F%E5%B3%B6",           // 福島
        "%E8%8C%A8%E5%9F%8E",           // 茨城
        "%E6%A0%83%E6%9C%A8",           // 栃木
        "%E7%BE%A4%E9%A6%AC",           // 群馬
        "%E5%9F%BC%E7%8E%89",           // 埼玉
        "%E5%8D%83%E8%91%89",           // 千葉
        "%E6%9D%B1%E4%BA%AC",           // 東京
        "%E7%A5%9E%E5%A5%88%E5%B7%9D",  // 神奈川
        "%E6%96%B0%E6%BD%9F",           // 新潟
        "%E5%AF%8C%E5%B1%B1",           // 富山
        "%E7%9F%B3%E5%B7%9D",           // 石川
        "%E7%A6%8F%E4%BA%95",           // 福井
        "%E5%B1%B1%E6%A2%A8",           // 山梨
        "%E9%95%B7%E9%87%8E",           // 長野
        "%E5%B2%90%E9%98%9C",           // 岐阜
        "%E9%9D%99%E5%B2%A1",           // 静岡
        "%E6%84%9B%E7%9F%A5",           // 愛知
        "%E4%B8%89%E9%87%8D",           // 三重
        "%E6%BB%8B%E8%B3%80",           // 滋賀
        "%E4%BA%AC%E9%83%BD",           // 京都
        "%E5%A4%A7%E9%98%AA",           // 大阪
        "%E5%85%B5%E5%BA%AB",           // 兵庫
        "%E5%A5%88%E8%89%AF",           // 奈良
        "%E5%92%8C%E6%AD%8C%E5%B1%B1",  // 和歌山
        "%E9%B3%A5%E5%8F%96",           // 鳥取
        "%E5%B3%B6%E6%A0%B9",           // 島根
        "%E5%B2%A1%E5%B1%B1",           // 岡山
        "%E5%BA%83%E5%B3%B6",           // 広島
        "%E5%B1%B1%E5%8F%A3",           // 山口
        "%E5%BE%B3%E5%B3%B6",           // 徳島
        "%E9%A6%99%E5%B7%9D",           // 香川
        "%E6%84%9B%E5%AA%9B",           // 愛媛
        "%E9%AB%98%E7%9F%A5",           // 高知
        "%E7%A6%8F%E5%B2%A1",           // 福岡
        "%E4%BD%90%E8%B3%80",           // 佐賀
        "%E9%95%B7%E5%B4%8E",           // 長崎
        "%E7%86%8A%E6%9C%AC",           // 熊本
        "%E5%A4%A7%E5%88%86",           // 大分
        "%E5%AE%AE%E5%B4%8E",           // 宮崎
        "%E9%B9%BF%E5%85%90%E5%B3%B6",  // 鹿児島
        "%E6%B2%96%E7%B8%84",           // 沖縄
    };
    // An empty page has no count, so each run stops after one request. The last target is
    // therefore the search of the current prefecture, and 47 runs leave 47 targets.
    TestServer search([](const test::Request&) { return Response{}; });  // 200, no page count
    for (int ken = 1; ken <= 47; ++ken) {
        SCOPED_TRACE(kPrefectureItems[static_cast<std::size_t>(ken)]);
        Run({search.BaseUrl(), ken, std::string(kPrefectureItems[static_cast<std::size_t>(ken)])});
        // The query list starts with prefecture 1, but kPrefectureItems has the entry for all
        // prefectures at 0, hence ken - 1 here and ken there.
        EXPECT_EQ(search.Targets().back(), std::string("/search.php?q=") + kQueries[ken - 1] + "&shori=3&mod=top");
        EXPECT_EQ(Outcome(), roNothingFound);
    }
    EXPECT_EQ(search.Targets().size(), 47u);
}

// The first search page is asked for with mod=top and no page number. Later ones carry pageID and
// drop mod, so the two routes differ in more than the number.
TEST_F(FriendsBoardTest, LaterSearchPagesCarryThePageNumber) {
    server.Route("/search.php?q=%E6%9D%B1%E4%BA%AC&shori=3&mod=top", ListPage("2", SimpleRange(1, 5)).Body());
    server.Route("/search.php?q=%E6%9D%B1%E4%BA%AC&pageID=2&shori=3", ListPage("2", SimpleRange(6, 7)).Body());

    Run({server.BaseUrl(), 13, std::string(kPrefectureItems[13])});

    EXPECT_EQ(server.Targets(), (std::vector<std::string>{"/search.php?q=%E6%9D%B1%E4%BA%AC&shori=3&mod=top",
                                                          "/search.php?q=%E6%9D%B1%E4%BA%AC&pageID=2&shori=3"}));
    EXPECT_EQ(csv.Bytes(), kCsvHeader + SimpleRows(1, 7));
    EXPECT_EQ(Outcome(), roCompleted);
}

// The total is the bracketed count times 5. The line must have b> at bytes 2 and 3 after trimming
// and its opening bracket within the last 16 bytes, and the search begins at index 51.
TEST_F(FriendsBoardTest, PageCountLine) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::string>> lines;  // index, text
        std::int32_t expectedTotal;
    };
    // "[2] of pages</b>" is exactly 16 bytes, so that line is read and gives 10; with one more
    // character it is passed over and the next line gives 5. The capped case would be 4999999995,
    // above the 32-bit maximum.
    const Case cases[] = {
        {"line 50 is never looked at", {{50, "<b>[1]</b>"}}, 0},
        {"line 51 is the first one read", {{51, "<b>[1]</b>"}}, 5},
        {"trimmed before the test", {{60, " \t<b>page [1]</b>  "}}, 5},
        {"bytes 2 and 3 must be b>", {{60, "<p><b>[1]</b></p>"}}, 0},
        {"brackets outside the last 16 bytes pass the line over",
         {{60, "<b>[9] pages of postings here</b>"}, {61, "<b>[1]</b>"}},
         5},
        {"an opening bracket exactly 16 bytes from the end is read",
         {{60, "<b>[2] of pages</b>"}, {61, "<b>[1]</b>"}},
         10},
        {"an opening bracket 17 bytes from the end is not", {{60, "<b>[2] of pages!</b>"}, {61, "<b>[1]</b>"}}, 5},
        {"the first qualifying line ends the scan even without a number", {{60, "<b>[x]</b>"}, {61, "<b>[1]</b>"}}, 0},
        {"a closing bracket before the opening one", {{60, "<b>]1[</b>"}}, 0},
        {"a bracket right after the bytes of \xe3\x81\x82 counts as a trail byte",
         {{60, "<b>\xe3\x83\x9a\xe3\x83\xbc\xe3\x82\xb8\xe3\x81\x82[1]</b>"}},
         0},
        {"a negative count", {{60, "<b>[-3]</b>"}}, -15},
        {"a count whose total would overflow is capped", {{60, "<b>[999999999]</b>"}}, 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestServer board;  // later pages answer 404, which ends a run with a large total
        Page page;
        // The indexes of a case have to rise, since PadTo only adds lines and cannot go back.
        for (const auto& [index, text] : c.lines) page.PadTo(index).Add(text);
        board.Route("/page/1.html", page.Body());
        RecordingContract run;
        run.ResetRun();
        bool failed = false;
        try {
            CollectFriendsBoard({board.BaseUrl(), 0, ""}, pages, run, csv.File());
        } catch (const EIdHTTPProtocolException&) {
            failed = true;
        }
        // Above 5 a second page is announced, and its 404 raises the exception after two requests.
        // This holds for the 16-byte case, with total 10, and for the capped one.
        EXPECT_EQ(failed, c.expectedTotal > 5);
        EXPECT_EQ(board.Targets().size(), c.expectedTotal > 5 ? 2u : 1u);
        // Zero and negative totals are both expected as 0 here, so the -15 of the negative case
        // never reaches the contract.
        EXPECT_EQ(run.RunTotal(), c.expectedTotal > 0 ? c.expectedTotal : 0);
        EXPECT_EQ(run.statuses.front(), CountingStatusText());
    }
}

TEST_F(FriendsBoardTest, CountingStatusIsShownOnceTheFirstPageHasArrived) {
    RecordingContract run;
    // Atomic because the handler runs on the server's thread. -1 means that no request came, and 0
    // that the request came before any status was shown.
    std::atomic<int> shownAtRequest{-1};
    TestServer board([&](const test::Request&) {
        shownAtRequest = run.shown.load();
        Response response;
        // With one page announced there is a single request, so the recorded value cannot be
        // overwritten by a later one.
        response.body = ListPage("1", SimpleRange(1, 1)).Body();
        return response;
    });
    run.ResetRun();

    CollectFriendsBoard({board.BaseUrl(), 0, ""}, pages, run, csv.File());

    EXPECT_EQ(shownAtRequest, 0);
    EXPECT_EQ(run.statuses, (std::vector<std::string>{CountingStatusText(), ProgressStatusText(1, 5)}));
}

// The page holds a complete posting, but without a count line the total stays 0 and nothing is
// read from it. Page 2 exists, so a needless request would be seen among the targets.
TEST_F(FriendsBoardTest, NoPageCountMeansNothingFound) {
    Serve(1, Page().PadTo(53).Add("<p>no postings yet</p>").Add(Simple(1).Lines()));
    Serve(2, ListPage("1", SimpleRange(2, 2)));

    Run();

    EXPECT_EQ(server.Targets(), std::vector<std::string>{"/page/1.html"});
    EXPECT_EQ(csv.Bytes(), kCsvHeader);
    EXPECT_EQ(contract.events, std::vector<std::string>{"status " + CountingStatusText()});
    EXPECT_EQ(Outcome(), roNothingFound);
}

// The posting start is looked for from index 51 on, by bytes near both ends of the trimmed line
// and with case mattering.
TEST_F(FriendsBoardTest, PostingStartLine) {
    struct Case {
        const char* what;
        std::size_t index;
        std::string start;
        bool read;
    };
    const Case cases[] = {
        {"at line 50", 50, kStartLine, false},
        {"at line 51", 51, kStartLine, true},
        {"trimmed", 60, "  <div class=\"entry\" data-visible=\"true\">\t", true},
        {"any tag whose bytes 2-3 are di", 60, "<dialog open=\"true\">", true},
        {"upper case", 60, "<DIV class=\"entry\" data-visible=\"true\">", false},
        {"ue one byte too far from the end", 60, "<div class=\"entry\" data-visible=\"true\" >", false},
        {"ue at the very end", 60, "<div data-true", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestServer board;
        Posting posting = Simple(1);
        posting.start = c.start;
        Page page;
        // A posting is nine lines, so from index 60 it ends at 68 and the count still lands on 70.
        // The count standing after the posting also shows that the total is found before postings
        // are read.
        page.PadTo(c.index).Add(posting.Lines()).PadTo(70).Add("<b>[1]</b>");
        board.Route("/page/1.html", page.Body());
        CsvOutput out;
        contract.ResetRun();
        CollectFriendsBoard({board.BaseUrl(), 0, ""}, pages, contract, out.File());
        EXPECT_EQ(out.Bytes(), kCsvHeader + (c.read ? SimpleRows(1, 1) : ""));
    }
}

TEST_F(FriendsBoardTest, PostingFields) {
    struct Case {
        const char* what;
        Posting posting;
        IdEntry expected;
    };
    // Both helpers change one thing in the standard posting or row 7, so a case names only its
    // difference; a field not mentioned is expected as in SimpleRow(7).
    auto with = [](auto change) {
        Posting p = Simple(7);
        change(p);
        return p;
    };
    auto row = [](auto change) {
        IdEntry e = SimpleRow(7);
        change(e);
        return e;
    };
    // The name line is split at <br />, and a leading one is dropped. With fewer than two pieces,
    // number, name, age and region all stay empty. For "n/a12b34" the number is 12, the first
    // digit run after the slash, while the name keeps the whole piece. An emoji has no place in
    // code page 932 and becomes a question mark.
    const Case cases[] = {
        {"woman anywhere in the sex line", with([](Posting& p) { p.sex = "<img src=\"/img/icon_woman.png\">"; }),
         row([](IdEntry& e) { e.Sex = kFemaleSjis; })},
        {"case matters for woman", with([](Posting& p) { p.sex = "<img alt=\"WOMAN\">"; }), SimpleRow(7)},
        {"neither sex", with([](Posting& p) { p.sex = "<img alt=\"\">"; }), SimpleRow(7)},
        {"woman right after the bytes of \xe3\x81\x82 is passed over",
         with([](Posting& p) { p.sex = "<img alt=\"\xe3\x81\x82woman\">"; }), SimpleRow(7)},
        {"name line without <br />", with([](Posting& p) { p.name = "<a href=\"/user/7\">n7</a> 20s / r7"; }),
         row([](IdEntry& e) { e.No = e.Name = e.Age = e.Region = ""; })},
        {"one piece after a leading <br />", with([](Posting& p) { p.name = "<br />20s / r7<br />"; }),
         row([](IdEntry& e) { e.No = e.Name = e.Age = e.Region = ""; })},
        {"a leading <br /> is dropped", with([](Posting& p) { p.name = "<br />n / 8<br />30s / r<br />"; }),
         row([](IdEntry& e) {
             e.No = "8";
             e.Name = "n / 8";
             e.Age = "30s";
             e.Region = "r";
         })},
        {"no slash in piece 0", with([](Posting& p) { p.name = "n7<br />20s / r7"; }), row([](IdEntry& e) {
             e.No = "";
             e.Name = "n7";
         })},
        {"no digit after the first slash", with([](Posting& p) { p.name = "12 n /x<br />20s / r7"; }),
         row([](IdEntry& e) {
             e.No = "";
             e.Name = "12 n /x";
         })},
        {"the first digit run after the slash", with([](Posting& p) { p.name = "n/a12b34<br />20s / r7"; }),
         row([](IdEntry& e) {
             e.No = "12";
             e.Name = "n/a12b34";
         })},
        {"no slash in piece 1", with([](Posting& p) { p.name = "<a href=\"/user/7\">n7</a><br />20s<br />"; }),
         row([](IdEntry& e) { e.Age = e.Region = ""; })},
        {"only the first slash of piece 1 divides", with([](Posting& p) {
             p.name =
                 "<a href=\"/user/7\">n7</a><br /><span>20\xe4\xbb\xa3</span> / \xe6\x9d\xb1\xe4\xba\xac\xe9\x83\xbd"
                 " / \xe6\x96\xb0\xe5\xae\xbf\xe5\x8c\xba<br />";
         }),
         row([](IdEntry& e) {
             e.Age = "20\x91\xe3";                                              // 20代
             e.Region = "\x93\x8c\x8b\x9e\x93\x73 / \x90\x56\x8f\x68\x8b\xe6";  // 東京都 / 新宿区
         })},
        {"pieces after the second are ignored",
         with([](Posting& p) { p.name = "<a href=\"/user/7\">n7</a><br />20s / r7<br />40s / x"; }), SimpleRow(7)},
        {"the LINE ID line one further down after a closing tag", with([](Posting& p) { p.shifted = true; }),
         SimpleRow(7)},
        {"tags of the LINE ID line are removed",
         with([](Posting& p) { p.id = "<p class=\"lineid\"><b>id</b>7 &amp; &lt;x&gt;</p>"; }),
         row([](IdEntry& e) { e.LineId = "id7 &amp; &lt;x&gt;"; })},
        {"a comment over several lines is joined", with([](Posting& p) {
             p.comment = {"<div class=\"comment\">a<br />", "b, c", "<b>d</b></div>"};
         }),
         row([](IdEntry& e) { e.Comment = "ab, cd"; })},
        {"a comment line with an emoji keeps its other text",
         with([](Posting& p) { p.comment = {"<div class=\"comment\">hi \xf0\x9f\x98\x8a!</div>"}; }),
         row([](IdEntry& e) { e.Comment = "hi ?!"; })},
        {"the comment ends at a line ending in v> after trimming", with([](Posting& p) {
             p.comment = {"<div class=\"comment\">a", "b</div>   "};
         }),
         row([](IdEntry& e) { e.Comment = "ab"; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestServer board;
        board.Route("/page/1.html", ListPage("1", {c.posting}).Body());
        // A fresh CSV for each case, so the file should hold the header and exactly one row.
        CsvOutput out;
        contract.ResetRun();
        CollectFriendsBoard({board.BaseUrl(), 0, ""}, pages, contract, out.File());
        EXPECT_EQ(out.Bytes(), kCsvHeader + CsvRow(c.expected));
    }
}

// The reader joins at most 31 comment lines and takes the line after them as the update date,
// whether or not the comment was closed.
TEST_F(FriendsBoardTest, CommentStopsAfterThirtyOneLines) {
    struct Case {
        const char* what;
        int lines;       // comment lines before the closing one
        bool closeLast;  // the last of them ends in v>
        std::string comment;
        std::string updated;
    };
    // Joins the numbers 101 to 131, since the comment's lines are put together with nothing
    // between them once their tags are gone.
    std::string first31;
    for (int i = 1; i <= 31; ++i) first31 += std::to_string(100 + i);
    const Case cases[] = {
        {"the first line closes the comment", 1, true, "101", "d"},
        {"the 31st line closes the comment", 31, true, first31, "d"},
        {"31 lines without a close", 31, false, first31, "d"},
        {"the 32nd line is taken for the update date", 32, true, first31, "132"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Posting posting = Simple(1);
        posting.comment.clear();
        for (int i = 1; i <= c.lines; ++i) {
            const bool close = i == c.lines && c.closeLast;
            posting.comment.push_back("<p>" + std::to_string(100 + i) + (close ? "</p></div>" : "</p>"));
        }
        posting.date = "<p class=\"date\">d</p>";
        TestServer board;
        // The second posting checks that the reader finds the next start line again, even after a
        // comment that ran too long.
        board.Route("/page/1.html", ListPage("1", {posting, Simple(2)}).Body());
        CsvOutput out;
        contract.ResetRun();
        CollectFriendsBoard({board.BaseUrl(), 0, ""}, pages, contract, out.File());
        IdEntry row = SimpleRow(1);
        row.Comment = c.comment;
        row.Updated = c.updated;
        EXPECT_EQ(out.Bytes(), kCsvHeader + CsvRow(row) + SimpleRows(2, 2));
    }
}

// One page means a total of 5, so postings 6 and 7 stay unread although they are on the page.
TEST_F(FriendsBoardTest, StopsWhenTheTotalIsReachedInTheMiddleOfAPage) {
    Serve(1, ListPage("1", SimpleRange(1, 7)));
    Serve(2, ListPage("1", SimpleRange(8, 9)));

    Run();

    EXPECT_EQ(csv.Bytes(), kCsvHeader + SimpleRows(1, 5));
    EXPECT_EQ(server.Targets(), std::vector<std::string>{"/page/1.html"});
    EXPECT_EQ(Outcome(), roCompleted);
}

// Two pages give a total of 10 but hold 7 postings. The announced page count ends the run, so page
// 3 is not requested even though rows are still short of the total.
TEST_F(FriendsBoardTest, ShortLastPageEndsTheRunWithFewerRows) {
    Serve(1, ListPage("2", SimpleRange(1, 5)));
    Serve(2, ListPage("2", SimpleRange(6, 7)));
    Serve(3, ListPage("2", SimpleRange(8, 9)));

    Run();

    EXPECT_EQ(csv.Bytes(), kCsvHeader + SimpleRows(1, 7));
    EXPECT_EQ(server.Targets(), (std::vector<std::string>{"/page/1.html", "/page/2.html"}));
    EXPECT_EQ(contract.Position(), 7);
    EXPECT_EQ(Outcome(), roCompleted);
}

TEST_F(FriendsBoardTest, PagesOfFiftyOneLinesOrFewerYieldNothing) {
    Serve(1, ListPage("3", SimpleRange(1, 1)));
    // 40 fillers and nine posting lines make 49 lines, so no line of this page reaches index 51.
    // It yields no row, but the run still goes on to page 3.
    Serve(2, Page().PadTo(40).Add(Simple(2).Lines()));
    Serve(3, ListPage("3", SimpleRange(3, 3)));

    Run();

    EXPECT_EQ(csv.Bytes(), kCsvHeader + SimpleRows(1, 1) + SimpleRows(3, 3));
    EXPECT_EQ(server.Targets().size(), 3u);
}

// A run that ends while page 1 is read asks for nothing after page 2, which may have been asked for ahead.
void ExpectOnlyFirstPageRead(const std::vector<std::string>& targets) {
    const std::vector<std::string> first{"/page/1.html"};
    const std::vector<std::string> ahead{"/page/1.html", "/page/2.html"};
    // Either list is accepted because whether page 2 was already requested depends on timing; page
    // 1 must come first in both cases.
    EXPECT_TRUE(targets == first || targets == ahead) << ::testing::PrintToString(targets);
}

// The stop takes effect at the second report, after row 2 is written, so two rows remain. The
// outcome follows the kind of stop even though the total was set.
TEST_F(FriendsBoardTest, AStopConfirmedWhileARowIsReportedEndsTheRunThere) {
    struct Case {
        StopKind stopRequest;
        RunOutcome outcome;
    };
    for (const Case c : {Case{skCancel, roCancelled}, Case{skQuit, roQuit}}) {
        SCOPED_TRACE(c.stopRequest);
        TestServer board;
        board.Route("/page/1.html", ListPage("2", SimpleRange(1, 5)).Body());
        board.Route("/page/2.html", ListPage("2", SimpleRange(6, 10)).Body());
        CsvOutput out;
        RecordingContract run;
        // Set before ResetRun, so the planned stop has to survive the reset, unlike a stop request
        // made directly.
        run.StopAtReport(2, c.stopRequest);
        run.ResetRun();
        CollectFriendsBoard({board.BaseUrl(), 0, ""}, pages, run, out.File());
        EXPECT_EQ(out.Bytes(), kCsvHeader + SimpleRows(1, 2));
        ExpectOnlyFirstPageRead(board.Targets());
        EXPECT_EQ(ChooseOutcome(run.StopRequest(), run.RunTotal()), c.outcome);
    }
}

TEST_F(FriendsBoardTest, AStopRequestedBeforeTheFirstLineWritesNothing) {
    Serve(1, ListPage("1", SimpleRange(1, 5)));
    // Reset comes first and the reader is called directly, since Run would reset the contract
    // after the request was set. Page 1 is still fetched, but no row is written from it.
    contract.ResetRun();
    contract.SetStopRequest(skCancel);  // the command line's Ctrl-C before the reader began

    CollectFriendsBoard(AllPrefectures(), pages, contract, csv.File());

    EXPECT_EQ(csv.Bytes(), kCsvHeader);
    EXPECT_EQ(server.Targets(), std::vector<std::string>{"/page/1.html"});
    EXPECT_EQ(Outcome(), roCancelled);
}

TEST_F(FriendsBoardTest, APostingCutOffByThePageEndRaisesTheListIndexErrorAndKeepsEarlierRows) {
    Page page = ListPage("2", SimpleRange(1, 2));
    page.Add(kStartLine).Add("<div class=\"entry-head\">").Add(kManLine);  // the name line is missing
    // The size equals the index just past the last line, which is where the reader looks for the
    // name. The error text must carry this number, so the final line end of the body must not
    // count as another line.
    const std::size_t missing = page.Size();
    Serve(1, page);

    try {
        Run();
        // Ends the test at once, so the checks after the catch run only when the error was raised.
        FAIL() << "no error";
    } catch (const EStringListError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "\xe3\x83\xaa\xe3\x82\xb9\xe3\x83\x88\xe3\x81\xae\xe3\x82\xa4\xe3\x83\xb3\xe3\x83\x87\xe3\x83\x83"
                  "\xe3\x82\xaf\xe3\x82\xb9\xe3\x81\x8c\xe7\xaf\x84\xe5\x9b\xb2\xe3\x82\x92\xe8\xb6\x85\xe3\x81\x88"
                  "\xe3\x81\xa6\xe3\x81\x84\xe3\x81\xbe\xe3\x81\x99 (" +
                      std::to_string(missing) + ")");
    }
    // The cut-off posting writes nothing, not even the sex already read, while the two rows before
    // it stay in the file.
    EXPECT_EQ(csv.Bytes(), kCsvHeader + SimpleRows(1, 2));
    ExpectOnlyFirstPageRead(server.Targets());
}

// Page 2 of 3 is not served, so its 404 leaves the reader as an exception. The five rows of page 1
// stay, and page 3 is not requested.
TEST_F(FriendsBoardTest, AFailedFetchLeavesTheReaderWithEarlierRowsKept) {
    Serve(1, ListPage("3", SimpleRange(1, 5)));

    EXPECT_THROW(Run(), EIdHTTPProtocolException);

    EXPECT_EQ(csv.Bytes(), kCsvHeader + SimpleRows(1, 5));
    EXPECT_EQ(server.Targets(), (std::vector<std::string>{"/page/1.html", "/page/2.html"}));
}

}  // namespace
}  // namespace karuvo
