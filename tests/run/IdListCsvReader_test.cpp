/*
 * Checks the CSV reader of ID lists from both sides: lists written through the test support come
 * back field by field, and hand-made bytes that break the format are refused with the file and
 * line named. Most cases go through ReadAll, which drains a reader until ReadRow returns false.
 * The torn-end test drives its own reader, because it looks at the reader's state after the rows
 * end or an error is thrown.
 */
#include "run/IdListCsvReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/IdListFile.h"
#include "support/CsvFile.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "text/CodePage.h"

namespace karuvo {
namespace {

using test::EntryWithId;
using test::TempDir;
using test::WriteBytes;
using test::WriteIdList;

// Reads until ReadRow returns false, header line included in the result and in Rows(). An
// EIdListCsvError passes through to the caller, which the refusal test relies on.
std::vector<std::vector<std::string>> ReadAll(const std::string& path) {
    IdListCsvReader reader(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), path);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> fields;
    while (reader.ReadRow(fields)) rows.push_back(fields);
    EXPECT_EQ(reader.Rows(), static_cast<std::int64_t>(rows.size()));
    return rows;
}

TEST(IdListCsvReaderTest, ReadsBackWhatIdListFileWrites) {
    const std::string longId(300 * 1024, 'x');  // over one read chunk, and kept whole
    // Two such halves and the quote between them make kKeptFieldBytes - 1 bytes, just under the
    // limit, so the comment must come back uncut.
    const std::string longComment(kKeptFieldBytes / 2 - 1, 'y');
    const std::vector<IdEntry> entries = {
        EntryWithId("abc"),
        EntryWithId("a\"b\"\"c", "\"quoted\""),
        EntryWithId("a,b", "line one\r\nline two\nthree"),
        EntryWithId(""),
        EntryWithId(longId + "\"" + longId, longComment + "\"" + longComment),
    };
    TempDir dir;
    WriteIdList(dir.File("a.csv"), entries);
    const auto rows = ReadAll(dir.File("a.csv"));
    ASSERT_EQ(rows.size(), entries.size() + 1);
    EXPECT_EQ(rows[0].size(), 8U);
    // The header is stored in code page 932, so it is converted before it is compared with the
    // UTF-8 literal.
    EXPECT_EQ(AnsiToUtf8(rows[0][6]), "コメント");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::string> want;
        for (const std::string* field : entries[i].Fields()) want.push_back(*field);
        // Compared inside EXPECT_TRUE, so a mismatch does not print fields of hundreds of
        // kilobytes.
        EXPECT_TRUE(rows[i + 1] == want);
    }
}

// A row of eight fields as IdListFile writes it, the first field given, the others short.
std::string Row(const std::string& first, const std::string& rest = "\"b\",\"\",\"\",\"\",\"\",\"\",\"x\"") {
    return "\"" + first + "\"," + rest + "\r\n";
}

TEST(IdListCsvReaderTest, RefusesBytesItDidNotWrite) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* line;
    };
    const Case cases[] = {
        {"unquoted field", Row("a") + "b," + Row("c").substr(1), "2 行目"},
        {"text after the closing quote", "\"a\"b," + Row("c").substr(4), "1 行目"},
        {"seven fields", Row("a") + "\"a\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n", "2 行目"},
        {"nine fields", Row("a", "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\""), "1 行目"},
        {"last line without its end", Row("a") + "\"b\"", "2 行目"},
        {"quote never closed", Row("a") + "\"a\r\n", "2 行目"},
        {"line feed alone", Row("a").substr(0, Row("a").size() - 2) + "\n", "1 行目"},
        {"carriage return alone", Row("a").substr(0, Row("a").size() - 1) + Row("b"), "1 行目"},
        {"a blank line", Row("a") + "\r\n", "2 行目"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteBytes(dir.File("a.csv"), c.bytes);
        try {
            ReadAll(dir.File("a.csv"));
            // Reached only if ReadAll returned normally, that is, the bad bytes were accepted.
            ADD_FAILURE() << "no error";
        } catch (const EIdListCsvError& e) {
            EXPECT_NE(e.Message().find(dir.File("a.csv") + " の " + c.line), std::string::npos) << e.Message();
        }
    }
}

