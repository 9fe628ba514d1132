#include "library/PostingsView.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "support/Sqlite.h"
#include "support/TempDir.h"

namespace karuvo {
namespace {

using test::TempDir;

using test::Count;
using test::Sql;

Library::Read Posting(const std::string& no) {
    Library::Read read;
    read.text = IdEntry{no, "id" + no, "大阪府", "name", "女性", "20代", "comment", "2026/12/16"};
    read.csv = read.text;
    read.csv.Region = read.csv.Sex = read.csv.Age = "";
    return read;
}

// A library as the first version wrote it: no "added" mark.
std::string FirstVersionLibrary(const TempDir& dir) {
    const std::string path = dir.File("library.sqlite3");
    {
        Library library(path);
        const std::int64_t run = library.BeginRun(LibraryBoard::Friends, 0);
        library.RecordPage(run, {Posting("1"), Posting("2")});
        // Ended: the postings are in the text index, and the migration puts their LINE IDs in theirs.
        library.EndRun(run, LibraryRunEnd::Completed, 2);
    }
    std::string undo;
    for (const char* index :
         {"board", "no", "line_id", "region", "name", "sex", "age", "comment", "updated", "first_run", "added"}) {
        undo += std::string("DROP INDEX postings_by_") + index + ";";
    }
    for (const char* trigger : {"delete", "update"}) {
        undo += std::string("DROP TRIGGER postings_line_id_") + trigger + ";";
    }
    Sql(path, undo + "DROP TABLE postings_line_id; ALTER TABLE postings DROP COLUMN added; PRAGMA user_version = 1;");
    return path;
}

TEST(PostingsViewTest, AnOlderLibraryGainsTheMarkKeepingItsPostings) {
    TempDir dir;
    const std::string path = FirstVersionLibrary(dir);
    // The view reads only what Library has brought up to date.
    EXPECT_THROW(PostingsView{path}, ELibraryError);
    { Library library(path); }
    PostingsView view(path);
    std::vector<PostingRow> rows = view.Rows({}, {}, 0, 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].added);
    EXPECT_TRUE(rows[0].isNew);
    EXPECT_EQ(Count(path, "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'postings_by_%'"), 11);
    // The LINE IDs recorded before are in their new index, so a part of one is found.
    PostingsFilter second;
    second.text = "id2";
    ASSERT_EQ(view.Rows(second, {}, 0, 10).size(), 1u);
    EXPECT_EQ(view.Count(second), 1);
    view.SetAdded({rows[1].id}, true);
    PostingsView again(path);
    rows = again.Rows({}, {}, 0, 10);
    EXPECT_FALSE(rows[0].added);
    EXPECT_TRUE(rows[1].added);
}

TEST(PostingsViewTest, PagesFitTogetherAndCountsFollowTheFilter) {
    TempDir dir;
    const std::string path = dir.File("library.sqlite3");
    Library library(path);
    const std::int64_t run = library.BeginRun(LibraryBoard::Exchange, 0);
    std::vector<Library::Read> page;
    for (int i = 1; i <= 25; ++i) page.push_back(Posting(std::to_string(i)));
    library.RecordPage(run, page);
    PostingsView view(path);
    PostingsOrder byNumber{PostingsColumn::No, true};
    std::vector<std::string> seen;
    for (std::int64_t offset = 0; offset < 30; offset += 10) {
        for (const PostingRow& row : view.Rows({}, byNumber, offset, 10)) seen.push_back(row.text.No);
    }
    ASSERT_EQ(seen.size(), 25u);
    EXPECT_EQ(seen.front(), "25");
    EXPECT_EQ(seen[15], "10");
    EXPECT_EQ(seen.back(), "1");
    PostingsFilter exchange;
    exchange.board = LibraryBoard::Exchange;
    PostingsFilter friends;
    friends.board = LibraryBoard::Friends;
    EXPECT_EQ(view.Count(exchange), 25);
    EXPECT_EQ(view.Count(friends), 0);
    EXPECT_EQ(view.Total(), 25);
}

TEST(PostingsViewTest, TheVersionChangesWhenAnotherConnectionWrites) {
    TempDir dir;
    const std::string path = dir.File("library.sqlite3");
    Library library(path);
    PostingsView view(path);
    const std::int64_t before = view.DataVersion();
    EXPECT_EQ(view.DataVersion(), before);
    const std::int64_t run = library.BeginRun(LibraryBoard::Friends, 0);
    library.RecordPage(run, {Posting("1")});
    EXPECT_NE(view.DataVersion(), before);
}

}  // namespace
}  // namespace karuvo
