/*
 * Checks what happens before a run writes its first row: the board address and image folder are
 * validated, the output format is chosen from the path, and the ID list is created, placed beside
 * a workbook or reopened for adding. Most tests build a scene in a scratch folder, take a
 * snapshot, make the call and compare a second snapshot, so a refusal must bring the right status
 * and also leave the folder as it was. Cases that depend on folder rights are skipped for root.
 * The last test relies on an open list being locked, and lets two open files in one process stand
 * for two runs.
 */
#include "run/RunSetup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "support/CsvFile.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace karuvo {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::TempDir;

// The tests compare these texts whole with the result's message, line break included, so a change
// of wording in the set-up has to be made here too.
const std::string kFileInUse = "選択されたファイルが他のアプリケーションで使用中の為\n開くことができませんでした。";
const std::string kFileNotOpened = "選択されたファイルを開くことができませんでした。";
const std::string kImageDirNotGiven = "画像保存先フォルダが指定されていません。";
const std::string kImageDirMissing = "指定された画像保存先フォルダが存在しません。";

// Root may write anywhere, so the permission cases only mean something for an ordinary user.
bool IsRoot() { return ::geteuid() == 0; }

// Binary mode keeps "\r\n" exactly as given. The stream is a temporary, so the file is closed when
// the statement ends and the bytes are there for the call under test.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Everything under folder, each entry as "dir", "link <target>" or "file <bytes>", without following links.
void Snapshot(const fs::path& folder, const fs::path& root, std::map<std::string, std::string>& entries) {
    for (const auto& item : fs::directory_iterator(folder)) {
        // Keys are relative to root at every depth, so a file in a subfolder appears as
        // "real/inside" and two snapshots of the same folder can be compared directly.
        const std::string name = item.path().lexically_relative(root).string();
        // symlink_status describes the link itself. Following it would record a link to a folder
        // as a folder and would throw on the link loops that some scenes contain.
        const fs::file_status status = fs::symlink_status(item.path());
        if (fs::is_symlink(status)) {
            entries[name] = "link " + fs::read_symlink(item.path()).string();
        } else if (fs::is_directory(status)) {
            entries[name] = "dir";
            Snapshot(item.path(), root, entries);
        } else if (fs::is_fifo(status)) {
            // A FIFO is noted but not read, because opening one for reading waits until somebody
            // opens it for writing.
            entries[name] = "fifo";
        } else {
            entries[name] = "file " + ReadBytes(item.path().string());
        }
    }
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    Snapshot(root, root, entries);
    return entries;
}

// A scratch folder as a case's set-up leaves it, with what it held then.
struct Scene {
    TempDir dir;
    std::map<std::string, std::string> before;

    explicit Scene(const std::function<void(const TempDir&)>& setUp) {
        // The set-up runs before the snapshot, so "before" already contains the scene. Comparing
        // it with Now() after a call shows what the call itself changed.
        setUp(dir);
        before = Snapshot(dir.Path());
    }
    std::string File(const std::string& name) const { return dir.File(name); }
    std::map<std::string, std::string> Now() const { return Snapshot(dir.Path()); }
};

