#include "platform/ProfileFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "base/Ascii.h"
#include "sys/File.h"

namespace karuvo {

EIniFileException::EIniFileException(const std::string& path) : Exception(path + " に書き込めません") {}

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// One line of the file: [begin, textEnd) is its text, [textEnd, end) its line break (LF, CR LF or nothing; on the
// last line a lone CR, so that a CR LF file cut before its last LF reads the same as before the cut).
struct Line {
    std::size_t begin = 0;
    std::size_t textEnd = 0;
    std::size_t end = 0;
};

std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    std::size_t pos = content.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
    while (pos < content.size()) {
        const std::size_t lf = content.find('\n', pos);
        Line line;
        line.begin = pos;
        if (lf == std::string_view::npos) {
            line.end = content.size();
            line.textEnd = content.back() == '\r' ? line.end - 1 : line.end;
        } else {
            line.textEnd = (lf > pos && content[lf - 1] == '\r') ? lf - 1 : lf;
            line.end = lf + 1;
        }
        lines.push_back(line);
        pos = line.end;
    }
    return lines;
}

enum class LineKind { Other, Section, Entry };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;
    std::string_view value;
};

ParsedLine ParseLine(std::string_view text) {
    const std::string_view t = TrimBlanks(text);
    if (t.empty() || t.front() == ';') return {};
    if (t.front() == '[') {
        const std::size_t close = t.find(']');
        if (close == std::string_view::npos) return {};
        return {LineKind::Section, TrimBlanks(t.substr(1, close - 1)), {}};
    }
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return {};
    return {LineKind::Entry, TrimBlanks(t.substr(0, eq)), TrimBlanks(t.substr(eq + 1))};
}

// Where a section and one of its entries stand in the file; indexes into the line list.
struct Location {
    std::optional<std::size_t> sectionLine;
    std::optional<std::size_t> entryLine;
    std::size_t lastContentLine = 0;  // last non-blank line of the section, the header itself at least
};

Location Find(std::string_view content, const std::vector<Line>& lines, std::string_view section,
              std::string_view entry) {
    Location loc;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view text = content.substr(lines[i].begin, lines[i].textEnd - lines[i].begin);
        const ParsedLine parsed = ParseLine(text);
        if (!loc.sectionLine) {
            if (parsed.kind == LineKind::Section && EqualsNoCase(parsed.name, section)) {
                loc.sectionLine = i;
                loc.lastContentLine = i;
            }
            continue;
        }
        // Only the first section of that name counts, as with the Windows profile functions.
        if (parsed.kind == LineKind::Section) break;
        if (!TrimBlanks(text).empty()) loc.lastContentLine = i;
        if (!loc.entryLine && parsed.kind == LineKind::Entry && EqualsNoCase(parsed.name, entry)) loc.entryLine = i;
    }
    return loc;
}

enum class FileState { Read, Missing, Unreadable, NotRegular, TooLarge };

struct FileContent {
    FileState state = FileState::Read;
    std::string bytes;
};

// The whole file, never blocking and never holding more than kMaxProfileFileBytes + 1 bytes.
FileContent ReadWholeFile(const std::string& path) {
    const auto failed = [](int error) {
        return FileContent{error == ENOENT ? FileState::Missing : FileState::Unreadable, {}};
    };
    // Looked at before opening, since opening a device can do something of its own.
    FileStatus st;
    if (!StatPath(path, st, true)) return failed(errno);
    if (!st.regular) return {FileState::NotRegular, {}};
    if (static_cast<std::uintmax_t>(st.size) > kMaxProfileFileBytes) return {FileState::TooLarge, {}};
    // A FIFO put in its place since the stat must not hang the program waiting for a writer.
    const UniqueFd file = OpenExisting(path, FileAccess::Read, Links::Follow);
    if (!file.IsOpen()) return failed(errno);
    if (!StatFile(file.Get(), st)) return failed(errno);
    if (!st.regular) return {FileState::NotRegular, {}};

    FileContent content;
    char buffer[8192];
    for (;;) {
        // One byte past the limit is enough to know the file is too large, even when it grows while being read.
        const std::size_t want = std::min(sizeof buffer, kMaxProfileFileBytes + 1 - content.bytes.size());
        const std::int64_t got = ReadSome(file.Get(), buffer, want);
        if (got < 0) return failed(errno);
        if (got == 0) return content;
        content.bytes.append(buffer, static_cast<std::size_t>(got));
        if (content.bytes.size() > kMaxProfileFileBytes) return {FileState::TooLarge, {}};
    }
}

// The stored form of a value: quoted when trimming or unquoting on reading would change it.
std::string EncodeValue(std::string_view value) {
    if (!value.empty() && (IsAsciiBlank(value.front()) || IsAsciiBlank(value.back()) || value.front() == '"')) {
        std::string quoted;
        quoted.reserve(value.size() + 2);
        quoted += '"';
        quoted += value;
        quoted += '"';
        return quoted;
    }
    return std::string(value);
}

