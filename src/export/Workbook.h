#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/Exception.h"
#include "run/IdEntry.h"

namespace karuvo {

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

// Writes the workbook at path from the ID list file at csvPath: one sheet, every line of the file as a row of text
// cells in the same order (the characters in Unicode, each line break as the spreadsheet's own "\n"; a field over
// kMaxCellCharacters cut there; text that reads as a character escape, "_xHHHH_", escaped so that it reads as
// itself), the first row frozen, an autofilter over the rows and columns used, each column as wide as its widest
// line within the bounds, the first two columns (number and ID) formatted as text, and numbers stored as text not
// flagged.
// The workbook is made in a private folder beside path, synced, and renamed onto path, replacing what is there (a
// link itself, never its target); nothing but the finished workbook ever stands at path. Returns the rows written,
// the header included. Throws EWorkbookError when any step fails, leaving path and csvPath as they were.
// The workbook also records the file name of csvPath (a custom document property, kListProperty), so that a later
// run in add mode grows that list and no other.
std::int64_t WriteWorkbook(const std::string& csvPath, const std::string& path);

// The name of the custom document property that holds the file name of a workbook's list.
inline constexpr const char* kListProperty = "IdListFile";

// The file name of the list beside it that the workbook at path records (kListProperty); empty when nothing readable
// is there, it is no workbook, records none, or records anything but a plain ".csv" name (IsListFileName). Never
// throws on a bad file.
std::string WorkbookListName(const std::string& path);

// The Unicode text of data row row (0 for the row after the header) whose CSV fields are csv, or nullopt for the
// CSV's own characters.
using WorkbookRowText = std::function<std::optional<IdEntry>(std::int64_t row, const IdEntry& csv)>;

// WriteWorkbook, except that a row of eight fields for which rowText gives a text takes it field by field, where
// Utf8ToAnsi of the text's field is exactly the CSV's bytes: so the workbook keeps the characters the code page lost
// and never says what the CSV contradicts.
std::int64_t WriteWorkbook(const std::string& csvPath, const std::string& path, const WorkbookRowText& rowText);

}  // namespace karuvo
