#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "net/HttpUrl.h"
#include "platform/BoardSettings.h"
#include "platform/ProfileFile.h"

namespace {

using namespace karuvo;
using namespace karuvo::fuzz;

// One scratch folder for the whole fuzzing process, removed when it ends.
const std::string& ScratchFile() {
    static const std::string path = [] {
        // memory-backed when possible: every write of the settings file syncs it to disk
        std::error_code ec;
        const std::filesystem::path base = access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm")
                                                                         : std::filesystem::temp_directory_path(ec);
        std::string pattern = (base / "karuvo-fuzz-ini-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        static const std::string dir = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        return dir + "/line_csv.ini";
    }();
    return path;
}

void WriteBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr std::array<std::string_view, 2> kSections = {"Config", "Boards"};
constexpr std::array<std::string_view, 6> kEntries = {
    "ItemSite", "ItemKen", "ImgDir", "SaveImg", "FriendsBoardBaseUrl", "ExchangeBoardBaseUrl"};
constexpr std::string_view kMissing = "\x01missing\x01";

using Snapshot = std::array<std::array<std::string, kEntries.size()>, kSections.size()>;

Snapshot ReadAll(const ProfileFile& ini) {
    Snapshot values;
    for (std::size_t s = 0; s < kSections.size(); ++s) {
        for (std::size_t e = 0; e < kEntries.size(); ++e)
            values[s][e] = ini.ReadString(kSections[s], kEntries[e], kMissing);
    }
    return values;
}

void CheckBaseUrl(const std::string& url) {
    if (!IsBoardBaseUrl(url)) return;
    // an address the settings accept must be one the HTTP client can fetch pages under, with the scheme it names
    HttpUrl parsed;
    FUZZ_CHECK(ParseHttpUrl(url + "page/1.html", parsed));
    FUZZ_CHECK((parsed.scheme == "http" && url.starts_with("http://")) ||
               (parsed.scheme == "https" && url.starts_with("https://")));
    FUZZ_CHECK(url.ends_with("/"));
}

}  // namespace

// Input: a value (length-prefixed), a selector byte for the section and entry to write, then the file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = AsText(data, size);
    const std::string value(TakePiece(input, 63));
    const unsigned selector = input.empty() ? 0 : static_cast<unsigned char>(input.front());
    if (!input.empty()) input.remove_prefix(1);
    const std::string_view content = input;

    const std::string& path = ScratchFile();
    WriteBytes(path, content);
    ProfileFile ini(path);
    const Snapshot before = ReadAll(ini);
    (void)ini.ReadInteger("Config", "ItemSite", 0);
    (void)ini.ReadInteger("Config", "ItemKen", 0);
    (void)ini.ReadBool("Config", "SaveImg", false);
    const BoardSettings boards = ReadBoardSettings(path);
    CheckBaseUrl(boards.FriendsBoardBaseUrl);
    CheckBaseUrl(boards.ExchangeBoardBaseUrl);
    CheckBaseUrl(value);

    const std::size_t s = selector % kSections.size();
    const std::size_t e = (selector / kSections.size()) % kEntries.size();
    const bool hasBreak = value.find_first_of("\r\n") != std::string::npos;
    try {
        ini.WriteString(kSections[s], kEntries[e], value);
        FUZZ_CHECK(!hasBreak);
    } catch (const Exception&) {
        // refused: a line break in the value; the file stays as it was
        FUZZ_CHECK(hasBreak);
        FUZZ_CHECK(ReadBytes(path) == content);
        return 0;
    }

    // The value reads back as written, and every other entry reads as before.
    const Snapshot after = ReadAll(ini);
    for (std::size_t si = 0; si < kSections.size(); ++si) {
        for (std::size_t ei = 0; ei < kEntries.size(); ++ei) {
            if (si == s && ei == e) {
                FUZZ_CHECK(after[si][ei] == value);
            } else {
                FUZZ_CHECK(after[si][ei] == before[si][ei]);
            }
        }
    }
    return 0;
}
