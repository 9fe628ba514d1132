#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Exception.h"

namespace karuvo {

// "%s に書き込めません" with the file's path.
class EIniFileException : public Exception {
public:
    explicit EIniFileException(const std::string& path);
};

// The largest settings file read or rewritten; ours is a few hundred bytes.
inline constexpr std::size_t kMaxProfileFileBytes = 1024 * 1024;

// An INI file with the Windows profile-file rules: section and entry names compared without case, spaces around
// names and values ignored, an entry updated where it stands, a new entry appended at the end of its section, a new
// section appended at the end of the file, every other line left alone. Reads LF and CRLF files; bytes are kept
// as they are (no conversion). A file that is not a regular file (a FIFO, a folder, a device) or is larger than
// kMaxProfileFileBytes is set aside: it reads as missing, without blocking, and is never written over.
//
// A write replaces the file through a temp file and a rename. In a folder we may not write to, a file that exists and
// that we may write is written in place instead (the same file, no link followed that was not there before).
class ProfileFile {
public:
    // What a write does when the file's folder is missing: fail, or make it and any missing folder above (0700).
    enum class MissingFolder { Fail, Create };

    explicit ProfileFile(std::string path, MissingFolder missingFolder = MissingFolder::Fail)
        : m_path(std::move(path)), m_missingFolder(missingFolder) {}

    const std::string& Path() const { return m_path; }
    // Why the file is set aside, as one line for the user (UTF-8, with the path); empty when it is not, that is
    // when it is a usable file, is missing or cannot be read for another reason (which reads as missing too).
    std::string SetAsideMessage() const;
    // The value, or def when the file, section or entry is missing.
    std::string ReadString(std::string_view section, std::string_view entry, std::string_view def) const;
    // "0x"/"0X" followed by hex digits (three or more characters) is hexadecimal; otherwise a complete decimal
    // integer; anything else gives def.
    int ReadInteger(std::string_view section, std::string_view entry, int def) const;
    bool ReadBool(std::string_view section, std::string_view entry, bool def) const;  // non-zero is true

    // Write at once; throw EIniFileException when the file cannot be written or is set aside.
    void WriteString(std::string_view section, std::string_view entry, std::string_view value);
    // Writes the {entry, value} pairs in order, as WriteString would one by one, in one rewrite of the file. A pair
    // the file cannot hold (a bad entry name, a line break in the value) keeps what the file had for it and does
    // not hold back the others: its refusal, the first if several, is thrown after the rewrite. A bad section
    // name or a file that cannot be written writes nothing.
    void WriteStrings(std::string_view section, const std::vector<std::pair<std::string, std::string>>& values);
    void WriteInteger(std::string_view section, std::string_view entry, int value);
    void WriteBool(std::string_view section, std::string_view entry, bool value);

private:
    std::string m_path;
    MissingFolder m_missingFolder;
};

}  // namespace karuvo
