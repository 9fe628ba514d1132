#include "platform/Paths.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "base/Exception.h"
#include "sys/File.h"

namespace karuvo {

namespace {

// Relative values are ignored, as the XDG base directory rules ask.
bool IsAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string WithoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

bool IsWritableFolder(const std::string& dir) {
    FileStatus st;
    return StatPath(dir, st, true) && st.folder && MayWrite(dir);
}

// The same test the writer makes: a file without any write bit stays read-only, for root too.
bool IsWritableFile(const std::string& path) {
    FileStatus st;
    return StatPath(path, st, true) && st.regular && (st.mode & 0222) != 0 && MayWrite(path);
}

}  // namespace

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return home;
    return AccountHomeFolder();
}

std::string ExecutableDir() {
    const std::string path = ExecutablePath();
    const std::size_t slash = path.find_last_of(kPathSeparators);
    if (slash == std::string::npos) throw Exception("実行ファイルの場所を取得できません。");
    return path.substr(0, slash + 1);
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
