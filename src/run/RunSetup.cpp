/*
 * Checks a run's inputs and opens the CSV its rows go to, turning the expected failures into a
 * status with a message. OpenRunOutput chooses the way: a CSV run replaces its target, a workbook
 * run writes to a CSV beside it, and add mode reopens an existing list. An existing list's lock is
 * tried before the list is deleted. Several refusals are told apart by errno, so no other call may
 * come between a failed open and the test of errno.
 */
#include "run/RunSetup.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "base/Ascii.h"
#include "run/IdListCsvReader.h"
#include "sys/File.h"

namespace karuvo {
namespace {

constexpr const char* kImageDirNotGiven = "画像保存先フォルダが指定されていません。";
constexpr const char* kImageDirMissing = "指定された画像保存先フォルダが存在しません。";
constexpr const char* kFileInUse = "選択されたファイルが他のアプリケーションで使用中の為\n開くことができませんでした。";
constexpr const char* kFileNotOpened = "選択されたファイルを開くことができませんでした。";
constexpr const char* kNotAdded = "\n既存のリストに追加できません。ファイルは変更していません。";

// Made-up names tried before giving up: each one is free unless dozens of files with random names stand there.
constexpr int kSideNameAttempts = 100;

RunSetupResult Refused(RunSetupStatus status, std::string message) { return {status, std::move(message)}; }

// The file name's extension including its dot; empty when the name has none or is only an extension (".xlsx").
std::string_view ExtensionOf(std::string_view path) {
    const std::size_t slash = path.find_last_of(kPathSeparators);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Only the last name is searched: "out/list.v2.xlsx" gives ".xlsx", while "a.b/list" gives
    // nothing, as its dot belongs to the folder.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot);
}

// path without its extension.
std::string StemOf(const std::string& path) { return path.substr(0, path.size() - ExtensionOf(path).size()); }

// A folder itself, not a link to one.
bool IsFolder(const std::string& path) {
    std::error_code ec;
    // For a missing path symlink_status reports "not found" through ec instead of throwing, and
    // the answer is false.
    return std::filesystem::is_directory(std::filesystem::symlink_status(PathFromUtf8(path), ec));
}

std::string RandomSuffix() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    // Both bounds are inclusive. The array holds 36 characters and the closing NUL, so sizeof is
    // 37 and the last index is 35.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kLetters) - 2);
    std::string suffix(6, 'x');
    for (char& c : suffix) c = kLetters[pick(device)];
    return suffix;
}

// A descriptor on the regular file at path that holds its lock; empty when nothing we can open is there. busy: another
// run holds the lock.
UniqueFd LockExisting(const std::string& path, bool& busy) {
    busy = false;
    UniqueFd file = OpenExisting(path, FileAccess::Read);
    FileStatus info;
    if (!file.IsOpen() || !StatFile(file.Get(), info) || !info.regular) return {};
    if (!LockExclusiveNow(file.Get())) {
        // errno is read before the return closes file, which could change it. Only EWOULDBLOCK
        // means another run; after any other lock failure busy stays false.
        busy = errno == EWOULDBLOCK;
        return {};
    }
    return file;
}

RunSetupResult WriteHeaderOf(IdListFile& file) {
    try {
        file.WriteHeader();
    } catch (const EIdListFileError& e) {
        return Refused(rsFileNotWritten, e.Message());
    }
    return {};
}

}  // namespace

RunSetupResult CheckRunInputs(const BoardSettings& boards, bool friends, bool saveImg, std::string& imageDir) {
    const char* entry = friends ? "FriendsBoardBaseUrl" : "ExchangeBoardBaseUrl";
    const std::string& baseUrl = friends ? boards.FriendsBoardBaseUrl : boards.ExchangeBoardBaseUrl;
    if (!IsBoardBaseUrl(baseUrl)) return Refused(rsBadBoardUrl, BadBoardUrlMessage(entry, baseUrl));

    if (saveImg) {
        if (imageDir.empty()) return Refused(rsImageDirNotGiven, kImageDirNotGiven);
        if (imageDir.back() != '/') imageDir += '/';
        std::error_code ec;
        // This follows links, unlike IsFolder, so a link to a folder will do as the image folder.
        if (!std::filesystem::is_directory(PathFromUtf8(imageDir), ec))
            return Refused(rsImageDirMissing, kImageDirMissing);
    }
    return {};
}

