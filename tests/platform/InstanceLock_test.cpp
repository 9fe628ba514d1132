#include "platform/InstanceLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

TEST_F(InstanceLockTest, LockPathUsesTheRuntimeFolderElseTmpWithTheUserId) {
    EXPECT_EQ(InstanceLock::LockPath("Karuvo_search"), m_dir.Path() + "/Karuvo_search.lock");
    ::setenv("XDG_RUNTIME_DIR", (m_dir.Path() + "/").c_str(), 1);
    EXPECT_EQ(InstanceLock::LockPath("Karuvo_search"), m_dir.Path() + "/Karuvo_search.lock");

    const std::string inTmp = "/tmp/Karuvo_search-" + std::to_string(::getuid()) + ".lock";
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(InstanceLock::LockPath("Karuvo_search"), inTmp);
    ::setenv("XDG_RUNTIME_DIR", "", 1);
    EXPECT_EQ(InstanceLock::LockPath("Karuvo_search"), inTmp);
    ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    EXPECT_EQ(InstanceLock::LockPath("Karuvo_search"), inTmp);
}

TEST_F(InstanceLockTest, SecondProcessIsRefusedUntilTheFirstReleases) {
    InstanceLock lock;
    ASSERT_TRUE(lock.Acquire());
    EXPECT_TRUE(lock.Acquire()) << "asking again for a guard already held";
    EXPECT_FALSE(AcquireInOtherProcess("Karuvo_search"));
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
}

TEST_F(InstanceLockTest, NameWithASlashIsRefused) {
    InstanceLock lock;
    EXPECT_FALSE(lock.Acquire("../escape"));
    EXPECT_FALSE(lock.Acquire(""));
}

}  // namespace
}  // namespace karuvo
