#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "run/RunSetup.h"

namespace karuvo {

inline constexpr int kExitCompleted = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitBadArguments = 2;
inline constexpr int kExitNothingFound = 3;
// The board announced postings, its pages came, and not one posting could be read from them.
inline constexpr int kExitNothingRead = 4;
inline constexpr int kExitCancelled = 130;

struct CliOptions {
    int site = -1;  // 0 friends board, 1 exchange board
    int ken = 0;    // 0 all, 1..47
    std::string out;
    std::optional<std::string> imageDir;  // --image-dir given: save the icons there (an empty one is refused)
    std::string friendsUrl;               // empty: from the settings file
    std::string exchangeUrl;              // empty: from the settings file
    std::optional<int> intervalMs;        // --interval given: RequestIntervalMs for this run
    std::optional<int> retries;           // --retries given: RetryCount for this run
    std::string caCertFile;               // --cacert; empty: CaCertFile of the settings file
    std::optional<OutputFormat> format;   // --format given; otherwise --out's extension decides
    bool append = false;                  // --append: add to the list at --out, only postings it does not hold
    std::optional<int> stopAfterKnown;    // --stop-after-known given: StopAfterKnownPages for this run
    std::string library;                  // --library FILE: the postings library for this run
    bool noLibrary = false;               // --no-library: record nothing
    bool summary = false;                 // --summary: the last line counts the rows also when stderr is no terminal
    bool help = false;
    bool version = false;  // --version: print "karuvo-cli <version>" and nothing else
};

// Parses the arguments after the program name. On failure returns false and sets error (UTF-8).
bool ParseCliArguments(const std::vector<std::string>& args, CliOptions& options, std::string& error);

std::string CliUsage();

struct CliEnvironment {
    std::string iniPath;              // the settings file, where ConfigFilePath() puts it
    bool progressToTerminal = false;  // draw a live progress line on err
};

// text as it may reach a terminal: every control byte but a line break ("\n", or "\r\n") is written as its escape
// ("\x1b" for ESC), and so is every byte of a C1 control (U+0080 to U+009F) or of anything that is not valid UTF-8.
// Printable UTF-8 and backslashes stay as they are; empty stays empty. A server's words (a status line, an address)
// can never move the cursor, recolour or retitle the terminal.
std::string TerminalText(std::string_view text);

// The cancel button of the command line: the running reader stops at its next stop test. Async-signal-safe.
void RequestCliCancel() noexcept;

// The whole command: arguments, checks, the reader, the outcome. Returns the exit status.
int RunCli(const std::vector<std::string>& args, const CliEnvironment& env, std::ostream& out, std::ostream& err);

}  // namespace karuvo
