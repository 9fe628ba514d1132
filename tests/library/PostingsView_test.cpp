#include "library/PostingsView.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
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

// What each older version of the library had that the current one does not: its schema is made from a current
// library with two postings (in the text index) by this SQL.
struct OlderLibrary {
    int version;
    std::string sql;
};

std::string SecondVersionObjects() {
    // the list window's sort indexes and its trigram index of the LINE IDs
    std::string sql;
    for (const char* column :
         {"board", "no", "line_id", "region", "name", "sex", "age", "comment", "updated", "first_run", "added"}) {
        sql += std::string("CREATE INDEX postings_by_") + column + " ON postings(" + column + ");";
    }
    return sql +
           "CREATE VIRTUAL TABLE postings_line_id USING fts5(line_id, content='postings', content_rowid='id', "
           "tokenize='trigram', detail=none, columnsize=0);"
           "INSERT INTO postings_line_id(rowid, line_id) SELECT id, line_id FROM postings;"
           "CREATE TRIGGER postings_line_id_delete AFTER DELETE ON postings BEGIN "
           "INSERT INTO postings_line_id(postings_line_id, rowid, line_id) VALUES ('delete', old.id, old.line_id); "
           "END;";
}

std::string OlderLibraryFile(const TempDir& dir, const OlderLibrary& older) {
    const std::string path = dir.File("library-" + std::to_string(older.version) + ".sqlite3");
    {
        Library library(path);
        const std::int64_t run = library.BeginRun(LibraryBoard::Friends, 0);
        library.RecordPage(run, {Posting("1"), Posting("2")});
        library.EndRun(run, LibraryRunEnd::Completed, 2);
    }
    Sql(path,
        "INSERT INTO postings_text(rowid, name, comment) SELECT id, name, comment FROM postings;"
        "UPDATE text_indexed SET upto = (SELECT max(id) FROM postings);" +
            older.sql + "PRAGMA user_version = " + std::to_string(older.version) + ";");
    return path;
}

