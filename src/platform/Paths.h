#pragma once

#include <string>
#include <string_view>

namespace karuvo {

// The user's home folder: $HOME, or the account's when HOME is unset or empty; empty when neither is known.
std::string HomeFolder();

// The folder of the running executable with a trailing "/".
std::string ExecutableDir();

inline constexpr const char* kConfigFileName = "line_csv.ini";

// Whether exeDir (ending in "/") is a folder where a package or an install puts programs for every user: bin/,
// sbin/ or games/ of /, /usr or /usr/local. Only the text is looked at.
bool IsSystemProgramFolder(std::string_view exeDir);

// Where the settings file lives, for an executable in exeDir (ending in "/"):
// - exeDir + "line_csv.ini" when exeDir is writable and not a system program folder (a build folder, a portable
//   copy), or when it already holds a regular line_csv.ini we may write (a link to one counts; a file without any
//   write bit never counts, for root neither);
// - else xdgConfigHome + "/karuvo/line_csv.ini" when xdgConfigHome is absolute;
// - else home + "/.config/karuvo/line_csv.ini" when home is absolute;
// - else exeDir + "line_csv.ini" all the same, which then fails to be written with the usual message.
// An empty value stands for an unset variable. Looks at the file system; creates nothing. systemProgramFolder is
// IsSystemProgramFolder(exeDir) unless given.
std::string ChooseConfigFilePath(const std::string& exeDir, std::string_view xdgConfigHome, std::string_view home);
std::string ChooseConfigFilePath(const std::string& exeDir, std::string_view xdgConfigHome, std::string_view home,
                                 bool systemProgramFolder);

// ChooseConfigFilePath for this executable, $XDG_CONFIG_HOME and $HOME (the account's home folder when HOME is
// unset or empty).
std::string ConfigFilePath();

}  // namespace karuvo
