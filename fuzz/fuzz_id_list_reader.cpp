#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzSupport.h"
#include "run/IdListCsvReader.h"
#include "run/IdListFile.h"

namespace {

using namespace karuvo;

// Writes bytes as the whole of the file at path.
void Store(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0 && WriteAll(fd, bytes));
    ::close(fd);
}

std::string Load(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

// Reads every row of path; false when the reader refuses the file. rebuilt gets the rows as IdListFile writes them.
bool ReadAll(const std::string& path, IdListCsvReader::TornEnd torn, std::string& rebuilt, bool& isTorn,
             std::int64_t& whole) {
    IdListCsvReader reader(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), path, torn);
    std::vector<std::string> fields;
    rebuilt.clear();
    try {
        while (reader.ReadRow(fields)) {
            FUZZ_CHECK(fields.size() == kIdListFields);
            rebuilt +=
                BuildCsvRow({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7]}) +
                "\r\n";
        }
    } catch (const EIdListCsvError&) {
        return false;
    }
    isTorn = reader.Torn();
    whole = reader.WholeBytes();
    return true;
}

}  // namespace

// Input: the bytes of a file said to be an ID list. Every file is read or refused, never a crash, and what is read
// is exactly what IdListFile writes; a list to add to is kept as it was when refused, and cut back to its whole
// rows when its last row is torn.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "karuvo-fuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        return pattern;
    }();
    // Registered once folder is made, so it runs before folder is destroyed.
    [[maybe_unused]] static const int removed = std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
    const std::string path = folder + "/list.csv";
    const std::string_view input = karuvo::fuzz::AsText(data, size);
    Store(path, input);

    std::string rebuilt;
    bool torn = false;
    std::int64_t whole = 0;
    // Inputs are far below the bytes a field keeps, so nothing is cut and the rows give the file back.
    const bool strict = ReadAll(path, IdListCsvReader::TornEnd::Refuse, rebuilt, torn, whole);
    if (strict) FUZZ_CHECK(rebuilt == input && !torn && whole == static_cast<std::int64_t>(size));
    const bool lenient = ReadAll(path, IdListCsvReader::TornEnd::Allow, rebuilt, torn, whole);
    if (strict) FUZZ_CHECK(lenient && !torn);
    if (lenient) FUZZ_CHECK(rebuilt == input.substr(0, static_cast<std::size_t>(whole)));

    KnownPostings known;
    IdListFile file;
    bool opened = false;
    try {
        opened = file.OpenToAdd(path, known);
        FUZZ_CHECK(opened);
    } catch (const EIdListCsvError&) {
        FUZZ_CHECK(known.Size() == 0);
        FUZZ_CHECK(Load(path) == input);
        return 0;
    }
    file.Close();
    FUZZ_CHECK(lenient);
    const std::string kept = Load(path);
    const std::string wholeRows(input.substr(0, static_cast<std::size_t>(whole)));
    FUZZ_CHECK(kept == (whole == 0 ? BuildCsvHeader() + "\r\n" : wholeRows));
    FUZZ_CHECK(kept.rfind(BuildCsvHeader() + "\r\n", 0) == 0);
    return 0;
}
