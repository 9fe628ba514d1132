#pragma once

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "sys/File.h"

namespace karuvo::test {

// A fresh folder under the system's temp folder, removed with everything in it. The folder itself is made
// writable again first, so a test may take its rights away.
class TempDir {
public:
    TempDir() {
        std::string pattern = Utf8FromPath(std::filesystem::temp_directory_path() / "karuvo-test-XXXXXX");
        if (!MakeUniqueFolder(pattern)) throw std::runtime_error("no temporary folder");
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        const std::filesystem::path path = PathFromUtf8(m_path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // The folder text as the readers take it: ending in "/".
    std::string Folder() const { return m_path + "/"; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // The names directly inside, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(PathFromUtf8(m_path))) {
            names.push_back(Utf8FromPath(item.path().filename()));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string m_path;
};

}  // namespace karuvo::test
