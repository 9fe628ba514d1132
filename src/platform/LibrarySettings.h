#pragma once

#include <string>
#include <string_view>

namespace karuvo {

inline constexpr const char* kLibraryFileName = "library.sqlite3";

// Section "Library" of the settings file.
struct LibrarySettings {
    bool Enabled = true;  // "Enabled": 0 turns the library off; anything else, or nothing, leaves it on
    std::string Path;     // "Path", a relative one taken from the settings file's folder; else the default
};

// Where the library lives when no Path is set: beside the settings file when that lives beside the executable in
// exeDir (a portable copy keeps everything together); else xdgDataHome + "/karuvo/library.sqlite3" when
// xdgDataHome is absolute; else home + "/.local/share/karuvo/library.sqlite3"; else beside the settings file.
// Only the texts are looked at.
std::string DefaultLibraryPath(const std::string& iniPath, const std::string& exeDir, std::string_view xdgDataHome,
                               std::string_view home);

// The section of the settings file at iniPath, Path made whole (DefaultLibraryPath for this executable,
// $XDG_DATA_HOME and the home folder when unset or empty). Never written.
LibrarySettings ReadLibrarySettings(const std::string& iniPath);

}  // namespace karuvo
