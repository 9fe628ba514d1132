#include "library/Library.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "library/LibraryRecorder.h"
#include "library/PostingsView.h"
#include "support/Files.h"
#include "support/Sqlite.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"
#include "text/CodePage.h"

namespace karuvo {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// A posting whose text holds what the code page cannot (an emoji); csv is its row.
Library::Read Posting(const std::string& no, const std::string& comment, const std::string& sex = "女性",
                      const std::string& age = "20代", const std::string& region = "大阪府") {
    Library::Read read;
    read.text = IdEntry{no, "id" + no, region, "name" + no, sex, age, comment, "2026/12/16"};
    const auto from = read.text.Fields();
    std::string* to[] = {&read.csv.No,  &read.csv.LineId, &read.csv.Region,  &read.csv.Name,
                         &read.csv.Sex, &read.csv.Age,    &read.csv.Comment, &read.csv.Updated};
    for (std::size_t i = 0; i < from.size(); ++i) *to[i] = Utf8ToAnsi(*from[i]);
    return read;
}

std::vector<std::string> Comments(const std::vector<LibraryPosting>& postings) {
    std::vector<std::string> comments;
    for (const LibraryPosting& p : postings) comments.push_back(p.text.Comment);
    return comments;
}

using test::Count;
using test::Sql;

// Looks at value every few milliseconds until it is at least least or the time is up; returns the last look.
std::int64_t AwaitAtLeast(const std::function<std::int64_t()>& value, std::int64_t least, std::chrono::seconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    std::int64_t now = value();
    while (now < least && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now = value();
    }
    return now;
}

TEST(LibraryTest, ANewLibraryIsPrivateAndMarkedAsOurs) {
    TempDir dir;
    const std::string path = dir.File("data/karuvo/library.sqlite3");
    { Library library(path); }
    struct stat file {};
    struct stat folder {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    ASSERT_EQ(::stat(dir.File("data/karuvo").c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(Count(path, "PRAGMA application_id"), Library::kApplicationId);
    EXPECT_EQ(Count(path, "PRAGMA user_version"), Library::kSchemaVersion);
    EXPECT_EQ(Count(path, "SELECT count(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"), 1);
    // and it opens again as it is
    EXPECT_NO_THROW(Library{path});
}

// A file that is not a library we can use is refused with a message that names it and says how to run without
// it, and is left byte for byte as it was.
TEST(LibraryTest, RefusedFilesAreLeftAsTheyWere) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* says;
    };
    const auto ours = [](const std::string& path) { Library{path}; };
    const Case cases[] = {
        {"a text file", [](const std::string& p) { WriteBytes(p, "No.,LINEID\r\n1,abc\r\n"); }, "ありません"},
        {"another program's database",
         [](const std::string& p) { Sql(p, "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES ('x');"); },
         "別のプログラム"},
        {"another program's id", [](const std::string& p) { Sql(p, "PRAGMA application_id = 7; CREATE TABLE t(x);"); },
         "別のプログラム"},
        {"a newer version",
         [&](const std::string& p) {
             ours(p);
             Sql(p, "PRAGMA user_version = 99");
         },
         "新しい"},
        {"a corrupt file",
         [&](const std::string& p) {
             ours(p);
             Sql(p, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;");
             std::string bytes = ReadBytes(p);
             for (std::size_t i = 100; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
             WriteBytes(p, bytes);
         },
         "壊れています"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("library.sqlite3");
        c.make(path);
        const std::string before = ReadBytes(path);
        try {
            Library library(path);
            ADD_FAILURE() << "opened";
        } catch (const ELibraryError& e) {
            EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find("--no-library"), std::string::npos);
            EXPECT_NE(e.Message().find("Enabled=0"), std::string::npos);
            EXPECT_NE(e.Message().find(c.says), std::string::npos) << e.Message();
        }
        EXPECT_EQ(ReadBytes(path), before);
    }
}

// A file of ours at an older version (none but the empty one so far) gets the schema in one transaction; one whose
// migration fails is refused and left as it was.
TEST(LibraryTest, AnOlderVersionIsMigratedInOneTransaction) {
    TempDir dir;
    const std::string older = dir.File("older.sqlite3");
    Sql(older,
        "PRAGMA application_id = " + std::to_string(Library::kApplicationId) + "; CREATE TABLE t(x); DROP TABLE t;");
    {
        Library library(older);
        library.RecordPage(library.BeginRun(LibraryBoard::Friends, 0), {Posting("1", "x")});
    }
    EXPECT_EQ(Count(older, "PRAGMA user_version"), Library::kSchemaVersion);
    EXPECT_EQ(Count(older, "SELECT count(*) FROM postings"), 1);

    const std::string clash = dir.File("clash.sqlite3");
    Sql(clash, "PRAGMA application_id = " + std::to_string(Library::kApplicationId) + "; CREATE TABLE postings(x);");
    const std::string before = ReadBytes(clash);
    EXPECT_THROW(Library{clash}, ELibraryError);
    EXPECT_EQ(ReadBytes(clash), before);
    EXPECT_EQ(Count(clash, "PRAGMA user_version"), 0);
}

TEST(LibraryTest, AReadOnlyFileIsRefused) {
    TempDir dir;
    const std::string path = dir.File("library.sqlite3");
    { Library library(path); }
    ASSERT_TRUE(test::GiveToChecker(dir.Path()) && test::GiveToChecker(path));
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(path.c_str(), 0444);
    const std::string before = ReadBytes(path);
    EXPECT_EQ(test::RunWithPermissions([&]() -> std::string {
                  try {
                      Library library(path);
                      return "opened";
                  } catch (const ELibraryError& e) {
                      return e.Message().find("読み取り専用") != std::string::npos ? "" : e.Message();
                  }
              }),
              "");
    EXPECT_EQ(ReadBytes(path), before);
}

TEST(LibraryTest, FirstAndLastSeenAcrossTwoRuns) {
    TempDir dir;
    Library library(dir.File("library.sqlite3"));
    const std::int64_t day1 = library.BeginRun(LibraryBoard::Exchange, 0);
    library.RecordPage(day1, {Posting("1", "one 🎮"), Posting("2", "two")});
    library.RecordPage(day1, {Posting("3", "three")});
    library.EndRun(day1, LibraryRunEnd::Completed, 3);
    EXPECT_EQ(library.NewInRun(day1), 3);

    const std::int64_t day2 = library.BeginRun(LibraryBoard::Exchange, 0);
    Library::Read edited = Posting("2", "two, edited ✨");
    edited.iconFile = "/icons/2.jpg";
    library.RecordPage(day2, {Posting("4", "four"), edited});
    library.EndRun(day2, LibraryRunEnd::Cancelled, 2);
    EXPECT_EQ(library.NewInRun(day2), 1);

    const std::vector<LibraryPosting> all = library.List({});
    EXPECT_EQ(Comments(all), (std::vector<std::string>{"four", "two, edited ✨", "one 🎮", "three"}));
    EXPECT_EQ(all[1].firstRun, day1);
    EXPECT_EQ(all[1].lastRun, day2);
    EXPECT_EQ(all[1].iconFile, "/icons/2.jpg");
    EXPECT_EQ(all[0].firstRun, day2);
    EXPECT_EQ(all[2].lastRun, day1);
    // the same key on the other board is another posting
    const std::int64_t friends = library.BeginRun(LibraryBoard::Friends, 0);
    library.RecordPage(friends, {Posting("1", "one on friends")});
    EXPECT_EQ(library.List({}).size(), 5u);
    // a later run without an icon keeps the icon saved before
    library.RecordPage(library.BeginRun(LibraryBoard::Exchange, 0), {Posting("2", "two, edited ✨")});
    EXPECT_EQ(library.Find(LibraryBoard::Exchange, Posting("2", "").csv)->Comment, "two, edited ✨");
    EXPECT_EQ(library.List({.text = "edited"}).at(0).iconFile, "/icons/2.jpg");
    EXPECT_EQ(Count(dir.File("library.sqlite3"), "SELECT postings_read * 10 + postings_new FROM runs WHERE id = 2"),
              21);
}

// Within a run the postings keep the board's order across its pages, whether the library knew them before or not.
TEST(LibraryTest, ARunsPostingsKeepTheirPageOrder) {
    TempDir dir;
    const std::string path = dir.File("library.sqlite3");
    Library library(path);
    library.RecordPage(library.BeginRun(LibraryBoard::Friends, 0),
                       {Posting("1", "a"), Posting("2", "b"), Posting("3", "c")});
    const std::int64_t second = library.BeginRun(LibraryBoard::Friends, 0);
    library.RecordPage(second, {Posting("2", "b"), Posting("3", "c")});
    library.RecordPage(second, {Posting("4", "d, new on page 2"), Posting("1", "a")});
    const std::vector<std::string> order{"b", "c", "d, new on page 2", "a"};
    EXPECT_EQ(Comments(library.List({})), order);
    std::vector<std::string> shown;
    for (const PostingRow& row : PostingsView(path).Rows({}, {}, 0, 10)) shown.push_back(row.text.Comment);
    EXPECT_EQ(shown, order);
}

TEST(LibraryTest, ListFilters) {
    TempDir dir;
    Library library(dir.File("library.sqlite3"));
    const std::int64_t first = library.BeginRun(LibraryBoard::Exchange, 0);
    library.RecordPage(
        first,
        {Posting("1", "ゲームが好き", "女性", "20代", "大阪府"), Posting("2", "映画", "男性", "20代", "大阪府"),
         Posting("3", "ゲーム🎮しよう", "女性", "30代", "東京都"), Posting("4", "100%_本気", "女性", "20代", "大阪市")});
    const std::int64_t second = library.BeginRun(LibraryBoard::Friends, 13);
    library.RecordPage(second, {Posting("5", "ゲーム仲間", "女性", "20代", "大阪府")});
    struct Case {
        const char* what;
        LibraryQuery query;
        std::vector<std::string> comments;
    };
    const Case cases[] = {
        {"everything, newest first", {}, {"ゲーム仲間", "ゲームが好き", "映画", "ゲーム🎮しよう", "100%_本気"}},
        {"board", {.board = LibraryBoard::Exchange, .limit = 2}, {"ゲームが好き", "映画"}},
        {"sex and age", {.sex = "女性", .age = "20代"}, {"ゲーム仲間", "ゲームが好き", "100%_本気"}},
        {"region part", {.region = "大阪府"}, {"ゲーム仲間", "ゲームが好き", "映画"}},
        {"full text", {.text = "ゲーム"}, {"ゲーム仲間", "ゲームが好き", "ゲーム🎮しよう"}},
        {"full text with an emoji", {.text = "ム🎮し"}, {"ゲーム🎮しよう"}},
        {"short text", {.text = "映"}, {"映画"}},
        {"wildcards are plain text", {.text = "%_"}, {"100%_本気"}},
        {"a quote in the search", {.text = "ゲ\"ム"}, {}},
        {"name or comment", {.text = "name2"}, {"映画"}},
        {"new in the last run", {.newInLastRun = true}, {"ゲーム仲間"}},
        {"new in the board's last run",
         {.board = LibraryBoard::Exchange, .newInLastRun = true},
         {"ゲームが好き", "映画", "ゲーム🎮しよう", "100%_本気"}},
        {"first seen since tomorrow", {.firstSeenSince = std::time(nullptr) + 86400}, {}},
        {"women in their 20s in 大阪 with ゲーム, new",
         {.sex = "女性", .age = "20代", .region = "大阪", .text = "ゲーム", .newInLastRun = true},
         {"ゲーム仲間"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Comments(library.List(c.query)), c.comments);
        // with a limit a search looks at the rows first; the answer is the same
        LibraryQuery limited = c.query;
        if (limited.limit < 0) limited.limit = 50;
        EXPECT_EQ(Comments(library.List(limited)), c.comments);
    }
}

// New postings join the trigram index in batches; a search finds them before and after, and finds an indexed
// posting by its new text once a later run changed it.
TEST(LibraryTest, SearchFindsPostingsBeforeAndAfterTheyAreIndexed) {
    TempDir dir;
    Library library(dir.File("library.sqlite3"));
    const LibraryQuery search{.text = "ゲーム好き"};
    const std::int64_t first = library.BeginRun(LibraryBoard::Exchange, 0);
    library.RecordPage(first, {Posting("1", "ゲーム好き🎮"), Posting("2", "映画")});
    EXPECT_EQ(Comments(library.List(search)), std::vector<std::string>{"ゲーム好き🎮"});
    library.EndRun(first, LibraryRunEnd::Completed, 2);
    EXPECT_EQ(Comments(library.List(search)), std::vector<std::string>{"ゲーム好き🎮"});

    const std::int64_t second = library.BeginRun(LibraryBoard::Exchange, 0);
    library.RecordPage(second, {Posting("2", "映画とゲーム好き"), Posting("1", "今は読書")});
    library.EndRun(second, LibraryRunEnd::Completed, 2);
    EXPECT_EQ(Comments(library.List(search)), std::vector<std::string>{"映画とゲーム好き"});
    EXPECT_EQ(Comments(library.List({.text = "今は読書"})), std::vector<std::string>{"今は読書"});
    // after emptying an indexed library, new postings (which take the numbers of removed ones) are found again
    std::vector<Library::Read> batch;
    for (std::int64_t n = 10; n < 10 + Library::kIndexBatch; ++n) batch.push_back(Posting(std::to_string(n), "c"));
    library.RecordPage(second, batch);
    ASSERT_TRUE(library.IndexBatch());
    library.RemoveNotSeenFor(0);
    const std::int64_t third = library.BeginRun(LibraryBoard::Exchange, 0);
    library.RecordPage(third, {Posting("9", "ゲーム好きです")});
    library.EndRun(third, LibraryRunEnd::Completed, 1);
    EXPECT_EQ(Comments(library.List(search)), std::vector<std::string>{"ゲーム好きです"});
}

TEST(LibraryTest, RemovesWhatWasNotSeenAndEmpties) {
    TempDir dir;
    const std::string path = dir.File("library.sqlite3");
    Library library(path);
    // The window open meanwhile: the write-ahead log outlives the removal, and must not keep what it removed.
    PostingsView window(path);
    const std::int64_t old = library.BeginRun(LibraryBoard::Friends, 0);
    library.RecordPage(old, {Posting("1", "old secret"), Posting("2", "seen again")});
    library.EndRun(old, LibraryRunEnd::Completed, 2);
    const std::int64_t recent = library.BeginRun(LibraryBoard::Friends, 0);
    library.RecordPage(recent, {Posting("2", "seen again"), Posting("3", "recent")});
    library.EndRun(recent, LibraryRunEnd::Completed, 2);
    Sql(path, "UPDATE runs SET started_unix = started_unix - 10 * 86400 WHERE id = " + std::to_string(old));
    EXPECT_EQ(library.RemoveNotSeenFor(7), 1);
    EXPECT_EQ(ReadBytes(path + "-wal").find("old secret"), std::string::npos);
    EXPECT_EQ(Comments(library.List({})), (std::vector<std::string>{"seen again", "recent"}));
    EXPECT_EQ(library.List({.text = "secret"}).size(), 0u);
    // its key went with it: the same posting comes back as new
    EXPECT_FALSE(library.Find(LibraryBoard::Friends, Posting("1", "").csv).has_value());
    EXPECT_EQ(library.RemoveNotSeenFor(0), 2);
    EXPECT_EQ(library.List({}).size(), 0u);
    EXPECT_EQ(Count(path, "SELECT count(*) FROM runs"), 0);
    EXPECT_EQ(Count(path, "SELECT count(*) FROM posting_keys"), 0);
    // nothing of the postings is left in the file or its log
    EXPECT_EQ(ReadBytes(path).find("secret"), std::string::npos);
    EXPECT_EQ(ReadBytes(path + "-wal").find("secret"), std::string::npos);
}

// karuvo-cli --remove-unseen or --empty-library (another process) while a run records: the run keeps its row,
// records on and ends; what it recorded before is gone as asked.
TEST(LibraryTest, RemovingWhileARunRecordsLetsTheRunGoOn) {
    for (const int days : {0, 7}) {
        SCOPED_TRACE(days);
        TempDir dir;
        const std::string path = dir.File("library.sqlite3");
        // The remover is forked before this process opens the file: SQLite's state must not cross a fork.
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char c = 0;
            int status = 3;
            try {
                if (::read(go[0], &c, 1) == 1) status = Library(path).RemoveNotSeenFor(days) == 2 ? 0 : 1;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                status = 2;
            }
            ::_exit(status);
        }
        ::close(go[0]);
        Library library(path);
        const std::int64_t run = library.BeginRun(LibraryBoard::Friends, 0);
        library.RecordPage(run, {Posting("1", "a"), Posting("2", "b")});
        // a run of many hours: it started before the days asked for
        Sql(path, "UPDATE runs SET started_unix = started_unix - 10 * 86400");
        ASSERT_EQ(::write(go[1], "x", 1), 1);
        ::close(go[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        library.RecordPage(run, {Posting("3", "c")});
        library.EndRun(run, LibraryRunEnd::Completed, 3);
        EXPECT_EQ(Comments(library.List({})), std::vector<std::string>{"c"});
        EXPECT_EQ(Count(path, "SELECT count(*) FROM runs WHERE outcome = 'completed' AND postings_new = 1"), 1);
    }
}

// Another writer holds the file: the wait goes through the hook, and the hook can give it up.
TEST(LibraryTest, ABusyLibraryIsWaitedForThroughTheHook) {
    TempDir dir;
    const std::string path = dir.File("library.sqlite3");
    int waits = 0;
    Library library(path, [&waits] { return ++waits < 5; });
    const std::int64_t run = library.BeginRun(LibraryBoard::Friends, 0);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_THROW(library.RecordPage(run, {Posting("1", "x")}), ELibraryWaitAbandoned);
    EXPECT_EQ(waits, 5);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // once it is free the page goes in
    library.RecordPage(run, {Posting("1", "x")});
    EXPECT_EQ(library.List({}).size(), 1u);
}

// A run records on while another writer holds the file, until the writer is too far behind; then the run waits
// through its own hook, on its own thread (the window's hook runs its event loop), and a cancel there ends it.
TEST(LibraryRecorderTest, ABusyLibraryIsWaitedForOnTheRunsThread) {
    TempDir dir;
    const std::string path = dir.File("library.sqlite3");
    const std::thread::id runThread = std::this_thread::get_id();
    std::atomic<int> waits{0};
    std::atomic<bool> elsewhere{false};
    Library library(path, [&] {
        if (std::this_thread::get_id() != runThread) elsewhere = true;
        return ++waits < 5;
    });
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    bool abandoned = false;
    {
        LibraryRecorder recorder(library, LibraryBoard::Friends, 0);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        try {
            for (std::int32_t page = 1; page <= static_cast<std::int32_t>(LibraryRecorder::kMaxWaitingPages) + 2;
                 ++page) {
                const Library::Read p = Posting(std::to_string(page), "x");
                recorder.Posting(p.csv, p.text, true, "");
                recorder.PageRead(page);
            }
            recorder.End(LibraryRunEnd::Completed);
        } catch (const ELibraryWaitAbandoned&) {
            abandoned = true;
        }
        // The other writer lets go before the run ends: the run is recorded as the cancel it was.
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        EXPECT_THROW(recorder.End(LibraryRunEnd::Cancelled), ELibraryWaitAbandoned);
    }
    sqlite3_close(other);
    EXPECT_TRUE(abandoned);
    EXPECT_EQ(Count(path, "SELECT count(*) FROM runs WHERE outcome = 'cancelled'"), 1);
    EXPECT_GE(waits, 5);
    EXPECT_FALSE(elsewhere);
    // once it is free a run records again
    LibraryRecorder recorder(library, LibraryBoard::Friends, 0);
    const Library::Read p = Posting("1", "x");
    recorder.Posting(p.csv, p.text, true, "");
    recorder.End(LibraryRunEnd::Completed);
    EXPECT_EQ(library.List({}).size(), 1u);
}

// The writer gathers pages into larger transactions, but a page of a slow board is not kept waiting for company: it
// is in the file, for another process to read (and safe from a crash), while the run is still reading.
// The run has read its last page and stops while the pages left wait for another writer: the wait is given up at
// once, not sat out until the library reports itself busy.
TEST(LibraryRecorderTest, AStopWhileTheLastPagesWaitGivesTheWaitUp) {
    TempDir dir;
    const std::string path = dir.File("library.sqlite3");
    std::atomic<bool> stop{false};
    Library library(path, [&stop] { return !stop; });
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    {
        LibraryRecorder recorder(library, LibraryBoard::Friends, 0);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const Library::Read p = Posting("1", "x");
        recorder.Posting(p.csv, p.text, true, "");
        recorder.PageRead(1);
        stop = true;
        EXPECT_THROW(recorder.End(LibraryRunEnd::Completed), ELibraryWaitAbandoned);
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

TEST(LibraryRecorderTest, APageIsWrittenWithoutWaitingForMore) {
    TempDir dir;
    const std::string path = dir.File("library.sqlite3");
    Library library(path);
    const auto written = [&path] { return Count(path, "SELECT count(*) FROM postings"); };
    LibraryRecorder recorder(library, LibraryBoard::Friends, 0);
    for (std::int32_t page = 1; page <= 2; ++page) {
        const Library::Read p = Posting(std::to_string(page), "x");
        recorder.Posting(p.csv, p.text, true, "");
        recorder.PageRead(page);
        EXPECT_EQ(AwaitAtLeast(written, page, std::chrono::seconds(10)), page);
    }
    recorder.End(LibraryRunEnd::Completed);
    EXPECT_EQ(library.List({}).size(), 2u);
}

// The text goes into the trigram index in batches, in the pauses between pages; what a run leaves outside it is still
// found, and a run's end indexes it only when too much waits.
TEST(LibraryRecorderTest, TextIsIndexedInPausesAndFoundEitherWay) {
    TempDir dir;
    const std::string path = dir.File("library.sqlite3");
    Library library(path);
    const auto upto = [&path] { return Count(path, "SELECT upto FROM text_indexed"); };
    {
        LibraryRecorder recorder(library, LibraryBoard::Exchange, 0);
        const std::int64_t postings = Library::kIndexBatch + 200;
        for (std::int64_t n = 1; n <= postings; ++n) {
            const Library::Read p = Posting(std::to_string(n), n == 5 || n == postings ? "ゲーム好き🎮" : "映画");
            recorder.Posting(p.csv, p.text, true, "");
            if (n % 10 == 0) recorder.PageRead(static_cast<std::int32_t>(n / 10));
        }
        // the pause after the last page: one whole batch, the rest waits for the next
        EXPECT_EQ(AwaitAtLeast(upto, Library::kIndexBatch, std::chrono::seconds(20)), Library::kIndexBatch);
        recorder.End(LibraryRunEnd::Completed);
    }
    EXPECT_EQ(upto(), Library::kIndexBatch);
    EXPECT_EQ(library.List({.text = "ゲーム好き"}).size(), 2u);

    // more than the bound left outside: the end of the run takes them in
    const std::int64_t run = library.BeginRun(LibraryBoard::Friends, 0);
    std::vector<Library::Read> many;
    for (std::int64_t n = 1; n <= Library::kMostUnindexed + 1; ++n) {
        many.push_back(Posting(std::to_string(n), n == 7 ? "ゲーム好き" : "c"));
    }
    library.RecordPage(run, many);
    library.EndRun(run, LibraryRunEnd::Completed, static_cast<std::int64_t>(many.size()));
    EXPECT_EQ(upto(), Count(path, "SELECT max(id) FROM postings"));
    EXPECT_EQ(library.List({.text = "ゲーム好き"}).size(), 3u);
}

// Two processes make the library and write pages into it at once; every page of both is there, whole.
TEST(LibraryTest, TwoProcessesWriteAtOnce) {
    TempDir dir;
    const std::string path = dir.File("library.sqlite3");
    constexpr int kPages = 200;
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            try {
                Library library(path);
                LibraryRecorder recorder(library, writer == 0 ? LibraryBoard::Friends : LibraryBoard::Exchange, 0);
                for (int page = 1; page <= kPages; ++page) {
                    for (int i = 0; i < 10; ++i) {
                        const Library::Read p = Posting(std::to_string(page * 100 + i), "c");
                        recorder.Posting(p.csv, p.text, true, "");
                    }
                    recorder.PageRead(page);
                }
                recorder.End(LibraryRunEnd::Completed);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "writer %d: %s\n", writer, e.what());
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(Count(path, "SELECT count(*) FROM postings"), 2 * kPages * 10);
    EXPECT_EQ(Count(path, "SELECT sum(postings_new) FROM runs"), 2 * kPages * 10);
    EXPECT_EQ(Count(path, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
}

}  // namespace
}  // namespace karuvo
