#define _CRT_RAND_S
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sys/File.h"

namespace karuvo {
namespace {

// Paths this long or longer are given to the system with the \\?\ prefix (CreateDirectoryW's own limit is 12 less
// than MAX_PATH, room for an 8.3 name).
constexpr std::size_t kLongPath = MAX_PATH - 12;

// The byte taken by LockExclusiveNow: far past any end of file, so that the lock, mandatory on Windows, keeps no
// reader or writer of the file's bytes out, as flock() on Linux does not.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;
constexpr DWORD kLockOffsetLow = 0xfffffffe;

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME:
            return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_DELETE_PENDING:
        case ERROR_CANNOT_MAKE:
            return EACCES;
        case ERROR_LOCK_VIOLATION:
            return EWOULDBLOCK;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_FUNCTION:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        case ERROR_NO_UNICODE_TRANSLATION:
            return EILSEQ;
        default:
            return EIO;
    }
}

void SetErrnoFromLastError() { errno = ErrnoOf(::GetLastError()); }

std::wstring Wide(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int wide = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (wide <= 0) return {};
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), wide);
    return out;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int narrow = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (narrow <= 0) return {};
    std::string out(static_cast<std::size_t>(narrow), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), narrow, nullptr, nullptr);
    return out;
}

// The folder the system knows by id, as it is now (not as it was made); empty when it names none.
std::string KnownFolder(const KNOWNFOLDERID& id) {
    wchar_t* path = nullptr;
    std::string folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path != nullptr) {
        folder = Narrow(path);
    }
    ::CoTaskMemFree(path);
    return folder;
}

// The path as the wide-character calls take it; empty (errno set) for text that is not UTF-8. A long path is made
// absolute and given the \\?\ prefix, which turns off the 260-character limit and the system's own clean-up of the
// path, so separators are made backslashes first.
std::wstring SystemPath(const std::string& path) {
    std::wstring wide = Wide(path);
    if (wide.empty()) {
        errno = path.empty() ? ENOENT : EILSEQ;
        return {};
    }
    if (wide.size() < kLongPath || wide.starts_with(L"\\\\?\\")) return wide;
    const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return wide;
    std::wstring full(size, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (got == 0 || got >= size) return wide;
    full.resize(got);
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// A descriptor over handle, which it then owns; closes handle and returns -1 when the C runtime has no room.
int Adopt(HANDLE handle) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

UniqueFd Open(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
    const std::wstring wide = SystemPath(path);
    if (wide.empty()) return {};
    const HANDLE handle = ::CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return {};
    }
    return UniqueFd(Adopt(handle));
}

// Whether handle is a link (a symbolic link or a junction) opened as itself. Other reparse points (a cloud file's
// placeholder, a deduplicated file) are files like any other.
bool IsLink(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
}

FileStatus StatusOf(DWORD attributes, bool link, std::int64_t size) {
    FileStatus status;
    status.link = link;
    status.folder = !status.link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.regular = !status.link && !status.folder && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
    status.size = size;
    status.mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u;
    return status;
}

}  // namespace

bool UniqueFd::Close() {
    if (m_fd < 0) return true;
    const int rc = ::_close(m_fd);
    m_fd = -1;
    return rc == 0;
}

