#pragma once

#include <string>

namespace karuvo {

inline constexpr const char* kLibraryFileName = "library.sqlite3";

// Section "Library" of the settings file.
struct LibrarySettings {
    bool Enabled = true;  // "Enabled": 0 turns the library off; anything else, or nothing, leaves it on
    std::string Path;     // "Path", a relative one taken from the settings file's folder; else the default
};

// Where the library lives when no Path is set: beside the settings file when that lives beside the executable in
// exeDir (a portable copy keeps everything together); else in userDataFolder (ThisUsersFolders) when the system names
// one; else beside the settings file. Only the texts are looked at.
std::string DefaultLibraryPath(const std::string& iniPath, const std::string& exeDir,
                               const std::string& userDataFolder);

// The section of the settings file at iniPath, Path made whole (DefaultLibraryPath for this executable and this
// user when unset or empty). Never written.
LibrarySettings ReadLibrarySettings(const std::string& iniPath);

}  // namespace karuvo