std::string_view DecodeValue(std::string_view stored) {
    if (stored.size() >= 2 && stored.front() == '"' && stored.back() == '"') return stored.substr(1, stored.size() - 2);
    return stored;
}

void CheckName(std::string_view name, std::string_view what, bool isSection) {
    bool ok = !name.empty() && TrimBlanks(name).size() == name.size();
    for (const char c : name) {
        if (c == '\r' || c == '\n' || c == ']' || (!isSection && (c == '=' || c == '['))) ok = false;
    }
    if (!isSection && ok && name.front() == ';') ok = false;
    if (!ok) throw Exception("設定ファイルの" + std::string(what) + "名が正しくありません: " + std::string(name));
}

void CheckValue(std::string_view section, std::string_view entry, std::string_view value) {
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        throw Exception("改行を含む値は設定ファイルに保存できません: [" + std::string(section) + "] " +
                        std::string(entry));
    }
}

// Windows takes both; its own paths (the program's folder) come with backslashes.
#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

std::string DirName(const std::string& path) {
    const std::size_t slash = path.find_last_of(kSeparators);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file the settings live in: a link is written through, so that it stays a link.
std::string ResolveTarget(const std::string& path) {
    FileStatus st;
    if (!StatPath(path, st, false) || !st.link) return path;
    std::string real = RealPath(path);
    if (real.empty()) throw EIniFileException(path);
    return real;
}

// Makes dir and each missing folder above it, 0700 as the XDG rules ask; false when one cannot be made.
bool MakeFolders(const std::string& dir) {
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find_first_of(kSeparators, pos + 1);
        const std::string part = dir.substr(0, pos);
        if (MakeFolder(part, 0700)) continue;
        FileStatus st;
        if (errno != EEXIST || !StatPath(part, st, true) || !st.folder) return false;
    }
    return true;
}

// For a file in a folder we may not write to: the whole content over the old, then cut to its length. The file must
// still be the one looked at before (same device and inode) and is opened without following a link, so that nothing
// put in its place since is written through.
void WriteInPlace(const std::string& shownPath, const std::string& target, const FileStatus& expected,
                  const std::string& content) {
    UniqueFd file = OpenExisting(target, FileAccess::Write);
    FileStatus st;
    if (!file.IsOpen() || !StatFile(file.Get(), st) || !st.regular || st.id != expected.id) {
        throw EIniFileException(shownPath);
    }
    bool ok = WriteAll(file.Get(), content);
    if (ok) ok = Truncate(file.Get(), static_cast<std::int64_t>(content.size()));
    if (ok) ok = SyncFile(file.Get());
    ok = file.Close() && ok;
    if (!ok) throw EIniFileException(shownPath);
}

// Replaces the file in one step, so that a crash or a full disk never leaves half a settings file.
void ReplaceFile(const std::string& shownPath, const std::string& content, ProfileFile::MissingFolder missingFolder) {
    const std::string target = ResolveTarget(shownPath);
    FileStatus st;
    std::optional<unsigned> keepMode;
    if (StatPath(target, st, true)) {
        // A file without any write permission is read-only, for root too.
        if (!st.regular || (st.mode & 0222) == 0 || !MayWrite(target)) throw EIniFileException(shownPath);
        keepMode = st.mode;
    }

    const std::string dir = DirName(target);
    if (!keepMode && missingFolder == ProfileFile::MissingFolder::Create && !MakeFolders(dir)) {
        throw EIniFileException(shownPath);
    }
    const std::size_t slash = target.find_last_of(kSeparators);
    const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
    std::random_device random;
    std::string tempPath;
    UniqueFd file;
    for (int attempt = 0; attempt < 100 && !file.IsOpen(); ++attempt) {
        tempPath = dir + "/." + base + ".tmp" + std::to_string(ProcessId()) + "-" + std::to_string(random());
        file = CreateNew(tempPath, 0666);
        if (!file.IsOpen() && errno != EEXIST) break;
    }
    if (!file.IsOpen()) {
        // Only a folder closed to us: a full disk must not get half a file written over the old one.
        if (keepMode && (errno == EACCES || errno == EPERM)) {
            WriteInPlace(shownPath, target, st, content);
            return;
        }
        throw EIniFileException(shownPath);
    }

    bool ok = WriteAll(file.Get(), content);
    if (ok && keepMode) ok = SetMode(file.Get(), *keepMode);
    if (ok) ok = SyncFile(file.Get());
    ok = file.Close() && ok;
    if (ok) ok = RenameOver(tempPath, target);
    if (!ok) {
        RemoveFile(tempPath);
        throw EIniFileException(shownPath);
    }
    const UniqueFd folder = OpenFolder(dir);
    if (folder.IsOpen()) SyncFile(folder.Get());
}

