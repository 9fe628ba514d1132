#pragma once

#include <string>

namespace karuvo {

// The folder of the running executable with a trailing separator.
std::string ExecutableDir();

inline constexpr const char* kConfigFileName = "line_csv.ini";

// Where the settings file lives, for an executable in exeDir (ending in a separator):
// - exeDir + "line_csv.ini" when exeDir is writable and not a system program folder (a build folder, a portable
//   copy), or when it already holds a regular line_csv.ini we may write (a link to one counts; a file without any
//   write bit never counts, for root neither);
// - else userSettingsFolder + "line_csv.ini" when the system names a folder of the user's for it (ThisUsersFolders);
// - else exeDir + "line_csv.ini" all the same, which then fails to be written with the usual message.
// Looks at the file system; creates nothing but the probe that tells whether a Windows folder may be written.
std::string ChooseConfigFilePath(const std::string& exeDir, const std::string& userSettingsFolder,
                                 bool systemProgramFolder);

// ChooseConfigFilePath for this executable and this user.
std::string ConfigFilePath();

}  // namespace karuvo
