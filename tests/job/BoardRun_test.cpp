/*
 * Runs a whole board fetch against a local test server and checks how it ended, what the result
 * says and what is left on disk. Board serves list pages and holds the settings that point at
 * them; a contract takes the place of the front end, and may ask for a stop. Open has to report
 * Ready before Collect reads the pages and writes the rows, and MakeWorkbook comes last because it
 * may change the RunResult that Collect returned. The expected counts follow from five postings a
 * page, plus one header line in the CSV.
 */
#include "job/BoardRun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "net/HttpClient.h"
#include "server/TestServer.h"
#include "support/BoardPages.h"
#include "support/FailingFileSync.h"
#include "support/Files.h"
#include "support/TempDir.h"

using karuvo::test::g_failFileSync;

namespace karuvo {
namespace {

using test::TempDir;
using test::TestServer;

// Counts what the run reports; a stop may be asked for at a given row.
class CountingContract : public ReaderContract {
public:
    // Compared with Position(); 0 means that no stop is asked for, whatever stopWith holds.
    int stopAtRow = 0;
    StopKind stopWith = skCancel;

protected:
    void ShowStatus(const std::string&) override {}
    void ShowProgressRange(std::int32_t) override {}
    void ShowProgressPosition(std::int32_t) override {}
    void ProcessMessages() override {
        // The row at which the stop is asked for is still kept: a cancel at row 7 leaves 7 rows,
        // so 8 lines with the header.
        if (stopAtRow > 0 && Position() == stopAtRow) SetStopRequest(stopWith);
    }
};

struct Board {
    TestServer server;
    BoardSettings settings;