// Sets entry of section to value in content, by the rules of WriteString.
void SetEntry(std::string& content, std::string_view section, std::string_view entry, std::string_view value) {
    const std::vector<Line> lines = SplitLines(content);
    const std::string_view eol =
        (!lines.empty() && lines.front().end - lines.front().textEnd == 2) ? std::string_view("\r\n") : "\n";
    const std::string entryLine = std::string(entry) + "=" + EncodeValue(value);
    const Location loc = Find(content, lines, section, entry);
    // What must follow the first `end` bytes before a new line can start: nothing after a line break, an LF after
    // the lone CR that may end the file, else a whole line break.
    const auto breakBefore = [&content, eol](std::size_t end) -> std::string_view {
        if (end == 0 || content[end - 1] == '\n') return {};
        return content[end - 1] == '\r' ? "\n" : eol;
    };

    if (loc.entryLine) {
        const Line& line = lines[*loc.entryLine];
        content.replace(line.begin, line.textEnd - line.begin, entryLine);
    } else if (loc.sectionLine) {
        const Line& after = lines[loc.lastContentLine];
        std::string insert(breakBefore(after.end));
        insert += entryLine;
        insert += eol;
        content.insert(after.end, insert);
    } else {
        if (content != kUtf8Bom) content += breakBefore(content.size());
        content += "[";
        content += section;
        content += "]";
        content += eol;
        content += entryLine;
        content += eol;
    }
}

std::optional<int> ParseProfileInteger(std::string_view text) {
    if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::uint32_t value = 0;
        const char* first = text.data() + 2;
        const char* last = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(first, last, value, 16);
        if (ec != std::errc() || ptr != last || value > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
            return std::nullopt;
        }
        return static_cast<int>(value);
    }
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    if (pos == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > static_cast<std::int64_t>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::string ProfileFile::SetAsideMessage() const {
    switch (ReadWholeFile(m_path).state) {
        case FileState::NotRegular:
            return "設定ファイルが通常のファイルではないため読み込みませんでした。既定の設定を使います: " + m_path;
        case FileState::TooLarge:
            return "設定ファイルが 1 MiB を超えるため読み込みませんでした。既定の設定を使います: " + m_path;
        default:
            return {};
    }
}

std::string ProfileFile::ReadString(std::string_view section, std::string_view entry, std::string_view def) const {
    const FileContent file = ReadWholeFile(m_path);
    if (file.state != FileState::Read) return std::string(def);
    const std::string& content = file.bytes;
    const std::vector<Line> lines = SplitLines(content);
    const Location loc = Find(content, lines, TrimBlanks(section), TrimBlanks(entry));
    if (!loc.entryLine) return std::string(def);
    const Line& line = lines[*loc.entryLine];
    const ParsedLine parsed = ParseLine(std::string_view(content).substr(line.begin, line.textEnd - line.begin));
    return std::string(DecodeValue(parsed.value));
}

int ProfileFile::ReadInteger(std::string_view section, std::string_view entry, int def) const {
    const std::string value = ReadString(section, entry, "");
    return ParseProfileInteger(value).value_or(def);
}

bool ProfileFile::ReadBool(std::string_view section, std::string_view entry, bool def) const {
    return ReadInteger(section, entry, def ? 1 : 0) != 0;
}

void ProfileFile::WriteString(std::string_view section, std::string_view entry, std::string_view value) {
    WriteStrings(section, {{std::string(entry), std::string(value)}});
}

void ProfileFile::WriteStrings(std::string_view section,
                               const std::vector<std::pair<std::string, std::string>>& values) {
    CheckName(section, "セクション", true);
    std::vector<const std::pair<std::string, std::string>*> accepted;
    std::optional<Exception> refused;
    for (const auto& entryValue : values) {
        try {
            CheckName(entryValue.first, "項目", false);
            CheckValue(section, entryValue.first, entryValue.second);
            accepted.push_back(&entryValue);
        } catch (const Exception& e) {
            if (!refused) refused = e;
        }
    }
    if (!accepted.empty()) {
        FileContent existing = ReadWholeFile(m_path);
        // Rewriting a file we could not read whole would lose its other lines; a FIFO, a device or a huge file is
        // not ours to replace by a few settings lines.
        if (existing.state != FileState::Read && existing.state != FileState::Missing) throw EIniFileException(m_path);
        std::string content = std::move(existing.bytes);
        for (const auto* entryValue : accepted) SetEntry(content, section, entryValue->first, entryValue->second);
        ReplaceFile(m_path, content, m_missingFolder);
    }
    if (refused) throw *refused;
}

void ProfileFile::WriteInteger(std::string_view section, std::string_view entry, int value) {
    WriteString(section, entry, std::to_string(value));
}

void ProfileFile::WriteBool(std::string_view section, std::string_view entry, bool value) {
    WriteString(section, entry, value ? "1" : "0");
}

}  // namespace karuvo
