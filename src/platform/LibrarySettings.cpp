/*
 * Turns the settings file's library section into an on/off flag and a file path, working out a
 * default place from the executable's and the user's folders when none is given.
 */
#include "platform/LibrarySettings.h"

#include <filesystem>

#include "platform/Paths.h"
#include "platform/ProfileFile.h"
#include "sys/File.h"

namespace karuvo {

std::string DefaultLibraryPath(const std::string& iniPath, const std::string& exeDir,
                               const std::string& userDataFolder) {
    const std::filesystem::path settingsFolder = PathFromUtf8(iniPath).parent_path();
    const std::string beside = Utf8FromPath(settingsFolder / kLibraryFileName);
    // exeDir ends in a separator, so parent_path() only strips that: "/opt/k/" gives "/opt/k",
    // equal to the parent of "/opt/k/line_csv.ini".
    if (!exeDir.empty() && settingsFolder == PathFromUtf8(exeDir).parent_path()) return beside;
    if (!userDataFolder.empty()) return Utf8FromPath(PathFromUtf8(userDataFolder) / kLibraryFileName);
    return beside;
}

LibrarySettings ReadLibrarySettings(const std::string& iniPath) {
    const ProfileFile file(iniPath);
    LibrarySettings settings;
    settings.Enabled = file.ReadInteger("Library", "Enabled", 1) != 0;
    const std::string path = file.ReadString("Library", "Path", "");
    if (!path.empty()) {
        // An absolute right side replaces the left one, so only a relative entry lands in the
        // settings folder.
        settings.Path = Utf8FromPath(PathFromUtf8(iniPath).parent_path() / PathFromUtf8(path));
    } else {
        settings.Path = DefaultLibraryPath(iniPath, ExecutableDir(), ThisUsersFolders().data);
    }
    return settings;
}

}  // namespace karuvo