// Replacing means removing the name and creating a fresh file there. A plain file or any link at
// the path gives way and the result is rsReady. A folder at the path, or a file that cannot be
// deleted, gives rsFileInUse. A path that cannot be reached, or where no file can be created,
// gives rsFileNotOpened.
TEST(RunSetupTest, OpenIdListFileReplacesOnlyWhatIsAtThePath) {
    struct Case {
        const char* what;
        // Builds the scene in the scratch folder and returns the output path.
        std::function<std::string(const TempDir&)> scene;
        RunSetupStatus expected;
        // A folder of the scene whose rights are taken away for the call; such cases are skipped as root.
        const char* locked = nullptr;
        fs::perms lockedRights = fs::perms::none;
    };
    // Read and search rights without write: names in the folder can be looked up but not added or
    // removed. An old file there fails at the delete and gives rsFileInUse, while a new one fails
    // at the creation and gives rsFileNotOpened.
    constexpr fs::perms kReadOnly = fs::perms::owner_read | fs::perms::owner_exec;
    const Case cases[] = {
        {"new file", [](const TempDir& d) { return d.File("ids.csv"); }, rsReady},
        {"old file is deleted, not emptied: a second link to it keeps the old rows",
         [](const TempDir& d) {
             WriteFile(d.File("ids.csv"), "old rows");
             // Both names lead to the same file. Deleting ids.csv drops one name and copy.csv
             // keeps "old rows"; truncating would empty both, and the snapshots would differ.
             fs::create_hard_link(d.File("ids.csv"), d.File("copy.csv"));
             return d.File("ids.csv");
         },
         rsReady},
        {"link to a file: the link goes, its target stays",
         [](const TempDir& d) {
             WriteFile(d.File("target.csv"), "someone else's");
             fs::create_symlink(d.File("target.csv"), d.File("ids.csv"));
             return d.File("ids.csv");
         },
         rsReady},
        {"dangling link",
         [](const TempDir& d) {
             fs::create_symlink(d.File("nowhere.csv"), d.File("ids.csv"));
             return d.File("ids.csv");
         },
         rsReady},
        {"link to a folder: the link goes, the folder stays",
         [](const TempDir& d) {
             fs::create_directory(d.File("real"));
             // The file inside shows whether the removal went through the link: "real/inside" must
             // be in both snapshots with the same bytes.
             WriteFile(d.File("real/inside"), "keep");
             fs::create_symlink(d.File("real"), d.File("ids.csv"));
             return d.File("ids.csv");
         },
         rsReady},
        {"link loop at the path is a link like any other",
         [](const TempDir& d) {
             // The two links point at each other, so neither resolves to a file. Removing a name
             // needs no target, which is why "a" can be replaced while "b" stays a link.
             fs::create_symlink(d.File("b"), d.File("a"));
             fs::create_symlink(d.File("a"), d.File("b"));
             return d.File("a");
         },
         rsReady},
        {"folder with content",
         [](const TempDir& d) {
             fs::create_directory(d.File("ids.csv"));
             WriteFile(d.File("ids.csv/inside"), "keep");
             return d.File("ids.csv");
         },
         rsFileInUse},
        {"empty folder",
         [](const TempDir& d) {
             // std::filesystem::remove deletes an empty folder without complaint, so this case
             // fails if the set-up relies on the removal to refuse folders.
             fs::create_directory(d.File("ids.csv"));
             return d.File("ids.csv");
         },
         rsFileInUse},
        {"missing parent folder", [](const TempDir& d) { return d.File("missing/ids.csv"); }, rsFileNotOpened},
        {"parent is a file",
         [](const TempDir& d) {
             WriteFile(d.File("plain"), "x");
             return d.File("plain/ids.csv");
         },
         rsFileNotOpened},
        {"parent is a link loop",
         [](const TempDir& d) {
             fs::create_symlink(d.File("loop"), d.File("loop"));
             return d.File("loop/ids.csv");
         },
         rsFileNotOpened},
        {"name over 255 bytes", [](const TempDir& d) { return d.File(std::string(256, 'n') + ".csv"); },
         rsFileNotOpened},
        {"folder name over 255 bytes", [](const TempDir& d) { return d.File(std::string(300, 'd') + "/ids.csv"); },
         rsFileNotOpened},
        {"empty path", [](const TempDir&) { return std::string(); }, rsFileNotOpened},
        {"old file in a folder that cannot be written is kept",
         [](const TempDir& d) {
             fs::create_directory(d.File("locked"));
             WriteFile(d.File("locked/ids.csv"), "old rows");
             return d.File("locked/ids.csv");
         },
         rsFileInUse, "locked", kReadOnly},
        {"new file in a folder that cannot be written",
         [](const TempDir& d) {
             fs::create_directory(d.File("locked"));
             return d.File("locked/ids.csv");
         },
         rsFileNotOpened, "locked", kReadOnly},
        {"old file behind a folder that cannot be searched is kept",
         [](const TempDir& d) {
             // With only the read right on "closed", nothing below it can be reached, not even to
             // learn that ids.csv exists. The answer is therefore rsFileNotOpened, unlike the
             // read-only folder above, where the old file is seen but cannot be deleted.
             fs::create_directories(d.File("closed/inner"));
             WriteFile(d.File("closed/inner/ids.csv"), "old rows");
             return d.File("closed/inner/ids.csv");
         },
         rsFileNotOpened, "closed", fs::perms::owner_read},
    };
    const std::map<RunSetupStatus, std::string> messages = {
        {rsReady, ""}, {rsFileInUse, kFileInUse}, {rsFileNotOpened, kFileNotOpened}};
    // A list that has just been opened holds the header row with its line end and nothing else.
    const std::string header = BuildCsvHeader() + "\r\n";

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.locked != nullptr && IsRoot()) continue;
        TempDir scratch;
        const std::string root = fs::path(scratch.Folder()).parent_path().string();  // without the closing slash
        const std::string path = c.scene(scratch);
        std::map<std::string, std::string> before = Snapshot(root);

        // The rights are taken away after the first snapshot and given back before the second,
        // because walking the folder needs them as well.
        if (c.locked != nullptr) fs::permissions(scratch.File(c.locked), c.lockedRights);
        IdListFile file;
        RunSetupResult result;
        // Overlong names, link loops and closed folders have to come back as a status. Many
        // std::filesystem calls throw on these unless they are given an error_code, and an
        // exception would leave the caller without a message to show.
        EXPECT_NO_THROW(result = OpenIdListFile(path, file));
        // Also called after a refusal, so Close has to accept a file that was never opened.
        file.Close();
        if (c.locked != nullptr) fs::permissions(scratch.File(c.locked), fs::perms::owner_all);
        std::map<std::string, std::string> after = Snapshot(root);

        EXPECT_EQ(result.status, c.expected);
        EXPECT_EQ(result.Ready(), c.expected == rsReady);
        EXPECT_EQ(result.message, messages.at(c.expected));
        if (c.expected == rsReady) {
            // The relative path is the snapshot's key. The new file is checked under it and then
            // taken out of both maps, so what remains must be equal. If the file is missing,
            // after[name] yields an empty text and the comparison fails.
            const std::string name = fs::path(path).lexically_relative(root).string();
            EXPECT_EQ(after[name], "file " + header);
            before.erase(name);
            after.erase(name);
        }
        // Nothing else in the folder was touched, whether the file was made or not.
        EXPECT_EQ(after, before);
    }
}

