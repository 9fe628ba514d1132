#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

// The one home of the calls the core makes to the system about files, folders and the process: FilePosix.cpp on
// Linux, FileWin32.cpp on Windows; nothing else includes a system header. Paths are UTF-8. Every call that fails
// returns false, -1 or an empty UniqueFd and sets errno; on Windows the system's error is mapped to the nearest errno
// value (EWOULDBLOCK for a lock held elsewhere, EEXIST, ENOENT, EACCES, ENOSPC, ...; EIO when nothing is near).

namespace karuvo {

// The one owner of an open file: move-only, closes what it holds when destroyed. -1 means "holds nothing". On Windows
// the number is a C runtime descriptor over the file's HANDLE, made only by this layer.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Close(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Close();
            m_fd = other.Release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }

    // Gives the descriptor up without closing it; -1 when nothing was held.
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

    // Closes what is held; false when closing failed, which for a written file may mean lost data.
    // True when nothing was held.
    bool Close();

private:
    int m_fd = -1;
};

enum class FileAccess {
    Read,
    Write,
    ReadWrite,
    // Enough to sync what another descriptor wrote: read-only on Linux; Windows flushes only a handle that may write.
    Sync,
};

enum class Links { Refuse, Follow };

// Opens the file at path, which must be there. A link at path is refused (ELOOP) unless links is Follow, and neither a
// FIFO nor a terminal holds the open up or becomes ours (the caller looks at StatFile and refuses what is not a
// regular file).
UniqueFd OpenExisting(const std::string& path, FileAccess access, Links links = Links::Refuse);
// Creates path as a new file for writing (mode less the umask on Linux). Fails (EEXIST) when anything is already
// there, a link that leads nowhere included: what stands at path is never written through. Other handles may read,
// write, rename or delete it while it is open, as on Linux.
UniqueFd CreateNew(const std::string& path, unsigned mode);
// The folder at path, to sync it after a rename in it.
UniqueFd OpenFolder(const std::string& path);
UniqueFd Duplicate(int fd);

// Writes all of data, going on after short writes and interruptions. False on any other failure.
bool WriteAll(int fd, std::string_view data);
// Bytes read at the current offset (0 at the end), going on after interruptions; -1 on failure.
std::int64_t ReadSome(int fd, char* buffer, std::size_t size);
// Bytes read at offset without moving the current offset (0 at or past the end); -1 on failure.
std::int64_t ReadAt(int fd, char* buffer, std::size_t size, std::int64_t offset);
bool Truncate(int fd, std::int64_t size);
// The new offset, or -1.
std::int64_t SeekToEnd(int fd);
std::int64_t CurrentOffset(int fd);
// Writes the file's data back to its disk. EINVAL: something that cannot be synced (a device, a folder on Windows,
// where MoveFileEx's write-through already made the rename lasting).
bool SyncFile(int fd);

// Takes an exclusive lock of fd's open file without waiting; it lasts until every descriptor of that open file is
// closed, and only other takers of this lock heed it (the file's bytes stay readable and writable through other
// descriptors). False when another open file holds it (errno EWOULDBLOCK) or the lock fails.
bool LockExclusiveNow(int fd);

// A file's identity: equal for two names or descriptors of one file on one volume.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileId&) const = default;
};

struct FileStatus {
    bool regular = false;
    bool folder = false;
    bool link = false;  // only from StatPath with followLinks false
    std::int64_t size = 0;
    // The permission bits (07777) on Linux; on Windows 0666, or 0444 for a read-only file.
    unsigned mode = 0;
    FileId id;
};

bool StatFile(int fd, FileStatus& status);
// True when something is at path (with followLinks false: a link that leads nowhere too).
bool StatPath(const std::string& path, FileStatus& status, bool followLinks);

