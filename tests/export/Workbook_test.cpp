#include "export/Workbook.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "run/IdListFile.h"
#include "support/CsvFile.h"
#include "support/FailingFileSync.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "text/CodePage.h"

using karuvo::test::g_failFileSync;

namespace karuvo {
namespace {

namespace fs = std::filesystem;
using test::EntryWithId;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
using test::WriteIdList;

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

// Fields carried over between postings can make a row longer than 16 MiB; the CSV holds it, so the workbook does.
TEST(WorkbookTest, ARowLongerThanSixteenMebibytesIsKept) {
    IdEntry huge = EntryWithId("huge");
    huge.Comment = std::string(17 * 1024 * 1024, 'x');
    huge.Name = Utf8ToAnsi(std::string(20000, 'a') + std::string(20000, 'b'));
    TempDir dir;
    WriteIdList(dir.File("a.csv"), {huge, EntryWithId("after")});
    EXPECT_EQ(WriteWorkbook(dir.File("a.csv"), dir.File("a.xlsx")), 3);
    EXPECT_EQ(CheckWithOpenpyxl(dir.File("a.xlsx"), dir.File("a.csv")), 0);
}

// A spreadsheet reads "_xHHHH_" in a cell as the character HHHH; the workbook escapes the underscore of every such
// sequence, and of nothing else, so that each cell reads back as the CSV's field.
TEST(WorkbookTest, TextThatLooksLikeACharacterEscapeStaysAsItIs) {
    const auto repeated = [](const std::string& piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    const std::vector<IdEntry> entries = {
        EntryWithId("_x0041_bc", "id_x0030__x0030_"),
        EntryWithId("_x005F_", "__x005F__"),
        EntryWithId("_x12345", "_x123_ _x12G4_ _X0041_ x0041_"),
        EntryWithId("_x0041_x0042_", "_x00e9_ and _x00E9_"),
        EntryWithId("a\x01"
                    "b",
                    "\x1f_x0001_\x07"),
        EntryWithId("&<_x0026_>", "tab\tend"),
        // 32,767 characters, a cell's most, that the escape makes 60,853.
        EntryWithId("long", repeated("_x0041_", kMaxCellCharacters / 7)),
        // Cut at 32,767 characters first: the cell ends in "_x0", which is no sequence.
        EntryWithId("over", repeated("_x0041_", 6000)),
        // Markup and control characters in a long cell too.
        EntryWithId("mixed", repeated("_x0041_&<\x02>", 3000)),
    };
    ASSERT_EQ(kMaxCellCharacters % 7, 0U);
    TempDir dir;
    WriteIdList(dir.File("a.csv"), entries);
    EXPECT_EQ(WriteWorkbook(dir.File("a.csv"), dir.File("a.xlsx")), static_cast<std::int64_t>(entries.size() + 1));
    EXPECT_EQ(CheckWithOpenpyxl(dir.File("a.xlsx"), dir.File("a.csv")), 0);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.csv", "a.xlsx"}));
}

// The scratch folder's name does not grow with the target's: a name as long as a name may be is saved.
TEST(WorkbookTest, ALongestNameIsSaved) {
    TempDir dir;
    const std::string name = std::string(255 - 5, 'n') + ".xlsx";
    WriteIdList(dir.File("a.csv"), {EntryWithId("abc")});
    EXPECT_EQ(WriteWorkbook(dir.File("a.csv"), dir.File(name)), 2);
    EXPECT_EQ(CheckWithOpenpyxl(dir.File(name), dir.File("a.csv")), 0);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.csv", name}));
}

// The workbook is on the disk before it takes the target's name; when it cannot be synced the old one stays.
TEST(WorkbookTest, AWorkbookThatCannotBeSyncedIsNotPutInPlace) {
    TempDir dir;
    WriteIdList(dir.File("a.csv"), {EntryWithId("abc")});
    WriteBytes(dir.File("a.xlsx"), "the old workbook");
    g_failFileSync = true;
    try {
        WriteWorkbook(dir.File("a.csv"), dir.File("a.xlsx"));
        ADD_FAILURE() << "no error";
    } catch (const EWorkbookError& e) {
        EXPECT_NE(e.Message().find("ブックをディスクに書き込めません (入出力エラーが発生しました)"), std::string::npos)
            << e.Message();
    }
    g_failFileSync = false;
    EXPECT_EQ(ReadBytes(dir.File("a.xlsx")), "the old workbook");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.csv", "a.xlsx"}));
}

TEST(WorkbookTest, HeaderOnlyListGivesAHeaderOnlySheet) {
    TempDir dir;
    WriteIdList(dir.File("a.csv"), {});
    EXPECT_EQ(WriteWorkbook(dir.File("a.csv"), dir.File("a.xlsx")), 1);
    EXPECT_EQ(CheckWithOpenpyxl(dir.File("a.xlsx"), dir.File("a.csv")), 0);
}

// Control characters, which XML cannot hold, are escaped in every cell, the ones put in afterwards (a NUL, a text
// longer than the library takes) too; a cell with a NUL is not cut there.
TEST(WorkbookTest, ControlCharactersAndNulKeepTheCellWhole) {
    std::string escapes;
    for (int i = 0; i < 4000; ++i) escapes += "_x0041_";
    IdEntry nul = EntryWithId("nul");
    nul.Comment = std::string("before\0after", 12);
    IdEntry longWithControls = EntryWithId("long");
    longWithControls.Comment = "\x1f unit \x01 start \t tab \x7f" + escapes;
    IdEntry shortWithControls = EntryWithId("short", "\x1f\x01");
    TempDir dir;
    WriteIdList(dir.File("a.csv"), {nul, longWithControls, shortWithControls});
    EXPECT_EQ(WriteWorkbook(dir.File("a.csv"), dir.File("a.xlsx")), 4);
    EXPECT_EQ(CheckWithOpenpyxl(dir.File("a.xlsx"), dir.File("a.csv")), 0);
}

// The sheet's XML of the workbook at path.
std::string SheetXml(const std::string& path) {
    unzFile book = unzOpen64(path.c_str());
    if (book == nullptr) return {};
    std::string xml;
    if (unzLocateFile(book, "xl/worksheets/sheet1.xml", 1) == UNZ_OK && unzOpenCurrentFile(book) == UNZ_OK) {
        char chunk[16384];
        for (int got; (got = unzReadCurrentFile(book, chunk, sizeof chunk)) > 0;) {
            xml.append(chunk, static_cast<std::size_t>(got));
        }
        unzCloseCurrentFile(book);
    }
    unzClose(book);
    return xml;
}

// A long cell is put in while the sheet is copied 64 KiB at a time: its place is found also when the chunk ends
// inside the text that marks it.
TEST(WorkbookTest, ALongCellWhoseMarkIsSplitBetweenTwoChunksIsPutIn) {
    constexpr std::size_t kChunk = 64 * 1024;
    std::string escapes;
    for (int i = 0; i < 4000; ++i) escapes += "_x0041_";
    const auto write = [&](const TempDir& dir, std::size_t padding) {
        std::vector<IdEntry> entries;
        IdEntry first = EntryWithId("first");
        first.Comment = std::string(padding, 'p');
        entries.push_back(first);
        for (int i = 0; i < 120; ++i) entries.push_back(EntryWithId("filler" + std::to_string(i)));
        entries.push_back(EntryWithId("long", escapes));
        WriteIdList(dir.File("a.csv"), entries);
        return WriteWorkbook(dir.File("a.csv"), dir.File("a.xlsx"));
    };
    const std::string mark = "<c r=\"G123\"";
    // Padding in the first row moves the mark so that the first chunk ends three bytes into it; the columns' widths
    // before the rows move with the padding too, so the place is measured again until it is right.
    std::size_t padding = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        TempDir dir;
        ASSERT_EQ(write(dir, padding), 123);
        const std::size_t at = SheetXml(dir.File("a.xlsx")).find(mark);
        ASSERT_NE(at, std::string::npos);
        if (at == kChunk - 3) {
            EXPECT_EQ(CheckWithOpenpyxl(dir.File("a.xlsx"), dir.File("a.csv")), 0);
            return;
        }
        ASSERT_LT(at, kChunk - 3 + padding) << "fewer fillers";
        padding = padding + kChunk - 3 - at;
    }
    FAIL() << "the mark could not be put across the chunks";
}

// A workbook and the list it grows in add mode must not drift apart when the list had to take a made-up name.
TEST(WorkbookTest, TheWorkbookNamesItsListAndNothingElseNamesOne) {
    TempDir dir;
    WriteIdList(dir.File("a-k3x9q2.csv"), {EntryWithId("abc")});
    WriteIdList(dir.File("a & <b>.csv"), {EntryWithId("abc")});
    ASSERT_EQ(WriteWorkbook(dir.File("a-k3x9q2.csv"), dir.File("a.xlsx")), 2);
    ASSERT_EQ(WriteWorkbook(dir.File("a & <b>.csv"), dir.File("b.xlsx")), 2);
    WriteBytes(dir.File("not-a-book.xlsx"), "PK but not a zip");
    ::mkfifo(dir.File("fifo.xlsx").c_str(), 0600);
    struct Case {
        const char* book;
        const char* listName;
    };
    const Case cases[] = {{"a.xlsx", "a-k3x9q2.csv"}, {"b.xlsx", "a & <b>.csv"}, {"not-a-book.xlsx", ""},
                          {"fifo.xlsx", ""},          {"missing.xlsx", ""},      {"a-k3x9q2.csv", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.book);
        EXPECT_EQ(WorkbookListName(dir.File(c.book)), c.listName);
    }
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
