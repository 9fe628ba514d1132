#include "run/RunSetup.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace karuvo {
namespace {

constexpr const char* kImageDirNotGiven = "画像保存先フォルダが指定されていません。";
constexpr const char* kImageDirMissing = "指定された画像保存先フォルダが存在しません。";
constexpr const char* kFileInUse = "選択されたファイルが他のアプリケーションで使用中の為\n開くことができませんでした。";
constexpr const char* kFileNotOpened = "選択されたファイルを開くことができませんでした。";

RunSetupResult Refused(RunSetupStatus status, std::string message) { return {status, std::move(message)}; }

}  // namespace

RunSetupResult CheckRunInputs(const BoardSettings& boards, bool friends, bool saveImg, std::string& imageDir) {
    const char* entry = friends ? "FriendsBoardBaseUrl" : "ExchangeBoardBaseUrl";
    const std::string& baseUrl = friends ? boards.FriendsBoardBaseUrl : boards.ExchangeBoardBaseUrl;
    if (!IsBoardBaseUrl(baseUrl)) return Refused(rsBadBoardUrl, BadBoardUrlMessage(entry, baseUrl));

    if (saveImg) {
        if (imageDir.empty()) return Refused(rsImageDirNotGiven, kImageDirNotGiven);
        if (imageDir.back() != '/') imageDir += '/';
        std::error_code ec;
        if (!std::filesystem::is_directory(imageDir, ec)) return Refused(rsImageDirMissing, kImageDirMissing);
    }
    return {};
}

RunSetupResult OpenIdListFile(const std::string& path, IdListFile& file) {
    std::error_code ec;
    // access() misses a dangling link, which is deleted all the same. unlink, unlike std::filesystem::remove,
    // never takes an empty folder of that name with it.
    if (::access(path.c_str(), F_OK) == 0 || std::filesystem::is_symlink(path, ec)) {
        if (::unlink(path.c_str()) != 0) return Refused(rsFileInUse, kFileInUse);
    }
    if (!file.Open(path)) return Refused(rsFileNotOpened, kFileNotOpened);
    try {
        file.WriteHeader();
    } catch (const EIdListFileError& e) {
        return Refused(rsFileNotWritten, e.Message());
    }
    return {};
}

}  // namespace karuvo
