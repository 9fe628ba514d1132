#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "sys/File.h"

namespace karuvo {

// Fields of every row of the ID list file: "No.", "LINEID", "地域", "名前", "性別", "年代", "コメント", "更新日".
inline constexpr std::size_t kIdListFields = 8;
// Bytes of a field kept when a row is read back: a spreadsheet cell's 32,767 characters take at most twice as many
// bytes in code page 932 (a "\r\n" becomes one line break), so the workbook's cut still falls where it would.
inline constexpr std::size_t kKeptFieldBytes = 2 * 32767;
// The fields that tell one posting from another ("No.", "LINEID", "更新日") are kept up to this many bytes, more
// than a page of the boards can hold, so that a posting read back is the posting a board shows.
inline constexpr std::size_t kKeptKeyFieldBytes = 16 * 1024 * 1024;

// The ID list file could not be read back, or holds bytes no such file holds; the message names the file.
class EIdListCsvError : public Exception {
public:
    using Exception::Exception;
};

// Reads an ID list file back as IdListFile writes it: rows of eight fields, every field quoted with its quotes
// doubled, fields separated by ",", every row ended by "\r\n"; a line break inside the quotes belongs to the field.
// Reads in bounded chunks and keeps at most kKeptFieldBytes of a field (kKeptKeyFieldBytes of the fields that tell a
// posting), so a row of any length is read in bounded memory.
class IdListCsvReader {
public:
    // What a file that ends inside a row gets: an error, or the end of the rows (a crash while the row was written).
    enum class TornEnd { Refuse, Allow };

    // name stands for the file in messages.
    IdListCsvReader(UniqueFd file, std::string name, TornEnd tornEnd = TornEnd::Refuse);

    // The next row's eight fields as they are in the file (code page 932), quotes undoubled, each cut at the bytes
    // kept. False at the end of the file, and with TornEnd::Allow at a last row that breaks off where a row we
    // write could go on (Torn() then says so). Throws EIdListCsvError on a read error and on bytes no such file
    // holds, naming the row: an unquoted field, a quote followed by anything but a quote, "," or the row's end, more
    // or fewer than eight fields, a row end other than "\r\n", and with TornEnd::Refuse a last row without its end.
    bool ReadRow(std::vector<std::string>& fields);
    // Whole rows read so far.
    std::int64_t Rows() const { return m_rows; }
    // Bytes of the file up to the end of the last whole row read.
    std::int64_t WholeBytes() const { return m_wholeBytes; }
    // True once ReadRow has ended at a torn last row (TornEnd::Allow only).
    bool Torn() const { return m_torn; }
    // Throws the error ReadRow gives for a row that is not one of an ID list file, naming row (counted from 1).
    [[noreturn]] void Refuse(std::int64_t row) const;

private:
    [[noreturn]] void Malformed() const { Refuse(m_rows + 1); }
    // Reads on when the buffer is used up; false at the end of the file.
    bool Fill();
    int Next();
    // Appends the rest of a field whose opening quote is read, up to keep bytes; false at the end of the file.
    bool ReadField(std::string& field, std::size_t keep);
    // The end of the file inside a row: Torn() with TornEnd::Allow, otherwise Malformed().
    bool EndInsideRow();

    UniqueFd m_file;
    std::string m_name;
    TornEnd m_tornEnd;
    std::string m_buffer;
    std::size_t m_at = 0;
    std::int64_t m_bufferOffset = 0;  // of m_buffer's first byte in the file
    bool m_end = false;
    bool m_torn = false;
    std::int64_t m_rows = 0;
    std::int64_t m_wholeBytes = 0;
};

}  // namespace karuvo
