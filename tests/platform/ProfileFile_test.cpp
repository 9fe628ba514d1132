/*
 * Checks ProfileFile, the reader and writer of an INI settings file, mostly by comparing whole
 * files byte for byte. The tests put text into line_csv.ini in their own temporary folder, call
 * ProfileFile on it and look at the value returned, the exception and the bytes left on disk.
 * Reads follow the file as it is at the time, so a test may change it under a live object. The
 * second half deals with the file system: closed folders, links, missing folders, and things that
 * are no settings file, such as a FIFO or a folder, for which reads give defaults and writes are
 * refused.
 */
#include "platform/ProfileFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

namespace karuvo {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// gtest makes a new fixture for each test, so m_dir starts empty and no file passes from one test
// to the next. Ini() only names the file; until a test writes it, it is missing.
class ProfileFileTest : public ::testing::Test {
protected:
    std::string Ini() const { return m_dir.File("line_csv.ini"); }

    // Writes one value into a file holding `before` and returns the file's bytes afterwards.
    std::string AfterWrite(const std::string& before, std::string_view section, std::string_view entry,
                           std::string_view value) {
        WriteBytes(Ini(), before);
        ProfileFile(Ini()).WriteString(section, entry, value);
        return ReadBytes(Ini());
    }

    TempDir m_dir;
};

TEST_F(ProfileFileTest, NewFileHoldsSectionThenEntriesInWriteOrder) {
    ProfileFile ini(Ini());
    ini.WriteInteger("Config", "ItemSite", 1);
    ini.WriteInteger("Config", "ItemKen", -1);
    ini.WriteString("Config", "ImgDir", "/home/taro/画像/");
    ini.WriteBool("Config", "SaveImg", true);
    EXPECT_EQ(ReadBytes(Ini()), "[Config]\nItemSite=1\nItemKen=-1\nImgDir=/home/taro/画像/\nSaveImg=1\n");
    EXPECT_EQ(ini.ReadInteger("Config", "ItemKen", 0), -1);
    EXPECT_EQ(ini.ReadString("Config", "ImgDir", ""), "/home/taro/画像/");
    EXPECT_TRUE(ini.ReadBool("Config", "SaveImg", false));
}

TEST_F(ProfileFileTest, MissingFileSectionOrEntryGivesDefault) {
    ProfileFile ini(Ini());
    EXPECT_EQ(ini.ReadString("Config", "ImgDir", "def"), "def");
    EXPECT_EQ(ini.ReadInteger("Config", "ItemSite", 7), 7);
    EXPECT_FALSE(std::filesystem::exists(Ini())) << "reading must not create the file";

    // The object dates from before the file existed. It has to look at the file on each read,
    // since a content remembered from the reads above would still give the defaults.
    WriteBytes(Ini(), "[Other]\nImgDir=/x/\n[Config]\nItemKen=3\n");
    EXPECT_EQ(ini.ReadString("Config", "ImgDir", "def"), "def") << "an entry of another section is not ours";
    EXPECT_EQ(ini.ReadString("Nowhere", "ItemKen", "def"), "def");
    EXPECT_EQ(ini.ReadString("Config", "ItemKen", "def"), "3");
}

TEST_F(ProfileFileTest, UpdatesAnEntryWhereItStandsAndKeepsEveryOtherLine) {
    // The new value is one byte longer than the old, so the lines behind it have to move. Those
    // that are no entries, the line without an equals sign, the comments and the blank one, come
    // out unchanged, down to the blanks around the hash comment.
    const std::string before =
        "; settings\n"
        "[Config]\n"
        "ItemSite=0\n"
        "garbage line without equals\n"
        "  # hash comment  \n"
        "ItemKen=5\n"
        "\n"
        "[Boards]\n"
        "FriendsBoardBaseUrl=http://127.0.0.1:1/f/\n";
    const std::string after = AfterWrite(before, "Config", "ItemKen", "13");
    EXPECT_EQ(after,
              "; settings\n"
              "[Config]\n"
              "ItemSite=0\n"
              "garbage line without equals\n"
              "  # hash comment  \n"
              "ItemKen=13\n"
              "\n"
              "[Boards]\n"
              "FriendsBoardBaseUrl=http://127.0.0.1:1/f/\n");
}

TEST_F(ProfileFileTest, AppendsANewEntryAfterTheLastLineOfItsSection) {
    // The blank lines before [Boards] count as a gap between sections, not as part of Config:
    // SaveImg goes above them, right after the last line with text, which here is a comment.
    const std::string before =
        "[Config]\n"
        "ItemSite=1\n"
        "; trailing comment of Config\n"
        "\n"
        "\n"
        "[Boards]\n"
        "X=1\n";
    EXPECT_EQ(AfterWrite(before, "Config", "SaveImg", "1"),
              "[Config]\n"
              "ItemSite=1\n"
              "; trailing comment of Config\n"
              "SaveImg=1\n"
              "\n"
              "\n"
              "[Boards]\n"
              "X=1\n");
    EXPECT_EQ(AfterWrite("[Config]", "Config", "ItemKen", "2"), "[Config]\nItemKen=2\n")
        << "a last line without a line break";
    // B stands only in the second [Config]. The write does not look there; it adds B=9 to the
    // first section and leaves B=2 alone.
    EXPECT_EQ(AfterWrite("[Config]\nA=1\n[Config]\nB=2\n", "Config", "B", "9"), "[Config]\nA=1\nB=9\n[Config]\nB=2\n")
        << "only the first section of a name counts";
}

TEST_F(ProfileFileTest, AppendsANewSectionAtTheEndOfTheFile) {
    EXPECT_EQ(AfterWrite("[Boards]\nX=1\n", "Config", "ItemSite", "0"), "[Boards]\nX=1\n[Config]\nItemSite=0\n");
    // X=1 has no line break, so one is added first. Without it the header would end up in the
    // value, as X=1[Config].
    EXPECT_EQ(AfterWrite("[Boards]\nX=1", "Config", "ItemSite", "0"), "[Boards]\nX=1\n[Config]\nItemSite=0\n");
    EXPECT_EQ(AfterWrite("", "Config", "ItemSite", "0"), "[Config]\nItemSite=0\n");
}

TEST_F(ProfileFileTest, NamesAreComparedWithoutCaseAndSpacesAroundNamesAndValuesAreIgnored) {
    const std::string before = "  [ config ]  \n\titemsite  =  1 \t\n ITEMKEN= 0x0D\n";
    ProfileFile ini(Ini());
    WriteBytes(Ini(), before);
    EXPECT_EQ(ini.ReadString("Config", "ItemSite", ""), "1");
    EXPECT_EQ(ini.ReadInteger("CONFIG", "itemken", 0), 13);

    // The updated line is written anew with the caller's spelling and no blanks, so itemsite  =  1
    // becomes ItemSite=0. The header and the ITEMKEN line are not touched and keep their blanks.
    EXPECT_EQ(AfterWrite(before, "Config", "ItemSite", "0"), "  [ config ]  \nItemSite=0\n ITEMKEN= 0x0D\n");
}

TEST_F(ProfileFileTest, CrLfFileIsReadAndKeepsItsLineEnds) {
    const std::string before = "; c\r\n[Config]\r\nItemSite=1\r\nImgDir=/a/\r\n\r\n[Boards]\r\n";
    ProfileFile ini(Ini());
    WriteBytes(Ini(), before);
    EXPECT_EQ(ini.ReadString("Config", "ImgDir", "x"), "/a/") << "no CR in the value";
    EXPECT_EQ(ini.ReadInteger("Config", "ItemSite", 0), 1);

    // Three kinds of write in one file: an entry updated, one added and a section added. Each new
    // line takes the CR LF of the lines around it; SaveImg goes above the blank line and [New]
    // after [Boards].
    ini.WriteInteger("Config", "ItemSite", 0);
    ini.WriteBool("Config", "SaveImg", false);
    ini.WriteString("New", "K", "v");
    EXPECT_EQ(ReadBytes(Ini()),
              "; c\r\n[Config]\r\nItemSite=0\r\nImgDir=/a/\r\nSaveImg=0\r\n\r\n[Boards]\r\n[New]\r\nK=v\r\n");
}

// A CR LF file cut just before its last LF: the CR ends the last line whether an entry is then added after it, in
// its section or in a new one, so no entry reads differently after a write.
TEST_F(ProfileFileTest, LoneCrAtTheEndOfTheFileEndsTheLastLine) {
    struct Case {
        const char* section;
        const char* expectedFile;
    };
    // The last line ends in 13 and a CR. It gets only the missing LF; adding a full CR LF would
    // leave two CRs, and adding nothing would join the next line to it.
    const Case cases[] = {
        {"Config", "[Config]\r\nItemKen=13\r\nImgDir=/x/\r\n"},
        {"Boards", "[Config]\r\nItemKen=13\r\n[Boards]\r\nImgDir=/x/\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        WriteBytes(Ini(), "[Config]\r\nItemKen=13\r");
        ProfileFile ini(Ini());
        EXPECT_EQ(ini.ReadString("Config", "ItemKen", ""), "13");
        ini.WriteString(c.section, "ImgDir", "/x/");
        EXPECT_EQ(ini.ReadString("Config", "ItemKen", ""), "13");
        EXPECT_EQ(ini.ReadString(c.section, "ImgDir", ""), "/x/");
        EXPECT_EQ(ReadBytes(Ini()), c.expectedFile);
    }
}

TEST_F(ProfileFileTest, Utf8ByteOrderMarkIsKeptAndDoesNotHideTheFirstSection) {
    const std::string before = "\xEF\xBB\xBF[Config]\nItemSite=1\n";
    // The mark is three bytes in front of the bracket. Left on the line, they would keep it from
    // being seen as a header, and ItemSite would belong to no section.
    WriteBytes(Ini(), before);
    EXPECT_EQ(ProfileFile(Ini()).ReadInteger("Config", "ItemSite", 0), 1);
    EXPECT_EQ(AfterWrite(before, "Config", "ItemSite", "0"), "\xEF\xBB\xBF[Config]\nItemSite=0\n");
}

TEST_F(ProfileFileTest, ReadIntegerGrammar) {
    struct Case {
        const char* value;
        int expected;
    };
    // -99 is the default passed in and marks a value that is not taken as a number. Decimals may
    // have a sign and leading zeros, so 012 is twelve and not an octal ten. Hex needs 0x or 0X and
    // at least one digit, and takes no sign behind the prefix. Numbers out of int range are
    // refused, not wrapped: 0x7FFFFFFF is the largest hex value, and 0x80000000 gives the default
    // instead of a negative number. Quotes come off before the number is read, so a quoted 7 is 7.
    const Case cases[] = {
        {"0", 0},
        {"13", 13},
        {"-1", -1},
        {"+4", 4},
        {"012", 12},
        {" 12 ", 12},
        {"0x0D", 13},
        {"0X1f", 31},
        {"0x", -99},
        {"0X", -99},
        {"0xG1", -99},
        {"0x-1", -99},
        {"0x7FFFFFFF", 2147483647},
        {"0x80000000", -99},
        {"abc", -99},
        {"12abc", -99},
        {"1 2", -99},
        {"1,234", -99},
        {"", -99},
        {"-", -99},
        {"+", -99},
        {"$1F", -99},
        {"x1F", -99},
        {"2147483647", 2147483647},
        {"2147483648", -99},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", -99},
        {"\"7\"", 7},
        {"99999999999999999999", -99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("value [") + c.value + "]");
        WriteBytes(Ini(), std::string("[Config]\nItemKen=") + c.value + "\n");
        EXPECT_EQ(ProfileFile(Ini()).ReadInteger("Config", "ItemKen", -99), c.expected);
    }
}

TEST_F(ProfileFileTest, ReadStringTakesOffOnePairOfQuotesAroundTheValue) {
    struct Case {
        const char* what;
        const char* stored;
        const char* expected;
    };
    // Blanks are trimmed first and one pair of quotes after that, so blanks within the quotes
    // survive. The pair goes only when the value has a quote at both ends and at least two
    // characters: a lone quote is not its own partner.
    const Case cases[] = {
        {"plain", "/a/", "/a/"},
        {"nothing after the equals sign", "", ""},
        {"two quotes are the empty value", "\"\"", ""},
        {"quoted", "\"/a b/\"", "/a b/"},
        {"blanks inside the quotes stay", "\" /x/ \"", " /x/ "},
        {"blanks outside the quotes go", "  \"x\"  ", "x"},
        {"three quotes leave one", "\"\"\"", "\""},
        {"four quotes leave two", "\"\"\"\"", "\"\""},
        {"a lone quote stays", "\"", "\""},
        {"a quote at the start alone stays", "\"a", "\"a"},
        {"a quote at the end alone stays", "a\"", "a\""},
        {"only the outer pair goes", "\"a\"b\"", "a\"b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(Ini(), std::string("[Config]\nImgDir=") + c.stored + "\n");
        EXPECT_EQ(ProfileFile(Ini()).ReadString("Config", "ImgDir", "<missing>"), c.expected);
    }
}

TEST_F(ProfileFileTest, ReadBoolIsAnyNonZeroInteger) {
    struct Case {
        const char* value;
        bool def;
        bool expected;
    };
    // Where a number is stored, the default is the opposite of the expected answer and cannot pass
    // for it. Text that ReadInteger would refuse gives the default, and true is such a text.
    const Case cases[] = {
        {"1", false, true},  {"0", true, false},    {"2", false, true}, {"-1", false, true},    {"0x0", true, false},
        {"abc", true, true}, {"abc", false, false}, {"", true, true},   {"true", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("value [") + c.value + "] default " + (c.def ? "true" : "false"));
        WriteBytes(Ini(), std::string("[Config]\nSaveImg=") + c.value + "\n");
        EXPECT_EQ(ProfileFile(Ini()).ReadBool("Config", "SaveImg", c.def), c.expected);
    }
}

TEST_F(ProfileFileTest, AwkwardValuesSurviveARoundTrip) {
    const std::string values[] = {
        "",
        "/home/u/a=b/",
        "/home/u/[Config]/",
        "[Boards]",
        "=",
        "  /lead/spaces/",
        "/trail/spaces/  ",
        " ",
        "\t/tab/\t",
        "\"quoted\"",
        "\"",
        "\"\"",
        "a\"",
        "\"a",
        "; not a comment",
        "C:\\pics\\",
        "/home/ユーザー/画像 フォルダ/",
        "a = b",
    };
    ProfileFile ini(Ini());
    for (const std::string& value : values) {
        SCOPED_TRACE("value [" + value + "]");
        ini.WriteString("Config", "ImgDir", value);
        // ItemSite follows ImgDir in the file, so a value that spilled over its line would spoil
        // this entry or, with [Boards] as the value, start a section.
        ini.WriteInteger("Config", "ItemSite", 1);
        EXPECT_EQ(ini.ReadString("Config", "ImgDir", "<missing>"), value);
        EXPECT_EQ(ini.ReadInteger("Config", "ItemSite", 0), 1) << "the value must not break the next entry";
        EXPECT_EQ(ini.ReadString("Boards", "ImgDir", "<missing>"), "<missing>") << "nor invent a section";
    }
}

TEST_F(ProfileFileTest, ValuesNeedingQuotesAreWrittenQuoted) {
    // Quotes are added where reading would otherwise take something off: outer blanks, or a pair
    // of quotes that belongs to the value. Inner quotes are not escaped; "x" is stored as ""x""
    // and reading removes the outer pair only. A blank inside, as in /a b/, needs no quotes.
    EXPECT_EQ(AfterWrite("", "Config", "ImgDir", " /x/ "), "[Config]\nImgDir=\" /x/ \"\n");
    EXPECT_EQ(AfterWrite("", "Config", "ImgDir", "\"x\""), "[Config]\nImgDir=\"\"x\"\"\n");
    EXPECT_EQ(AfterWrite("", "Config", "ImgDir", "/a b/"), "[Config]\nImgDir=/a b/\n");
}

TEST_F(ProfileFileTest, ValueWithLineBreakIsRefusedAndTheFileKept) {
    const std::string before = "[Config]\nImgDir=/old/\n";
    // Stored as it is, the first value would make a section [Evil] with an entry of its own. A CR
    // alone is refused as well, since it can end a line.
    for (const char* value : {"/a\n[Evil]\nx=1/", "/a\r/", "\n"}) {
        SCOPED_TRACE(value);
        WriteBytes(Ini(), before);
        // EIniFileException is kept for trouble with the file itself; a value that cannot be
        // stored throws a different Exception. The narrower handler has to stand first, or the
        // general one would take both.
        try {
            ProfileFile(Ini()).WriteString("Config", "ImgDir", value);
            FAIL() << "no exception";
        } catch (const EIniFileException&) {
            FAIL() << "not a file access failure";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "改行を含む値は設定ファイルに保存できません: [Config] ImgDir");
        }
        EXPECT_EQ(ReadBytes(Ini()), before);
    }
}

// Several values in one rewrite: the same bytes as one WriteString after another, and a value the file cannot hold
// keeps only itself from being written.
TEST_F(ProfileFileTest, WriteStringsWritesEveryValueItCanInOneRewrite) {
    using Values = std::vector<std::pair<std::string, std::string>>;
    const std::string lineBreak = "改行を含む値は設定ファイルに保存できません: [Config] ImgDir";
    struct Case {
        const char* what;
        std::string before;  // "<none>": no file
        Values values;
        std::string after;
        std::string refusal;  // the message thrown, empty for none
    };
    // Names are compared without case, so itemken finds the line of ItemKen and replaces all of
    // it, spelling included. In the case with a refused value among four, ImgDir keeps /before/,
    // ItemSite and SaveImg change where they stand, and ItemKen, new to the section, goes behind
    // Extra. Where two values are refused, the message names the first.
    const Case cases[] = {
        {"new file: section, then the entries in order",
         "<none>",
         {{"ItemSite", "1"}, {"ItemKen", "13"}, {"ImgDir", "/pics/"}, {"SaveImg", "1"}},
         "[Config]\nItemSite=1\nItemKen=13\nImgDir=/pics/\nSaveImg=1\n",
         ""},
        {"updated where they stand, new ones after the section's last line",
         "[Config]\nSaveImg=0\n\n[Boards]\nx=1\n",
         {{"ItemSite", "1"}, {"SaveImg", "1"}},
         "[Config]\nSaveImg=1\nItemSite=1\n\n[Boards]\nx=1\n",
         ""},
        {"the same entry twice: the last one", "", {{"ItemKen", "1"}, {"itemken", "2"}}, "[Config]\nitemken=2\n", ""},
        {"a refused value keeps the file's and the others are written",
         "[Config]\nItemSite=0\nImgDir=/before/\nSaveImg=0\nExtra=keep\n",
         {{"ItemSite", "1"}, {"ItemKen", "13"}, {"ImgDir", "/a\nb/"}, {"SaveImg", "1"}},
         "[Config]\nItemSite=1\nImgDir=/before/\nSaveImg=1\nExtra=keep\nItemKen=13\n",
         lineBreak},
        {"a refused value in a new file",
         "<none>",
         {{"ImgDir", "/a\r/"}, {"SaveImg", "1"}},
         "[Config]\nSaveImg=1\n",
         lineBreak},
        {"the first refusal is told", "", {{"ImgDir", "\n"}, {"B=C", "v"}}, "", lineBreak},
        {"a bad entry name is refused like a bad value",
         "",
         {{"B=C", "v"}, {"ItemSite", "1"}},
         "[Config]\nItemSite=1\n",
         "設定ファイルの項目名が正しくありません: B=C"},
        {"nothing to write leaves the file alone", "<none>", {}, "<none>", ""},
        {"nothing writable leaves the file alone", "<none>", {{"ImgDir", "\n"}}, "<none>", lineBreak},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(Ini());
        if (c.before != "<none>") WriteBytes(Ini(), c.before);
        std::string refusal;
        try {
            // The exception comes after the writable values have been stored, not instead of that,
            // so the content is checked whether or not one was thrown.
            ProfileFile(Ini()).WriteStrings("Config", c.values);
        } catch (const EIniFileException& e) {
            ADD_FAILURE() << "not a file access failure: " << e.Message();
        } catch (const Exception& e) {
            refusal = e.Message();
        }
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(std::filesystem::exists(Ini()) ? ReadBytes(Ini()) : "<none>", c.after);
        EXPECT_EQ(m_dir.Names().size(), c.after == "<none>" ? 0U : 1U);  // no temp file left
    }
}

TEST_F(ProfileFileTest, WriteStringsWritesNothingToAFileItCannotWriteOrWithABadSection) {
    const std::string before = "[Config]\nItemSite=0\n";
    WriteBytes(Ini(), before);
    // A bad section name stops the whole call, unlike a bad entry name, because none of the values
    // would have a place to go.
    EXPECT_THROW(ProfileFile(Ini()).WriteStrings("Con]fig", {{"ItemSite", "1"}}), Exception);
    EXPECT_EQ(ReadBytes(Ini()), before);

    ASSERT_EQ(::chmod(Ini().c_str(), 0444), 0);
    try {
        // Both the read-only file and the line break call for an exception; the one about the file
        // has to win, because it tells that nothing was stored.
        ProfileFile(Ini()).WriteStrings("Config", {{"ItemSite", "1"}, {"ImgDir", "/a\nb/"}});
        FAIL() << "a read-only file was written";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), Ini() + " に書き込めません");
    }
    EXPECT_EQ(ReadBytes(Ini()), before);
}

