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

using test::TempDir;
using test::WriteBytes;
using test::WriteIdList;

IdEntry EntryWithId(const std::string& lineId, const std::string& comment = "よろしく") {
    return IdEntry{"100",
                   Utf8ToAnsi(lineId),
                   Utf8ToAnsi("東京都"),
                   Utf8ToAnsi("ゆい"),
                   Utf8ToAnsi("女性"),
                   Utf8ToAnsi("20代"),
                   Utf8ToAnsi(comment),
                   "2024/06/30 23:42"};
}

std::vector<std::vector<std::string>> ReadAll(const std::string& path) {
    IdListCsvReader reader(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), path);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> fields;
    while (reader.ReadRow(fields)) rows.push_back(fields);
    EXPECT_EQ(reader.Rows(), static_cast<std::int64_t>(rows.size()));
    return rows;
}

TEST(IdListCsvReaderTest, ReadsBackWhatIdListFileWrites) {
    const std::string longComment(100 * 1024, 'x');  // over one read chunk
    const std::vector<IdEntry> entries = {
        EntryWithId("abc"),
        EntryWithId("a\"b\"\"c", "\"quoted\""),
        EntryWithId("a,b", "line one\r\nline two\nthree"),
        EntryWithId(""),
        EntryWithId("x", longComment + "\"" + longComment),
    };
    TempDir dir;
    WriteIdList(dir.File("a.csv"), entries);
    const auto rows = ReadAll(dir.File("a.csv"));
    ASSERT_EQ(rows.size(), entries.size() + 1);
    EXPECT_EQ(rows[0].size(), 8U);
    EXPECT_EQ(AnsiToUtf8(rows[0][6]), "コメント");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::string> want;
        for (const std::string* field : entries[i].Fields()) want.push_back(*field);
        EXPECT_EQ(rows[i + 1], want);
    }
}

TEST(IdListCsvReaderTest, RefusesBytesItDidNotWrite) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* line;
    };
    const Case cases[] = {
        {"unquoted field", "\"a\"\r\nb,\"c\"\r\n", "2 行目"},
        {"text after the closing quote", "\"a\"b\r\n", "1 行目"},
        {"last line without its end", "\"a\"\r\n\"b\"", "2 行目"},
        {"quote never closed", "\"a\r\n", "1 行目"},
        {"line feed alone", "\"a\"\n", "1 行目"},
        {"carriage return alone", "\"a\"\r\"b\"\r\n", "1 行目"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteBytes(dir.File("a.csv"), c.bytes);
        try {
            ReadAll(dir.File("a.csv"));
            ADD_FAILURE() << "no error";
        } catch (const EIdListCsvError& e) {
            EXPECT_NE(e.Message().find(dir.File("a.csv") + " の " + c.line), std::string::npos) << e.Message();
        }
    }
}

}  // namespace
}  // namespace karuvo