// A row of any length that we wrote is read, in bounded memory: what a cell can hold of each field, and the fields
// that tell a posting whole.
TEST(IdListCsvReaderTest, ARowLongerThanSixteenMebibytesIsReadInPieces) {
    IdEntry entry = EntryWithId("x");
    entry.Comment = std::string(17 * 1024 * 1024, 'c') + "\"";
    // The value is kKeptFieldBytes + 1 bytes long and ends in two quotes, which the CSV doubles to
    // four. One quote must survive the cut, so the limit counts decoded bytes, not those in the
    // file.
    entry.Region = std::string(kKeptFieldBytes - 1, 'r') + "\"\"";
    entry.LineId = std::string(100 * 1024, 'i');
    TempDir dir;
    WriteIdList(dir.File("a.csv"), {entry, EntryWithId("after")});
    const auto rows = ReadAll(dir.File("a.csv"));
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[1][6], std::string(kKeptFieldBytes, 'c'));
    EXPECT_EQ(rows[1][2], std::string(kKeptFieldBytes - 1, 'r') + "\"");
    // The line ID, 100 KiB long, is not shortened as the comment and region are.
    EXPECT_EQ(rows[1][1], entry.LineId);
    EXPECT_EQ(rows[1][7], entry.Updated);
    // The next row is still found at its right start after the dropped bytes.
    EXPECT_EQ(rows[2][1], "after");
}

// A file that breaks off inside a row that could go on as one of ours ends there with TornEnd::Allow; bytes that
// no row of ours holds are refused all the same.
TEST(IdListCsvReaderTest, ATornLastRowEndsTheRowsWhenAllowed) {
    const std::string whole = Row("h") + Row("1");
    const std::string full = Row("2");
    struct Case {
        std::string tail;
        bool torn;
    };
    // For example, the first six bytes of full are "2","b, which break off inside the second field
    // and could still go on as a row. An x after a closing quote, or a comma after the eighth
    // field, never could.
    const Case cases[] = {
        {"", false},
        {"\"", true},
        {full.substr(0, 6), true},
        {full.substr(0, full.size() - 2), true},
        {full.substr(0, full.size() - 1), true},
        {"\"2\"\"", true},
        {"\"2\"x", false},
        {"\"2\",\"b\",\"\",\"\",\"\",\"\",\"\",\"x\",", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        TempDir dir;
        WriteBytes(dir.File("a.csv"), whole + c.tail);
        IdListCsvReader reader(UniqueFd(::open(dir.File("a.csv").c_str(), O_RDONLY | O_CLOEXEC)), "a.csv",
                               IdListCsvReader::TornEnd::Allow);
        std::vector<std::string> fields;
        // An empty tail is neither torn nor garbage: the rows simply end.
        const bool garbage = !c.torn && !c.tail.empty();
        try {
            while (reader.ReadRow(fields)) {
            }
            EXPECT_FALSE(garbage);
        } catch (const EIdListCsvError& e) {
            EXPECT_TRUE(garbage) << e.Message();
            EXPECT_NE(e.Message().find("a.csv の 3 行目"), std::string::npos) << e.Message();
        }
        // Holds after a clean end, a torn end and an error alike: the tail adds nothing to the
        // count of rows, and WholeBytes stays at the end of the second row.
        EXPECT_EQ(reader.Rows(), 2);
        EXPECT_EQ(reader.WholeBytes(), static_cast<std::int64_t>(whole.size()));
        EXPECT_EQ(reader.Torn(), c.torn);
    }
}

}  // namespace
}  // namespace karuvo