TEST_F(ProfileFileTest, BadSectionOrEntryNamesAreRefused) {
    struct Case {
        const char* section;
        const char* entry;
    };
    // Such names would not survive reading: B=C would come back as an entry B with the value C, ;B
    // as a comment, [B as the start of a header, and a leading blank would be dropped.
    const Case cases[] = {{"", "A"},   {"A]", "B"}, {"A", ""},   {"A", "B=C"},
                          {"A", "[B"}, {"A", " B"}, {"A", ";B"}, {"A\n", "B"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.section + "] " + c.entry);
        EXPECT_THROW(ProfileFile(Ini()).WriteString(c.section, c.entry, "v"), Exception);
        EXPECT_FALSE(std::filesystem::exists(Ini()));
    }
}

TEST_F(ProfileFileTest, UnwritableFileOrFolderThrowsWithThePath) {
    const std::string before = "[Config]\nItemSite=0\n";
    WriteBytes(Ini(), before);
    // The folder stays writable, so a new file could be renamed over this one regardless of its
    // mode. The writer therefore has to heed the file's own write permission, for root too.
    ASSERT_EQ(::chmod(Ini().c_str(), 0444), 0);
    try {
        ProfileFile(Ini()).WriteInteger("Config", "ItemSite", 1);
        FAIL() << "a read-only file was written";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), Ini() + " に書き込めません");
    }
    EXPECT_EQ(ReadBytes(Ini()), before);

    const std::string inMissingFolder = m_dir.File("no/such/folder/line_csv.ini");
    try {
        ProfileFile(inMissingFolder).WriteInteger("Config", "ItemSite", 1);
        FAIL() << "no exception";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), inMissingFolder + " に書き込めません");
    }

    const std::string aFolder = m_dir.File("folder.ini");
    std::filesystem::create_directory(aFolder);
    EXPECT_THROW(ProfileFile(aFolder).WriteInteger("Config", "ItemSite", 1), EIniFileException);
}

