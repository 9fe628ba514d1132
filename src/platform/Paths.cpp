#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "base/Exception.h"

namespace karuvo {

namespace {

// Relative values are ignored, as the XDG base directory rules ask.
bool IsAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string WithoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

bool IsWritableFolder(const std::string& dir) {
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

// The same test the writer makes: a file without any write bit stays read-only, for root too.
bool IsWritableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0 &&
           ::access(path.c_str(), W_OK) == 0;
}

}  // namespace

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return {};
    }
    return found->pw_dir;
}

std::string ExecutableDir() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) throw Exception("実行ファイルの場所を取得できません。");
        if (static_cast<std::size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(n));
            const std::size_t slash = path.rfind('/');
            if (slash == std::string::npos) throw Exception("実行ファイルの場所を取得できません。");
            return path.substr(0, slash + 1);
        }
        if (buffer.size() >= 1024 * 1024) throw Exception("実行ファイルの場所を取得できません。");
        buffer.resize(buffer.size() * 2);
    }
}

bool IsSystemProgramFolder(std::string_view exeDir) {
    // Root may write these; a file left there would outlive the package that put the program there.
    static constexpr std::string_view kFolders[] = {
        "/bin/",       "/sbin/",          "/usr/bin/",        "/usr/sbin/",
        "/usr/games/", "/usr/local/bin/", "/usr/local/sbin/", "/usr/local/games/"};
    return std::find(std::begin(kFolders), std::end(kFolders), exeDir) != std::end(kFolders);
}

std::string ChooseConfigFilePath(const std::string& exeDir, std::string_view xdgConfigHome, std::string_view home) {
    return ChooseConfigFilePath(exeDir, xdgConfigHome, home, IsSystemProgramFolder(exeDir));
}

std::string ChooseConfigFilePath(const std::string& exeDir, std::string_view xdgConfigHome, std::string_view home,
                                 bool systemProgramFolder) {
    const std::string beside = exeDir + kConfigFileName;
    if ((!systemProgramFolder && IsWritableFolder(exeDir)) || IsWritableFile(beside)) return beside;
    const std::string tail = std::string("/karuvo/") + kConfigFileName;
    if (IsAbsolute(xdgConfigHome)) return WithoutTrailingSlashes(xdgConfigHome) + tail;
    if (IsAbsolute(home)) return WithoutTrailingSlashes(home) + "/.config" + tail;
    return beside;
}

std::string ConfigFilePath() {
    const char* xdgConfigHome = std::getenv("XDG_CONFIG_HOME");
    return ChooseConfigFilePath(ExecutableDir(), xdgConfigHome != nullptr ? xdgConfigHome : "", HomeFolder());
}

}  // namespace karuvo