TEST(RunSetupTest, AFailedOpenLeavesTheFileClosed) {
    TempDir scratch;
    IdListFile file;
    ASSERT_TRUE(OpenIdListFile(scratch.File("first.csv"), file).Ready());
    EXPECT_TRUE(file.IsOpen());
    // The same object is passed while first.csv is still open in it. If the refusal left that file
    // attached, later rows would go into first.csv although the run asked for another path.
    EXPECT_EQ(OpenIdListFile(scratch.File("missing/second.csv"), file).status, rsFileNotOpened);
    EXPECT_FALSE(file.IsOpen());
}

// Another program keeps putting a link to its own file at the path while the old file is replaced. Whichever comes
// first, the link's target is never written: the run gets its own new file, or the refusal with the link left.
TEST(RunSetupTest, ALinkPlantedAfterTheDeleteIsNeverWrittenThrough) {
    TempDir scratch;
    const std::string path = scratch.File("ids.csv");
    const std::string victim = scratch.File("victim");
    WriteFile(victim, "someone else's");
    // Atomic because this thread sets it while the planter reads it; with a plain bool that would
    // be a data race.
    std::atomic<bool> stop{false};
    std::thread planter([&] {
        while (!stop) {
            // Fails while something is at the path; the next round tries again.
            [[maybe_unused]] const int planted = ::symlink(victim.c_str(), path.c_str());
        }
    });
    int ready = 0;
    int refused = 0;
    // Whether the link lands between the delete and the creation depends on timing, so the round
    // is repeated many times. The test demands neither outcome and only prints how often each came
    // up.
    for (int i = 0; i < 2000; ++i) {
        IdListFile file;
        const RunSetupResult result = OpenIdListFile(path, file);
        file.Close();
        if (result.Ready()) {
            ++ready;
        } else {
            ++refused;
            // A link that is there before the call is simply deleted. One that appears after the
            // delete has to make the creation fail, which gives rsFileNotOpened rather than
            // rsFileInUse.
            EXPECT_EQ(result.status, rsFileNotOpened);
            EXPECT_EQ(result.message, kFileNotOpened);
        }
        ASSERT_EQ(ReadBytes(victim), "someone else's") << "after " << ready << " files and " << refused << " refusals";
    }
    stop = true;
    planter.join();
    std::cout << ready << " files made, " << refused << " refused\n";
}

// A file the size limit lets be created but not written: the set-up refuses with the reason, the file stays empty.
TEST(RunSetupTest, AHeaderThatCannotBeWrittenIsRefusedWithTheReason) {
    TempDir scratch;
    const std::string path = scratch.File("ids.csv");
    // The child has its own copy of memory, so results and failed expectations there would not
    // reach this process. It sends one line of text through the pipe, and the parent does the
    // checking.
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    // The size limit counts for the whole process, and an ordinary user cannot raise a lowered
    // hard limit again. Setting it in a child keeps it away from the other tests.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        // At most 10 bytes per file, less than the header needs. Going past the limit raises
        // SIGXFSZ, which by default ends the process; with the signal ignored, the write fails
        // with EFBIG and the set-up gets an error it can report.
        const rlimit rl{10, 10};
        // Exit code 2 means the limit could not be set and 3 that the report could not be sent.
        // _exit leaves without running the exit handlers or flushing the stream buffers that the
        // child copied from the test program.
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(2);
        IdListFile file;
        const RunSetupResult result = OpenIdListFile(path, file);
        const std::string report =
            std::to_string(result.status) + (file.IsOpen() ? " open " : " closed ") + result.message;
        ::_exit(WriteAll(channel[1], report) ? 0 : 3);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[1024];
    // read returns 0 only once no write end is open, so the parent had to close its own first or
    // this loop would not end. The pipe is emptied before waitpid, so the child cannot be stuck on
    // a full pipe while the parent waits for it.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(report,
              std::to_string(rsFileNotWritten) + " closed " + path + " に書き込めません (ファイルが大きすぎます)");
    // The limit leaves room for 10 bytes, so part of the header could reach the file before the
    // error. None of it may remain.
    EXPECT_EQ(ReadBytes(path), "");
}

