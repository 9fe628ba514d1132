/*
 * Runs CollectExchangeBoard against an in-process HTTP server and compares the exact CSV bytes,
 * the order of requests, the saved icons and the statuses given to the contract. Small helpers
 * build single marker lines, join them into postings and pad them into pages, since the reader
 * works by line index and byte position. A test serves pages on the fixture's Board, calls Run,
 * which resets the contract and then collects, and compares with rows built from the same numbers.
 * Rules about a single kind of line go through RowOf, which has a board and CSV of its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "boards/BoardReaders.h"
#include "boards/BoardTestSupport.h"
#include "boards/PageSource.h"
#include "net/HttpClient.h"
#include "net/HttpErrors.h"
#include "server/TestServer.h"
#include "support/Contracts.h"
#include "support/CsvFile.h"
#include "support/Files.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace karuvo {
namespace {

using test::CsvOutput;
using test::CsvRow;
using test::kCsvHeader;
using test::Page;
using test::RecordingContract;
using test::Request;
using test::Response;
using test::TempDir;
using test::TestServer;

// Marker lines of the board, each with its two letters where the reader looks for them.
const std::string kStart = R"(<table class="t0" summary="post">)";
// Counted from 1, the letters ph stand at bytes 18 and 19, as do se, po and da in the sender, post
// and date lines. A longer or shorter class prefix would move them away from where the reader
// looks.
std::string Photo(const std::string& no) {
    return "<td class=\"entry_photo\"><img src=\"img_bbs/" + no + ".jpg\" alt=\"\"></td>";
}
std::string Sender(const std::string& text) { return "<td class=\"entry_sender\">" + text + "</td>"; }
std::string Id(const std::string& id) { return "<input type=\"text\" value=\"" + id + "\" size=\"20\" readonly>"; }
std::string Post(const std::string& text) { return "<td class=\"entry_post\">" + text + "</td>"; }
// The number runs from four bytes past the & up to two bytes before the >, so "&no=5001/\">"
// yields 5001. The slash and the quote are those two bytes.
std::string Number(const std::string& no) { return "<a href=\"tuika.php?mode=add&no=" + no + "/\">add</a>"; }
std::string Date(const std::string& text) { return "<td class=\"entry_date\">" + text + "</td>"; }

// Gives nine lines with a photo and eight without. The date line has to come after all other
// fields, because it is the line that makes the reader write the row.
std::vector<std::string> Posting(int number, bool photo = true) {
    const std::string n = std::to_string(number);
    std::vector<std::string> lines = {kStart, "<tr>"};
    if (photo) lines.push_back(Photo(n));
    for (const std::string& line : {Sender("n" + n + "(r" + n + " 20s male)"), Id("id" + n), Post("c" + n), Number(n),
                                    Date("d" + n), std::string("</table>")}) {
        lines.push_back(line);
    }
    return lines;
}

// The row expected for Posting(number), so both must change together. The fields follow the order
// of IdEntry, where region comes before name and sex before age, unlike the sender line.
IdEntry Row(int number) {
    const std::string n = std::to_string(number);
    return IdEntry{n, "id" + n, "r" + n, "n" + n, "male", "20s", "c" + n, "d" + n};
}

// Both ends are included, so Rows(1, 10) is ten rows; a from above to gives an empty string.
std::string Rows(int from, int to) {
    std::string rows;
    for (int n = from; n <= to; ++n) rows += CsvRow(Row(n));
    return rows;
}

// A list page: its head, the page count on the line after a "li" line at 81, then the given lines.
Page ListPage(const std::string& count, const std::vector<std::string>& lines) {
    Page page;
    page.PadTo(81).Add("<li class=\"count\">").Add("<span class=\"num\">" + count + "件</span>").Add("</li>");
    return page.Add(lines);
}

// Both ends are included, matching Rows, so a page made with Postings(a, b) is checked against
// Rows(a, b).
std::vector<std::string> Postings(int from, int to, bool photo = true) {
    std::vector<std::string> lines;
    for (int n = from; n <= to; ++n) {
        const std::vector<std::string> one = Posting(n, photo);
        lines.insert(lines.end(), one.begin(), one.end());
    }
    return lines;
}

// Serves pages by target and answers every icon with its target and how often it was asked for.
class Board {
public:
    // The handler keeps this object's address, so a Board has to stay where it was built; the
    // mutex member already rules out copying and moving it.
    Board() : m_server([this](const Request& request) { return Answer(request); }) {}

    // The target must equal the request's path and query exactly, with the leading slash. Serving
    // the same target again replaces its body. The lock is needed because Answer reads the map
    // from the server's thread.
    void Serve(const std::string& target, const std::string& body) {
        std::lock_guard lock(m_mutex);
        m_pages[target] = body;
    }
    std::string BaseUrl() const { return m_server.BaseUrl(); }
    std::vector<std::string> Targets() const { return m_server.Targets(); }

private:
    // Served pages win over the icon rule, and what fits neither gets 404, which the client turns
    // into an exception. A test relies on that to see a request for a page it did not serve.
    Response Answer(const Request& request) {
        std::lock_guard lock(m_mutex);
        Response response;
        if (const auto page = m_pages.find(request.target); page != m_pages.end()) {
            response.body = page->second;
        } else if (request.target.find("/img_bbs/") != std::string::npos) {
            // The counter starts at 0 and is raised before use, so the first answer for an icon
            // ends in #1 and the second in #2. The saved file thus tells which download it came
            // from.
            response.body = "JPEG " + request.target + " #" + std::to_string(++m_iconCount[request.target]);
        } else {
            response.status = 404;
            response.reason = "Not Found";
        }
        return response;
    }

    std::mutex m_mutex;
    std::map<std::string, std::string> m_pages;
    std::map<std::string, int> m_iconCount;
    TestServer m_server;  // last: its thread calls Answer
};

class ExchangeBoardTest : public ::testing::Test {
protected:
    // The second value is the prefecture index; 0 puts a0 into the page names, which is what Serve
    // registers. The icon folder is passed even when icons are off, so a test can check that it
    // stays empty.
    ExchangeBoardInput Input(bool saveImg = false) const { return {board.BaseUrl(), 0, saveImg, icons.Folder()}; }

    // Resets the contract first, so a stop request meant to exist before collecting cannot be set
    // ahead of this call. Exceptions from the reader pass through, leaving csv and contract open
    // to checks.
    void Run(const ExchangeBoardInput& input) {
        contract.ResetRun();
        CollectExchangeBoard(input, pages, contract, csv.File());
    }
    // Depends on the stop request and the announced total, not on how many rows were written: a
    // run with total 20 and 8 rows still counts as completed.
    RunOutcome Outcome() const { return ChooseOutcome(contract.StopRequest(), contract.RunTotal()); }
    // Registers the page under the name used for prefecture 0; a test for another prefecture has
    // to call board.Serve with the full name.
    void Serve(int number, const Page& page) {
        board.Serve("/p" + std::to_string(number) + "c0s0a0a0i0.html", page.Body());
    }

    // The row that the given lines write after a posting start, when the last of them is an update-date line.
    std::string RowOf(const std::vector<std::string>& lines) {
        // A separate board, CSV and contract keep repeated calls from mixing their rows. The page
        // count is 1, so one page is read, and the leading start line makes the fields begin
        // empty.
        Board one;
        std::vector<std::string> posting = {kStart};
        posting.insert(posting.end(), lines.begin(), lines.end());
        one.Serve("/p1c0s0a0a0i0.html", ListPage("1", posting).Body());
        CsvOutput out;
        RecordingContract run;
        run.ResetRun();
        CollectExchangeBoard({one.BaseUrl(), 0, false, ""}, pages, run, out.File());
        const std::string bytes = out.Bytes();
        // substr throws when its start lies past the end, so the start is limited to the file's
        // size. A file without a row then gives an empty string, and the comparison fails instead
        // of the call.
        return bytes.substr(std::min(bytes.size(), kCsvHeader.size()));
    }

    // Declaration order matters below: pages is built from client, so client must come first, and
    // it is then also destroyed later.
    Board board;
    TempDir icons;
    HttpClient client;
    HttpPageSource pages{client};
    RecordingContract contract;
    CsvOutput csv;
};

// Two pages give a total of 20, ten for each, while the fixtures hold only 8 postings. The total
// is therefore an upper estimate, and a run that ends below it is still completed.
TEST_F(ExchangeBoardTest, ReadsThePagesAndSavesTheIcons) {
    board.Serve("/exchange/p1c0s0a0a0i0.html", test::BoardFixture("exchange/p1c0s0a0a0i0.html"));
    board.Serve("/exchange/p2c0s0a0a0i0.html", test::BoardFixture("exchange/p2c0s0a0a0i0.html"));

    Run({board.BaseUrl() + "exchange/", 0, true, icons.Folder()});

    EXPECT_EQ(csv.Bytes(), test::BoardFixture("exchange_all.csv"));
    EXPECT_EQ(board.Targets(), (std::vector<std::string>{
                                   "/exchange/p1c0s0a0a0i0.html",
                                   "/exchange/img_bbs/5001.jpg",
                                   "/exchange/img_bbs/5003.jpg",
                                   "/exchange/img_bbs/5004.jpg",
                                   "/exchange/p2c0s0a0a0i0.html",
                                   "/exchange/img_bbs/5005.jpg",
                                   "/exchange/img_bbs/5005.jpg",  // carried over by the posting without a start
                                   "/exchange/img_bbs/5008.jpg",
                               }));
    // Six icon requests leave five files, because 5005.jpg was fetched twice under the same name.
    EXPECT_EQ(icons.Names(), (std::vector<std::string>{"5001.jpg", "5003.jpg", "5004.jpg", "5005.jpg", "5008.jpg"}));
    EXPECT_EQ(test::ReadBytes(icons.File("5001.jpg")), "JPEG /exchange/img_bbs/5001.jpg #1");
    // #2 shows that the second download replaced the first file rather than being dropped.
    EXPECT_EQ(test::ReadBytes(icons.File("5005.jpg")), "JPEG /exchange/img_bbs/5005.jpg #2");
    EXPECT_EQ(contract.RunTotal(), 20);
    EXPECT_EQ(contract.Position(), 8);
    EXPECT_EQ(contract.statuses.front(), CountingStatusText());
    EXPECT_EQ(contract.statuses.back(), ProgressStatusText(8, 20));
    EXPECT_EQ(Outcome(), roCompleted);
}

// Uses the same fixtures and the same expected CSV as the run with icons, so turning icons off may
// change nothing but the requests and the folder.
TEST_F(ExchangeBoardTest, WithoutTheIconChoiceOnlyPagesAreFetched) {
    board.Serve("/p1c0s0a0a0i0.html", test::BoardFixture("exchange/p1c0s0a0a0i0.html"));
    board.Serve("/p2c0s0a0a0i0.html", test::BoardFixture("exchange/p2c0s0a0a0i0.html"));

    Run(Input(false));

    EXPECT_EQ(csv.Bytes(), test::BoardFixture("exchange_all.csv"));
    EXPECT_EQ(board.Targets(), (std::vector<std::string>{"/p1c0s0a0a0i0.html", "/p2c0s0a0a0i0.html"}));
    EXPECT_TRUE(icons.Names().empty());
}

// Index 13 appears as a13 in the names of both pages. The total is 20 but only 12 rows exist, so
// the run ends after the last announced page, not at the total.
TEST_F(ExchangeBoardTest, PrefectureIndexNamesThePages) {
    board.Serve("/p1c0s0a13a0i0.html", ListPage("2", Postings(1, 10)).Body());
    board.Serve("/p2c0s0a13a0i0.html", ListPage("2", Postings(11, 12)).Body());

    Run({board.BaseUrl(), 13, false, ""});

    EXPECT_EQ(board.Targets(), (std::vector<std::string>{"/p1c0s0a13a0i0.html", "/p2c0s0a13a0i0.html"}));
    EXPECT_EQ(csv.Bytes(), kCsvHeader + Rows(1, 12));
}

// The total is the count times 10. The count is taken from the line right after a li line, and the
// search for it begins at index 81.
TEST_F(ExchangeBoardTest, PageCountLine) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::string>> lines;  // index, text
        std::int32_t expectedTotal;
    };
    // The capped case would give 9999999990, above the 32-bit maximum of 2147483647. The negative
    // case multiplies to -20, which the checks below expect to be reported as 0.
    const Case cases[] = {
        {"a li line at 80 is never looked at", {{80, "<li>"}, {81, "1件"}}, 0},
        {"a li line at 81 is read", {{81, "<li>"}, {82, "1件"}}, 10},
        {"tags and spaces around the count", {{90, "  <li class=\"count\">"}, {91, " <b>1</b>件 "}}, 10},
        {"li lines without a count are passed over",
         {{90, "<li><a href=\"./\">top</a></li>"}, {91, "<li class=\"count\">"}, {92, "1件"}},
         10},
        {"the count must follow the li line", {{90, "1件"}, {91, "<li>"}, {92, "<p>none</p>"}}, 0},
        {"text before the count ends the scan with nothing",
         {{90, "<li>"}, {91, "全1件"}, {92, "<li>"}, {93, "1件"}},
         0},
        {"a li line as the last line", {{90, "<li>"}}, 0},
        {"a negative count", {{90, "<li>"}, {91, "-2件"}}, -20},
        {"a count whose total would overflow is capped", {{90, "<li>"}, {91, "999999999件"}}, 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board one;  // later pages answer 404, which ends a run with a large total
        Page page;
        // PadTo cannot shorten a page, so the indexes of a case must be in rising order; otherwise
        // a line would land later than its stated index.
        for (const auto& [index, text] : c.lines) page.PadTo(index).Add(text);
        one.Serve("/p1c0s0a0a0i0.html", page.Body());
        RecordingContract run;
        run.ResetRun();
        bool failed = false;
        try {
            CollectExchangeBoard({one.BaseUrl(), 0, false, ""}, pages, run, csv.File());
        } catch (const EIdHTTPProtocolException&) {
            failed = true;
        }
        // A total above 10 means a second page is announced. This board has none, so the request
        // for it gets 404 and raises the exception; with 10 or less the run ends after one
        // request.
        EXPECT_EQ(failed, c.expectedTotal > 10);
        EXPECT_EQ(one.Targets().size(), c.expectedTotal > 10 ? 2u : 1u);
        EXPECT_EQ(run.RunTotal(), c.expectedTotal > 0 ? c.expectedTotal : 0);
        EXPECT_EQ(run.statuses.front(), CountingStatusText());
    }
}

TEST_F(ExchangeBoardTest, CountingStatusIsShownOnceTheFirstPageHasArrived) {
    RecordingContract run;
    // Written on the server's thread and read on the test's, hence atomic. The start value -1
    // tells "never asked" apart from 0, "asked before any status was shown".
    std::atomic<int> shownAtRequest{-1};
    TestServer one([&](const Request&) {
        shownAtRequest = run.shown.load();
        Response response;
        // One announced page keeps this to a single request; a second one would overwrite the
        // recorded value with a later count.
        response.body = ListPage("1", Postings(1, 1)).Body();
        return response;
    });
    run.ResetRun();

    CollectExchangeBoard({one.BaseUrl(), 0, false, ""}, pages, run, csv.File());

    EXPECT_EQ(shownAtRequest, 0);
    EXPECT_EQ(run.statuses, (std::vector<std::string>{CountingStatusText(), ProgressStatusText(1, 10)}));
}

// Page 1 holds two complete postings but no li line. Without a count the total is 0, so those
// postings are not read either, and the only event is the counting status.
TEST_F(ExchangeBoardTest, NoPageCountMeansNothingFound) {
    Serve(1, Page().PadTo(90).Add(Postings(1, 2)));
    Serve(2, ListPage("1", Postings(3, 3)));

    Run(Input(true));

    EXPECT_EQ(csv.Bytes(), kCsvHeader);
    EXPECT_EQ(board.Targets(), std::vector<std::string>{"/p1c0s0a0a0i0.html"});
    EXPECT_EQ(contract.events, std::vector<std::string>{"status " + CountingStatusText()});
    EXPECT_EQ(Outcome(), roNothingFound);
}

// The last two words are age and sex. The words before them are joined without spaces and split at
// the second opening bracket, or at the first if there is only one, into name and region.
TEST_F(ExchangeBoardTest, NameLine) {
    struct Case {
        const char* what;
        std::string sender;  // after a first name line that gave n0, r0, a0, s0
        IdEntry expected;    // No., LINEID, region, name, sex, age
    };
    // In "a(b)(c)(d 20s male)" the joined part is "a(b)(c)(d", so the second bracket leaves "a(b)"
    // as name and "c)(d" as region. Tags go before entities are decoded, which is why a name
    // written as &lt;b&gt; survives as <b>.
    const Case cases[] = {
        {"name, region, age and sex", "taro(tokyo 20s male)", {"", "", "tokyo", "taro", "male", "20s", "", "d"}},
        {"split at the second bracket",
         "yu(x)(osaka 30s female)",
         {"", "", "osaka", "yu(x)", "female", "30s", "", "d"}},
        {"a third bracket stays in the region",
         "a(b)(c)(d 20s male)",
         {"", "", "c)(d", "a(b)", "male", "20s", "", "d"}},
        {"words before the last two are joined",
         "taro  jiro(tokyo 20s male)",
         {"", "", "tokyo", "tarojiro", "male", "20s", "", "d"}},
        {"no bracket keeps name and region", "taro 20s male", {"", "", "r0", "n0", "male", "20s", "", "d"}},
        {"a bracket first gives an empty name", "(tokyo 20s male)", {"", "", "tokyo", "", "male", "20s", "", "d"}},
        {"two words change nothing", "20s male", {"", "", "r0", "n0", "s0", "a0", "", "d"}},
        {"every closing bracket leaves the sex", "n(r 20s ma)le))", {"", "", "r", "n", "male", "20s", "", "d"}},
        {"tags are removed first",
         "<b>taro</b>(tokyo <i>20s</i> male)",
         {"", "", "tokyo", "taro", "male", "20s", "", "d"}},
        {"angle entities are decoded in the name only",
         "&lt;b&gt;(&lt;r&gt; &lt;a&gt; &gt;s)",
         {"", "", "&lt;r&gt;", "<b>", "&gt;s", "&lt;a&gt;", "", "d"}},
        {"converted to code page 932",
         "ゆう(仮)(大阪府 30代 女性)",
         {"", "", "\x91\xe5\x8d\xe3\x95\x7b", "\x82\xe4\x82\xa4(\x89\xbc)", "\x8f\x97\x90\xab", "30\x91\xe3", "",
          "d"}},  // 大阪府, ゆう(仮), 女性, 30代
        {"full-width brackets are plain text",
         "たろう（東京都 20代 男性）",
         {"", "", "r0", "n0", "\x92\x6a\x90\xab\x81\x6a", "20\x91\xe3", "", "d"}},  // 男性）, 20代
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first sender line fills all four fields. A field that the second line leaves alone
        // thus shows n0, r0, a0 or s0, while one that it empties shows nothing.
        EXPECT_EQ(RowOf({Sender("n0(r0 a0 s0)"), Sender(c.sender), Date("d")}), CsvRow(c.expected));
    }
}

TEST_F(ExchangeBoardTest, IdLine) {
    const std::string head = "<input type=\"text\"";  // the 18 bytes before the ID's attribute
    struct Case {
        const char* what;
        std::string line;  // after an ID line that gave "prev"
        std::string expected;
    };
    // In Id("taro_123") the search skips 18 bytes, so the = of type is not considered, finds the =
    // of value, skips the quote and reads up to the next quote. A line that fails a check keeps
    // "prev", while an empty value replaces it.
    const Case cases[] = {
        {"the value attribute", Id("taro_123"), "taro_123"},
        {"the first = after the 18th byte", head + " v=\"ab\" w=\"cd\"\"20\">", "ab"},
        {"one byte after = is skipped whatever it is", head + " v=xab\" size=\"20\">", "ab"},
        {"an empty value", head + " v=\"\" size=\"20\">", ""},
        {"23 bytes keep the earlier ID", "<input type=\"t\" v=\"12\">", "prev"},
        {"no = before the last 5 bytes", head + " disabled abcd=\">", "prev"},
        {"no closing quote", head + " v=\"abc" + "defg>", "prev"},
        {"no tag stripping", head + " v=\"<b>x</b>\" size=\"20\">", "<b>x</b>"},
        {"converted to code page 932", Id("ゆう"), "\x82\xe4\x82\xa4"},  // ゆう
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IdEntry expected{"", c.expected, "", "", "", "", "", "d"};
        EXPECT_EQ(RowOf({Id("prev"), c.line, Date("d")}), CsvRow(expected));
    }
}

TEST_F(ExchangeBoardTest, NumberLine) {
    struct Case {
        const char* what;
        std::string line;  // after a number line that gave "prev"
        std::string expected;
    };
    // A > that comes before the & clears the number, but a line lacking either one keeps the
    // earlier number. In the last case the bytes E3 81 form a pair and 82 takes the & as its
    // second byte, so no & is found. The literal holding "1" is split because a hex escape would
    // otherwise swallow that digit.
    const Case cases[] = {
        {"between the entity and the last two bytes before >", Number("5001"), "5001"},
        {"one byte", "<a href=\"tuika.php?&no=1/\">", "1"},
        {"nothing between", "<a href=\"tuika.php?&no=/\">", ""},
        {"> before &", "<a href=\"tu\">x&amp;y</a>", ""},
        {"no &", "<a href=\"tuika.php?no=5/\">", "prev"},
        {"no >", "<a href=\"tuika.php?mode=add&no=5/\"", "prev"},
        {"the page's bytes, unconverted",
         Number("\xe3\x81\x82"
                "1"),
         "\xe3\x81\x82"
         "1"},
        {"an & right after the bytes of \xe3\x81\x82 is passed over", "<a href=\"tu\xe3\x81\x82&no=5/\">", "prev"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IdEntry expected{c.expected, "", "", "", "", "", "", "d"};
        EXPECT_EQ(RowOf({Number("prev"), c.line, Date("d")}), CsvRow(expected));
    }
}

// Tags are removed before decoding, so &lt;b&gt; ends as a literal <b> in the comment. &amp;lt;
// stays as written because &amp; is not decoded.
TEST_F(ExchangeBoardTest, CommentAndUpdateDateLines) {
    // Angle entities are decoded in the comment (after its tags are gone) but not in the date.
    EXPECT_EQ(RowOf({Post("a &lt;b&gt; <i>c</i> &amp;lt; 東京"), Date("2024/05/01 <b>&lt;12:00&gt;</b>")}),
              CsvRow(IdEntry{"", "", "", "", "", "", "a <b> c &amp;lt; \x93\x8c\x8b\x9e",  // 東京
                             "2024/05/01 &lt;12:00&gt;"}));
    // Only the marker line counts: the comment's second line is not part of it.
    EXPECT_EQ(RowOf({"<td class=\"entry_post\">one<br>", "two</td>", Date("d")}),
              CsvRow(IdEntry{"", "", "", "", "", "", "one", "d"}));
}

// Had the line also counted as an update date, a second row would appear. The single row has no
// number because the start line cleared the 1.
TEST_F(ExchangeBoardTest, FirstMarkerThatHoldsDecides) {
    // "t0" at 15-16 and "da" at 18-19: a posting start, which writes nothing.
    Serve(1, ListPage("1", {Number("1"), "<table class=\"t0 da\">", Date("d")}));

    Run(Input(true));

    EXPECT_EQ(csv.Bytes(), kCsvHeader + CsvRow(IdEntry{"", "", "", "", "", "", "", "d"}));
}

// Fields start empty, so the early date line writes 77 with blanks around it. The start line that
// follows clears 77, and the next row is an ordinary one.
TEST_F(ExchangeBoardTest, UpdateDateBeforeAnyPostingStartWritesWhatIsThere) {
    std::vector<std::string> lines = {Number("77"), Date("early")};
    const std::vector<std::string> posting = Posting(1);
    lines.insert(lines.end(), posting.begin(), posting.end());
    Serve(1, ListPage("1", lines));

    Run(Input(true));

    // No photo line yet: no icon for 77.
    EXPECT_EQ(csv.Bytes(), kCsvHeader + CsvRow(IdEntry{"77", "", "", "", "", "", "", "early"}) + Rows(1, 1));
    EXPECT_EQ(board.Targets(), (std::vector<std::string>{"/p1c0s0a0a0i0.html", "/img_bbs/1.jpg"}));
}

// The second date line repeats number, ID and icon request, and only the name fields differ, since
// a second sender line came between. The new start clears everything, the photo mark included, so
// the third row asks for no icon.
TEST_F(ExchangeBoardTest, TextsCarryOverUntilTheNextPostingStart) {
    Serve(1, ListPage("1", {kStart, Photo("1"), Sender("a(b c d)"), Id("x"), Number("1"), Date("d1"),
                            Sender("e(f g h)"), Date("d2"), kStart, Id("y"), Date("d3")}));

    Run(Input(true));

    EXPECT_EQ(csv.Bytes(), kCsvHeader + CsvRow(IdEntry{"1", "x", "b", "a", "d", "c", "", "d1"}) +
                               CsvRow(IdEntry{"1", "x", "f", "e", "h", "g", "", "d2"}) +
                               CsvRow(IdEntry{"", "y", "", "", "", "", "", "d3"}));
    EXPECT_EQ(board.Targets(), (std::vector<std::string>{"/p1c0s0a0a0i0.html", "/img_bbs/1.jpg", "/img_bbs/1.jpg"}));
}

TEST_F(ExchangeBoardTest, APostingSplitAcrossTwoPagesIsCompletedOnTheNext) {
    const std::vector<std::string> posting = Posting(3);
    // Cuts after start, tr, photo and sender. ID, comment, number and date follow on page 2, so
    // the fields and the photo mark must outlive the page change; icon 3 is requested only after
    // page 2.
    const auto middle = posting.begin() + 4;
    Serve(1, ListPage("2", Postings(1, 2)).Add(std::vector<std::string>(posting.begin(), middle)));
    Serve(2, ListPage("2", std::vector<std::string>(middle, posting.end())));

    Run(Input(true));

    EXPECT_EQ(csv.Bytes(), kCsvHeader + Rows(1, 3));
    EXPECT_EQ(board.Targets(), (std::vector<std::string>{"/p1c0s0a0a0i0.html", "/img_bbs/1.jpg", "/img_bbs/2.jpg",
                                                         "/p2c0s0a0a0i0.html", "/img_bbs/3.jpg"}));
}

// The posting and the date line at index 80 must both be ignored. If the date line were read, it
// would write a second row from the fields still held from page 1.
TEST_F(ExchangeBoardTest, LinesUpToEightyAreNeverExamined) {
    Serve(1, ListPage("2", Postings(1, 1)));
    Page shortPage;
    shortPage.PadTo(70).Add(Posting(2));  // indexes 70 to 78
    shortPage.PadTo(80).Add(Date("d80"));
    Serve(2, shortPage);

    Run(Input(false));

    EXPECT_EQ(csv.Bytes(), kCsvHeader + Rows(1, 1));
    EXPECT_EQ(Outcome(), roCompleted);
}

// One page means a total of 10, so postings 11 and 12 are left out. Page 2 is served so that a
// needless request would show up as a target and a row instead of a 404.
TEST_F(ExchangeBoardTest, StopsWhenTheTotalIsReachedInTheMiddleOfAPage) {
    Serve(1, ListPage("1", Postings(1, 12)));
    Serve(2, ListPage("1", Postings(13, 13)));

    Run(Input(false));

    EXPECT_EQ(csv.Bytes(), kCsvHeader + Rows(1, 10));
    EXPECT_EQ(board.Targets(), std::vector<std::string>{"/p1c0s0a0a0i0.html"});
    EXPECT_EQ(Outcome(), roCompleted);
}

TEST_F(ExchangeBoardTest, AStopConfirmedWhileARowIsReportedEndsTheRunThere) {
    Serve(1, ListPage("2", Postings(1, 10)));
    Serve(2, ListPage("2", Postings(11, 20)));
    // Set before Run, so it has to survive the reset there. Row 2 and its icon are already saved
    // when the second report is made, so both stay.
    contract.StopAtReport(2);

    Run(Input(true));

    EXPECT_EQ(csv.Bytes(), kCsvHeader + Rows(1, 2));
    EXPECT_EQ(board.Targets(), (std::vector<std::string>{"/p1c0s0a0a0i0.html", "/img_bbs/1.jpg", "/img_bbs/2.jpg"}));
    EXPECT_EQ(Outcome(), roCancelled);
}

TEST_F(ExchangeBoardTest, AStopRequestedBeforeTheFirstLineWritesNothing) {
    Serve(1, ListPage("1", Postings(1, 3)));
    contract.ResetRun();
    // Set after the reset and without using Run, which would reset the contract again. The first
    // page is still fetched, but none of its lines is turned into a row.
    contract.SetStopRequest(skCancel);

    CollectExchangeBoard(Input(true), pages, contract, csv.File());

    EXPECT_EQ(csv.Bytes(), kCsvHeader);
    EXPECT_EQ(board.Targets(), std::vector<std::string>{"/p1c0s0a0a0i0.html"});
}

// Each update-date line writes the fields gathered so far: one posting followed by many of them would write its
// fields again and again, and a page of a few megabytes could fill a disk.
TEST_F(ExchangeBoardTest, APageThatWouldWriteFarMoreThanItHoldsEndsTheRun) {
    // The page is about 116 KB, yet 400 date lines repeating this comment would write about 41 MB.
    // The count of 1000 gives a total of 10000, so the total cannot be what ends the run.
    const std::string comment(100 * 1024, 'c');
    std::vector<std::string> lines = {kStart, Id("x"), Post(comment), Number("1")};
    for (int i = 0; i < 400; ++i) lines.push_back(Date("d"));
    Serve(1, ListPage("1000", lines));

    try {
        Run(Input(false));
        ADD_FAILURE() << "no error";
    } catch (const EPageOutputTooLarge& e) {
        // rfind with position 0 tests only whether the message begins with this text; the limit
        // that follows is left open.
        EXPECT_EQ(e.Message().rfind("一覧の 1 ページ目から書き出す量が大きすぎます (上限 ", 0), 0U) << e.Message();
    }
    const std::size_t row = CsvRow(IdEntry{"1", "x", "", "", "", "", comment, "d"}).size();
    const std::size_t page = ListPage("1000", lines).Body().size();
    EXPECT_GE(csv.Bytes().size(), kCsvHeader.size() + row) << "the rows before stay";
    // With these sizes the allowance is about 531 KB, room for five rows of 102428 bytes.
    EXPECT_LE(csv.Bytes().size(), kCsvHeader.size() + 4 * page + 64 * 1024) << "the row past the bound is not written";
    EXPECT_EQ((csv.Bytes().size() - kCsvHeader.size()) % row, 0U) << "whole rows";
}

// What an ordinary page writes is far below the bound, also when a long posting's fields carry into a short page.
TEST_F(ExchangeBoardTest, ALongPostingCarriedIntoAShortPageIsWritten) {
    // The second page is only about 2 KB, and four times that plus 64 KiB is far below this
    // comment. The row can pass only if the bound also allows for fields carried over from the
    // page before.
    const std::string comment(300 * 1024, 'c');
    Serve(1, ListPage("2", Postings(1, 9)).Add(std::vector<std::string>{kStart, Id("x"), Post(comment)}));
    Serve(2, ListPage("2", {Number("10"), Date("d10")}));

    Run(Input(false));

    EXPECT_EQ(csv.Bytes(), kCsvHeader + Rows(1, 9) + CsvRow(IdEntry{"10", "x", "", "", "", "", comment, "d10"}));
    EXPECT_EQ(Outcome(), roCompleted);
}

// Three pages are announced but only the first exists. The 404 for page 2 leaves the reader as an
// exception, page 3 is not requested, and the ten rows already written remain in the file.
TEST_F(ExchangeBoardTest, AFailedFetchLeavesTheReaderWithEarlierRowsKept) {
    Serve(1, ListPage("3", Postings(1, 10)));

    EXPECT_THROW(Run(Input(false)), EIdHTTPProtocolException);

    EXPECT_EQ(csv.Bytes(), kCsvHeader + Rows(1, 10));
    EXPECT_EQ(board.Targets(), (std::vector<std::string>{"/p1c0s0a0a0i0.html", "/p2c0s0a0a0i0.html"}));
}

}  // namespace
}  // namespace karuvo
