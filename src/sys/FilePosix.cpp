/*
 * Wraps the POSIX calls for files, folders, locks and the user's own places, reporting failure by
 * the return value. Openers hand back a UniqueFd that owns its descriptor, while functions taking
 * a plain int only borrow it and leave closing to the owner. WriteAll, ReadSome and SeekToEnd move
 * the descriptor's file offset; ReadAt leaves it alone. Both stat functions build their answer
 * through StatusOf.
 */
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "sys/File.h"

namespace karuvo {
namespace {

FileStatus StatusOf(const struct stat& info) {
    FileStatus status;
    status.regular = S_ISREG(info.st_mode);
    status.folder = S_ISDIR(info.st_mode);
    // stat() reports a link's target, so for a path this comes out true only when StatPath used
    // lstat().
    status.link = S_ISLNK(info.st_mode);
    status.size = static_cast<std::int64_t>(info.st_size);
    // Drops the file type bits and keeps setuid, setgid and sticky: 0100644 becomes 0644.
    status.mode = static_cast<unsigned>(info.st_mode & 07777);
    // An inode number is unique only within its device, so the two together identify a file.
    status.id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return status;
}

}  // namespace

bool UniqueFd::Close() {
    if (m_fd < 0) return true;
    // Linux frees the descriptor even when close() fails, EINTR included, so it is never retried.
    const int rc = ::close(m_fd);
    // Cleared on failure too, so a later Close cannot hit a descriptor that has since reused the
    // number.
    m_fd = -1;
    return rc == 0;
}

UniqueFd OpenExisting(const std::string& path, FileAccess access, Links links) {
    const int mode = access == FileAccess::ReadWrite ? O_RDWR : access == FileAccess::Write ? O_WRONLY : O_RDONLY;
    // O_NOFOLLOW looks at the last component only; links among the folders before it are still
    // followed.
    const int noFollow = links == Links::Refuse ? O_NOFOLLOW : 0;
    // O_NONBLOCK only keeps a FIFO at path from blocking the open; a regular file reads and writes as without it.
    UniqueFd file(::open(path.c_str(), mode | noFollow | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.IsOpen()) {
        // The fcntl calls may set errno although the open succeeded, so the earlier value is put
        // back.
        const int errorBefore = errno;
        const int flags = ::fcntl(file.Get(), F_GETFL);
        // F_SETFL replaces the status flags as a whole, hence the start from the ones just read.
        if (flags >= 0) ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK);
        errno = errorBefore;
    }
    return file;
}

// The process umask narrows mode: 0666 under umask 022 creates a 0644 file.
UniqueFd CreateNew(const std::string& path, unsigned mode) {
    // O_EXCL fails on anything at path, a dangling link too.
    return UniqueFd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
}

UniqueFd OpenFolder(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The copy shares the file offset and any flock() with fd, so the lock lasts until both are
// closed.
UniqueFd Duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// A write may take only part of the data: if 4 of 10 bytes go, the loop continues with the other
// 6. On false, some bytes may already be in the file.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Without this, a write that takes nothing would loop forever; errno is not set here.
        if (n == 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Makes one successful read, which may return fewer bytes than size; 0 means the end and -1 an
// error.
std::int64_t ReadSome(int fd, char* buffer, std::size_t size) {
    ssize_t got = 0;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

std::int64_t ReadAt(int fd, char* buffer, std::size_t size, std::int64_t offset) {
    ssize_t got = 0;
    do {
        got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

bool Truncate(int fd, std::int64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

std::int64_t SeekToEnd(int fd) { return ::lseek(fd, 0, SEEK_END); }

std::int64_t CurrentOffset(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

bool SyncFile(int fd) { return ::fsync(fd) == 0; }

// Fails at once with EWOULDBLOCK when the lock is held elsewhere, even through a separate open in
// this same process.
bool LockExclusiveNow(int fd) {
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool StatFile(int fd, FileStatus& status) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    status = StatusOf(info);
    return true;
}

bool StatPath(const std::string& path, FileStatus& status, bool followLinks) {
    struct stat info {};
    if ((followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) return false;
    status = StatusOf(info);
    return true;
}

bool MayWrite(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    // Making an entry in a folder takes search permission as well as write.
    return ::access(path.c_str(), S_ISDIR(info.st_mode) ? W_OK | X_OK : W_OK) == 0;
}

bool SetMode(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)) == 0; }

std::string RealPath(const std::string& path) {
    // A buffer of PATH_MAX, which realpath is documented to fill at most and the C library checks.
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr) return {};
    return real;
}

bool RenameOver(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

// unlink, unlike std::filesystem::remove, never takes an empty folder of that name with it.
bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool MakeFolder(const std::string& path, unsigned mode) {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

// pattern must end in XXXXXX, which is overwritten with the name chosen.
UniqueFd CreateUniqueFile(std::string& pattern) {
    // mkostemp creates with O_EXCL, so a planted link is never followed.
    return UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
}

bool MakeUniqueFolder(std::string& pattern) { return ::mkdtemp(pattern.data()) != nullptr; }

int ProcessId() { return static_cast<int>(::getpid()); }

unsigned ProcessUmask() {
    // umask() itself would race with other threads: it can only be read by setting it.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                // For "Umask:\t0022" the text after the colon is "\t0022"; stoul skips the tab and
                // reads octal 022. Text that is no number throws, which leads to the fallback
                // below.
                return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8) & 0777);
            } catch (...) {
                break;
            }
        }
    }
    return 022;
}

std::string ExecutablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink neither terminates the text nor reports cutting it, so a completely filled
        // buffer may hold a shortened path and is doubled for another try, from 4096 bytes up to 1
        // MiB.
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
        if (buffer.size() >= 1024 * 1024) {
            errno = ENAMETOOLONG;
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string AccountHomeFolder() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an account entry gives a zero result with found null, so both are checked.
    // The strings point into buffer and are copied out on return.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return {};
    }
    return found->pw_dir;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset.
    if (home != nullptr && *home != '\0') return home;
    return AccountHomeFolder();
}

UserFolders ThisUsersFolders() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* data = std::getenv("XDG_DATA_HOME");
    return XdgUserFolders(config != nullptr ? config : "", data != nullptr ? data : "", HomeFolder());
}

bool IsSystemProgramFolder(std::string_view exeDir) {
    // Root may write these; a file left there would outlive the package that put the program there.
    static constexpr std::string_view kFolders[] = {
        "/bin/",       "/sbin/",          "/usr/bin/",        "/usr/sbin/",
        "/usr/games/", "/usr/local/bin/", "/usr/local/sbin/", "/usr/local/games/"};
    // The whole string must match, final slash included: "/usr/bin/" is found, "/usr/bin" and
    // "/usr/bin/tool/" are not.
    return std::find(std::begin(kFolders), std::end(kFolders), exeDir) != std::end(kFolders);
}

bool LocalTime(std::time_t when, std::tm& local) {
    if (::localtime_r(&when, &local) != nullptr) return true;
    local = std::tm{};
    return false;
}

std::string ErrorDescription(int error) {
    // Not strerror: its text would follow the locale only in the window, which sets one.
    const char* text = ::strerrordesc_np(error);
    // An unknown error number has no description, so the number itself is shown.
    return text != nullptr ? text : "エラー番号 " + std::to_string(error);
}

const std::string_view kPathSeparators = "/";

// Backslash and colon are ordinary characters in a Linux file name, so only the slash counts.
bool IsPlainFileName(std::string_view name) { return name.find('/') == std::string_view::npos; }

std::filesystem::path PathFromUtf8(std::string_view path) { return std::filesystem::path(path); }

std::string Utf8FromPath(const std::filesystem::path& path) { return path.native(); }

}  // namespace karuvo
