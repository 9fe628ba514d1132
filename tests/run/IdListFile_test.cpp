#include "run/IdListFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/IdListCsvReader.h"
#include "support/CsvFile.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace karuvo {
namespace {

// What a child wrote into fd until it closed it; closes fd.
std::string ReadToEnd(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

using test::kCsvHeader;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// The folder's entries, each as "file <bytes>", "link <target>", "dir" or "other", without following links.
std::map<std::string, std::string> Snapshot(const TempDir& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    for (const auto& item : fs::directory_iterator(dir.Folder())) {
        const fs::file_status status = fs::symlink_status(item.path());
        std::string& entry = entries[item.path().filename().string()];
        if (fs::is_symlink(status)) {
            entry = "link " + fs::read_symlink(item.path()).string();
        } else if (fs::is_directory(status)) {
            entry = "dir";
        } else if (fs::is_regular_file(status)) {
            entry = "file " + ReadBytes(item.path().string());
        } else {
            entry = "other";
        }
    }
    return entries;
}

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

// Whatever already stands at the path, put there by anyone since the old file was deleted, is left exactly as it is.
TEST(IdListFileTest, OpenCreatesANewFileAndNeverWritesThroughWhatIsThere) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> plant;  // puts something at "list.csv"
    };
    const Case cases[] = {
        {"a file", [](const TempDir& d) { WriteBytes(d.File("list.csv"), "old rows"); }},
        {"an empty file", [](const TempDir& d) { WriteBytes(d.File("list.csv"), ""); }},
        {"a link to someone's file",
         [](const TempDir& d) {
             WriteBytes(d.File("victim"), "someone's");
             fs::create_symlink(d.File("victim"), d.File("list.csv"));
         }},
        {"a dangling link", [](const TempDir& d) { fs::create_symlink(d.File("victim"), d.File("list.csv")); }},
        {"a link to a folder",
         [](const TempDir& d) {
             fs::create_directory(d.File("folder"));
             fs::create_symlink(d.File("folder"), d.File("list.csv"));
         }},
        {"a hard link",
         [](const TempDir& d) {
             WriteBytes(d.File("victim"), "someone's");
             fs::create_hard_link(d.File("victim"), d.File("list.csv"));
         }},
        // Opening a FIFO for writing would wait for a reader.
        {"a FIFO", [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.File("list.csv").c_str(), 0600), 0); }},
        {"a folder", [](const TempDir& d) { fs::create_directory(d.File("list.csv")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.plant(dir);
        const auto before = Snapshot(dir);
        IdListFile file;
        EXPECT_FALSE(file.Open(dir.File("list.csv")));
        EXPECT_FALSE(file.IsOpen());
        file.WriteHeader();
        file.WriteIdEntry(IdEntry{});
        file.Finish();
        EXPECT_EQ(Snapshot(dir), before);
    }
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

// What a child process with a file-size limit saw of its run; see RunUnderSizeLimit.
struct LimitedRun {
    int linesWritten = 0;  // header included, before the failure
    std::string failure;   // the message thrown, empty when the run finished
    bool openAfter = true;
};

// Writes the header and then rows until all are written or one fails, in a child process whose file-size limit is
// limit bytes (with SIGXFSZ ignored, so that the write fails with EFBIG instead of killing the process).
// With toAdd, the file at path is an ID list opened in add mode (IdListFile::OpenToAdd) and no header is written.
LimitedRun RunUnderSizeLimit(const std::string& path, rlim_t limit, const std::vector<IdEntry>& rows,
                             bool toAdd = false) {
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(2);
        IdListFile file;
        KnownPostings known;
        if (toAdd ? !file.OpenToAdd(path, known) : !file.Open(path)) ::_exit(3);
        int lines = 0;
        std::string failure;
        try {
            if (!toAdd) {
                file.WriteHeader();
                ++lines;
            }
            for (const IdEntry& row : rows) {
                file.WriteIdEntry(row);
                ++lines;
            }
            file.Finish();
        } catch (const EIdListFileError& e) {
            failure = e.Message();
            // Once failed, the file takes nothing more.
            file.WriteIdEntry(rows.front());
        }
        const std::string report = std::to_string(lines) + " " + (file.IsOpen() ? "1" : "0") + " " + failure;
        const bool sent = WriteAll(channel[1], report);
        ::_exit(sent ? 0 : 4);
    }
    ::close(channel[1]);
    const std::string report = ReadToEnd(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the child failed: status " + std::to_string(status));
    }
    LimitedRun run;
    const std::size_t space1 = report.find(' ');
    const std::size_t space2 = report.find(' ', space1 + 1);
    run.linesWritten = std::stoi(report.substr(0, space1));
    run.openAfter = report.substr(space1 + 1, space2 - space1 - 1) == "1";
    run.failure = report.substr(space2 + 1);
    return run;
}

// A full file system (here a size limit) ends the writing with an error that names the file and the reason, and
// the file keeps its whole lines only: a line cut by the limit is taken off again.
TEST(IdListFileTest, AWriteThatFailsIsToldAndLeavesWholeLinesOnly) {
    std::vector<IdEntry> rows;
    std::vector<std::string> lines = {kCsvHeader};
    for (int i = 1; i <= 5; ++i) {
        rows.push_back(Entry(std::to_string(i), "id" + std::to_string(i), "", "", "", "", "", ""));
        lines.push_back(BuildCsvRow(rows.back()) + "\r\n");
    }
    const auto bytesOf = [&lines](int count) {
        std::string bytes;
        for (int i = 0; i < count; ++i) bytes += lines[static_cast<std::size_t>(i)];
        return bytes;
    };
    const auto sizeOf = [&bytesOf](int count) { return static_cast<rlim_t>(bytesOf(count).size()); };
    struct Case {
        const char* what;
        rlim_t limit;
        int wholeLines;  // lines in the file afterwards, header included
        bool fails;
    };
    const Case cases[] = {
        {"no room at all: the header fails", 0, 0, true},
        {"the header cut in the middle", 10, 0, true},
        {"room for the header exactly", sizeOf(1), 1, true},
        {"the third row cut in the middle", sizeOf(3) + 7, 3, true},
        {"one byte short of the last row", sizeOf(6) - 1, 5, true},
        {"room for every line", sizeOf(6), 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("list.csv");
        const LimitedRun run = RunUnderSizeLimit(path, c.limit, rows);
        EXPECT_EQ(run.linesWritten, c.wholeLines);
        EXPECT_EQ(run.failure, c.fails ? path + " に書き込めません (ファイルが大きすぎます)" : "");
        EXPECT_FALSE(run.openAfter);
        EXPECT_EQ(ReadBytes(path), bytesOf(c.wholeLines));
    }
}

// A list longer than one read of the reader (256 KiB), so that a cut back to the last whole row must count the
// bytes of the reads before.
std::string LongList(int rows) {
    std::string list = kCsvHeader;
    for (int i = 1; i <= rows; ++i) {
        list += BuildCsvRow(Entry(std::to_string(i), "id" + std::to_string(i), "tokyo", "name", "f", "20",
                                  std::string(80, 'c'), "2024/06/30")) +
                "\r\n";
    }
    return list;
}

// A crash can leave one line without its end, the start of a row; that alone is cut, and how much is told. Lines
// with their ends after the rows (a note added by hand) are no crash's: the file is refused as it is.
TEST(IdListFileTest, AddModeCutsOnlyOneUnendedStartOfARow) {
    const std::string small = kCsvHeader + BuildCsvRow(Entry("1", "a", "", "", "", "", "", "")) + "\r\n";
    const std::string large = LongList(5000);
    ASSERT_GT(large.size(), 2U * 256 * 1024);
    const std::string row = BuildCsvRow(Entry("9", "z", "", "", "", "", "one line", "")) + "\r\n";
    const std::string twoLines = BuildCsvRow(Entry("9", "z", "", "", "", "", "two\r\nlines", "")) + "\r\n";
    struct Case {
        const char* what;
        std::string tail;
        bool cut;  // false: refused untouched
    };
    const Case cases[] = {
        {"nothing after the rows", "", true},
        {"a row broken off in its second field", row.substr(0, 6), true},
        {"a row broken off before its line feed", row.substr(0, row.size() - 1), true},
        {"a row broken off after a line break in its comment", twoLines.substr(0, twoLines.find("lines")), false},
        {"a note of three lines opening a quote", "\"note:\r\nbought 2024/07/01\r\nkeep\r\n", false},
        {"a note of one ended line", "\"note\r\n", false},
    };
    for (const std::string* list : {&small, &large}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (list == &large ? ", a long list" : ", a short list"));
            TempDir dir;
            const std::string path = dir.File("list.csv");
            WriteBytes(path, *list + c.tail);
            IdListFile file;
            KnownPostings known;
            if (!c.cut) {
                const std::string rows = std::to_string(std::count(list->begin(), list->end(), '\n') + 1);
                try {
                    file.OpenToAdd(path, known);
                    ADD_FAILURE() << "not refused";
                } catch (const EIdListCsvError& e) {
                    EXPECT_EQ(e.Message(), path + " の " + rows + " 行目は ID リストの形式ではありません");
                }
                EXPECT_FALSE(file.IsOpen());
                EXPECT_EQ(ReadBytes(path), *list + c.tail);
                continue;
            }
            ASSERT_TRUE(file.OpenToAdd(path, known));
            EXPECT_EQ(file.TornBytesCut(), static_cast<std::int64_t>(c.tail.size()));
            file.Finish();
            EXPECT_EQ(ReadBytes(path), *list);
        }
    }
}