std::string ListBusyMessage(const std::string& path) {
    return path + " には別の実行が書き込み中です。\n終わってからもう一度実行してください。ファイルは変更していません。";
}

RunSetupResult LockWorkbookTarget(const std::string& target, UniqueFd& lock) {
    bool busy = false;
    // The assignment closes whatever lock held before, so a lock taken earlier through the same
    // object ends here.
    lock = LockExisting(target, busy);
    if (busy) return Refused(rsListBusy, ListBusyMessage(target));
    return {};
}

RunSetupResult OpenIdListFile(const std::string& path, IdListFile& file) {
    // Held until the new file stands: a run that opens the old one meanwhile finds it locked and stops.
    bool busy = false;
    const UniqueFd old = LockExisting(path, busy);
    if (busy) return Refused(rsListBusy, ListBusyMessage(path));
    // A dangling link is deleted too; a folder of that name never is.
    FileStatus there;
    // Links are not followed here, so a link that leads nowhere still counts as something to
    // delete.
    if (StatPath(path, there, false)) {
        if (!RemoveFile(path)) return Refused(rsFileInUse, kFileInUse);
    }
    if (!file.Open(path)) return Refused(rsFileNotOpened, kFileNotOpened);
    return WriteHeaderOf(file);
}

OutputFormat FormatOfPath(std::string_view path, OutputFormat fallback) {
    const std::string_view extension = ExtensionOf(path);
    if (EqualsNoCase(extension, ".xlsx")) return OutputFormat::Xlsx;
    if (EqualsNoCase(extension, ".csv")) return OutputFormat::Csv;
    return fallback;
}

RunSetupResult OpenSideIdListFile(const std::string& target, IdListFile& file, std::string& csvPath) {
    if (IsFolder(target)) return Refused(rsFileInUse, kFileInUse);
    const std::string stem = StemOf(target);
    const std::string preferred = stem + ".csv";
    // For "out/list.xlsx" this tries "out/list.csv", then names such as "out/list-k3v9qa.csv". A
    // target that already is "out/list.csv" goes straight to the made-up names, as the workbook
    // will take that one.
    bool opened = preferred != target && file.Open(preferred);
    if (opened) csvPath = preferred;
    for (int attempt = 0; !opened && attempt < kSideNameAttempts; ++attempt) {
        const std::string candidate = stem + "-" + RandomSuffix() + ".csv";
        // Cleared so that an EEXIST left from an earlier call cannot pass for this attempt's
        // reason and keep the loop going.
        errno = 0;
        opened = file.Open(candidate);
        if (opened) csvPath = candidate;
        // Only a name that is taken is worth another try; a folder that refuses new files refuses them all.
        if (!opened && errno != EEXIST) break;
    }
    if (!opened) return Refused(rsFileNotOpened, kFileNotOpened);
    return WriteHeaderOf(file);
}

RunSetupResult OpenIdListFileToAdd(const std::string& path, IdListFile& file, KnownPostings& known) {
    try {
        // Cleared because the tests below rely on it: a stale ENOENT would start a new list after
        // a failure of another kind.
        errno = 0;
        if (file.OpenToAdd(path, known)) return {};
    } catch (const EIdListCsvError& e) {
        return Refused(rsNotIdList, e.Message() + kNotAdded);
    } catch (const EIdListFileError& e) {
        return Refused(rsFileNotWritten, e.Message());
    }
    if (errno == EWOULDBLOCK) return Refused(rsListBusy, ListBusyMessage(path));
    if (errno == EISDIR) return Refused(rsFileInUse, kFileInUse);
    if (errno != ENOENT) return Refused(rsFileNotOpened, kFileNotOpened);
    // Only ENOENT leads here, so a new list is begun just where none was found. The open can still
    // fail if a file has appeared meanwhile.
    if (!file.Open(path)) {
        if (errno == EWOULDBLOCK) return Refused(rsListBusy, ListBusyMessage(path));
        return Refused(rsFileNotOpened, kFileNotOpened);
    }
    return WriteHeaderOf(file);
}

