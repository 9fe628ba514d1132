#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cli/CliMain.h"

namespace karuvo {

// Whether args ask for one of the library's own commands (--list, --remove-unseen, --empty-library) rather than a
// run of a board.
bool IsLibraryCommand(const std::vector<std::string>& args);

// Runs that command against the library of the settings (or --library FILE). --list prints the postings it selects
// to out as UTF-8, tab-separated with a header row, most recently seen first, or with --out writes them as an ID
// list (code page 932) or a workbook. Returns the exit status: 0 done, 1 the library or the file failed, 2 bad
// arguments.
int RunLibraryCommand(const std::vector<std::string>& args, const CliEnvironment& env, std::ostream& out,
                      std::ostream& err);

// A field as one cell of the tab-separated list: backslash, tab, line feed and carriage return as "\\", "\t",
// "\n" and "\r", every other control character as "\xHH"; anything else as it is.
std::string TabCell(const std::string& utf8);

}  // namespace karuvo