// A row that does not fit on the disk is cut back to the list's last whole row, however long the list.
TEST(IdListFileTest, AFailedWriteInAddModeKeepsTheWholeList) {
    const std::string large = LongList(5000);
    const std::vector<IdEntry> rows = {Entry("9", "z", "", "", "", "", "", "")};
    TempDir dir;
    const std::string path = dir.File("list.csv");
    WriteBytes(path, large);
    const LimitedRun run = RunUnderSizeLimit(path, large.size() + 7, rows, true);
    EXPECT_EQ(run.failure, path + " に書き込めません (ファイルが大きすぎます)");
    EXPECT_EQ(ReadBytes(path), large);
}

// OpenToAdd on path in a child process whose address space may grow by at most room bytes: "ready", the message of
// what it threw (an exception that would end the program: "escaped: ..."), or how it died.
std::string OpenToAddWithLittleMemory(const std::string& path, rlim_t room) {
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + room;
        const rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(2);
        std::string report;
        try {
            IdListFile file;
            KnownPostings known;
            report = file.OpenToAdd(path, known) ? "ready" : "not opened";
        } catch (const EIdListCsvError& e) {
            report = e.Message();
        } catch (const std::exception& e) {
            report = std::string("escaped: ") + e.what();  // karuvo-cli would abort here
        }
        ::_exit(WriteAll(channel[1], report) ? 0 : 4);
    }
    ::close(channel[1]);
    const std::string report = ReadToEnd(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return report;
}

