#include "platform/InstanceLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/Files.h"
#include "support/TempDir.h"

namespace karuvo {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Each test gets its own runtime folder, so that it cannot meet a running program or another test.
class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old != nullptr) m_oldRuntimeDir = old;
        m_hadRuntimeDir = old != nullptr;
        ::setenv("XDG_RUNTIME_DIR", m_dir.Path().c_str(), 1);
    }
    void TearDown() override {
        if (m_hadRuntimeDir) {
            ::setenv("XDG_RUNTIME_DIR", m_oldRuntimeDir.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }

    // Runs Acquire in a child process; true when the child got the guard.
    static bool AcquireInOtherProcess(const std::string& name) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            InstanceLock lock;
            ::_exit(lock.Acquire(name) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    TempDir m_dir;
    std::string m_oldRuntimeDir;
    bool m_hadRuntimeDir = false;
};

TEST_F(InstanceLockTest, LockPathUsesTheRuntimeFolderElseAPrivateFolderWithTheUserId) {
    EXPECT_EQ(InstanceLock::LockPath("Karuvo_search"), m_dir.Path() + "/Karuvo_search.lock");
    ::setenv("XDG_RUNTIME_DIR", (m_dir.Path() + "/").c_str(), 1);
    EXPECT_EQ(InstanceLock::LockPath("Karuvo_search"), m_dir.Path() + "/Karuvo_search.lock");

    const std::string uid = std::to_string(::geteuid());
    const std::string inTmp = "/tmp/karuvo-" + uid + "/Karuvo_search.lock";
    for (const char* runtimeDir : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        SCOPED_TRACE(runtimeDir == nullptr ? "unset" : runtimeDir);
        if (runtimeDir == nullptr) {
            ::unsetenv("XDG_RUNTIME_DIR");
        } else {
            ::setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
        }
        EXPECT_EQ(InstanceLock::LockPath("Karuvo_search"), inTmp);
        EXPECT_EQ(InstanceLock::LockPath("Karuvo_search", "/var/tmp/"),
                  "/var/tmp/karuvo-" + uid + "/Karuvo_search.lock");
    }
}

TEST_F(InstanceLockTest, SecondProcessIsRefusedUntilTheFirstReleases) {
    InstanceLock lock;
    ASSERT_TRUE(lock.Acquire());
    EXPECT_TRUE(lock.Acquire()) << "asking again for a guard already held";
    EXPECT_EQ(lock.ErrorText(), "");
    EXPECT_FALSE(AcquireInOtherProcess("Karuvo_search"));
    InstanceLock second;
    EXPECT_FALSE(second.Acquire()) << "a second open file is a second holder, in this process too";
    EXPECT_EQ(second.ErrorText(), "既に起動しています。");
    EXPECT_TRUE(AcquireInOtherProcess("Other_name")) << "another name is another guard";

    struct stat st {};
    ASSERT_EQ(::stat(InstanceLock::LockPath("Karuvo_search").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    lock.Release();
    EXPECT_TRUE(AcquireInOtherProcess("Karuvo_search"));
    EXPECT_TRUE(lock.Acquire()) << "the guard can be taken again after a release";
}

TEST_F(InstanceLockTest, DestructorReleases) {
    {
        InstanceLock lock;
        ASSERT_TRUE(lock.Acquire());
        EXPECT_FALSE(AcquireInOtherProcess("Karuvo_search"));
    }
    EXPECT_TRUE(AcquireInOtherProcess("Karuvo_search"));
}

TEST_F(InstanceLockTest, GuardOfAKilledProcessIsFree) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        InstanceLock lock;
        const char result = lock.Acquire() ? 'y' : 'n';
        if (::write(ready[1], &result, 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char result = 0;
    ASSERT_EQ(::read(ready[0], &result, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(result, 'y');

    InstanceLock lock;
    EXPECT_FALSE(lock.Acquire());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(lock.Acquire());
}

TEST_F(InstanceLockTest, PlantedLinkIsNotFollowed) {
    const std::string target = m_dir.File("victim");
    WriteBytes(target, "keep me");
    std::filesystem::create_symlink(target, InstanceLock::LockPath("Karuvo_search"));
    const std::string missing = m_dir.File("would-be-created");
    std::filesystem::create_symlink(missing, InstanceLock::LockPath("Dangling"));

    InstanceLock lock;
    EXPECT_FALSE(lock.Acquire());
    EXPECT_EQ(lock.ErrorText(), "ロックファイルを作成できません: " + InstanceLock::LockPath("Karuvo_search") +
                                    ": シンボリックリンクです");
    EXPECT_FALSE(lock.Acquire("Dangling"));
    EXPECT_EQ(ReadBytes(target), "keep me");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(InstanceLockTest, LockFileOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a file owned by another user";
    const std::string path = InstanceLock::LockPath("Karuvo_search");
    WriteBytes(path, "");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    InstanceLock lock;
    EXPECT_FALSE(lock.Acquire());
    EXPECT_EQ(lock.ErrorText(), "ロックファイルを作成できません: " + path + ": 他のユーザーのファイルです");
}

TEST_F(InstanceLockTest, NameWithASlashIsRefused) {
    InstanceLock lock;
    EXPECT_FALSE(lock.Acquire("../escape"));
    EXPECT_NE(lock.ErrorText(), "");
    EXPECT_FALSE(lock.Acquire(""));
}

// Without a runtime folder the lock lives in a private folder under a shared one such as /tmp (here a temp folder
// of the test's own), where another user may have made names first.
class PrivateFolderTest : public InstanceLockTest {
protected:
    void SetUp() override {
        InstanceLockTest::SetUp();
        ::unsetenv("XDG_RUNTIME_DIR");
        ASSERT_EQ(::chmod(m_shared.Path().c_str(), 01777), 0);
        for (const char* name : {"HOME", "XDG_STATE_HOME"}) {
            const char* value = std::getenv(name);
            m_savedEnv.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", m_home.Path().c_str(), 1);
        ::unsetenv("XDG_STATE_HOME");
    }
    void TearDown() override {
        for (const auto& [name, value] : m_savedEnv) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        InstanceLockTest::TearDown();
    }

    std::string Folder() const { return InstanceLock::PrivateFolder(m_shared.Path()); }
    std::string LockFile() const { return InstanceLock::LockPath("Karuvo_search", m_shared.Path()); }
    // Where the lock goes when the private folder is refused.
    std::string StateLockFile() const { return m_home.Path() + "/.local/state/karuvo/Karuvo_search.lock"; }

    bool AcquireInOtherProcess() const { return OtherCopy().acquired; }

    // What a second copy, another process (with stateHome as its XDG_STATE_HOME when given), makes of the guard:
    // whether it got it, and the lock file it names (where it would ask the running copy to come forward).
    struct Seen {
        bool acquired = false;
        bool heldByAnother = false;
        std::string path;
    };
    Seen OtherCopy(const std::string& stateHome = {}) const {
        int channel[2];
        if (::pipe(channel) != 0) return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(channel[0]);
            if (!stateHome.empty()) ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
            InstanceLock lock(m_shared.Path());
            const bool acquired = lock.Acquire();
            const std::string report = (lock.HeldByAnother() ? "1" : "0") + lock.Path();
            ::_exit(WriteAll(channel[1], report) && acquired ? 0 : 1);
        }
        ::close(channel[1]);
        std::string report;
        char buffer[4096];
        for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
            report.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(channel[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (report.empty()) return {};
        return {WIFEXITED(status) && WEXITSTATUS(status) == 0, report[0] == '1', report.substr(1)};
    }

    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
    }

    TempDir m_shared;
    TempDir m_home;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_savedEnv;
};

TEST_F(PrivateFolderTest, MissingFolderIsMadeForThisUserAlone) {
    EXPECT_EQ(Folder(), m_shared.Path() + "/karuvo-" + std::to_string(::geteuid()));
    const mode_t oldMask = ::umask(0);  // a careless umask must not open the folders to others
    InstanceLock lock(m_shared.Path());
    const bool acquired = lock.Acquire();
    ::umask(oldMask);
    ASSERT_TRUE(acquired) << lock.ErrorText();
    for (const std::string& folder :
         {Folder(), m_home.File(".local"), m_home.File(".local/state"), m_home.File(".local/state/karuvo")}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(S_ISDIR(ModeOf(folder)));
        EXPECT_EQ(ModeOf(folder) & 07777, 0700u);
    }
    EXPECT_EQ(ModeOf(LockFile()) & 07777, 0600u);
    EXPECT_EQ(ModeOf(StateLockFile()) & 07777, 0600u);
    EXPECT_EQ(lock.Path(), StateLockFile());
    const Seen second = OtherCopy();
    EXPECT_FALSE(second.acquired);
    EXPECT_TRUE(second.heldByAnother);
    EXPECT_EQ(second.path, lock.Path()) << "the second copy asks the first one where it listens";

    lock.Release();
    EXPECT_TRUE(AcquireInOtherProcess()) << "the folder left behind is used again";
}

TEST_F(PrivateFolderTest, OwnFolderOpenToOthersIsClosedFirst) {
    ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(Folder().c_str(), 0777), 0);
    InstanceLock lock(m_shared.Path());
    ASSERT_TRUE(lock.Acquire()) << lock.ErrorText();
    EXPECT_EQ(ModeOf(Folder()) & 07777, 0700u);
}

// Anybody can make the private folder's name first in a shared folder; the lock then lives in the user's own
// folders, where the next copy finds it too.
TEST_F(PrivateFolderTest, PlantedFolderNamesSendTheLockToTheUsersOwnFolder) {
    TempDir elsewhere;
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a link to a folder", [&] { std::filesystem::create_symlink(elsewhere.Path(), Folder()); }},
        {"a link to nothing", [&] { std::filesystem::create_symlink(elsewhere.File("none"), Folder()); }},
        {"a file", [&] { WriteBytes(Folder(), ""); }},
        {"a folder of another user",
         [&] {
             ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
             // Unprivileged, a folder closed to us is the nearest thing.
             const bool planted =
                 ::geteuid() == 0 ? ::chown(Folder().c_str(), 65534, 65534) == 0 : ::chmod(Folder().c_str(), 0) == 0;
             ASSERT_TRUE(planted);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        {
            InstanceLock lock(m_shared.Path());
            ASSERT_TRUE(lock.Acquire()) << lock.ErrorText();
            EXPECT_EQ(lock.Path(), StateLockFile());
            EXPECT_EQ(ModeOf(StateLockFile()) & 07777, 0600u);
            EXPECT_EQ(ModeOf(m_home.Path() + "/.local/state/karuvo") & 07777, 0700u);
            EXPECT_FALSE(AcquireInOtherProcess()) << "the next copy finds the same lock";
        }
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path())) << "nothing made through the link";
        EXPECT_FALSE(std::filesystem::exists(elsewhere.File("none")));
        EXPECT_FALSE(std::filesystem::exists(LockFile()));
        std::error_code ignored;
        std::filesystem::permissions(Folder(), std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(Folder());
    }
}

// The first copy could not use the shared folder's name (another user had it) and locked in the user's own folder;
// the name is given up later. The next copy must still find the guard held, not take it in the shared folder.
TEST_F(PrivateFolderTest, ANameGivenUpLaterLetsNoSecondCopyIn) {
    TempDir elsewhere;
    std::filesystem::create_symlink(elsewhere.Path(), Folder());
    InstanceLock first(m_shared.Path());
    ASSERT_TRUE(first.Acquire()) << first.ErrorText();
    EXPECT_EQ(first.Path(), StateLockFile());
    std::filesystem::remove(Folder());

    const Seen second = OtherCopy();
    EXPECT_FALSE(second.acquired);
    EXPECT_TRUE(second.heldByAnother);
    EXPECT_EQ(second.path, StateLockFile());
    first.Release();
    EXPECT_TRUE(AcquireInOtherProcess());
}

// Two copies whose own folders differ (another XDG_STATE_HOME) meet only in the shared folder, whose lock the first
// holds as long as it runs.
TEST_F(PrivateFolderTest, CopiesWithOwnFoldersApartMeetInTheSharedFolder) {
    InstanceLock lock(m_shared.Path());
    ASSERT_TRUE(lock.Acquire()) << lock.ErrorText();
    const Seen second = OtherCopy(m_home.Path() + "/elsewhere");
    EXPECT_FALSE(second.acquired);
    EXPECT_TRUE(second.heldByAnother);
    EXPECT_EQ(second.path, LockFile());
}

TEST_F(PrivateFolderTest, TheUsersOwnFolderFollowsXdgStateHome) {
    WriteBytes(Folder(), "");
    ::setenv("XDG_STATE_HOME", (m_home.Path() + "/state/").c_str(), 1);
    InstanceLock lock(m_shared.Path());
    ASSERT_TRUE(lock.Acquire()) << lock.ErrorText();
    EXPECT_EQ(lock.Path(), m_home.Path() + "/state/karuvo/Karuvo_search.lock");
}

TEST_F(PrivateFolderTest, WhenTheUsersOwnFolderFailsTooBothAreNamed) {
    std::filesystem::create_symlink(m_home.File("x"), Folder());
    WriteBytes(m_home.File(".local"), "");
    InstanceLock lock(m_shared.Path());
    EXPECT_FALSE(lock.Acquire());
    EXPECT_EQ(lock.ErrorText(), "ロックファイル用のフォルダを使えません: " + Folder() + ": シンボリックリンクです, " +
                                    m_home.Path() + "/.local/state/karuvo: フォルダではありません");
    EXPECT_EQ(lock.Path(), "");
}

TEST_F(PrivateFolderTest, AnotherUsersFolderBesideOursDoesNotBlock) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a folder owned by another user";
    // What another user can make: a folder of their own name, and the lock name of older versions.
    const std::string theirs = m_shared.Path() + "/karuvo-65534";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    const std::string oldName = m_shared.Path() + "/Karuvo_search-" + std::to_string(::geteuid()) + ".lock";
    WriteBytes(oldName, "");
    ASSERT_EQ(::chown(oldName.c_str(), 65534, 65534), 0);
    InstanceLock lock(m_shared.Path());
    EXPECT_TRUE(lock.Acquire()) << lock.ErrorText();
}

TEST_F(PrivateFolderTest, LockFileThatIsNotAFileIsRefused) {
    ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(LockFile().c_str(), 0600), 0);
    InstanceLock lock(m_shared.Path());
    EXPECT_FALSE(lock.Acquire());
    EXPECT_EQ(lock.ErrorText(), "ロックファイルを作成できません: " + LockFile() + ": 通常のファイルではありません");
}

}  // namespace
}  // namespace karuvo
