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

#include "platform/Paths.h"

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

bool InstanceLock::Acquire(const std::string& name) {
    if (m_lock.IsOpen()) return true;
    m_error.clear();
    m_path.clear();
    m_heldByAnother = false;
    const std::optional<std::string> runtimeDir = RuntimeFolder();
    std::string dir = runtimeDir ? *runtimeDir : PrivateFolder(m_sharedTmp);
    const std::string fileName = name + ".lock";
    std::string path = dir + "/" + fileName;
    const auto cannotCreate = [this, &path](const std::string& reason) {
        return Fail("ロックファイルを作成できません: " + path + ": " + reason);
    };
    if (name.empty() || name.find('/') != std::string::npos) return cannotCreate("名前が正しくありません");

    UniqueFd folder;
    if (!runtimeDir) {
        std::string reason;
        folder = OpenPrivateFolder(dir, reason);
        if (!folder.IsOpen()) {
            // Another user may have taken the name in the shared folder first; nobody else can in the user's own.
            std::string refusal = dir + ": " + reason;
            const std::string stateDir = StateFolder();
            if (!stateDir.empty()) {
                MakeFoldersAbove(stateDir);
                folder = OpenPrivateFolder(stateDir, reason);
                refusal += ", " + stateDir + ": " + reason;
            }
            if (!folder.IsOpen()) return Fail("ロックファイル用のフォルダを使えません: " + refusal);
            dir = stateDir;
            path = dir + "/" + fileName;
        }
    }
    UniqueFd file(folder.IsOpen()
                      ? ::openat(folder.Get(), fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)
                      : ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.IsOpen()) return cannotCreate(SystemReason(errno));

    // Another user who made the file first could hold the guard for ever.
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0) return cannotCreate(SystemReason(errno));
    if (!S_ISREG(st.st_mode)) return cannotCreate("通常のファイルではありません");
    if (st.st_uid != ::geteuid()) return cannotCreate("他のユーザーのファイルです");
    int rc = 0;
    do {
        rc = ::flock(file.Get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK) {
            m_path = path;
            m_heldByAnother = true;
            return Fail(kAlreadyRunning);
        }
        return Fail("ロックファイルをロックできません: " + path + ": " + SystemReason(errno));
    }
    m_lock = std::move(file);
    m_path = path;
    return true;
}

void InstanceLock::Release() {
    // The file stays: removing it could let two processes each lock a different file of the same name.
    m_lock.Close();
}

}  // namespace karuvo
