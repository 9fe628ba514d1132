#include <cerrno>
#include <filesystem>
#include <string>

#include "net/CurlTransfer.h"
#include "net/HttpClient.h"
#include "net/HttpErrors.h"
#include "sys/File.h"

namespace karuvo {
namespace {

// A temporary file beside the target: removed unless Commit renamed it over the target.
class TempFile {
public:
    explicit TempFile(const std::filesystem::path& target) {
        const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + std::string&&.
        std::string hidden(".");
        hidden += Utf8FromPath(target.filename());
        hidden += ".part-XXXXXX";
        std::string pattern = Utf8FromPath(folder / PathFromUtf8(hidden));
        // Created new, so a planted link is never followed.
        m_file = CreateUniqueFile(pattern);
        if (m_file.IsOpen()) m_path = pattern;
    }
    ~TempFile() {
        m_file.Close();
        if (!m_path.empty()) RemoveFile(m_path);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool IsOpen() const { return m_file.IsOpen(); }

    bool Write(std::string_view piece) { return WriteAll(m_file.Get(), piece); }

    // Synced before the rename, so even a system crash leaves the old picture or the whole new one under the
    // target's name. On failure the destructor closes the descriptor and removes the file.
    bool Commit(const std::string& target) {
        if (!SetMode(m_file.Get(), 0666 & ~ProcessUmask())) return false;
        if (!SyncFile(m_file.Get())) return false;
        if (!m_file.Close()) return false;
        if (!RenameOver(m_path, target)) return false;
        m_path.clear();
        return true;
    }

private:
    UniqueFd m_file;
    std::string m_path;
};

}  // namespace

bool FetchUrlToFile(const std::string& url, const std::string& targetPath, const WaitHook& whileWaiting) {
    const std::filesystem::path target = PathFromUtf8(targetPath);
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
