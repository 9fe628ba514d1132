#include "run/IdListFile.h"

#include <gtest/gtest.h>

#include <string>

#include "support/CsvFile.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace karuvo {
namespace {

using test::kCsvHeader;
using test::ReadBytes;
using test::TempDir;

IdEntry Entry(std::string no, std::string lineId, std::string region, std::string name, std::string sex,
              std::string age, std::string comment, std::string updated) {
    return IdEntry{std::move(no),  std::move(lineId), std::move(region),  std::move(name),
                   std::move(sex), std::move(age),    std::move(comment), std::move(updated)};
}

TEST(IdListFileTest, HeaderIsTheColumnNamesInCodePage932) { EXPECT_EQ(BuildCsvHeader() + "\r\n", kCsvHeader); }

TEST(IdListFileTest, RowQuotesEveryFieldAndDoublesInnerQuotes) {
    struct Case {
        const char* what;
        IdEntry entry;
        std::string expected;
    };
    const Case cases[] = {
        {"all empty", IdEntry{}, R"("","","","","","","","")"},
        {"plain fields in column order", Entry("1", "id", "r", "n", "s", "a", "c", "u"),
         R"("1","id","r","n","s","a","c","u")"},
        {"a comma stays inside its field", Entry("", "", "", "", "", "", "a, b", ""), R"("","","","","","","a, b","")"},
        {"a quote is doubled", Entry("", "", "", "say \"hi\"", "", "", "", ""), R"("","","","say ""hi""","","","","")"},
        {"quotes at both ends and alone", Entry("\"", "\"\"", "", "", "", "", "", "x\""),
         R"("""","""""","","","","","","x""")"},
        // "ソポ": trail bytes 0x5C and 0x7C pass byte for byte.
        {"code page 932 bytes unchanged", Entry("", "", "\x83\x5c\x83\x7c", "", "", "", "", ""),
         "\"\",\"\",\"\x83\x5c\x83\x7c\",\"\",\"\",\"\",\"\",\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BuildCsvRow(c.entry), c.expected);
    }
}

TEST(IdListFileTest, WritesHeaderAndRowsWithCrLfAfterEveryLine) {
    TempDir dir;
    const std::string path = dir.File("list.csv");
    IdListFile file;
    ASSERT_TRUE(file.Open(path));
    file.WriteHeader();
    file.WriteIdEntry(Entry("7", "abc", "", "", "", "", "", ""));
    file.WriteIdEntry(IdEntry{});
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadBytes(path),
              kCsvHeader + R"("7","abc","","","","","","")" + "\r\n" + R"("","","","","","","","")" + "\r\n");
}

TEST(IdListFileTest, EveryLineIsOnDiskBeforeTheFileIsClosed) {
    TempDir dir;
    const std::string path = dir.File("list.csv");
    IdListFile file;
    ASSERT_TRUE(file.Open(path));
    file.WriteHeader();
    EXPECT_EQ(ReadBytes(path), kCsvHeader);
    file.WriteIdEntry(Entry("1", "", "", "", "", "", "", ""));
    EXPECT_EQ(ReadBytes(path), kCsvHeader + R"("1","","","","","","","")" + "\r\n");
}

TEST(IdListFileTest, OpenEmptiesAnExistingFile) {
    TempDir dir;
    const std::string path = dir.File("list.csv");
    {
        IdListFile first;
        ASSERT_TRUE(first.Open(path));
        first.WriteHeader();
        first.WriteIdEntry(Entry("old", "", "", "", "", "", "", ""));
    }
    IdListFile second;
    ASSERT_TRUE(second.Open(path));
    second.WriteHeader();
    second.Close();
    EXPECT_EQ(ReadBytes(path), kCsvHeader);
}

TEST(IdListFileTest, AFileThatCannotBeOpenedIsReportedAndWritesDoNothing) {
    TempDir dir;
    IdListFile file;
    EXPECT_FALSE(file.Open(dir.File("missing-folder/list.csv")));
    EXPECT_FALSE(file.IsOpen());
    file.WriteHeader();
    file.WriteIdEntry(IdEntry{});
    file.Close();
    EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
}  // namespace karuvo