UniqueFd OpenExisting(const std::string& path, FileAccess access, Links links) {
    const DWORD rights = access == FileAccess::Read    ? GENERIC_READ
                         : access == FileAccess::Write ? GENERIC_WRITE
                                                       : GENERIC_READ | GENERIC_WRITE;
    if (links == Links::Follow) return Open(path, rights, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    // The link itself is opened, and refused below, as O_NOFOLLOW refuses it.
    UniqueFd file = Open(path, rights, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!file.IsOpen()) return file;
    if (IsLink(HandleOf(file.Get()))) {
        file.Close();
        errno = ELOOP;
        return file;
    }
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(HandleOf(file.Get()), FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Not a link: opened again as itself, so that the system fills a placeholder in.
        file.Close();
        return Open(path, rights, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    }
    return file;
}

UniqueFd CreateNew(const std::string& path, unsigned) {
    // CREATE_NEW fails on anything at path, a link that leads nowhere too.
    return Open(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
}

UniqueFd OpenFolder(const std::string& path) {
    return Open(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
}

UniqueFd Duplicate(int fd) {
    HANDLE copy = nullptr;
    const HANDLE process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, HandleOf(fd), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        SetErrnoFromLastError();
        return {};
    }
    return UniqueFd(Adopt(copy));
}

bool WriteAll(int fd, std::string_view data) {
    const HANDLE handle = HandleOf(fd);
    while (!data.empty()) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD wrote = 0;
        if (!::WriteFile(handle, data.data(), want, &wrote, nullptr)) {
            SetErrnoFromLastError();
            return false;
        }
        if (wrote == 0) return false;
        data.remove_prefix(wrote);
    }
    return true;
}

std::int64_t ReadSome(int fd, char* buffer, std::size_t size) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(HandleOf(fd), buffer, want, &got, nullptr)) {
        if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
        SetErrnoFromLastError();
        return -1;
    }
    return got;
}

std::int64_t ReadAt(int fd, char* buffer, std::size_t size, std::int64_t offset) {
    // ReadFile at an offset moves the file pointer, which pread() leaves: it is put back.
    const std::int64_t was = CurrentOffset(fd);
    if (was < 0) return -1;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    const bool read = ::ReadFile(HandleOf(fd), buffer, want, &got, &at) || ::GetLastError() == ERROR_HANDLE_EOF;
    if (!read) SetErrnoFromLastError();
    LARGE_INTEGER back{};
    back.QuadPart = was;
    ::SetFilePointerEx(HandleOf(fd), back, nullptr, FILE_BEGIN);
    return read ? static_cast<std::int64_t>(got) : -1;
}

bool Truncate(int fd, std::int64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (!::SetFileInformationByHandle(HandleOf(fd), FileEndOfFileInfo, &end, sizeof end)) {
        SetErrnoFromLastError();
        return false;
    }
    return true;
}

std::int64_t SeekToEnd(int fd) {
    LARGE_INTEGER at{};
    if (!::SetFilePointerEx(HandleOf(fd), LARGE_INTEGER{}, &at, FILE_END)) {
        SetErrnoFromLastError();
        return -1;
    }
    return at.QuadPart;
}

std::int64_t CurrentOffset(int fd) {
    LARGE_INTEGER at{};
    if (!::SetFilePointerEx(HandleOf(fd), LARGE_INTEGER{}, &at, FILE_CURRENT)) {
        SetErrnoFromLastError();
        return -1;
    }
    return at.QuadPart;
}

bool SyncFile(int fd) {
    const HANDLE handle = HandleOf(fd);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EINVAL;
        return false;
    }
    if (!::FlushFileBuffers(handle)) {
        SetErrnoFromLastError();
        return false;
    }
    return true;
}

bool LockExclusiveNow(int fd) {
    OVERLAPPED at{};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    if (!::LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        SetErrnoFromLastError();
        return false;
    }
    return true;
}

bool StatFile(int fd, FileStatus& status) {
    const HANDLE handle = HandleOf(fd);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        // A pipe or a console: there, but no file.
        if (::GetFileType(handle) != FILE_TYPE_UNKNOWN) {
            status = FileStatus{};
            return true;
        }
        SetErrnoFromLastError();
        return false;
    }
    const std::int64_t size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    status = StatusOf(info.dwFileAttributes, IsLink(handle), size);
    status.id = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return true;
}

