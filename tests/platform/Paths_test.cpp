/*
 * Checks which settings file the program picks: the one beside the executable or the one in the
 * user's configuration folder. The first two tests ask the real process; later ones hand folders
 * to ChooseConfigFilePath, together with the user's settings folder and a flag for an installed
 * program. The largest test goes from the choice over reading to a write through ProfileFile,
 * under real permission bits. Code that depends on an ordinary user's rights sits in a callback
 * for RunWithPermissions and answers with a text, empty for success, which the test checks
 * outside.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/Exception.h"
#include "platform/BoardSettings.h"
#include "platform/ProfileFile.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"
#include "sys/File.h"

namespace karuvo {
namespace {

using test::GiveToChecker;
using test::ReadBytes;
using test::RunWithPermissions;
using test::TempDir;
using test::WriteBytes;

TEST(PathsTest, ExecutableDirIsTheFolderOfThisProgram) {
    const std::string dir = ExecutableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_EQ(dir.back(), '/');
    // equivalent compares the files themselves, not their names, so the link /proc/self/exe
    // matches the real path. It also ties this test to the name of its binary: built as anything
    // but platform_Paths_test, it fails.
    EXPECT_TRUE(std::filesystem::equivalent(dir + "platform_Paths_test", "/proc/self/exe"));
}

// The program's own choice takes this executable's folder and the environment; as root it runs as an ordinary user,
// to whom the build folder is closed, so the environment's part shows.
TEST(PathsTest, ConfigFilePathTakesTheEnvironment) {
    struct Case {
        const char* xdg;       // nullptr: unset
        const char* home;      // nullptr: unset, and the account's home folder counts
        const char* expected;  // when the program's folder is closed; "{account}": the account's home folder
    };
    const Case cases[] = {
        {"/x/cfg", "/x/home", "/x/cfg/karuvo/line_csv.ini"},
        {nullptr, "/x/home", "/x/home/.config/karuvo/line_csv.ini"},
        {"", "/x/home", "/x/home/.config/karuvo/line_csv.ini"},
        {"relative", "/x/home", "/x/home/.config/karuvo/line_csv.ini"},
        {nullptr, nullptr, "{account}/.config/karuvo/line_csv.ini"},
        {nullptr, "", "{account}/.config/karuvo/line_csv.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "<unset>") + " " + (c.home ? c.home : "<unset>"));
        // An empty HOME counts as unset: the account's home folder, not the program's folder.
        const std::string problem = RunWithPermissions([&]() -> std::string {
            const auto set = [](const char* name, const char* value) {
                if (value != nullptr) {
                    ::setenv(name, value, 1);
                } else {
                    ::unsetenv(name);
                }
            };
            const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
            const char* savedHome = std::getenv("HOME");
            // setenv may invalidate what getenv returned, so both values are copied before the
            // first change. Afterwards the old pointers serve only to tell an unset variable from
            // an empty one.
            const std::string keptXdg = savedXdg ? savedXdg : "";
            const std::string keptHome = savedHome ? savedHome : "";
            set("XDG_CONFIG_HOME", c.xdg);
            set("HOME", c.home);
            // Asked inside the callback, so that the account is the one the callback runs as and
            // not the one that started the test.
            const passwd* account = ::getpwuid(::getuid());
            std::string expected = c.expected;
            // {account} is nine characters long; an account home of /home/u turns the entry into
            // /home/u/.config/karuvo/line_csv.ini. A user without an account entry leaves the
            // prefix empty.
            if (expected.starts_with("{account}")) expected.replace(0, 9, account ? account->pw_dir : "");
            // Where this user may write the program's folder, the settings stay beside the program.
            const std::string beside = ExecutableDir() + "line_csv.ini";
            // Either right is enough: a writable folder, where the file may still be made, or a
            // writable file in a closed folder. access fails for a file that does not exist, so a
            // missing one does not count.
            if (::access(ExecutableDir().c_str(), W_OK) == 0 || ::access(beside.c_str(), W_OK) == 0) expected = beside;
            // The answer is taken before the variables go back. Both are restored, an unset one as
            // unset, because a callback run in the test's own process would otherwise hand its
            // values to the tests that follow.
            const std::string got = ConfigFilePath();
            set("XDG_CONFIG_HOME", savedXdg ? keptXdg.c_str() : nullptr);
            set("HOME", savedHome ? keptHome.c_str() : nullptr);
            return got == expected ? "" : got + " instead of " + expected;
        });
        EXPECT_EQ(problem, "");
    }
}

TEST(PathsTest, SystemProgramFoldersAreKnownByName) {
    struct Case {
        const char* dir;
        bool system;
    };
    // Only the named folders themselves count, written with their trailing slash. /usr/bin/sub/
    // lies below one and /usr/binx/ merely starts like one; both must give false, so a comparison
    // of prefixes would not do.
    const Case cases[] = {
        {"/usr/bin/", true},
        {"/usr/local/bin/", true},
        {"/bin/", true},
        {"/usr/sbin/", true},
        {"/usr/games/", true},
        {"/usr/local/games/", true},
        {"/usr/bin/sub/", false},
        {"/usr/lib/karuvo/", false},
        {"/opt/karuvo/bin/", false},
        {"/home/u/karuvo/build/", false},
        {"/usr/binx/", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        EXPECT_EQ(IsSystemProgramFolder(c.dir), c.system);
    }
}

// Installed for every user, the program keeps its settings in the user's folder, root's included, though root may
// write the program's folder; a file an administrator put there is used when it may be written. In this process, so
// that as root (CI) the permission bits of the file beside the program decide, as they do for the writer.
TEST(PathsTest, AnInstalledProgramKeepsItsSettingsInTheUsersFolder) {
    struct Case {
        const char* what;
        bool installed;
        const char* beside;  // "": none; "writable" or "read-only"
        bool chosenBeside;
    };
    const Case cases[] = {
        {"installed, folder writable: the user's folder", true, "", false},
        {"run from a folder of its own: beside", false, "", true},
        {"installed with a writable file beside: that file", true, "writable", true},
        {"installed with a read-only file beside: the user's folder, for root too", true, "read-only", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string bin = dir.File("bin/");
        std::filesystem::create_directory(bin);
        const std::string beside = bin + "line_csv.ini";
        if (*c.beside != '\0') {
            WriteBytes(beside, "[Config]\n");
            ASSERT_EQ(::chmod(beside.c_str(), std::string(c.beside) == "writable" ? 0644 : 0444), 0);
        }
        const std::string xdg = dir.File("cfg");
        // dir.Path() is passed as the home folder but must not show in the result, because an
        // absolute XDG_CONFIG_HOME goes first. With xdg at /t/cfg the choice outside the program's
        // folder is /t/cfg/karuvo/line_csv.ini.
        EXPECT_EQ(ChooseConfigFilePath(bin, XdgUserFolders(xdg, "", dir.Path()).settings, c.installed),
                  c.chosenBeside ? beside : xdg + "/karuvo/line_csv.ini");
    }
}

// The system's own folder, which root may write and an ordinary user may not: only as root does the choice show.
TEST(PathsTest, RootKeepsItsSettingsOutOfTheSystemsProgramFolder) {
    if (::access("/usr/bin/", W_OK) != 0) GTEST_SKIP() << "/usr/bin is closed to this user; the case needs root";
    // A writable file already there would be chosen by right and hide the rule under test.
    if (std::filesystem::exists("/usr/bin/line_csv.ini")) GTEST_SKIP() << "/usr/bin/line_csv.ini is there";
    EXPECT_EQ(ChooseConfigFilePath("/usr/bin/", "/x/cfg/karuvo", IsSystemProgramFolder("/usr/bin/")),
              "/x/cfg/karuvo/line_csv.ini");
}

// The search starts again from the front after each replacement, so it ends only when root does
// not itself contain {root}. With root /tmp/t, {root}/home/cfg becomes /tmp/t/home/cfg, while cfg
// and the empty string pass unchanged.
std::string Expand(std::string text, const std::string& root) {
    for (std::size_t at = text.find("{root}"); at != std::string::npos; at = text.find("{root}")) {
        text.replace(at, 6, root);
    }
    return text;
}

// The permission bits with the set-id and sticky bits, but without the file type. A path that
// cannot be examined gives 0, which fails the comparison with 0700.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Real folders and permissions: bin/ is the program's folder, home/ the user's. Each case chooses the path, checks
// that reading made no folder, writes ImgDir through the window's writer and reads it back, all as an ordinary user.
TEST(PathsTest, SettingsLiveBesideTheProgramOrInTheUsersConfigFolder) {
    // Longer than what the test writes, 44 bytes against 20, so that a write in place which did
    // not shorten the file would leave a tail behind.
    const std::string before = "[Config]\nImgDir=/a/rather/long/folder/name/\n";
    struct Case {
        const char* what;
        bool binWritable;
        const char* beside;  // "": none; "writable", "read-only" or "folder"
        const char* xdg;     // $XDG_CONFIG_HOME, "" when unset
        const char* home;    // $HOME, "" when unset
        const char* chosen;
        bool written;
    };
    const Case cases[] = {
        {"writable program folder", true, "", "{root}/home/cfg", "{root}/home", "{root}/bin/line_csv.ini", true},
        {"writable program folder with a file", true, "writable", "{root}/home/cfg", "{root}/home",
         "{root}/bin/line_csv.ini", true},
        {"read-only program folder with a writable file: written in place", false, "writable", "{root}/home/cfg",
         "{root}/home", "{root}/bin/line_csv.ini", true},
        {"read-only program folder: XDG_CONFIG_HOME", false, "", "{root}/home/cfg", "{root}/home",
         "{root}/home/cfg/karuvo/line_csv.ini", true},
        {"XDG_CONFIG_HOME with a trailing slash", false, "", "{root}/home/cfg/", "{root}/home",
         "{root}/home/cfg/karuvo/line_csv.ini", true},
        {"read-only file in a read-only program folder", false, "read-only", "{root}/home/cfg", "{root}/home",
         "{root}/home/cfg/karuvo/line_csv.ini", true},
        {"a folder named like the file", false, "folder", "{root}/home/cfg", "{root}/home",
         "{root}/home/cfg/karuvo/line_csv.ini", true},
        {"XDG_CONFIG_HOME unset: ~/.config", false, "", "", "{root}/home", "{root}/home/.config/karuvo/line_csv.ini",
         true},
        {"relative XDG_CONFIG_HOME is ignored", false, "", "cfg", "{root}/home",
         "{root}/home/.config/karuvo/line_csv.ini", true},
        {"neither variable: beside the program, and the write fails", false, "", "", "", "{root}/bin/line_csv.ini",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string root = dir.Path();
        const std::string bin = root + "/bin";
        const std::string home = root + "/home";
        const std::string beside = bin + "/line_csv.ini";
        // The callback's user has to pass through the temporary folder to reach bin/ and home/.
        ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
        std::filesystem::create_directory(bin);
        std::filesystem::create_directory(home);
        ASSERT_TRUE(GiveToChecker(home));
        const std::string besideKind = c.beside;
        if (besideKind == "folder") {
            std::filesystem::create_directory(beside);
        } else if (!besideKind.empty()) {
            WriteBytes(beside, before);
            ASSERT_EQ(::chmod(beside.c_str(), besideKind == "writable" ? 0644 : 0444), 0);
            ASSERT_TRUE(besideKind != "writable" || GiveToChecker(beside));
        }
        ASSERT_TRUE(!c.binWritable || GiveToChecker(bin));
        // bin/ is closed last: with 0555 its owner, unless root, could no longer put the file or
        // folder from above into it.
        ASSERT_EQ(::chmod(bin.c_str(), c.binWritable ? 0755 : 0555), 0);
        // Stays zero where nothing lies beside the program yet. The inode is compared later only
        // for a file written in place, and there it was filled in.
        struct stat besideBefore {};
        ::stat(beside.c_str(), &besideBefore);

        const std::string chosen = Expand(c.chosen, root);
        const std::string xdg = Expand(c.xdg, root);
        const std::string homeValue = Expand(c.home, root);
        const bool written = c.written;
        const std::string problem = RunWithPermissions([&]() -> std::string {
            const std::string path = ChooseConfigFilePath(bin + "/", XdgUserFolders(xdg, "", homeValue).settings,
                                                          IsSystemProgramFolder(bin + "/"));
            if (path != chosen) return "chose " + path;
            // The result is dropped; the call is here for its side effects, since neither this nor
            // the read after it may make the folder.
            ReadBoardSettings(path);
            ProfileFile file(path, ProfileFile::MissingFolder::Create);
            file.ReadString("Config", "ImgDir", "");
            if (path != beside && std::filesystem::exists(std::filesystem::path(path).parent_path())) {
                return "reading made the folder";
            }
            // A refusal is right in one case alone, where neither variable is set and bin/ is
            // closed. There written is false, and the exception turns into the empty text that
            // means success.
            try {
                file.WriteString("Config", "ImgDir", "/b/");
            } catch (const EIniFileException& e) {
                return written ? "not written: " + e.Message() : std::string();
            }
            if (!written) return "written";
            if (file.ReadString("Config", "ImgDir", "") != "/b/") return "not read back";
            return {};
        });
        ::chmod(bin.c_str(), 0755);
        ASSERT_EQ(problem, "");
        if (!written) continue;

        // Just one case qualifies, a writable file in a closed folder. Where bin/ is writable the
        // file may be replaced by a new one, so its inode proves nothing.
        const bool inPlace = chosen == beside && !c.binWritable;
        EXPECT_EQ(ReadBytes(chosen), "[Config]\nImgDir=/b/\n") << "the old content is cut to the new length";
        if (inPlace) {
            struct stat after {};
            ASSERT_EQ(::stat(beside.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, besideBefore.st_ino) << "written in place";
            EXPECT_EQ(after.st_mode & 07777, 0644U);
        }
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"bin", "home"}));
        if (chosen == beside) {
            std::vector<std::string> names;
            for (const auto& item : std::filesystem::directory_iterator(bin)) {
                names.push_back(item.path().filename().string());
            }
            EXPECT_EQ(names, std::vector<std::string>{"line_csv.ini"}) << "no temp file left";
        } else {
            const std::string karuvo = std::filesystem::path(chosen).parent_path().string();
            // cfg or .config did not exist either, so the write makes two levels, and both must be
            // closed to other users.
            EXPECT_EQ(ModeOf(karuvo), 0700U);
            EXPECT_EQ(ModeOf(std::filesystem::path(karuvo).parent_path().string()), 0700U) << "made with it";
            if (besideKind == "read-only") {
                EXPECT_EQ(ReadBytes(beside), before) << "the administrator's file";
            }
        }
    }
}

}  // namespace
}  // namespace karuvo