    // pages list pages of five postings each.
    explicit Board(int pages = 3) {
        // Numbers run on across pages: page 1 starts at 1, page 2 at 6, page 3 at 11. With pages
        // at 0 nothing is routed, and the test has to supply page 1 itself.
        for (int page = 1; page <= pages; ++page) {
            server.Route("/friends/page/" + std::to_string(page) + ".html",
                         test::FriendsPage(pages, test::FivePostings((page - 1) * 5 + 1)));
        }
        // RetryCount keeps its default here; the retry test below relies on that for its first
        // run. No exchange page is routed, so a test of that board adds its own.
        settings.FriendsBoardBaseUrl = server.BaseUrl() + "friends/";
        settings.ExchangeBoardBaseUrl = server.BaseUrl() + "exchange/";
    }
};

// Counts line ends, not lines: the header counts, while a last row cut off before its "\r\n" does
// not. An empty file gives 0.
std::size_t Lines(const std::string& path) {
    const std::string bytes = test::ReadBytes(path);
    std::size_t lines = 0;
    for (std::size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2)) ++lines;
    return lines;
}

TEST(BoardRunTest, EndsAsTheStopRequestAndTheBoardSay) {
    struct Case {
        const char* name;
        int stopAtRow;
        StopKind stopWith;
        bool missingThirdPage;
        bool emptyBoard;
        RunEnd end;
        std::size_t lines;  // header included
        bool unreadablePostings = false;
    };
    // Three pages of five give 15 rows, so 16 lines. With page 3 missing the first two pages stay:
    // 10 rows, 11 lines. The runs that find or read nothing still leave the header, hence 1.
    const std::vector<Case> cases = {
        {"every page read", 0, skNone, false, false, RunEnd::Completed, 16},
        {"cancelled at row 7", 7, skCancel, false, false, RunEnd::Cancelled, 8},
        {"quit at row 2", 2, skQuit, false, false, RunEnd::Quit, 3},
        {"page 3 missing", 0, skNone, true, false, RunEnd::Failed, 11},
        {"no total on page 1", 0, skNone, false, true, RunEnd::NothingFound, 1},
        {"a total but no posting readable", 0, skNone, false, false, RunEnd::NothingRead, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board(c.emptyBoard ? 0 : 3);
        if (c.emptyBoard) board.server.Route("/friends/page/1.html", test::FriendsPage(0, {}));
        // These pages still announce a total but hold no posting, which is what separates
        // NothingRead from NothingFound. The flag sits in the loop condition, so the other cases
        // keep the pages Board made.
        for (int page = 1; c.unreadablePostings && page <= 3; ++page) {
            board.server.Route("/friends/page/" + std::to_string(page) + ".html", test::FriendsPage(3, {}));
        }
        if (c.missingThirdPage)
            board.server.Route("/friends/page/3.html", test::Response{.status = 404, .reason = "Not Found"});
        TempDir dir;
        HttpClient client;
        CountingContract contract;
        contract.stopAtRow = c.stopAtRow;
        contract.stopWith = c.stopWith;
        BoardRun run(board.settings, client, contract);
        RunRequest request;
        request.target = dir.File("ids.csv");
        ASSERT_TRUE(run.Open(request).Ready());
        RunResult result = run.Collect();
        EXPECT_EQ(result.end, c.end);
        // The client outlives the run (the window keeps one); its hook must not call into a run that is gone.
        EXPECT_FALSE(client.WhileWaiting);
        // A failure text belongs to Failed and NothingRead alone; a cancel, a quit and an empty
        // board must leave it empty.
        EXPECT_EQ(result.failure.empty(), c.end != RunEnd::Failed && c.end != RunEnd::NothingRead);
        if (c.missingThirdPage) {
            EXPECT_EQ(result.failure, "HTTP/1.1 404 Not Found");
        }
        if (c.unreadablePostings) {
            EXPECT_EQ(result.failure,
                      "掲示板は 15 件の投稿があるとしていますが、1 件も読み取れませんでした。"
                      "掲示板のページの作りが変わった可能性があります。");
        }
        EXPECT_EQ(result.rows, static_cast<std::int64_t>(c.lines) - 1);
        // The request asks for no workbook, so this must succeed even after a failed run. Counting
        // the lines afterwards also shows that the CSV outlives the call.
        EXPECT_TRUE(run.MakeWorkbook(result));
        EXPECT_EQ(Lines(request.target), c.lines);
    }
}

// A page that would make the run write far more than it holds ends the run as an error both front ends show.
TEST(BoardRunTest, APageThatWouldFillTheDiskEndsTheRunAsAnError) {
    // The 256 KiB cell stands once, ahead of 1000 date lines. Were each date to give a row
    // repeating that cell, about 250 MiB would be written from a page of roughly 300 KB.
    std::string page;
    for (int i = 0; i <= 80; ++i) page += "<p>head</p>\n";
    page += "<li>\n<span>1000件</span>\n<div class=\"xxt0\">\n";
    page += "<td class=\"entry_post\">" + std::string(256 * 1024, 'c') + "</td>\n";
    for (int i = 0; i < 1000; ++i) page += "<div class=\"xxxxxda\">2024/03/04</div>\n";
    Board board;
    board.server.Route("/exchange/p1c0s0a0a0i0.html", page);
    TempDir dir;
    HttpClient client;
    CountingContract contract;
    BoardRun run(board.settings, client, contract);
    RunRequest request;
    // Sends the run to the exchange board, whose first page was routed above; the friends pages
    // made by Board play no part.
    request.friends = false;
    request.target = dir.File("ids.csv");
    ASSERT_TRUE(run.Open(request).Ready());
    RunResult result = run.Collect();
    EXPECT_EQ(result.end, RunEnd::Failed);
    // rfind with position 0 tests for a prefix, so the limit named after it can change without
    // breaking the test.
    EXPECT_EQ(result.failure.rfind("一覧の 1 ページ目から書き出す量が大きすぎます (上限 ", 0), 0U) << result.failure;
    EXPECT_GT(Lines(request.target), 1U) << "the rows before stay";
    // Eight times the page is about 2.4 MB, far below the 250 MiB the page could ask for, so the
    // run must stop early and not merely report the excess afterwards.
    EXPECT_LT(std::filesystem::file_size(request.target), 8U * page.size());
}

TEST(BoardRunTest, AWorkbookThatCannotBeMadeTurnsASuccessIntoAFailure) {
    Board board;
    TempDir dir;
    HttpClient client;
    CountingContract contract;
    BoardRun run(board.settings, client, contract);
    RunRequest request;
    request.target = dir.File("ids.xlsx");
    request.format = OutputFormat::Xlsx;
    ASSERT_TRUE(run.Open(request).Ready());
    // Rows of a workbook run go to a CSV beside the target first, and MakeWorkbook needs that
    // file.
    EXPECT_EQ(run.CsvPath(), dir.File("ids.csv"));
    RunResult result = run.Collect();
    ASSERT_EQ(result.end, RunEnd::Completed);
    // The folder goes away before the end, the CSV with it.
    std::filesystem::remove_all(dir.Path());
    // Takes the result by reference and rewrites it: Completed becomes Failed, and the reason goes
    // into workbookFailure.
    EXPECT_FALSE(run.MakeWorkbook(result));
    EXPECT_EQ(result.end, RunEnd::Failed);
    EXPECT_FALSE(result.workbookFailure.empty());
}

// However the board ended the run, a workbook asked for and not made is the error it ends with; only a quit stays a
// quit, so that the window still closes.
TEST(BoardRunTest, AWorkbookThatCannotBeMadeIsTheEndWhateverTheBoardGave) {
    struct Case {
        const char* what;
        bool emptyBoard;
        bool unreadable;
        StopKind stop;
        // What Collect reports, before the workbook is tried; the next field is what remains after
        // MakeWorkbook.
        RunEnd collected;
        RunEnd end;
    };
    const Case cases[] = {
        {"completed", false, false, skNone, RunEnd::Completed, RunEnd::Failed},
        {"nothing found", true, false, skNone, RunEnd::NothingFound, RunEnd::Failed},
        {"nothing read", false, true, skNone, RunEnd::NothingRead, RunEnd::Failed},
        {"cancelled", false, false, skCancel, RunEnd::Cancelled, RunEnd::Failed},
        {"quit", false, false, skQuit, RunEnd::Quit, RunEnd::Quit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board(c.emptyBoard ? 0 : 3);
        if (c.emptyBoard) board.server.Route("/friends/page/1.html", test::FriendsPage(0, {}));
        for (int page = 1; c.unreadable && page <= 3; ++page) {
            board.server.Route("/friends/page/" + std::to_string(page) + ".html", test::FriendsPage(3, {}));
        }
        TempDir dir;
        HttpClient client;
        CountingContract contract;
        contract.stopAtRow = c.stop != skNone ? 2 : 0;
        contract.stopWith = c.stop;
        BoardRun run(board.settings, client, contract);
        RunRequest request;
        request.target = dir.File("ids.xlsx");
        request.format = OutputFormat::Xlsx;
        ASSERT_TRUE(run.Open(request).Ready());
        RunResult result = run.Collect();
        ASSERT_EQ(result.end, c.collected);
        // A folder now stands where the workbook should go, and a file can be neither written nor
        // renamed onto it. It is made after Collect so that Open still finds the path free, and
        // its content keeps it from being removed as an empty folder.
        std::filesystem::create_directories(dir.File("ids.xlsx/inside"));
        // False for the quit as well: its workbookFailure is filled like the others, and just the
        // end is kept.
        EXPECT_FALSE(run.MakeWorkbook(result));
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(result.workbookFailure.rfind("ブック " + dir.File("ids.xlsx") + " を保存できませんでした: ", 0), 0U)
            << result.workbookFailure;
    }
}

// Some errors of writing show only when the file is synced at the end; a run whose rows may be lost is no success.
TEST(BoardRunTest, AListThatCannotBeWrittenBackEndsTheRunAsAnError) {
    Board board;
    TempDir dir;
    HttpClient client;
    CountingContract contract;
    BoardRun run(board.settings, client, contract);
    RunRequest request;
    request.target = dir.File("ids.csv");
    ASSERT_TRUE(run.Open(request).Ready());
    // Set after Open, so that the failure meets Collect, and cleared straight after it, because
    // the flag is global and would reach the tests that follow.
    g_failFileSync = true;
    const RunResult result = run.Collect();
    g_failFileSync = false;
    EXPECT_EQ(result.end, RunEnd::Failed);
    EXPECT_EQ(result.failure, request.target + " に書き込めません (入出力エラーが発生しました)");
    // All 15 rows were handed to the file before the sync failed, so the count stays although the
    // run is an error.
    EXPECT_EQ(result.rows, 15);
}

TEST(BoardRunTest, ARefusedOutputLeavesTheContractAsItWas) {
    Board board;
    TempDir dir;
    HttpClient client;
    CountingContract contract;
    // A request made beforehand shows whether Open touches the contract: had a refused Open reset
    // it, the check below would not find skCancel.
    contract.SetStopRequest(skCancel);
    BoardRun run(board.settings, client, contract);
    RunRequest request;
    request.target = dir.File("no-such-folder/ids.csv");
    const RunSetupResult opened = run.Open(request);
    EXPECT_EQ(opened.status, rsFileNotOpened);
    EXPECT_EQ(contract.StopRequest(), skCancel);
    EXPECT_TRUE(board.server.Targets().empty());
}

// Add mode: the run stops at the first page after stopAfterKnownPages pages in a row that added nothing, and asks for
// no page it will not read; 0 reads every page.
TEST(BoardRunTest, AddModeStopsAfterPagesThatAddedNothing) {
    struct Case {
        int stopAfter;
        std::vector<std::string> pages;  // the list pages asked for on day two
        RunEnd end;
        int newPage = 1;  // the page that holds the day's five new postings
    };
    // With 3, page 1 adds rows and pages 2, 3 and 4 add none, so page 5 is never asked for. In the
    // last case pages 1 and 2 count to two, page 3 resets the count, and pages 4 to 6 bring it to
    // three.
    const Case cases[] = {
        {3, {"1", "2", "3", "4"}, RunEnd::Completed},
        {1, {"1", "2"}, RunEnd::Completed},
        {0, {"1", "2", "3", "4", "5", "6", "7", "8"}, RunEnd::Completed},
        // Known, known, new: the new page starts the count again.
        {3, {"1", "2", "3", "4", "5", "6"}, RunEnd::Completed, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stopAfter) + " after new postings on page " + std::to_string(c.newPage));
        TempDir dir;
        HttpClient client;
        CountingContract contract;
        RunRequest request;
        request.target = dir.File("ids.csv");
        request.append = true;
        request.stopAfterKnownPages = c.stopAfter;
        {
            // The list does not exist yet, so all 40 postings are new and no page counts as known,
            // whatever stopAfter is.
            Board dayOne(8);
            BoardRun run(dayOne.settings, client, contract);
            ASSERT_TRUE(run.Open(request).Ready());
            const RunResult result = run.Collect();
            EXPECT_EQ(result.rows, 40);
        }
        // A day later one page holds five new postings instead; the others are as they were.
        Board dayTwo(8);
        // Numbers from 1001 cannot meet day one's 1 to 40, so these five are the new ones.
        dayTwo.server.Route("/friends/page/" + std::to_string(c.newPage) + ".html",
                            test::FriendsPage(8, test::FivePostings(1001)));
        BoardRun run(dayTwo.settings, client, contract);
        ASSERT_TRUE(run.Open(request).Ready());
        const RunResult result = run.Collect();
        EXPECT_EQ(result.end, c.end);
        EXPECT_TRUE(result.append);
        // Counts what this run added, not what the file holds: that is 1 header, 40 old rows and 5
        // new ones, 46 lines.
        EXPECT_EQ(result.rows, 5);
        EXPECT_EQ(Lines(request.target), 46U);
        std::vector<std::string> asked;
        for (const std::string& target : dayTwo.server.Targets()) {
            // Cuts out the text between the last slash and ".html": "/friends/page/4.html" has
            // them at 13 and 15, which leaves one character, "4".
            asked.push_back(target.substr(target.rfind('/') + 1, target.find(".html") - target.rfind('/') - 1));
        }
        EXPECT_EQ(asked, c.pages);
    }
}

TEST(BoardRunTest, AddedTextSaysHowManyOrThatNoneWereNew) {
    EXPECT_EQ(AddedText(0), "新しい投稿はありませんでした。");
    EXPECT_EQ(AddedText(12), "12 件の新しい投稿を追加しました。");
}

// What the front ends are told of a retry: its wait with the countdown's first text, then its end, after which the
// status shows what it showed before.
class RetryRecordingContract : public ReaderContract {
public:
    std::vector<std::string> told;
    std::string status;

    void ShowRetryWait(const std::string& utf8Text, bool first) override {
        // Later calls of the same wait carry a changing countdown, so recording them would tie the
        // test to timing.
        if (first) told.push_back(utf8Text);
        ReaderContract::ShowRetryWait(utf8Text, first);
    }
    void EndRetryWait() override {
        told.push_back("end");
        ReaderContract::EndRetryWait();
    }

protected:
    void ShowStatus(const std::string& utf8Text) override { status = utf8Text; }
    void ShowProgressRange(std::int32_t) override {}
    void ShowProgressPosition(std::int32_t) override {}
    void ProcessMessages() override {}
};

TEST(BoardRunTest, AFailedPageIsTriedAgainAsTheSettingSays) {
    Board board;
    board.server.FailNext("/friends/page/2.html", 1, test::TryLater(503, "Service Unavailable"));
    // Postings 2 and 4 have an empty line ID and give the 2 expected in rowsWithoutLineId; their
    // rows are still written and counted.
    board.server.Route("/friends/page/1.html",
                       test::FriendsPage(3, {{1, "id1"}, {2, ""}, {3, "id3"}, {4, ""}, {5, "x"}}));
    TempDir dir;
    HttpClient client;
    RetryRecordingContract contract;
    BoardRun run(board.settings, client, contract);
    RunRequest request;
    request.target = dir.File("ids.csv");
    ASSERT_TRUE(run.Open(request).Ready());
    const RunResult result = run.Collect();
    EXPECT_EQ(result.end, RunEnd::Completed) << result.failure;
    EXPECT_EQ(result.rows, 15);
    EXPECT_EQ(result.rowsWithoutLineId, 2);
    EXPECT_EQ(contract.told,
              (std::vector<std::string>{"再試行まで 1 秒 (1/2): HTTP/1.1 503 Service Unavailable", "end"}));
    EXPECT_EQ(contract.status, "情報取得 （15/15）件 取得中...");

    // None: the page's failure ends the run at once.
    board.settings.RetryCount = 0;
    // The first run used up the single failure, so it has to be set again.
    board.server.FailNext("/friends/page/2.html", 1, test::TryLater(503, "Service Unavailable"));
    contract.told.clear();
    BoardRun once(board.settings, client, contract);
    ASSERT_TRUE(once.Open(request).Ready());
    const RunResult failed = once.Collect();
    EXPECT_EQ(failed.end, RunEnd::Failed);
    EXPECT_EQ(failed.failure, "HTTP/1.1 503 Service Unavailable");
    // Page 1 alone: the request does not append, so the first run's 15 rows do not count here.
    EXPECT_EQ(failed.rows, 5);
    EXPECT_TRUE(contract.told.empty());
}

}  // namespace
}  // namespace karuvo
