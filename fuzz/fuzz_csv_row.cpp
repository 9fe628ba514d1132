#include <fcntl.h>

#include "FuzzSupport.h"
#include "run/IdListFile.h"

// Input: eight fields, each length-prefixed; the bytes left over go to the last one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace karuvo;
    using namespace karuvo::fuzz;
    std::string_view input = AsText(data, size);
    IdEntry entry;
    const auto fields = entry.Fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto* field = const_cast<std::string*>(fields[i]);
        *field = i + 1 < fields.size() ? std::string(TakePiece(input, 255)) : std::string(input);
    }

    // Every row reads back as exactly its eight fields under RFC 4180, in the row builder and in the file.
    std::vector<std::string> read;
    const std::string row = BuildCsvRow(entry) + "\r\n";
    std::size_t pos = 0;
    FUZZ_CHECK(ReadCsvRecord(row, pos, read) && pos == row.size() && read.size() == 8);
    for (std::size_t i = 0; i < 8; ++i) FUZZ_CHECK(read[i] == *fields[i]);

    MemoryFile file;
    IdListFile out;
    // The path of an open memfd: Open would refuse it, as it refuses anything already there.
    out.Adopt(UniqueFd(::open(file.Path().c_str(), O_WRONLY | O_CLOEXEC)), file.Path());
    FUZZ_CHECK(out.IsOpen());
    out.WriteHeader();
    out.WriteIdEntry(entry);
    out.WriteIdEntry(IdEntry{});
    const std::string bytes = file.Read();  // flushed per row: readable before Close
    out.Close();
    pos = 0;
    FUZZ_CHECK(ReadCsvRecord(bytes, pos, read) && read.size() == 8 &&
               bytes.substr(0, pos) == BuildCsvHeader() + "\r\n");
    FUZZ_CHECK(ReadCsvRecord(bytes, pos, read) && read.size() == 8);
    for (std::size_t i = 0; i < 8; ++i) FUZZ_CHECK(read[i] == *fields[i]);
    FUZZ_CHECK(ReadCsvRecord(bytes, pos, read) && read.size() == 8 && pos == bytes.size());
    for (const std::string& f : read) FUZZ_CHECK(f.empty());
    return 0;
}
