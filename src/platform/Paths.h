#pragma once

#include <string>

namespace karuvo {

// The folder of the running executable with a trailing "/".
std::string ExecutableDir();

// ExecutableDir() + "line_csv.ini".
std::string ConfigFilePath();

}  // namespace karuvo