bool StatPath(const std::string& path, FileStatus& status, bool followLinks) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!followLinks) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    const std::wstring wide = SystemPath(path);
    if (wide.empty()) return false;
    // No access asked: the attributes of a file that another program holds without sharing can still be read.
    const HANDLE handle = ::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return false;
    }
    const int fd = Adopt(handle);
    if (fd < 0) return false;
    const UniqueFd file(fd);
    return StatFile(file.Get(), status);
}

bool MayWrite(const std::string& path) {
    const std::wstring wide = SystemPath(path);
    if (wide.empty()) return false;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        SetErrnoFromLastError();
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
        errno = EACCES;
        return false;
    }
    // A folder's read-only mark means nothing to the system (Explorer uses it for customised folders), and its access
    // list is for the system to read: only making a file tells, e.g. Program Files to a user without elevation.
    std::string folder = path;
    while (folder.size() > 1 && kPathSeparators.find(folder.back()) != std::string::npos) folder.pop_back();
    const std::wstring probe = SystemPath(folder + "\\.karuvo-write-probe-" + std::to_string(::GetCurrentProcessId()) +
                                          "-" + std::to_string(::GetTickCount64()));
    const HANDLE handle =
        ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return false;
    }
    ::CloseHandle(handle);
    return true;
}

bool SetMode(int, unsigned) { return true; }

std::string RealPath(const std::string& path) {
    const std::wstring wide = SystemPath(path);
    if (wide.empty()) return {};
    const HANDLE handle =
        ::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return {};
    }
    std::wstring real(MAX_PATH, L'\0');
    DWORD size = ::GetFinalPathNameByHandleW(handle, real.data(), static_cast<DWORD>(real.size()), 0);
    if (size >= real.size()) {
        real.resize(size);
        size = ::GetFinalPathNameByHandleW(handle, real.data(), static_cast<DWORD>(real.size()), 0);
    }
    if (size == 0 || size >= real.size()) SetErrnoFromLastError();
    ::CloseHandle(handle);
    if (size == 0 || size >= real.size()) return {};
    real.resize(size);
    // The answer always carries the long-path prefix; a short path reads better without it.
    if (real.size() < kLongPath + 4 && real.starts_with(L"\\\\?\\") && !real.starts_with(L"\\\\?\\UNC\\")) {
        real.erase(0, 4);
    }
    return Narrow(real);
}

bool RenameOver(const std::string& from, const std::string& to) {
    const std::wstring source = SystemPath(from);
    const std::wstring target = SystemPath(to);
    if (source.empty() || target.empty()) return false;
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    // A target that is open (a run's lock on it) cannot be replaced by a move; ReplaceFileW can, as long as every
    // handle on it shares deleting, as this layer's handles do.
    if (::GetLastError() == ERROR_ACCESS_DENIED &&
        ::ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        return true;
    }
    SetErrnoFromLastError();
    return false;
}

