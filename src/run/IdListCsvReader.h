#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/UniqueFd.h"

namespace karuvo {

// A row of the ID list file longer than this is not one we wrote.
inline constexpr std::size_t kMaxCsvRowBytes = 16 * 1024 * 1024;

// The ID list file could not be read back, or holds bytes no such file holds; the message names the file.
class EIdListCsvError : public Exception {
public:
    using Exception::Exception;
};

// Reads an ID list file back as IdListFile writes it: every field quoted with its quotes doubled, fields separated
// by ",", every line ended by "\r\n"; a line break inside the quotes belongs to the field. Reads in bounded chunks.
class IdListCsvReader {
public:
    // name stands for the file in messages.
    IdListCsvReader(UniqueFd file, std::string name);

    // The next line's fields as they are in the file (code page 932), quotes undoubled. False at the end of the file;
    // throws EIdListCsvError on a read error and on bytes no such file holds: an unquoted field, a quote followed by
    // anything but a quote, "," or the line end, a last line without its "\r\n", a line over kMaxCsvRowBytes.
    bool ReadRow(std::vector<std::string>& fields);
    // Lines read so far.
    std::int64_t Rows() const { return m_rows; }

private:
    // The byte at the read position, reading on when the buffer is used up; -1 at the end of the file.
    int Peek();
    int Next();
    [[noreturn]] void Malformed() const;

    UniqueFd m_file;
    std::string m_name;
    std::string m_buffer;
    std::size_t m_at = 0;
    bool m_end = false;
    std::int64_t m_rows = 0;
};

}  // namespace karuvo
