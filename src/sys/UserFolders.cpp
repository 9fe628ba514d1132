/*
 * Turns base folders given as text into the program's two per-user paths, by XDG or Windows rules,
 * and tests whether one Windows path lies inside another. It works on strings alone, reading
 * neither the environment nor the disk. A base that is not absolute gives an empty string rather
 * than a path relative to the current folder.
 */
#include <cctype>

#include "sys/File.h"

// The text rules of both systems, built on both so that one table of cases tests them everywhere.

namespace karuvo {

namespace {

// Stops at one character, so "/" stays "/", while "C:\" becomes "C:", ready for a tail that begins
// with a separator.
std::string WithoutTrailingSeparators(std::string_view path, std::string_view separators) {
    while (path.size() > 1 && separators.find(path.back()) != std::string_view::npos) path.remove_suffix(1);
    return std::string(path);
}

bool IsWindowsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\..." or "\\server\share\...": what is neither depends on a current drive or folder.
bool IsAbsoluteWindowsPath(std::string_view path) {
    // The cast matters because isalpha is undefined for negative char values.
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 && path[1] == ':' &&
        IsWindowsSeparator(path[2])) {
        return true;
    }
    return path.size() >= 3 && IsWindowsSeparator(path[0]) && IsWindowsSeparator(path[1]) &&
           !IsWindowsSeparator(path[2]);
}

// An empty or relative value falls back to home: with home "/home/u/" and tail "/.config" the
// result is "/home/u/.config/karuvo". homeTail is not added to value.
std::string XdgFolder(std::string_view value, std::string_view home, const char* homeTail) {
    if (value.starts_with('/')) return WithoutTrailingSeparators(value, "/") + "/karuvo";
    if (home.starts_with('/')) return WithoutTrailingSeparators(home, "/") + homeTail + "/karuvo";
    return {};
}

std::string WindowsFolder(std::string_view value) {
    return IsAbsoluteWindowsPath(value) ? WithoutTrailingSeparators(value, "\\/") + "\\Karuvo" : std::string();
}

// Folds only ASCII letters and the slash; other bytes must match exactly.
char FoldedWindowsCharacter(char c) {
    if (c == '/') return '\\';
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

UserFolders XdgUserFolders(std::string_view xdgConfigHome, std::string_view xdgDataHome, std::string_view home) {
    return {XdgFolder(xdgConfigHome, home, "/.config"), XdgFolder(xdgDataHome, home, "/.local/share")};
}

UserFolders WindowsUserFolders(std::string_view appData, std::string_view localAppData) {
    return {WindowsFolder(appData), WindowsFolder(localAppData)};
}

bool IsWithinWindowsFolder(std::string_view path, std::string_view folder) {
    while (!folder.empty() && IsWindowsSeparator(folder.back())) folder.remove_suffix(1);
    // A folder that is empty or only separators contains nothing.
    if (folder.empty() || path.size() < folder.size()) return false;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (FoldedWindowsCharacter(path[i]) != FoldedWindowsCharacter(folder[i])) return false;
    }
    // The match must end at a separator or the path's end: "C:\Data2" is not within "C:\Data", but
    // "c:/data/x" is.
    return path.size() == folder.size() || IsWindowsSeparator(path[folder.size()]);
}

}  // namespace karuvo