// A settings file of exactly `size` bytes holding ItemSite=7, padded with a comment line.
std::string SettingsOfSize(std::size_t size) {
    std::string text = "[Config]\nItemSite=7\n;";
    // The text before the padding is 21 characters and the closing line break one more, so a file
    // of 1048576 bytes gets 1048554 times x. size must be at least 22; below that the unsigned
    // subtraction wraps.
    text += std::string(size - text.size() - 1, 'x');
    text += '\n';
    return text;
}

// A folder we may not write to (an installed program's): a file we may write is written in place, anything else is
// refused as before and left as it was. Run as an ordinary user, since root writes into any folder.
TEST_F(ProfileFileTest, ReadOnlyFolderWritesAWritableFileInPlaceAndRefusesTheRest) {
    const std::string before = "[Config]\nImgDir=/a/rather/long/folder/name/\n;note\n";
    struct Case {
        const char* what;
        std::function<bool(const std::string& folder)> make;  // makes folder/line_csv.ini; false when it cannot
        const char* path;                                     // written, inside the folder
        std::string after;                                    // the file's bytes afterwards; empty: refused
    };
    const auto writableFile = [&](const std::string& folder) {
        WriteBytes(folder + "/line_csv.ini", before);
        return ::chmod((folder + "/line_csv.ini").c_str(), 0644) == 0 && test::GiveToChecker(folder + "/line_csv.ini");
    };
    const Case cases[] = {
        {"a file we may write", writableFile, "line_csv.ini", "[Config]\nImgDir=/b/\n;note\n"},
        {"a link to a file we may write",
         [&](const std::string& folder) {
             // The link dangles until writableFile makes its target; the relative name is looked
             // up from the link's own folder.
             std::filesystem::create_symlink("line_csv.ini", folder + "/link.ini");
             return writableFile(folder);
         },
         "link.ini", "[Config]\nImgDir=/b/\n;note\n"},
        {"a file we may not write",
         [&](const std::string& folder) {
             WriteBytes(folder + "/line_csv.ini", before);
             return ::chmod((folder + "/line_csv.ini").c_str(), 0444) == 0;
         },
         "line_csv.ini", ""},
        {"no file", [](const std::string&) { return true; }, "line_csv.ini", ""},
        {"no file, in a folder that cannot be made", [](const std::string&) { return true; }, "sub/line_csv.ini", ""},
        {"a file over 1 MiB we may write",
         [&](const std::string& folder) {
             WriteBytes(folder + "/line_csv.ini", SettingsOfSize(kMaxProfileFileBytes + 1));
             return test::GiveToChecker(folder + "/line_csv.ini");
         },
         "line_csv.ini", ""},
        {"a FIFO we may write",
         [](const std::string& folder) {
             return ::mkfifo((folder + "/line_csv.ini").c_str(), 0666) == 0 &&
                    test::GiveToChecker(folder + "/line_csv.ini");
         },
         "line_csv.ini", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = m_dir.File("ro");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
        ASSERT_TRUE(c.make(folder));
        // Closing the folder comes after make, which still has to put files into it.
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        const std::string ini = folder + "/line_csv.ini";
        struct stat st {};
        const bool existed = ::stat(ini.c_str(), &st) == 0;
        // Reading a FIFO would block for want of a writer, so bytes are taken from regular files
        // only.
        const std::string bytes = existed && S_ISREG(st.st_mode) ? ReadBytes(ini) : "";
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(folder)) {
            names.push_back(item.path().filename().string());
        }

        const std::string path = folder + "/" + c.path;
        const bool refused = c.after.empty();
        const std::string problem = test::RunWithPermissions([&]() -> std::string {
            try {
                // Create is passed although the folder is closed: sub/ cannot be made then, and
                // that has to appear as the same refusal naming the path, not as another
                // exception.
                ProfileFile(path, ProfileFile::MissingFolder::Create).WriteString("Config", "ImgDir", "/b/");
            } catch (const EIniFileException& e) {
                if (!refused) return "refused: " + e.Message();
                return e.Message() == path + " に書き込めません" ? "" : "wrong message: " + e.Message();
            }
            return refused ? "written" : "";
        });
        ::chmod(folder.c_str(), 0755);
        EXPECT_EQ(problem, "");

        std::vector<std::string> namesAfter;
        for (const auto& item : std::filesystem::directory_iterator(folder)) {
            namesAfter.push_back(item.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        std::sort(namesAfter.begin(), namesAfter.end());
        EXPECT_EQ(namesAfter, names) << "nothing made, nothing left behind";
        if (!existed) continue;
        struct stat after {};
        ASSERT_EQ(::stat(ini.c_str(), &after), 0);
        // An equal inode shows that the bytes went into the existing file. A replacement by rename
        // would have a new one, and the closed folder would not allow it.
        EXPECT_EQ(after.st_ino, st.st_ino) << "the same file";
        EXPECT_EQ(after.st_mode, st.st_mode);
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(ReadBytes(ini), refused ? bytes : c.after);
        }
        if (std::string(c.path) == "link.ini") {
            EXPECT_TRUE(std::filesystem::is_symlink(folder + "/link.ini"));
        }
    }
}

TEST_F(ProfileFileTest, MissingFoldersAreMadeOnlyWhenAskedAndOnlyOnWriting) {
    const std::string ini = m_dir.File("config/karuvo/line_csv.ini");
    ProfileFile file(ini, ProfileFile::MissingFolder::Create);
    EXPECT_EQ(file.ReadString("Config", "ImgDir", "<missing>"), "<missing>");
    EXPECT_EQ(file.SetAsideMessage(), "");
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("config")));
    EXPECT_THROW(ProfileFile(ini).WriteString("Config", "ImgDir", "/b/"), EIniFileException);
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("config")));

    file.WriteString("Config", "ImgDir", "/b/");
    EXPECT_EQ(ReadBytes(ini), "[Config]\nImgDir=/b/\n");
    for (const char* folder : {"config", "config/karuvo"}) {
        SCOPED_TRACE(folder);
        struct stat st {};
        ASSERT_EQ(::stat(m_dir.File(folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700U);
    }
}

TEST_F(ProfileFileTest, RewriteLeavesNoTempFileKeepsModeAndWritesThroughALink) {
    WriteBytes(Ini(), "[Config]\n");
    // 0600 is stricter than the usual mode of a new file, so it shows whether a rewrite carries
    // the old mode over instead of opening the settings to others.
    ASSERT_EQ(::chmod(Ini().c_str(), 0600), 0);
    ProfileFile(Ini()).WriteInteger("Config", "ItemSite", 1);
    EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"line_csv.ini"});
    struct stat st {};
    ASSERT_EQ(::stat(Ini().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string link = m_dir.File("link.ini");
    std::filesystem::create_symlink(Ini(), link);
    // Renaming a new file onto the link's own name would turn the link into a regular file and
    // leave line_csv.ini without ItemKen. The target has to be found first.
    ProfileFile(link).WriteInteger("Config", "ItemKen", 2);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadBytes(Ini()), "[Config]\nItemSite=1\nItemKen=2\n");
}

