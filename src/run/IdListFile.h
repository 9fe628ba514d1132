#pragma once

#include <string>
#include <string_view>

#include "base/UniqueFd.h"
#include "run/IdEntry.h"

namespace karuvo {

// The CSV file of a run: code page 932 bytes, every field quoted (a quote inside a field doubled),
// "\r\n" after every line, each line written with one write() as soon as it is ready. Write failures are not reported.
class IdListFile {
public:
    IdListFile() = default;
    ~IdListFile();
    IdListFile(const IdListFile&) = delete;
    IdListFile& operator=(const IdListFile&) = delete;

    // Creates or empties path (mode "w"); false when it cannot be opened.
    bool Open(const std::string& path);
    bool IsOpen() const { return m_file.IsOpen(); }
    void WriteHeader();
    void WriteIdEntry(const IdEntry& entry);
    void Close();

private:
    UniqueFd m_file;
    std::string m_row;  // reused between rows
};

// The row for entry, without its line end (quotes doubled).
std::string BuildCsvRow(const IdEntry& entry);
// The header line's bytes in code page 932, without its line end.
std::string BuildCsvHeader();

}  // namespace karuvo
