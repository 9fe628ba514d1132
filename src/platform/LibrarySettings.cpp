#include "platform/LibrarySettings.h"

#include <cstdlib>
#include <filesystem>

#include "platform/Paths.h"
#include "platform/ProfileFile.h"

namespace karuvo {

std::string DefaultLibraryPath(const std::string& iniPath, const std::string& exeDir, std::string_view xdgDataHome,
                               std::string_view home) {
    const std::filesystem::path settingsFolder = std::filesystem::path(iniPath).parent_path();
    const std::filesystem::path beside = settingsFolder / kLibraryFileName;
    if (!exeDir.empty() && settingsFolder == std::filesystem::path(exeDir).parent_path()) return beside.string();
    if (xdgDataHome.starts_with('/')) {
        return (std::filesystem::path(xdgDataHome) / "karuvo" / kLibraryFileName).string();
    }
    if (home.starts_with('/')) {
        return (std::filesystem::path(home) / ".local/share/karuvo" / kLibraryFileName).string();
    }
    return beside.string();
}

LibrarySettings ReadLibrarySettings(const std::string& iniPath) {
    const ProfileFile file(iniPath);
    LibrarySettings settings;
    settings.Enabled = file.ReadInteger("Library", "Enabled", 1) != 0;
    const std::string path = file.ReadString("Library", "Path", "");
    if (!path.empty()) {
        settings.Path = (std::filesystem::path(iniPath).parent_path() / path).string();
    } else {
        const char* xdgDataHome = std::getenv("XDG_DATA_HOME");
        settings.Path =
            DefaultLibraryPath(iniPath, ExecutableDir(), xdgDataHome != nullptr ? xdgDataHome : "", HomeFolder());
    }
    return settings;
}

}  // namespace karuvo