bool RemoveFile(const std::string& path) {
    const std::wstring wide = SystemPath(path);
    if (wide.empty()) return false;
    // A file deleted while open keeps its name until its last handle is closed, and the name cannot be made anew
    // meanwhile; moved to a name of its own first, it frees the name at once, as unlink does.
    std::wstring aside;
    for (int attempt = 0; attempt < 100 && aside.empty(); ++attempt) {
        unsigned int value = 0;
        if (::rand_s(&value) != 0) value = ::GetTickCount() + static_cast<unsigned int>(attempt);
        std::wstring name = wide + L".deleted-" + std::to_wstring(value);
        if (::MoveFileExW(wide.c_str(), name.c_str(), 0)) {
            aside = std::move(name);
        } else if (::GetLastError() != ERROR_ALREADY_EXISTS && ::GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (!::DeleteFileW(aside.empty() ? wide.c_str() : aside.c_str())) {
        const DWORD error = ::GetLastError();
        if (!aside.empty()) ::MoveFileExW(aside.c_str(), wide.c_str(), 0);
        errno = ErrnoOf(error);
        return false;
    }
    return true;
}

bool MakeFolder(const std::string& path, unsigned) {
    const std::wstring wide = SystemPath(path);
    if (wide.empty()) return false;
    if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
        SetErrnoFromLastError();
        return false;
    }
    return true;
}

// Tries make on pattern with its last six characters made random until it succeeds, fails other than with EEXIST, or
// has tried 100 names. New files and folders inherit their folder's access list, as they should under the user's
// own profile.
template <typename Make>
bool MakeUniquely(std::string& pattern, Make make) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::size_t kRandom = 6;
    if (pattern.size() < kRandom) {
        errno = EINVAL;
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned int value = 0;
        for (std::size_t i = pattern.size() - kRandom; i < pattern.size(); ++i) {
            if (::rand_s(&value) != 0) value = ::GetTickCount() ^ static_cast<unsigned int>(i * 7919u);
            pattern[i] = kLetters[value % (sizeof kLetters - 1)];
        }
        if (make(pattern)) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

UniqueFd CreateUniqueFile(std::string& pattern) {
    UniqueFd file;
    MakeUniquely(pattern, [&file](const std::string& path) {
        file = CreateNew(path, 0600);
        return file.IsOpen();
    });
    return file;
}

bool MakeUniqueFolder(std::string& pattern) {
    return MakeUniquely(pattern, [](const std::string& path) { return MakeFolder(path, 0700); });
}

int ProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

unsigned ProcessUmask() { return 0; }

std::string ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            SetErrnoFromLastError();
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            return Narrow(path);
        }
        if (path.size() >= 32768) {
            errno = ENAMETOOLONG;
            return {};
        }
        path.resize(path.size() * 2);
    }
}

std::string AccountHomeFolder() { return KnownFolder(FOLDERID_Profile); }

std::string HomeFolder() {
    const wchar_t* profile = ::_wgetenv(L"USERPROFILE");
    if (profile != nullptr && *profile != L'\0') return Narrow(profile);
    return AccountHomeFolder();
}

UserFolders ThisUsersFolders() {
    return WindowsUserFolders(KnownFolder(FOLDERID_RoamingAppData), KnownFolder(FOLDERID_LocalAppData));
}

bool IsSystemProgramFolder(std::string_view exeDir) {
    for (const KNOWNFOLDERID& id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_Windows}) {
        if (IsWithinWindowsFolder(exeDir, KnownFolder(id))) return true;
    }
    return false;
}

bool LocalTime(std::time_t when, std::tm& local) {
    if (::localtime_s(&local, &when) == 0) return true;
    local = std::tm{};
    return false;
}

std::string ErrorDescription(int error) {
    const char* text = std::strerror(error);
    return text != nullptr && *text != '\0' ? text : "エラー番号 " + std::to_string(error);
}

const std::string_view kPathSeparators = "/\\";

bool IsPlainFileName(std::string_view name) { return name.find_first_of("/\\:") == std::string_view::npos; }

std::filesystem::path PathFromUtf8(std::string_view path) { return std::filesystem::path(Wide(path)); }

std::string Utf8FromPath(const std::filesystem::path& path) { return Narrow(path.native()); }

}  // namespace karuvo

// minizip, ours and the one inside libxlsxwriter, opens its files with fopen64, which reads the path in the ANSI code
// page: a workbook in a folder with a Japanese name could not be written or read. The link sends those calls here
// (--wrap=fopen64 in CMakeLists.txt), so that minizip takes UTF-8 paths, long ones too, as the rest of the program.
extern "C" std::FILE* __wrap_fopen64(const char* path, const char* mode) {
    const std::wstring widePath = karuvo::SystemPath(path);
    const std::wstring wideMode = karuvo::Wide(mode);
    if (widePath.empty() || wideMode.empty()) {
        if (wideMode.empty()) errno = EINVAL;
        return nullptr;
    }
    return ::_wfopen(widePath.c_str(), wideMode.c_str());
}
