#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Paths.h"
#include "sys/File.h"

namespace karuvo {

namespace {

constexpr const char* kAlreadyRunning = "既に起動しています。";

// Absolute $XDG_RUNTIME_DIR without its trailing "/"s ("/" gives ""), or nothing when it cannot be used.
std::optional<std::string> RuntimeFolder() {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir == nullptr || runtimeDir[0] != '/') return std::nullopt;
    std::string dir(runtimeDir);
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string SystemReason(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return "アクセスが拒否されました";
        case ENOENT:
            return "フォルダがありません";
        case ENOTDIR:
            return "フォルダではありません";
        case ELOOP:
            return "シンボリックリンクです";
        case EROFS:
            return "読み取り専用です";
        case ENOSPC:
            return "空き容量が足りません";
        default:
            return std::strerror(error);
    }
}

// Opens the private folder, making it when missing. In a shared folder such as /tmp anybody can make a name first,
// so the folder is taken only when it is a real folder of this user; others lose any access to it.
UniqueFd OpenPrivateFolder(const std::string& dir, std::string& reason) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = SystemReason(errno);
        return {};
    }
    UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.IsOpen()) {
        const int error = errno;
        struct stat st {};
        const bool seen = ::lstat(dir.c_str(), &st) == 0;
        if (seen && S_ISLNK(st.st_mode)) {
            reason = "シンボリックリンクです";
        } else if (seen && !S_ISDIR(st.st_mode)) {
            reason = "フォルダではありません";
        } else {
            reason = SystemReason(error);
        }
        return {};
    }
    struct stat st {};
    if (::fstat(folder.Get(), &st) != 0) {
        reason = SystemReason(errno);
        return {};
    }
    if (st.st_uid != ::geteuid()) {
        reason = "他のユーザーのフォルダです";
        return {};
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(folder.Get(), 0700) != 0) {
        reason = SystemReason(errno);
        return {};
    }
    return folder;
}

// Absolute $XDG_STATE_HOME + "/karuvo", else ~/.local/state/karuvo; empty without a home folder.
std::string StateFolder() {
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    std::string dir;
    if (stateHome != nullptr && stateHome[0] == '/') {
        dir = stateHome;
    } else {
        const std::string home = HomeFolder();
        if (home.empty() || home[0] != '/') return {};
        dir = home + "/.local/state";
    }
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    return dir + "/karuvo";
}

// Makes the missing folders above dir, readable by the user alone; OpenPrivateFolder then judges what is there.
void MakeFoldersAbove(const std::string& dir) {
    for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
        ::mkdir(dir.substr(0, slash).c_str(), 0700);
    }
}

}  // namespace

InstanceLock::~InstanceLock() { Release(); }

std::string InstanceLock::PrivateFolder(const std::string& sharedTmp) {
    std::string dir = sharedTmp;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    return dir + "/karuvo-" + std::to_string(::geteuid());
}

std::string InstanceLock::LockPath(const std::string& name, const std::string& sharedTmp) {
    const std::optional<std::string> runtimeDir = RuntimeFolder();
    return (runtimeDir ? *runtimeDir : PrivateFolder(sharedTmp)) + "/" + name + ".lock";
}

bool InstanceLock::Fail(std::string text) {
    m_error = std::move(text);
    return false;
}

namespace {

enum class LockTaken { Yes, HeldByAnother, Failed };

// Opens fileName in folder (or path when folder holds nothing) and takes its lock without waiting; failure gets why.
LockTaken LockFileIn(const UniqueFd& folder, const std::string& fileName, const std::string& path, UniqueFd& lock,
                     std::string& failure) {
    const auto cannotCreate = [&](const std::string& reason) {
        failure = "ロックファイルを作成できません: " + path + ": " + reason;
        return LockTaken::Failed;
    };
    UniqueFd file(folder.IsOpen()
                      ? ::openat(folder.Get(), fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)
                      : ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.IsOpen()) return cannotCreate(SystemReason(errno));

    // Another user who made the file first could hold the guard for ever.
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0) return cannotCreate(SystemReason(errno));
    if (!S_ISREG(st.st_mode)) return cannotCreate("通常のファイルではありません");
    if (st.st_uid != ::geteuid()) return cannotCreate("他のユーザーのファイルです");
    if (!LockExclusiveNow(file.Get())) {
        if (errno == EWOULDBLOCK) return LockTaken::HeldByAnother;
        failure = "ロックファイルをロックできません: " + path + ": " + SystemReason(errno);
        return LockTaken::Failed;
    }
    lock = std::move(file);
    return LockTaken::Yes;
}

}  // namespace

bool InstanceLock::Acquire(const std::string& name) {
    if (m_lock.IsOpen()) return true;
    m_error.clear();
    m_path.clear();
    m_heldByAnother = false;
    const std::string fileName = name + ".lock";
    const std::optional<std::string> runtimeDir = RuntimeFolder();
    if (name.empty() || name.find('/') != std::string::npos) {
        const std::string dir = runtimeDir ? *runtimeDir : PrivateFolder(m_sharedTmp);
        return Fail("ロックファイルを作成できません: " + dir + "/" + fileName + ": 名前が正しくありません");
    }

    // The places to lock, in order; every one must be had. The first one is the one Path() names.
    struct Place {
        std::string path;
        UniqueFd folder;
    };
    std::vector<Place> places;
    if (runtimeDir) {
        places.push_back({*runtimeDir + "/" + fileName, UniqueFd()});
    } else {
        // Another user may take the private folder's name in the shared folder first, and may give it up again
        // later; nobody else can touch the user's own folder. So the lock there is always taken, and the shared one
        // too whenever it is ours: two copies can never each hold the guard in a different place.
        const std::string tmpDir = PrivateFolder(m_sharedTmp);
        std::string tmpReason;
        UniqueFd tmpFolder = OpenPrivateFolder(tmpDir, tmpReason);
        const std::string stateDir = StateFolder();
        std::string stateReason = "ホーム フォルダがありません";
        if (!stateDir.empty()) {
            MakeFoldersAbove(stateDir);
            UniqueFd stateFolder = OpenPrivateFolder(stateDir, stateReason);
            if (stateFolder.IsOpen()) places.push_back({stateDir + "/" + fileName, std::move(stateFolder)});
        }
        if (tmpFolder.IsOpen()) places.push_back({tmpDir + "/" + fileName, std::move(tmpFolder)});
        if (places.empty()) {
            std::string refusal = tmpDir + ": " + tmpReason;
            if (!stateDir.empty()) refusal += ", " + stateDir + ": " + stateReason;
            return Fail("ロックファイル用のフォルダを使えません: " + refusal);
        }
    }

    std::vector<UniqueFd> taken;
    for (const Place& place : places) {
        UniqueFd lock;
        std::string failure;
        switch (LockFileIn(place.folder, fileName, place.path, lock, failure)) {
            case LockTaken::Yes:
                taken.push_back(std::move(lock));
                break;
            case LockTaken::HeldByAnother:
                m_path = place.path;
                m_heldByAnother = true;
                return Fail(kAlreadyRunning);
            case LockTaken::Failed:
                return Fail(failure);
        }
    }
    m_lock = std::move(taken.front());
    if (taken.size() > 1) m_sharedLock = std::move(taken[1]);
    m_path = places.front().path;
    return true;
}

void InstanceLock::Release() {
    // The files stay: removing one could let two processes each lock a different file of the same name.
    m_lock.Close();
    m_sharedLock.Close();
}

}  // namespace karuvo