// Carries the results out of the thread that runs StartAndClose, so that all expectations are
// checked in the test itself. itemSite starts at 0, which is neither the 7 nor the -1 the test
// looks for.
struct SetAsideOutcome {
    std::string message;
    int itemSite = 0;
    bool writeRefused = false;
};

// What a program start and close would do with the file: the message, one read, one write.
SetAsideOutcome StartAndClose(const std::string& path) {
    SetAsideOutcome outcome;
    ProfileFile file(path);
    outcome.message = file.SetAsideMessage();
    outcome.itemSite = file.ReadInteger("Config", "ItemSite", -1);
    try {
        file.WriteInteger("Config", "ItemSite", 8);
    } catch (const EIniFileException&) {
        outcome.writeRefused = true;
    }
    return outcome;
}

TEST_F(ProfileFileTest, WhatIsNotASettingsFileIsSetAsideAndNeverWrittenOver) {
    const std::string notRegular =
        "設定ファイルが通常のファイルではないため読み込みませんでした。既定の設定を使います: " + Ini();
    const std::string tooLarge =
        "設定ファイルが 1 MiB を超えるため読み込みませんでした。既定の設定を使います: " + Ini();
    struct Case {
        const char* name;
        std::function<bool()> make;  // false: cannot be made here
        std::string message;         // empty: the file is read and written as usual
    };
    const Case cases[] = {
        {"1 MiB is read",
         [&] {
             WriteBytes(Ini(), SettingsOfSize(kMaxProfileFileBytes));
             return true;
         },
         ""},
        {"1 MiB and one byte",
         [&] {
             WriteBytes(Ini(), SettingsOfSize(kMaxProfileFileBytes + 1));
             return true;
         },
         tooLarge},
        {"a FIFO", [&] { return ::mkfifo(Ini().c_str(), 0600) == 0; }, notRegular},
        {"a link to a FIFO",
         [&] {
             std::filesystem::create_symlink(m_dir.File("fifo"), Ini());
             return ::mkfifo(m_dir.File("fifo").c_str(), 0600) == 0;
         },
         notRegular},
        {"a folder", [&] { return std::filesystem::create_directory(Ini()); }, notRegular},
        {"a device (the null device)", [&] { return ::mknod(Ini().c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         notRegular},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_dir.Path());
        std::filesystem::create_directory(m_dir.Path());
        // Making a device node usually needs root. Such a case is reported and left out, not
        // failed.
        if (!c.make()) {
            std::cout << "not run: " << c.name << " cannot be made here\n";
            continue;
        }
        struct stat before {};
        ASSERT_EQ(::stat(Ini().c_str(), &before), 0);

        // A read that blocks on the FIFO would hang the suite: it runs aside, and when it is still blocked after a
        // generous while a writer comes and goes at each open it waits in, so that the fault shows as a failure.
        auto running = std::async(std::launch::async, StartAndClose, Ini());
        if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "blocked on the file";
            // Opened for writing without blocking, a FIFO with no waiting reader gives an error at
            // once; with one, the open releases it and the close gives it the end of file.
            // StartAndClose may open the file several times, so this repeats until it is done.
            // Without the loop, get() would wait forever.
            do {
                const int writer = ::open(Ini().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) ::close(writer);
            } while (running.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
        }
        const SetAsideOutcome outcome = running.get();

        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.itemSite, c.message.empty() ? 7 : -1) << "set aside, the file reads as missing";
        EXPECT_EQ(outcome.writeRefused, !c.message.empty());
        struct stat after {};
        ASSERT_EQ(::stat(Ini().c_str(), &after), 0);
        // Only the type is compared here, as a file that was written may have been replaced. That
        // a file set aside stayed the same one is checked by its inode below.
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        if (c.message.empty()) {
            // The first 20 bytes are the header and the line ItemSite=7; from the semicolon on,
            // the padding must be unchanged.
            EXPECT_EQ(ReadBytes(Ini()), "[Config]\nItemSite=8\n" + SettingsOfSize(kMaxProfileFileBytes).substr(20));
        } else {
            EXPECT_EQ(after.st_ino, before.st_ino) << "never replaced";
            EXPECT_EQ(after.st_size, before.st_size);
        }
    }
}

TEST_F(ProfileFileTest, AMissingOrUsableFileIsNotSetAside) {
    // An empty message also stands for a file that is merely missing: nothing was ignored, so
    // there is nothing to tell.
    EXPECT_EQ(ProfileFile(Ini()).SetAsideMessage(), "");
    WriteBytes(Ini(), "");
    EXPECT_EQ(ProfileFile(Ini()).SetAsideMessage(), "");
    std::filesystem::remove(Ini());
    std::filesystem::create_symlink(m_dir.File("nowhere"), Ini());
    EXPECT_EQ(ProfileFile(Ini()).SetAsideMessage(), "") << "a dangling link is a missing file";
}

}  // namespace
}  // namespace karuvo
