/*
 * Finds the executable's folder and picks the settings file's place from it. ConfigFilePath
 * gathers the real folders and hands them to ChooseConfigFilePath, which weighs them by probing
 * for write access.
 */
#include "platform/Paths.h"

#include "base/Exception.h"
#include "sys/File.h"

namespace karuvo {

namespace {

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

std::string ExecutableDir() {
    const std::string path = ExecutablePath();
    const std::size_t slash = path.find_last_of(kPathSeparators);
    if (slash == std::string::npos) throw Exception("実行ファイルの場所を取得できません。");
    // The separator stays because callers append a file name directly: "/opt/k/app" gives
    // "/opt/k/", then "/opt/k/line_csv.ini".
    return path.substr(0, slash + 1);
}

std::string ChooseConfigFilePath(const std::string& exeDir, const std::string& userSettingsFolder,
                                 bool systemProgramFolder) {
    const std::string beside = exeDir + kConfigFileName;
    // A folder that passes settles it without a look at the file, which may be missing or
    // read-only; the file test matters only otherwise.
    if ((!systemProgramFolder && IsWritableFolder(exeDir)) || IsWritableFile(beside)) return beside;
    if (!userSettingsFolder.empty()) return Utf8FromPath(PathFromUtf8(userSettingsFolder) / kConfigFileName);
    return beside;
}

std::string ConfigFilePath() {
    const std::string exeDir = ExecutableDir();
    return ChooseConfigFilePath(exeDir, ThisUsersFolders().settings, IsSystemProgramFolder(exeDir));
}

}  // namespace karuvo
