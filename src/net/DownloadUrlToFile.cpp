#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sys/File.h"
#include "net/CurlTransfer.h"
#include "net/HttpClient.h"
#include "net/HttpErrors.h"

namespace karuvo {
namespace {

// The process's umask without changing it (umask() itself would race with other threads).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
            } catch (...) {
                break;
            }
        }
    }
    return 022;
}

// A temporary file beside the target: removed unless Commit renamed it over the target.
class TempFile {
public:
    explicit TempFile(const std::filesystem::path& target) {
        const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + std::string&&.
        std::string hidden(".");
        hidden += target.filename().string();
        hidden += ".part-XXXXXX";
        std::string pattern = (folder / hidden).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // mkostemp creates with O_EXCL, so a planted link is never followed.
        m_file = UniqueFd(mkostemp(name.data(), O_CLOEXEC));
        if (m_file.IsOpen()) m_path = name.data();
    }
    ~TempFile() {
        m_file.Close();
        if (!m_path.empty()) unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool IsOpen() const { return m_file.IsOpen(); }

    bool Write(std::string_view piece) { return WriteAll(m_file.Get(), piece); }

    // Synced before the rename, so even a system crash leaves the old picture or the whole new one under the
    // target's name. On failure the destructor closes the descriptor and removes the file.
    bool Commit(const std::string& target) {
        if (fchmod(m_file.Get(), 0666 & ~CurrentUmask()) != 0) return false;
        if (fsync(m_file.Get()) != 0) return false;
        if (!m_file.Close()) return false;
        if (std::rename(m_path.c_str(), target.c_str()) != 0) return false;
        m_path.clear();
        return true;
    }

private:
    UniqueFd m_file;
    std::string m_path;
};

}  // namespace

bool FetchUrlToFile(const std::string& url, const std::string& targetPath, const WaitHook& whileWaiting) {
    const std::filesystem::path target(targetPath);
    if (!target.has_filename()) return false;
    TempFile temp(target);
    if (!temp.IsOpen()) return false;
    CurlTransfer transfer;
    const BodySink sink = [&temp](std::string_view piece) { return temp.Write(piece); };
    if (transfer.Fetch(url, true, kRedirectMaximum, kIconLimits, sink, whileWaiting) != FetchEnd::Body) {
        return false;
    }
    return temp.Commit(targetPath);
}

bool DownloadUrlToFile(const std::string& url, const std::string& targetPath, const WaitHook& whileWaiting) {
    try {
        return FetchUrlToFile(url, targetPath, whileWaiting);
    } catch (const EFetchAbandoned&) {
        throw;  // given up by the hook, not a failed picture: it ends the run as a given-up page fetch does
    } catch (...) {
        return false;
    }
}

}  // namespace karuvo
