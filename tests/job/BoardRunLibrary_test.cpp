#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "job/BoardRun.h"
#include "library/Library.h"
#include "library/LibraryRecorder.h"
#include "net/HttpClient.h"
#include "server/TestServer.h"
#include "support/BoardPages.h"
#include "support/CsvFile.h"
#include "support/FileSizeLimit.h"
#include "support/Files.h"
#include "support/Sqlite.h"
#include "support/TempDir.h"

namespace karuvo {
namespace {

using test::TempDir;
using test::TestServer;

// A cancel confirmed while the run waits once cancelAfterRow rows are written: for the network or for a busy library.
class QuietContract : public ReaderContract {
public:
    std::int32_t cancelAfterRow = 0;
    bool WhileWaiting() override {
        if (cancelAfterRow > 0 && Position() >= cancelAfterRow) SetStopRequest(skCancel);
        return ReaderContract::WhileWaiting();
    }

protected:
    void ShowStatus(const std::string&) override {}
    void ShowProgressRange(std::int32_t) override {}
    void ShowProgressPosition(std::int32_t) override {}
    void ProcessMessages() override {}
};

// The friends board with pages list pages of five postings; page failAt (when given) answers 500.
struct Board {
    TestServer server;
    BoardSettings settings;

    explicit Board(int pages, int failAt = 0) {
        for (int page = 1; page <= pages; ++page) {
            const std::string target = "/friends/page/" + std::to_string(page) + ".html";
            if (page == failAt) {
                server.Route(target, test::Response{500, "Internal Server Error", {}, "no"});
            } else {
                server.Route(target, test::FriendsPage(pages, test::FivePostings((page - 1) * 5 + 1)));
            }
        }
        settings.FriendsBoardBaseUrl = server.BaseUrl() + "friends/";
        settings.RetryCount = 0;
    }
};

// The rows of the ID list at path, without its header.
std::int64_t CsvRows(const std::string& path) {
    return static_cast<std::int64_t>(test::CsvLines(test::ReadBytes(path)).size()) - 1;
}

// A run of board into ids.csv with a library beside it, in a folder of its own.
struct LibraryRun {
    explicit LibraryRun(const Board& board) : run(board.settings, client, contract) {
        request.target = dir.File("ids.csv");
        request.library = dir.File("library.sqlite3");
    }
    TempDir dir;
    HttpClient client;
    QuietContract contract;
    BoardRun run;
    RunRequest request;
};

struct Runs {
    std::int64_t postings = 0;
    std::string outcome;
    std::int64_t read = 0;
};

Runs Recorded(const std::string& path) {
    Runs runs;
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT (SELECT count(*) FROM postings), outcome, postings_read FROM runs ORDER BY id DESC",
                       -1, &stmt, nullptr);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        runs.postings = sqlite3_column_int64(stmt, 0);
        const auto* text = sqlite3_column_text(stmt, 1);
        runs.outcome = text != nullptr ? reinterpret_cast<const char*>(text) : "";
        runs.read = sqlite3_column_int64(stmt, 2);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return runs;
}

TEST(BoardRunLibraryTest, RecordsEveryPageReadAndHowTheRunEnded) {
    struct Case {
        const char* what;
        int failAt;
        RunEnd end;
        std::int64_t postings;
        const char* outcome;
    };
    const Case cases[] = {
        {"a whole run", 0, RunEnd::Completed, 15, "completed"},
        {"a run that page 3 ended", 3, RunEnd::Failed, 10, "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board(3, c.failAt);
        LibraryRun r(board);
        ASSERT_TRUE(r.run.Open(r.request).Ready());
        const RunResult result = r.run.Collect();
        EXPECT_EQ(result.end, c.end);
        const Runs runs = Recorded(r.request.library);
        EXPECT_EQ(runs.postings, c.postings);
        EXPECT_EQ(runs.read, c.postings);
        EXPECT_EQ(runs.outcome, c.outcome);
    }
}

// A library of ours with one page of its key index overwritten: its header and schema read well, and only a run
// that looks a key up there would meet the damage.
void DamageTheKeyIndex(const std::string& path) {
    {
        Library library(path);
        const std::int64_t run = library.BeginRun(LibraryBoard::Friends, 0);
        const IdEntry posting{"1", "id1", "", "", "", "", "", ""};
        library.RecordPage(run, {{posting, posting, ""}});
        library.EndRun(run, LibraryRunEnd::Completed, 1);
    }
    const std::int64_t page = test::Count(path, "SELECT rootpage FROM sqlite_schema WHERE name = 'posting_keys'");
    const std::int64_t size = test::Count(path, "PRAGMA page_size");
    std::string bytes = test::ReadBytes(path);
    ASSERT_GT(page, 1);
    ASSERT_GE(static_cast<std::int64_t>(bytes.size()), page * size);
    std::fill_n(bytes.begin() + (page - 1) * size, size, static_cast<char>(0xA5));
    test::WriteBytes(path, bytes);
}

TEST(BoardRunLibraryTest, ARefusedLibraryTouchesNeitherTheOutputNorTheBoard) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* says;
    };
    const Case cases[] = {
        {"not a library", [](const std::string& p) { test::WriteBytes(p, "not a library"); },
         "ライブラリではありません"},
        {"a page of its key index overwritten", DamageTheKeyIndex, "壊れています"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board(1);
        LibraryRun r(board);
        test::WriteBytes(r.request.target, "yesterday");
        c.make(r.request.library);
        const std::string before = test::ReadBytes(r.request.library);
        const RunSetupResult opened = r.run.Open(r.request);
        EXPECT_EQ(opened.status, rsLibraryRefused);
        EXPECT_NE(opened.message.find(r.request.library), std::string::npos);
        EXPECT_NE(opened.message.find(c.says), std::string::npos) << opened.message;
        EXPECT_EQ(test::ReadBytes(r.request.target), "yesterday");
        EXPECT_EQ(test::ReadBytes(r.request.library), before);
        EXPECT_EQ(r.dir.Names(), (std::vector<std::string>{"ids.csv", "library.sqlite3"}));
        EXPECT_TRUE(board.server.Targets().empty());
    }
}

// The disk fills while the run writes the library: the run ends as an error that names the library, the CSV keeps its
// rows, and the library still opens.
TEST(BoardRunLibraryTest, AFullDiskEndsTheRunAsAnError) {
    Board board(3);
    LibraryRun r(board);
    ASSERT_TRUE(r.run.Open(r.request).Ready());
    RunResult result;
    {
        // room for the CSV, not for a page of the library's log
        test::FileSizeLimit limit(2048);
        result = r.run.Collect();
    }
    EXPECT_EQ(result.end, RunEnd::Failed);
    EXPECT_NE(result.failure.find(r.request.library), std::string::npos) << result.failure;
    EXPECT_NE(result.failure.find("--no-library"), std::string::npos);
    // the library's writer tells of the failure at the next page the run hands it
    EXPECT_GE(result.rows, 5);
    EXPECT_EQ(CsvRows(r.request.target), result.rows);
    Library library(r.request.library);
    EXPECT_EQ(library.List({}).size(), 0u);
}

// Another writer holds the library; the user cancels while the run waits for it, in the middle of the run (the
// library's writer is too far behind) or at its end (the last pages wait to be written): a cancelled run, not an
// error, and the rows read stay in the CSV.
TEST(BoardRunLibraryTest, ACancelWhileTheLibraryIsBusyEndsTheRunAsCancelled) {
    // The writer may take up to kMaxWaitingPages at once before it meets the lock, and as many wait behind it: a
    // run of more pages than that must wait on the way.
    const int kBehind = 2 * static_cast<int>(LibraryRecorder::kMaxWaitingPages) + 2;
    for (const int pages : {3, kBehind + 8}) {
        SCOPED_TRACE(std::to_string(pages) + " pages");
        Board board(pages);
        LibraryRun r(board);
        ASSERT_TRUE(r.run.Open(r.request).Ready());
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(r.request.library.c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        r.contract.cancelAfterRow = 5;
        const RunResult result = r.run.Collect();
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        EXPECT_EQ(result.end, RunEnd::Cancelled) << result.failure;
        EXPECT_EQ(CsvRows(r.request.target), result.rows);
        if (pages > kBehind) {
            EXPECT_LT(result.rows, pages * 5);
        } else {
            EXPECT_EQ(result.rows, pages * 5);
        }
    }
}

}  // namespace
}  // namespace karuvo