RunSetupResult CheckAddModeTarget(const std::string& target, OutputFormat format, bool append) {
    const std::string stem = StemOf(target);
    // For a workbook target "list.csv" the stem is "list", and "list" + ".csv" is the target
    // again, so it is refused; "list.xlsx" passes.
    if (!append || format != OutputFormat::Xlsx || stem + ".csv" != target) return {};
    return Refused(rsWorkbookOnList, "ブックを追加先のリスト " + target +
                                         " と同じ名前で保存すると、リストがブックに置き換わります。\n" + "ブックには " +
                                         stem + ".xlsx を指定してください (リストは " + target +
                                         " のまま追加されます)。ファイルは変更していません。");
}

bool IsListFileName(std::string_view name) {
    if (!EqualsNoCase(ExtensionOf(name), ".csv")) return false;
    // Where char is signed, the bytes of non-ASCII UTF-8 characters are negative; without c >= 0
    // they would count as control characters and Japanese names would be refused.
    return IsPlainFileName(name) && std::none_of(name.begin(), name.end(), [](char c) { return c >= 0 && c < 0x20; });
}

namespace {

RunSetupResult OpenListToAdd(const std::string& target, OutputFormat format, IdListFile& file, std::string& csvPath,
                             KnownPostings& known, std::string_view listName) {
    if (format == OutputFormat::Csv) {
        csvPath = target;
        return OpenIdListFileToAdd(target, file, known);
    }
    if (IsFolder(target)) return Refused(rsFileInUse, kFileInUse);
    if (RunSetupResult checked = CheckAddModeTarget(target, format, true); !checked.Ready()) return checked;
    std::string side = StemOf(target) + ".csv";
    if (!listName.empty()) {
        const std::size_t slash = target.find_last_of(kPathSeparators);
        // The named list is looked for in the workbook's folder: "out/book.xlsx" with "log.csv"
        // gives "out/log.csv", and a target without a folder gives plain "log.csv".
        side = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + std::string(listName);
        std::error_code ec;
        // Tested only for a named list, because OpenIdListFileToAdd would quietly start a new one
        // in its place. A link that leads nowhere counts as present here.
        if (!std::filesystem::exists(std::filesystem::symlink_status(PathFromUtf8(side), ec))) {
            return Refused(rsNamedListMissing, "ブック " + target + " のリスト " + side +
                                                   " が見つかりません。\nリストを元に戻すか、別の名前のブックを指定"
                                                   "してください。ファイルは変更していません。");
        }
    }
    csvPath = side;
    return OpenIdListFileToAdd(side, file, known);
}

}  // namespace

RunSetupResult OpenRunOutput(const std::string& target, OutputFormat format, IdListFile& file, std::string& csvPath,
                             KnownPostings* known, std::string_view listName) {
    // known alone decides the mode; without it listName is not looked at.
    if (known == nullptr) {
        if (format == OutputFormat::Xlsx) return OpenSideIdListFile(target, file, csvPath);
        csvPath = target;
        return OpenIdListFile(target, file);
    }
    // Postings left from an earlier list would otherwise make this run skip rows its own list
    // lacks.
    known->Clear();
    RunSetupResult opened = OpenListToAdd(target, format, file, csvPath, *known, listName);
    // Set only once the list is open, when known holds the postings read from it.
    if (opened.Ready()) file.SkipKnown(known);
    return opened;
}

}  // namespace karuvo