TEST(RunSetupTest, CheckRunInputsChecksTheChosenBoardThenTheImageFolder) {
    const std::string bad = "ftp://127.0.0.1/board/";
    struct Case {
        const char* what;
        bool friends;
        const char* badEntry;  // the settings entry given the bad address, or null
        bool saveImg;
        std::string imageDir;  // "{tmp}" stands for the scratch folder
        RunSetupStatus expected;
        std::string imageDirAfter;
        bool locked = false;  // needs the unsearchable folder; skipped as root
    };
    // The address comes first, and a bad one ends the check before the folder text is touched. The
    // folder counts only when icons are saved. An empty text is refused as it is; any other gets
    // its closing slash before the folder is looked for, so a missing "{tmp}/nothere" still comes
    // back as "{tmp}/nothere/". A slash already there is not doubled, which also keeps "/" as it
    // is.
    const Case cases[] = {
        {"friends board, no icons", true, nullptr, false, "", rsReady, ""},
        {"bad friends address", true, "FriendsBoardBaseUrl", false, "", rsBadBoardUrl, ""},
        {"only the chosen board's address counts", true, "ExchangeBoardBaseUrl", false, "", rsReady, ""},
        {"address before folder: the folder is left as it is", false, "ExchangeBoardBaseUrl", true, "{tmp}/nothere",
         rsBadBoardUrl, "{tmp}/nothere"},
        {"icons unchecked: folder not looked at", false, nullptr, false, "{tmp}/nothere", rsReady, "{tmp}/nothere"},
        {"folder not given", false, nullptr, true, "", rsImageDirNotGiven, ""},
        {"existing folder gets its slash", false, nullptr, true, "{tmp}/pics", rsReady, "{tmp}/pics/"},
        {"folder with its slash", false, nullptr, true, "{tmp}/pics/", rsReady, "{tmp}/pics/"},
        {"root folder", false, nullptr, true, "/", rsReady, "/"},
        {"missing folder keeps its slash", false, nullptr, true, "{tmp}/nothere", rsImageDirMissing, "{tmp}/nothere/"},
        {"a file is no folder", false, nullptr, true, "{tmp}/plain", rsImageDirMissing, "{tmp}/plain/"},
        {"link to a folder", false, nullptr, true, "{tmp}/picslink", rsReady, "{tmp}/picslink/"},
        {"link loop", false, nullptr, true, "{tmp}/loop", rsImageDirMissing, "{tmp}/loop/"},
        {"folder name over 255 bytes", false, nullptr, true, "{tmp}/" + std::string(300, 'd'), rsImageDirMissing,
         "{tmp}/" + std::string(300, 'd') + "/"},
        {"folder behind a folder that cannot be searched", false, nullptr, true, "{tmp}/closed/inner",
         rsImageDirMissing, "{tmp}/closed/inner/", true},
    };

    TempDir scratch;
    const std::string tmp = scratch.File("");
    fs::create_directory(scratch.File("pics"));
    fs::create_directories(scratch.File("closed/inner"));
    WriteFile(scratch.File("plain"), "x");
    fs::create_symlink(scratch.File("pics"), scratch.File("picslink"));
    fs::create_symlink(scratch.File("loop"), scratch.File("loop"));
    // Stays closed for the whole table, since only the last case looks inside it. Without the
    // search right "inner" cannot be reached, and the check reports it as missing.
    fs::permissions(scratch.File("closed"), fs::perms::owner_read);
    // The slash after {tmp} is replaced too, six characters in all, because tmp already ends with
    // one: "{tmp}/pics" becomes the scratch path followed by "pics". A text without the pattern,
    // such as "/" or an empty one, comes back unchanged.
    const auto expand = [&tmp](std::string text) {
        if (const auto at = text.find("{tmp}/"); at != std::string::npos) text.replace(at, 6, tmp);
        return text;
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.locked && IsRoot()) continue;
        // The default addresses have to pass the check, so that only the entry overwritten below
        // can lead to rsBadBoardUrl.
        BoardSettings boards;
        // A string_view must not be built from a null pointer, so null becomes an empty text that
        // matches neither entry name.
        const std::string_view badEntry = c.badEntry != nullptr ? c.badEntry : "";
        if (badEntry == "FriendsBoardBaseUrl") boards.FriendsBoardBaseUrl = bad;
        if (badEntry == "ExchangeBoardBaseUrl") boards.ExchangeBoardBaseUrl = bad;
        // A variable rather than a temporary, because the check writes the folder text with its
        // slash back into it.
        std::string imageDir = expand(c.imageDir);
        RunSetupResult result;
        EXPECT_NO_THROW(result = CheckRunInputs(boards, c.friends, c.saveImg, imageDir));

        EXPECT_EQ(result.status, c.expected);
        EXPECT_EQ(result.Ready(), c.expected == rsReady);
        EXPECT_EQ(imageDir, expand(c.imageDirAfter));
        // There is no default branch, so a compiler that warns about unhandled enum values points
        // here when a status is added.
        switch (c.expected) {
            case rsReady:
                EXPECT_EQ(result.message, "");
                break;
            case rsBadBoardUrl:
                EXPECT_EQ(result.message, BadBoardUrlMessage(c.badEntry, bad));
                break;
            case rsImageDirNotGiven:
                EXPECT_EQ(result.message, kImageDirNotGiven);
                break;
            case rsImageDirMissing:
                EXPECT_EQ(result.message, kImageDirMissing);
                break;
            case rsFileInUse:
            case rsFileNotOpened:
            case rsFileNotWritten:
            case rsNotIdList:
            case rsListBusy:
            case rsWorkbookOnList:
            case rsNamedListMissing:
            case rsLibraryRefused:
                ADD_FAILURE() << "not a check of the inputs";
                break;
        }
    }
    fs::permissions(scratch.File("closed"), fs::perms::owner_all);
}

