#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "run/IdListFile.h"
#include "text/CodePage.h"

namespace karuvo::bench {

// Posting i of a list like a board's: an ID from its number, the demo board's region, name, sex, age and date,
// and comment (code page 932). Without number, it is known by its ID and date alone.
inline IdEntry BoardLikeEntry(std::int64_t i, bool numbered, const std::string& comment) {
    const std::string n = std::to_string(500000 + i);
    return IdEntry{numbered ? n : "",
                   (i % 3 == 0 ? "090" : "id") + n,
                   Utf8ToAnsi("東京都"),
                   Utf8ToAnsi("ゆい"),
                   Utf8ToAnsi("女性"),
                   Utf8ToAnsi("20代"),
                   comment,
                   "2024/06/30 23:42"};
}

// A scratch folder holding an ID list of rows rows, row i being entry(i), removed at the end.
class IdListOnDisk {
public:
    IdListOnDisk(std::int64_t rows, const std::function<IdEntry(std::int64_t)>& entry) {
        std::string pattern = (std::filesystem::temp_directory_path() / "karuvo-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        IdListFile file;
        if (!file.Open(Csv())) throw std::runtime_error("cannot create " + Csv());
        file.WriteHeader();
        for (std::int64_t i = 0; i < rows; ++i) file.WriteIdEntry(entry(i));
        file.Finish();
    }
    ~IdListOnDisk() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    IdListOnDisk(const IdListOnDisk&) = delete;
    IdListOnDisk& operator=(const IdListOnDisk&) = delete;
    std::string Csv() const { return m_dir + "/ids.csv"; }
    std::string Book() const { return m_dir + "/ids.xlsx"; }

private:
    std::string m_dir;
};

}  // namespace karuvo::bench
