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
// A spreadsheet cell holds at most this many characters; a longer field is cut there in the workbook only.
inline constexpr std::size_t kMaxCellCharacters = 32767;
// Columns are sized to their widest line between these, in characters of the sheet's font.
inline constexpr double kMinColumnWidth = 6;
inline constexpr double kMaxColumnWidth = 60;

// The workbook could not be made or put in place; the message names the workbook, the reason and the CSV that still
// holds the rows.
class EWorkbookError : public Exception {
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
    // throws EWorkbookError on a read error and on bytes no such file holds: an unquoted field, a quote followed by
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

// Writes the workbook at path from the ID list file at csvPath: one sheet, every line of the file as a row of text
// cells in the same order (the characters in Unicode, each line break as the spreadsheet's own "\n"; a field over
// kMaxCellCharacters cut there; text that reads as a character escape, "_xHHHH_", escaped so that it reads as
// itself), the first row frozen, an autofilter over the rows and columns used, each column as wide as its widest
// line within the bounds, the first two columns (number and ID) formatted as text, and numbers stored as text not
// flagged.
// The workbook is made in a private folder beside path, synced, and renamed onto path, replacing what is there (a
// link itself, never its target); nothing but the finished workbook ever stands at path. Returns the rows written,
// the header included. Throws EWorkbookError when any step fails, leaving path and csvPath as they were.
std::int64_t WriteWorkbook(const std::string& csvPath, const std::string& path);

}  // namespace karuvo