TEST(RunSetupTest, FormatOfPathFollowsTheExtensionThenTheFallback) {
    struct Case {
        const char* path;
        OutputFormat fallback;
        OutputFormat want;
    };
    // Only the last extension of the last path part counts, and its letter case does not matter.
    // "a.xlsx.txt" ends in an unknown extension and "dir.xlsx/a" has none, so both take the
    // fallback. In the cases with a known extension the fallback is the other format, which proves
    // that the extension decided.
    const Case cases[] = {
        {"a.xlsx", OutputFormat::Csv, OutputFormat::Xlsx},
        {"/x/y/A.XLSX", OutputFormat::Csv, OutputFormat::Xlsx},
        {"a.Xlsx", OutputFormat::Csv, OutputFormat::Xlsx},
        {"a.csv", OutputFormat::Xlsx, OutputFormat::Csv},
        {"a.CSV", OutputFormat::Xlsx, OutputFormat::Csv},
        {"a", OutputFormat::Xlsx, OutputFormat::Xlsx},
        {"a", OutputFormat::Csv, OutputFormat::Csv},
        {"a.xlsx.txt", OutputFormat::Csv, OutputFormat::Csv},
        {"a.xlsx.txt", OutputFormat::Xlsx, OutputFormat::Xlsx},
        {".xlsx", OutputFormat::Csv, OutputFormat::Csv},  // a hidden file's whole name, no extension
        {"dir.xlsx/a", OutputFormat::Csv, OutputFormat::Csv},
        {"", OutputFormat::Csv, OutputFormat::Csv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FormatOfPath(c.path, c.fallback), c.want);
    }
}