TEST(PostingsViewTest, AnOlderLibraryIsBroughtUpToDateKeepingItsPostingsAndMarks) {
    const OlderLibrary cases[] = {
        {1, "ALTER TABLE postings DROP COLUMN added;"},
        {2, SecondVersionObjects() + "UPDATE postings SET added = 1 WHERE no = '2';"},
    };
    for (const OlderLibrary& older : cases) {
        SCOPED_TRACE("version " + std::to_string(older.version));
        TempDir dir;
        const std::string path = OlderLibraryFile(dir, older);
        // The view reads only what Library has brought up to date.
        EXPECT_THROW(PostingsView{path}, ELibraryError);
        { Library library(path); }
        EXPECT_EQ(Count(path, "PRAGMA user_version"), Library::kSchemaVersion);
        // the window's indexes of the second version are gone, and the file is whole
        EXPECT_EQ(Count(path,
                        "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'postings_by_%' OR name LIKE "
                        "'postings_line_id%'"),
                  0);
        EXPECT_EQ(Count(path, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
        PostingsView view(path);
        std::vector<PostingRow> rows = view.Rows({}, {}, 0, 10);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_TRUE(rows[0].isNew);
        EXPECT_FALSE(rows[0].added);
        EXPECT_EQ(rows[1].added, older.version == 2);
        // A part of a LINE ID is still found, and the mark still goes in.
        PostingsFilter second;
        second.text = "id2";
        ASSERT_EQ(view.Rows(second, {}, 0, 10).size(), 1u);
        EXPECT_EQ(view.Count(second), 1);
        view.SetAdded({rows[0].id}, true);
        PostingsView again(path);
        rows = again.Rows({}, {}, 0, 10);
        EXPECT_TRUE(rows[0].added);
        // removing a posting keeps the text index in step
        { Library(path).RemoveNotSeenFor(0); }
        EXPECT_EQ(Count(path, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
    }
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

std::vector<std::string> Numbers(const std::vector<PostingRow>& rows) {
    std::vector<std::string> numbers;
    for (const PostingRow& row : rows) numbers.push_back(row.text.No);
    return numbers;
}

// A column's order is read from the library once and kept for the next pages; a run's postings and a mark given
// since show at the next call. A part of a LINE ID too rare to walk for comes in the library's own order.
TEST(PostingsViewTest, AnOrderFollowsTheLibraryAsItChanges) {
    using Numbers_ = std::vector<std::string>;
    TempDir dir;
    const std::string path = dir.File("library.sqlite3");
    Library library(path);
    const std::int64_t first = library.BeginRun(LibraryBoard::Exchange, 0);
    library.RecordPage(first, {Posting("5"), Posting("3"), Posting("35"), Posting("9")});
    library.EndRun(first, LibraryRunEnd::Completed, 4);
    PostingsView view(path);
    const PostingsOrder byNumber{PostingsColumn::No, false};
    EXPECT_EQ(Numbers(view.Rows({}, byNumber, 0, 2)), (Numbers_{"3", "5"}));

    const std::int64_t second = library.BeginRun(LibraryBoard::Exchange, 0);
    library.RecordPage(second, {Posting("4"), Posting("36")});
    library.EndRun(second, LibraryRunEnd::Completed, 2);
    EXPECT_EQ(Numbers(view.Rows({}, byNumber, 2, 10)), (Numbers_{"5", "9", "35", "36"}));
    EXPECT_EQ(Numbers(view.Rows({}, {PostingsColumn::No, true}, 0, 3)), (Numbers_{"36", "35", "9"}));

    PostingsFilter unmarked;
    unmarked.hideAdded = true;
    const std::vector<PostingRow> rows = view.Rows(unmarked, byNumber, 0, 2);
    ASSERT_EQ(Numbers(rows), (Numbers_{"3", "4"}));
    // the same page again: the mark is not met in keys read before it
    view.SetAdded({rows[0].id}, true);
    EXPECT_EQ(Numbers(view.Rows(unmarked, byNumber, 0, 2)), (Numbers_{"4", "5"}));

    PostingsFilter part;
    part.text = "id3";
    EXPECT_EQ(Numbers(view.Rows(part, {}, 0, 10)), (Numbers_{"36", "3", "35"}));
    EXPECT_EQ(view.Count(part), 3);
}

// LINE IDs often hold "_": it is a character to look for like any other.
TEST(PostingsViewTest, APartOfALineIdIsFoundAsWritten) {
    TempDir dir;
    const std::string path = dir.File("library.sqlite3");
    Library library(path);
    std::vector<Library::Read> page;
    for (const char* lineId : {"bob12", "boba2", "b_2", "b%2"}) {
        page.push_back(Posting(std::to_string(page.size() + 1)));
        page.back().text.LineId = page.back().csv.LineId = lineId;
    }
    library.RecordPage(library.BeginRun(LibraryBoard::Friends, 0), page);
    PostingsView view(path);
    for (const char* part : {"b_2", "_", "b%2"}) {
        SCOPED_TRACE(part);
        PostingsFilter filter;
        filter.text = part;
        const std::vector<PostingRow> rows = view.Rows(filter, {}, 0, 10);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NE(rows[0].text.LineId.find(part), std::string::npos);
        EXPECT_EQ(view.Count(filter), 1);
    }
}

// "新着" is what the latest run of each board saw first; after a run that found nothing new, nothing is.
TEST(PostingsViewTest, NewIsFirstSeenInTheLatestRunOfEachBoard) {
    TempDir dir;
    const std::string path = dir.File("library.sqlite3");
    Library library(path);
    library.RecordPage(library.BeginRun(LibraryBoard::Friends, 0), {Posting("1")});
    library.RecordPage(library.BeginRun(LibraryBoard::Exchange, 0), {Posting("2")});
    PostingsView view(path);
    PostingsFilter newOnly;
    newOnly.newOnly = true;
    std::vector<PostingRow> rows = view.Rows({}, {}, 0, 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].isNew && rows[1].isNew);
    EXPECT_EQ(view.Count(newOnly), 2);

    // the exchange board again, with nothing new
    library.RecordPage(library.BeginRun(LibraryBoard::Exchange, 0), {Posting("2")});
    rows = view.Rows({}, {}, 0, 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].board, LibraryBoard::Exchange);
    EXPECT_FALSE(rows[0].isNew);
    EXPECT_TRUE(rows[1].isNew);
    EXPECT_EQ(Numbers(view.Rows(newOnly, {}, 0, 10)), std::vector<std::string>{"1"});
    EXPECT_EQ(view.Count(newOnly), 1);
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

// A library of count postings, closed again.
void Fill(const std::string& path, int count) {
    Library library(path);
    const std::int64_t run = library.BeginRun(LibraryBoard::Friends, 0);
    std::vector<Library::Read> page;
    for (int i = 1; i <= count; ++i) page.push_back(Posting(std::to_string(i)));
    library.RecordPage(run, page);
    library.EndRun(run, LibraryRunEnd::Completed, count);
}

// A text column's order with many equal texts, read a page at a time: ties fall on the page edges and are broken by
// the posting's number both ways, so the pages fit together.
TEST(PostingsViewTest, ATextOrderWithTiesAtThePageEdgesFitsTogether) {
    TempDir dir;
    const std::string path = dir.File("library.sqlite3");
    Library library(path);
    const std::int64_t run = library.BeginRun(LibraryBoard::Friends, 0);
    std::vector<Library::Read> page;
    const char* const names[] = {"b", "a", "c"};
    std::vector<std::pair<std::string, std::string>> expected;  // name, No. in the order of arrival
    for (int i = 1; i <= 45; ++i) {
        Library::Read read = Posting(std::to_string(i));
        read.text.Name = read.csv.Name = names[i % 3];
        page.push_back(read);
        expected.emplace_back(read.text.Name, read.text.No);
    }
    library.RecordPage(run, page);
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        PostingsView view(path);
        std::vector<std::string> seen;
        for (std::int64_t offset = 0; offset < 50; offset += 7) {
            for (const PostingRow& row : view.Rows({}, {PostingsColumn::Name, descending}, offset, 7)) {
                seen.push_back(row.text.No);
            }
        }
        std::vector<std::string> want;
        for (const auto& [name, no] : expected) want.push_back(no);
        if (descending) std::reverse(want.begin(), want.end());
        EXPECT_EQ(seen, want);
    }
}

// A mark that fails part way leaves no transaction open: the next mark and a run's page go in at once.
TEST(PostingsViewTest, AFailedMarkHoldsNoLock) {
    TempDir dir;
    const std::string path = dir.File("library.sqlite3");
    Fill(path, 2);
    PostingsView view(path);
    const std::vector<PostingRow> rows = view.Rows({}, {}, 0, 10);
    ASSERT_EQ(rows.size(), 2u);
    Sql(path, "CREATE TRIGGER refuse BEFORE UPDATE OF added ON postings WHEN new.id = " + std::to_string(rows[1].id) +
                  " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_THROW(view.SetAdded({rows[0].id, rows[1].id}, true), ELibraryError);
    Library library(path, [] { return false; });
    const std::int64_t run = library.BeginRun(LibraryBoard::Friends, 0);
    library.RecordPage(run, {Posting("3")});
    view.SetAdded({rows[0].id}, true);
    EXPECT_EQ(Count(path, "SELECT count(*) FROM postings WHERE added = 1"), 1);
}

// Another library renamed over the open one, or the open one deleted: the view reads neither the file that went nor,
// beside it, the one that came, and lets go of the old file so that the next opener meets none of its log. A
// companion made before keeps reading the file the rows came from.
TEST(PostingsViewTest, AFileReplacedOrDeletedWhileOpenIsNoLongerRead) {
#ifdef _WIN32
    GTEST_SKIP() << "SQLite opens its file on Windows without FILE_SHARE_DELETE: it cannot be replaced or deleted "
                    "while the view holds it";
#endif
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced" : "deleted");
        TempDir dir;
        const std::string path = dir.File("library.sqlite3");
        const std::string other = dir.File("other.sqlite3");
        Fill(path, 2);
        Fill(other, 3);
        PostingsView view(path);
        const std::vector<PostingRow> rows = view.Rows({}, {}, 0, 10);
        ASSERT_EQ(rows.size(), 2u);
        // a mark leaves pages in the log that only the old file may take
        view.SetAdded({rows[0].id, rows[1].id}, true);
        std::unique_ptr<PostingsView> companion = view.Companion();
        if (replaced) {
            std::filesystem::rename(other, path);
        } else {
            std::filesystem::remove(path);
        }
        EXPECT_THROW(view.Rows({}, {}, 0, 10), ELibraryGone);
        EXPECT_THROW(view.Rows({}, {PostingsColumn::Name, false}, 0, 10), ELibraryGone);
        EXPECT_THROW(view.Count({}), ELibraryGone);
        EXPECT_THROW(view.DataVersion(), ELibraryGone);
        EXPECT_THROW(view.Companion(), ELibraryGone);
        EXPECT_EQ(companion->Count({}), 2);
        companion.reset();
        if (!replaced) continue;
        PostingsView again(path);
        PostingsFilter unmarked;
        unmarked.hideAdded = true;
        EXPECT_EQ(again.Count(unmarked), 3);
        EXPECT_EQ(Count(path, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
    }
}

}  // namespace
}  // namespace karuvo