// The size on disk says nothing of what a file holds: a huge file that is no list is refused after its first line,
// and a list too long for the memory there is a clear refusal, never an abort. Either way the file stays as it was.
TEST(IdListFileTest, MemoryFollowsWhatIsReadNotTheSizeOnDisk) {
    constexpr rlim_t kRoom = 96 * 1024 * 1024;
    TempDir dir;
    const std::string sparse = dir.File("sparse.csv");
    WriteBytes(sparse, "not a list\r\n");
    ASSERT_EQ(::truncate(sparse.c_str(), off_t{100} * 1024 * 1024 * 1024), 0);
    EXPECT_EQ(OpenToAddWithLittleMemory(sparse, kRoom), sparse + " の 1 行目は ID リストの形式ではありません");
    struct stat info {};
    ASSERT_EQ(::stat(sparse.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, off_t{100} * 1024 * 1024 * 1024);

#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer ends the program on an allocation that fails instead of throwing bad_alloc";
#endif
    // Keys are kept whole up to 16 MiB: a few rows of long IDs need more than the room.
    const std::string list = dir.File("long.csv");
    std::string bytes = kCsvHeader;
    for (int i = 0; i < 8; ++i) {
        bytes +=
            BuildCsvRow(Entry(std::to_string(i), std::string(12 * 1024 * 1024, 'a'), "", "", "", "", "", "")) + "\r\n";
    }
    WriteBytes(list, bytes);
    EXPECT_EQ(OpenToAddWithLittleMemory(list, kRoom), list + " を読み込むためのメモリが足りません");
    EXPECT_EQ(ReadBytes(list), bytes);
}

TEST(IdListFileTest, AFullDiskIsToldWithItsReason) {
    IdListFile file;
    file.Adopt(UniqueFd(::open("/dev/full", O_WRONLY | O_CLOEXEC)), "/dev/full");
    ASSERT_TRUE(file.IsOpen());
    try {
        file.WriteHeader();
        FAIL() << "no exception";
    } catch (const EIdListFileError& e) {
        EXPECT_EQ(e.Message(), "/dev/full に書き込めません (ディスクの空き容量が足りません)");
        EXPECT_EQ(e.Error(), ENOSPC);
    }
    EXPECT_FALSE(file.IsOpen());
}

TEST(IdListFileTest, FinishClosesAWholeFileAndAnAdoptedDeviceToo) {
    TempDir dir;
    IdListFile file;
    ASSERT_TRUE(file.Open(dir.File("list.csv")));
    file.WriteHeader();
    EXPECT_NO_THROW(file.Finish());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadBytes(dir.File("list.csv")), kCsvHeader);
    EXPECT_NO_THROW(file.Finish());

    // A device that cannot be synced has nothing to lose.
    file.Adopt(UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)), "/dev/null");
    file.WriteIdEntry(IdEntry{});
    EXPECT_NO_THROW(file.Finish());
    EXPECT_FALSE(file.IsOpen());
}

}  // namespace
}  // namespace karuvo
