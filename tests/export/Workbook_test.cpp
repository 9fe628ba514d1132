#include "export/Workbook.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run/IdListFile.h"
#include "support/CsvFile.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "text/CodePage.h"

namespace karuvo {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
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

// The exit status of check_workbook.py on the pair; it prints what differs.
int CheckWithOpenpyxl(const std::string& book, const std::string& csv) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(KARUVO_XLSX_PYTHON, KARUVO_XLSX_PYTHON, KARUVO_CHECK_WORKBOOK, book.c_str(), csv.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WorkbookTest, EveryFieldStaysTheTextTheBoardWrote) {
    // What a spreadsheet would turn into a number, a date, a formula or a truth value when it reads a CSV.
    const std::vector<IdEntry> entries = {
        EntryWithId("09012345678"),
        EntryWithId("1e5"),
        EntryWithId("=1+1"),
        EntryWithId("@abc"),
        EntryWithId("-1"),
        EntryWithId("2024-01-02"),
        EntryWithId("TRUE"),
        EntryWithId(" 12 "),
        EntryWithId("+81 90"),
        EntryWithId("0x1F"),
        EntryWithId("1/2"),
        EntryWithId("a,b", "カンマ, と \"引用符\""),
        EntryWithId("", "改行\r\nのあるコメント"),
        EntryWithId("ﾊﾝｶｸ", "①㈱髙"),
        EntryWithId("&<b>", "a\rb"),
    };
    TempDir dir;
    WriteIdList(dir.File("a.csv"), entries);
    EXPECT_EQ(WriteWorkbook(dir.File("a.csv"), dir.File("a.xlsx")), static_cast<std::int64_t>(entries.size() + 1));
    EXPECT_EQ(CheckWithOpenpyxl(dir.File("a.xlsx"), dir.File("a.csv")), 0);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.csv", "a.xlsx"}));
}

// A spreadsheet cell holds 32,767 characters; the workbook keeps that many, cut between two characters.
TEST(WorkbookTest, AFieldLongerThanACellIsCutThere) {
    const auto text = [](int characters) {
        std::string out;
        for (int i = 0; i < characters; ++i) out += i % 2 == 0 ? "あ" : "a";
        return out;
    };
    TempDir dir;
    WriteIdList(dir.File("a.csv"), {EntryWithId("over", text(40000)), EntryWithId("exact", text(32767))});
    EXPECT_EQ(WriteWorkbook(dir.File("a.csv"), dir.File("a.xlsx")), 3);
    EXPECT_EQ(CheckWithOpenpyxl(dir.File("a.xlsx"), dir.File("a.csv")), 0);
}

TEST(WorkbookTest, HeaderOnlyListGivesAHeaderOnlySheet) {
    TempDir dir;
    WriteIdList(dir.File("a.csv"), {});
    EXPECT_EQ(WriteWorkbook(dir.File("a.csv"), dir.File("a.xlsx")), 1);
    EXPECT_EQ(CheckWithOpenpyxl(dir.File("a.xlsx"), dir.File("a.csv")), 0);
}

TEST(WorkbookTest, ReplacesALinkNeverItsTarget) {
    TempDir dir;
    WriteIdList(dir.File("a.csv"), {EntryWithId("abc")});
    WriteBytes(dir.File("other.txt"), "keep me");
    fs::create_symlink(dir.File("other.txt"), dir.File("a.xlsx"));
    WriteWorkbook(dir.File("a.csv"), dir.File("a.xlsx"));
    EXPECT_FALSE(fs::is_symlink(dir.File("a.xlsx")));
    EXPECT_EQ(ReadBytes(dir.File("other.txt")), "keep me");
    EXPECT_EQ(CheckWithOpenpyxl(dir.File("a.xlsx"), dir.File("a.csv")), 0);
}

TEST(WorkbookTest, AFailureLeavesTheTargetAndTheCsvAsTheyWere) {
    struct Case {
        const char* what;
        const char* csvBytes;  // null: no CSV at all
        bool targetIsFolder;
    };
    const Case cases[] = {
        {"no CSV", nullptr, false},
        {"a CSV we did not write", "\"a\",b\r\n", false},
        {"a folder at the target", "\"a\"\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string csv = dir.File("a.csv");
        const std::string book = dir.File("a.xlsx");
        if (c.csvBytes != nullptr) WriteBytes(csv, c.csvBytes);
        if (c.targetIsFolder) {
            fs::create_directory(book);
            WriteBytes(book + "/inside", "x");
        } else {
            WriteBytes(book, "the old workbook");
        }
        try {
            WriteWorkbook(csv, book);
            ADD_FAILURE() << "no error";
        } catch (const EWorkbookError& e) {
            EXPECT_EQ(e.Message().rfind("ブック " + book + " を保存できませんでした: ", 0), 0U) << e.Message();
            EXPECT_NE(e.Message().find("\nID リストは " + csv + " に残っています"), std::string::npos);
        }
        if (c.targetIsFolder) {
            EXPECT_EQ(ReadBytes(book + "/inside"), "x");
        } else {
            EXPECT_EQ(ReadBytes(book), "the old workbook");
        }
        if (c.csvBytes != nullptr) {
            EXPECT_EQ(ReadBytes(csv), c.csvBytes);
        }
        // Nothing half-made is left beside them.
        EXPECT_EQ(dir.Names().size(), c.csvBytes != nullptr ? 2U : 1U);
    }
}

TEST(WorkbookTest, AFolderThatIsGoneIsAnError) {
    TempDir dir;
    WriteIdList(dir.File("a.csv"), {EntryWithId("abc")});
    EXPECT_THROW(WriteWorkbook(dir.File("a.csv"), dir.File("missing/a.xlsx")), EWorkbookError);
}

}  // namespace
}  // namespace karuvo
