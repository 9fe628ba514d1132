#include "platform/LibrarySettings.h"

#include <cstdlib>
#include <filesystem>

#include "platform/Paths.h"
#include "platform/ProfileFile.h"
#include "sys/File.h"

namespace karuvo {

std::string DefaultLibraryPath(const std::string& iniPath, const std::string& exeDir, std::string_view xdgDataHome,
                               std::string_view home) {
    // Through PathFromUtf8 and back: on Windows a path made of a plain string, or read back with string(), is in the
    // ANSI code page, and a folder named in Japanese would become another.
    const std::filesystem::path settingsFolder = PathFromUtf8(iniPath).parent_path();
    const std::filesystem::path beside = settingsFolder / kLibraryFileName;
    if (!exeDir.empty() && settingsFolder == PathFromUtf8(exeDir).parent_path()) return Utf8FromPath(beside);
    if (xdgDataHome.starts_with('/')) {
        return Utf8FromPath(PathFromUtf8(xdgDataHome) / "karuvo" / kLibraryFileName);
    }
    if (home.starts_with('/')) {
        return Utf8FromPath(PathFromUtf8(home) / ".local/share/karuvo" / kLibraryFileName);
    }
    return Utf8FromPath(beside);
}

LibrarySettings ReadLibrarySettings(const std::string& iniPath) {
    const ProfileFile file(iniPath);
    LibrarySettings settings;
    settings.Enabled = file.ReadInteger("Library", "Enabled", 1) != 0;
    const std::string path = file.ReadString("Library", "Path", "");
    if (!path.empty()) {
        settings.Path = Utf8FromPath(PathFromUtf8(iniPath).parent_path() / PathFromUtf8(path));
    } else {
        const char* xdgDataHome = std::getenv("XDG_DATA_HOME");
        settings.Path =
            DefaultLibraryPath(iniPath, ExecutableDir(), xdgDataHome != nullptr ? xdgDataHome : "", HomeFolder());
    }
    return settings;
}

}  // namespace karuvo