// Whether this user may write to the file at path, or make files in the folder at path (access(); on Windows: a file
// not marked read-only, a folder where a file of the probe's own could be made and was removed).
bool MayWrite(const std::string& path);
// Sets the permission bits of fd's file; nothing on Windows, whose files have none.
bool SetMode(int fd, unsigned mode);
// The path with every link on the way resolved, absolute; empty (errno set) when something on the way is missing.
std::string RealPath(const std::string& path);

// Replaces to with from in one step: a reader of to sees the old file or the new one, never neither.
bool RenameOver(const std::string& from, const std::string& to);
// Removes the file or link at path, never a folder. A file still open elsewhere keeps its data until it is closed.
bool RemoveFile(const std::string& path);
// Makes the folder path (mode less the umask on Linux); its parent must exist. EEXIST when something is there.
bool MakeFolder(const std::string& path, unsigned mode);

// Creates a new file only this user may read (0600 on Linux), named pattern with its last six characters ("XXXXXX")
// made random, and puts its name into pattern. Empty when none could be made.
UniqueFd CreateUniqueFile(std::string& pattern);
// Makes a new folder only this user may enter, named pattern with its last six characters ("XXXXXX") made random,
// and puts its name into pattern. False when none could be made.
bool MakeUniqueFolder(std::string& pattern);

int ProcessId();
// The permission bits a new file does not get (the umask), read without changing it; 0 on Windows.
unsigned ProcessUmask();
// The running program's own file, absolute; empty (errno set) when the system cannot tell.
std::string ExecutablePath();
// The user's home folder from the system's account data (getpwuid; on Windows the profile folder); empty when unknown.
std::string AccountHomeFolder();
// The user's home folder: $HOME (%USERPROFILE% on Windows), or AccountHomeFolder when that is unset or empty.
std::string HomeFolder();

// The program's own folders among the user's, for settings and for data; empty when the system names none.
struct UserFolders {
    std::string settings;
    std::string data;
};
// Linux: $XDG_CONFIG_HOME/karuvo, else home/.config/karuvo; $XDG_DATA_HOME/karuvo, else home/.local/share/karuvo.
// Relative values are ignored, as the XDG base directory rules ask; an empty value stands for an unset one.
UserFolders XdgUserFolders(std::string_view xdgConfigHome, std::string_view xdgDataHome, std::string_view home);
// Windows: the roaming and the local application data folders, each with Karuvo in it; relative values ignored.
UserFolders WindowsUserFolders(std::string_view appData, std::string_view localAppData);
// This user's, as this system names them: XdgUserFolders of the environment on Linux, WindowsUserFolders of the
// known folders on Windows.
UserFolders ThisUsersFolders();

// Whether the program in exeDir (ending in a separator) was installed for every user, where a file it left would
// outlive the install: bin/, sbin/ or games/ of /, /usr or /usr/local on Linux (the text alone); on Windows a folder
// within Program Files (either) or the Windows folder.
bool IsSystemProgramFolder(std::string_view exeDir);
// Whether path is folder or lies within it, for folder names as Windows compares them (either separator, ASCII
// letters in either case); folder may end in a separator or not.
bool IsWithinWindowsFolder(std::string_view path, std::string_view folder);

// The local calendar time of when, in the system's time zone; false when it cannot be told (local is then zero).
bool LocalTime(std::time_t when, std::tm& local);

// The system's own description of errno value error, whatever the locale; never empty.
std::string ErrorDescription(int error);

// The characters that end a folder's name in a path: '/' on Linux, where a file name may hold a backslash; '/' and
// '\\' on Windows.
extern const std::string_view kPathSeparators;

// Whether name names a file in a folder and nothing else: no separator, and on Windows no ':' either, which would
// name a stream of another file or a place on a drive. True for "." and ".." (they name folders).
bool IsPlainFileName(std::string_view name);

// A std::filesystem path for the UTF-8 path text, and back: a plain std::string would be read in the ANSI code page
// on Windows.
std::filesystem::path PathFromUtf8(std::string_view path);
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace karuvo