TEST(RunSetupTest, TheSideCsvNeverReplacesAnythingThatIsThere) {
    struct Case {
        const char* what;
        const char* target;
        std::function<void(const TempDir&)> before;
        const char* preferred;  // the name the CSV gets when it is free; null: always a made-up name
    };
    // The preferred name is the target's with its extension replaced, so "ids.XLSX" gives
    // "ids.csv". Anything standing there makes the name taken, even a link without a target. It is
    // also taken when it is the target itself, since the CSV would then occupy the workbook's
    // place.
    const Case cases[] = {
        {"nothing there", "ids.xlsx", [](const TempDir&) {}, "ids.csv"},
        {"extension in capitals", "ids.XLSX", [](const TempDir&) {}, "ids.csv"},
        {"no extension", "ids", [](const TempDir&) {}, "ids.csv"},
        {"an old workbook stays until the end", "ids.xlsx",
         [](const TempDir& d) { WriteFile(d.File("ids.xlsx"), "old book"); }, "ids.csv"},
        {"the user's CSV", "ids.xlsx", [](const TempDir& d) { WriteFile(d.File("ids.csv"), "user's rows"); }, nullptr},
        {"a link", "ids.xlsx", [](const TempDir& d) { fs::create_symlink(d.File("elsewhere.csv"), d.File("ids.csv")); },
         nullptr},
        {"a folder", "ids.xlsx", [](const TempDir& d) { fs::create_directory(d.File("ids.csv")); }, nullptr},
        {"the target is the CSV's own name", "ids.csv", [](const TempDir&) {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Scene scene(c.before);
        IdListFile file;
        std::string csvPath;
        // The chosen path comes back in csvPath, because the caller cannot derive a made-up name
        // from the target.
        const RunSetupResult result = OpenSideIdListFile(scene.File(c.target), file, csvPath);
        ASSERT_TRUE(result.Ready()) << result.message;
        file.Close();
        if (c.preferred != nullptr) {
            EXPECT_EQ(csvPath, scene.File(c.preferred));
        } else {
            const std::string name = fs::path(csvPath).filename().string();
            EXPECT_EQ(fs::path(csvPath).parent_path(), fs::path(scene.dir.Path()));
            // A made-up name is "ids-", six characters and ".csv": 4 + 6 + 4 = 14. It has to lie
            // in the target's folder, which the check above makes sure of.
            EXPECT_TRUE(name.starts_with("ids-") && name.ends_with(".csv") && name.size() == 14) << name;
        }
        EXPECT_EQ(ReadBytes(csvPath), test::kCsvHeader);
        // Everything that stood there before is as it was; only the new CSV was added.
        auto after = scene.Now();
        after.erase(fs::path(csvPath).filename().string());
        EXPECT_EQ(after, scene.before);
    }
}

TEST(RunSetupTest, TheSideCsvIsRefusedWhereNoFileCanBeMade) {
    TempDir scratch;
    IdListFile file;
    std::string csvPath;
    fs::create_directory(scratch.File("book.xlsx"));
    // A folder at the workbook's own path is refused at the start although book.csv is free, so
    // the run does not collect rows for a workbook that could not be put there.
    EXPECT_EQ(OpenSideIdListFile(scratch.File("book.xlsx"), file, csvPath).status, rsFileInUse);
    EXPECT_EQ(OpenSideIdListFile(scratch.File("missing/a.xlsx"), file, csvPath).status, rsFileNotOpened);
    EXPECT_FALSE(file.IsOpen());
    if (!IsRoot()) {
        fs::create_directory(scratch.File("closed"));
        // The taken a.csv forces a made-up name, and the folder then refuses that one as well.
        // This has to end in rsFileNotOpened, not in an endless search for a free name.
        WriteFile(scratch.File("closed/a.csv"), "taken");
        fs::permissions(scratch.File("closed"), fs::perms::owner_read | fs::perms::owner_exec);
        const RunSetupResult result = OpenSideIdListFile(scratch.File("closed/a.xlsx"), file, csvPath);
        fs::permissions(scratch.File("closed"), fs::perms::owner_all);
        EXPECT_EQ(result.status, rsFileNotOpened);
        EXPECT_EQ(result.message, kFileNotOpened);
    }
}

// Add mode keeps our list and opens it at its end with the postings it holds; anything else is refused untouched.
TEST(RunSetupTest, AddModeKeepsOurListAndRefusesAnythingElseUntouched) {
    // Builds a row as the list stores it: eight quoted fields and "\r\n". Only number and ID vary,
    // which is enough to make the postings distinct.
    const auto row = [](const std::string& no, const std::string& id) {
        return "\"" + no + "\",\"" + id + "\",\"\",\"\",\"\",\"\",\"c\",\"2024/06/30\"\r\n";
    };
    const std::string list = test::kCsvHeader + row("1", "a") + row("2", "b");
    struct Case {
        const char* what;
        const char* target;
        OutputFormat format;
        std::function<void(const TempDir&)> before;
        RunSetupStatus status;
        // For a refusal this is the file the message speaks of, which need not be the target.
        const char* csv;        // the list the run adds to
        std::string keptBytes;  // what it holds before the run's first row
        std::size_t known;
        const char* messagePart;    // for a refusal, after the file's path
        const char* listName = "";  // what the workbook at target records as its list
    };
    // A cut-off end is taken for an interrupted write: the first 20 bytes of row 3, or 9 bytes of
    // the header, are dropped and the list goes on after its last whole line. Row 3 is then not
    // known, so the count stays 2. A line that does not begin like the header, such as the one
    // with "notes", is refused even though its end is missing too.
    const Case cases[] = {
        {"nothing there", "ids.csv", OutputFormat::Csv, [](const TempDir&) {}, rsReady, "ids.csv", test::kCsvHeader, 0,
         ""},
        {"an empty file", "ids.csv", OutputFormat::Csv, [](const TempDir& d) { WriteFile(d.File("ids.csv"), ""); },
         rsReady, "ids.csv", test::kCsvHeader, 0, ""},
        {"our list", "ids.csv", OutputFormat::Csv, [&](const TempDir& d) { WriteFile(d.File("ids.csv"), list); },
         rsReady, "ids.csv", list, 2, ""},
        {"a torn last row", "ids.csv", OutputFormat::Csv,
         [&](const TempDir& d) { WriteFile(d.File("ids.csv"), list + row("3", "c").substr(0, 20)); }, rsReady,
         "ids.csv", list, 2, ""},
        {"a torn header", "ids.csv", OutputFormat::Csv,
         [&](const TempDir& d) { WriteFile(d.File("ids.csv"), test::kCsvHeader.substr(0, 9)); }, rsReady, "ids.csv",
         test::kCsvHeader, 0, ""},
        {"one line of another program without its end", "ids.csv", OutputFormat::Csv,
         [](const TempDir& d) { WriteFile(d.File("ids.csv"), "\"notes\",\"keep me\""); }, rsNotIdList, "ids.csv", "", 0,
         " の 1 行目は ID リストの形式ではありません"},
        {"the header in UTF-8", "ids.csv", OutputFormat::Csv,
         [&](const TempDir& d) {
             // The header is compared byte by byte, so the same words in UTF-8 do not match.
             // Adding to such a file would mix two encodings in one list.
             WriteFile(
                 d.File("ids.csv"),
                 "\"No.\",\"LINEID\",\"地域\",\"名前\",\"性別\",\"年代\",\"コメント\",\"更新日\"\r\n" + row("1", "a"));
         },
         rsNotIdList, "ids.csv", "", 0, " の 1 行目は ID リストの形式ではありません"},
        {"a row of seven fields", "ids.csv", OutputFormat::Csv,
         [&](const TempDir& d) { WriteFile(d.File("ids.csv"), list + "\"3\",\"c\",\"\",\"\",\"\",\"\",\"\"\r\n"); },
         rsNotIdList, "ids.csv", "", 0, " の 4 行目は ID リストの形式ではありません"},
        {"a row ending in a line feed", "ids.csv", OutputFormat::Csv,
         [&](const TempDir& d) {
             WriteFile(d.File("ids.csv"), test::kCsvHeader + "\"1\",\"a\",\"\",\"\",\"\",\"\",\"\",\"\"\n");
         },
         rsNotIdList, "ids.csv", "", 0, " の 2 行目は ID リストの形式ではありません"},
        {"a FIFO", "ids.csv", OutputFormat::Csv, [](const TempDir& d) { ::mkfifo(d.File("ids.csv").c_str(), 0600); },
         rsNotIdList, "ids.csv", "", 0, " は ID リストのファイルではありません"},
        {"a folder", "ids.csv", OutputFormat::Csv, [](const TempDir& d) { fs::create_directory(d.File("ids.csv")); },
         rsFileInUse, "ids.csv", "", 0, ""},
        {"a link to our list", "ids.csv", OutputFormat::Csv,
         [&](const TempDir& d) {
             // Starting a new list may delete a link, but adding has to keep what is there, and
             // writing through the link would change a file elsewhere. The set-up refuses and
             // leaves both the link and real.csv alone.
             WriteFile(d.File("real.csv"), list);
             fs::create_symlink(d.File("real.csv"), d.File("ids.csv"));
         },
         rsFileNotOpened, "ids.csv", "", 0, ""},
        {"a workbook's list beside it", "ids.xlsx", OutputFormat::Xlsx,
         [&](const TempDir& d) {
             WriteFile(d.File("ids.csv"), list);
             // These bytes are no real workbook, so the case passes only if the known postings
             // come from the CSV beside it.
             WriteFile(d.File("ids.xlsx"), "old book");
         },
         rsReady, "ids.csv", list, 2, ""},
        {"a workbook without a list", "ids.xlsx", OutputFormat::Xlsx, [](const TempDir&) {}, rsReady, "ids.csv",
         test::kCsvHeader, 0, ""},
        {"a workbook beside a CSV not ours", "ids.xlsx", OutputFormat::Xlsx,
         [](const TempDir& d) { WriteFile(d.File("ids.csv"), "a,b\r\n"); }, rsNotIdList, "ids.csv", "", 0,
         " の 1 行目は ID リストの形式ではありません"},
        {"a workbook under the name of its list", "ids.csv", OutputFormat::Xlsx,
         [&](const TempDir& d) { WriteFile(d.File("ids.csv"), list); }, rsWorkbookOnList, "ids.csv", "", 0, ""},
        {"a workbook naming a list of another name", "ids.xlsx", OutputFormat::Xlsx,
         [&](const TempDir& d) {
             // Both lists exist, and the recorded name wins over the one derived from the target:
             // 2 postings are known, while ids.csv would give 0. In the next case the recorded
             // list is gone, and the run is refused rather than continued on ids.csv, which would
             // lose track of the earlier postings.
             WriteFile(d.File("ids-k3x9q2.csv"), list);
             WriteFile(d.File("ids.csv"), test::kCsvHeader);
         },
         rsReady, "ids-k3x9q2.csv", list, 2, "", "ids-k3x9q2.csv"},
        {"a workbook naming a list that is gone", "ids.xlsx", OutputFormat::Xlsx,
         [&](const TempDir& d) { WriteFile(d.File("ids.csv"), list); }, rsNamedListMissing, "ids-k3x9q2.csv", "", 0,
         " が見つかりません", "ids-k3x9q2.csv"},
    };
    const IdEntry added{"9", "z", "", "", "", "", "", ""};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Scene scene(c.before);
        IdListFile file;
        KnownPostings known;
        known.Add(added);  // what an earlier run left is never kept
        std::string csvPath;
        // Passing a set asks for add mode and gets it filled from the list. A null pointer in its
        // place starts a new list, as the next test does.
        const RunSetupResult result = OpenRunOutput(scene.File(c.target), c.format, file, csvPath, &known, c.listName);
        EXPECT_EQ(result.status, c.status) << result.message;
        if (!result.Ready()) {
            EXPECT_FALSE(file.IsOpen());
            // This covers the list itself too: a file that is refused must not have been shortened
            // or given a header first.
            EXPECT_EQ(scene.Now(), scene.before);
            if (c.status == rsNotIdList) {
                // rfind with position 0 matches only at the start, so the message has to open with
                // the full path followed directly by the reason.
                EXPECT_EQ(result.message.rfind(scene.File(c.csv) + c.messagePart, 0), 0U) << result.message;
                EXPECT_NE(result.message.find("既存のリストに追加できません"), std::string::npos);
            }
            if (c.status == rsNamedListMissing) {
                EXPECT_NE(result.message.find(scene.File(c.csv) + c.messagePart), std::string::npos) << result.message;
            }
            if (c.status == rsWorkbookOnList) {
                EXPECT_NE(result.message.find(scene.File("ids.xlsx") + " を指定してください"), std::string::npos)
                    << result.message;
            }
            continue;
        }
        EXPECT_EQ(csvPath, scene.File(c.csv));
        // The exact size also shows that the posting added before the call was cleared out.
        EXPECT_EQ(known.Size(), c.known);
        // Row 2 carries the comment "c" and a date, while this entry has another comment and no
        // date. It is still found, because number and ID are enough.
        EXPECT_EQ(known.Contains(IdEntry{"2", "b", "", "", "", "", "other", ""}), c.known == 2);
        file.WriteIdEntry(added);
        file.Finish();
        // The new row must follow the kept bytes directly, which fails if a torn end was left in
        // place or a second header was written.
        EXPECT_EQ(ReadBytes(csvPath), c.keptBytes + BuildCsvRow(added) + "\r\n");
    }
}

// Two runs on one list would write over each other. flock() locks an open file, so a second open in this process
// stands for a second run as well as another process would (cli_append_test runs two).
TEST(RunSetupTest, AListAnotherRunIsWritingIsRefusedUntouched) {
    const std::string list = test::kCsvHeader + "\"1\",\"a\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n";
    using Holder = std::function<bool(const TempDir&, IdListFile&, KnownPostings&)>;
    // The two ways a first run can hold the list, by adding to it or by having just created it.
    // Either must keep a second run out until the file is closed.
    const Holder adding = [](const TempDir& d, IdListFile& f, KnownPostings& k) {
        return OpenIdListFileToAdd(d.File("ids.csv"), f, k).Ready();
    };
    const Holder writingNew = [](const TempDir& d, IdListFile& f, KnownPostings&) {
        return OpenIdListFile(d.File("ids.csv"), f).Ready();
    };
    struct Case {
        const char* what;
        const Holder& holder;
        const char* target;
        OutputFormat format;
        bool append;
    };
    const Case cases[] = {
        {"add to a list being added to", adding, "ids.csv", OutputFormat::Csv, true},
        {"replace a list being added to", adding, "ids.csv", OutputFormat::Csv, false},
        {"add to a new list being written", writingNew, "ids.csv", OutputFormat::Csv, true},
        {"a workbook adding to a list being added to", adding, "ids.xlsx", OutputFormat::Xlsx, true},
        {"a workbook put where a list is being added to", adding, "ids.csv", OutputFormat::Xlsx, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Scene scene([&](const TempDir& d) { WriteFile(d.File("ids.csv"), list); });
        IdListFile first;
        KnownPostings firstKnown;
        ASSERT_TRUE(c.holder(scene.dir, first, firstKnown));
        // Taken only now, not from the scene, because writingNew has already replaced the file by
        // this point.
        const auto before = scene.Now();

        // Plays the start of a second run. A workbook run locks its target before it opens its
        // list and gives up at once if that is refused. The lock lasts until the lambda returns,
        // so it also covers the opening.
        const auto second = [&](IdListFile& file, KnownPostings& known) {
            std::string csvPath;
            UniqueFd lock;
            if (c.format == OutputFormat::Xlsx) {
                const RunSetupResult locked = LockWorkbookTarget(scene.File(c.target), lock);
                if (!locked.Ready()) return locked;
            }
            return OpenRunOutput(scene.File(c.target), c.format, file, csvPath, c.append ? &known : nullptr);
        };
        IdListFile file;
        KnownPostings known;
        const RunSetupResult refused = second(file, known);
        EXPECT_EQ(refused.status, rsListBusy) << refused.message;
        // The message names ids.csv even when the target is ids.xlsx, since the list is what the
        // other run holds.
        EXPECT_EQ(refused.message, ListBusyMessage(scene.File("ids.csv")));
        EXPECT_NE(refused.message.find("別の実行が書き込み中"), std::string::npos);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(scene.Now(), before);

        // Finish closes the file and gives up its lock. The same call now has to succeed, which
        // shows that the lock, and not something else in the scene, caused the refusal.
        first.Finish();
        IdListFile later;
        EXPECT_TRUE(second(later, known).Ready()) << "the list is free once the first run closed it";
    }
}

}  // namespace
}  // namespace karuvo
