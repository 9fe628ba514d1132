#include "export/Workbook.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "run/IdListCsvReader.h"
#include "run/IdListFile.h"
#include "run/RunSetup.h"
#include "sys/File.h"
#include "text/CodePage.h"

namespace karuvo {
namespace {

constexpr const char* kSheetName = "IDリスト";
constexpr const char* kSheetEntry = "xl/worksheets/sheet1.xml";
// Where a cell that libxlsxwriter refuses is put in afterwards (see LongCells).
constexpr const char* kStandIn = "-";
// "No." and "LINEID": what a user types or pastes there must stay text too.
constexpr lxw_col_t kTextFormatColumns = 2;

static_assert(kKeptFieldBytes >= 2 * kMaxCellCharacters, "the reader keeps what a cell can hold");

// One failed step of making the workbook; WriteWorkbook puts the workbook's and the CSV's names around it.
class StepError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void FailStep(const std::string& what, int error) {
    throw StepError(what + " (" + SystemErrorText(error) + ")");
}

void Check(lxw_error result, const char* what) {
    if (result != LXW_NO_ERROR) throw StepError(std::string(what) + " (" + lxw_strerror(result) + ")");
}

struct WorkbookDeleter {
    void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookDeleter>;

// A folder of our own (mode 0700) beside the workbook: nobody else can put a link where the library writes. Its
// name is short and fixed, so any name the target may have, up to the system's longest, can be saved.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::filesystem::path& beside) {
        std::string pattern = Utf8FromPath(beside.parent_path() / ".karuvo-XXXXXX");
        if (!MakeUniqueFolder(pattern)) FailStep("作業用フォルダを作れません", errno);
        m_path = pattern;
    }
    ~PrivateFolder() {
        std::error_code ec;
        std::filesystem::remove_all(PathFromUtf8(m_path), ec);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The characters of utf8 up to maxCharacters, cut before a character, never inside one.
std::string_view CutToCharacters(std::string_view utf8, std::size_t maxCharacters) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
        if (characters == maxCharacters) return utf8.substr(0, i);
        ++characters;
    }
    return utf8;
}

// A cell breaks its lines at "\n" alone; a "\r" would show as a stray character (or "_x000D_").
void SpreadsheetLineBreaks(std::string& text) {
    if (text.find('\r') == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else if (i + 1 == text.size() || text[i + 1] != '\n') {
            out += '\n';
        }
    }
    text = std::move(out);
}

// The width of the widest line of utf8 in columns of the sheet's font: one for ASCII and half-width katakana, two
// for every other character.
double DisplayWidth(std::string_view utf8) {
    double widest = 0;
    double line = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 1;
        char32_t code = lead;
        if (lead >= 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else if (lead >= 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xC0) {
            length = 2;
            code = lead & 0x1F;
        }
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += length;
        if (code == '\n') {
            widest = std::max(widest, line);
            line = 0;
        } else if (code >= 0x20) {
            line += code < 0x80 || (code >= 0xFF61 && code <= 0xFF9F) ? 1 : 2;
        }
    }
    return std::max(widest, line);
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// "_xHHHH_" at text[at].
bool IsCharacterEscape(std::string_view text, std::size_t at) {
    return at + 7 <= text.size() && text[at] == '_' && text[at + 1] == 'x' && IsHexDigit(text[at + 2]) &&
           IsHexDigit(text[at + 3]) && IsHexDigit(text[at + 4]) && IsHexDigit(text[at + 5]) && text[at + 6] == '_';
}

// A reader of the workbook takes "_xHHHH_" in a cell for the character HHHH, and libxlsxwriter writes such text as
// it stands: the underscore that starts each such sequence becomes "_x005F_", the escaped underscore. Sequences may
// overlap ("_x0041_x0042_"); each is escaped, so a reader decoding from the left gets text back exactly.
void EscapeCharacterEscapes(std::string& text) {
    if (text.find("_x") == std::string::npos) return;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsCharacterEscape(text, i)) {
            out += "_x005F";
        }
        out += text[i];
    }
    text = std::move(out);
}

std::size_t CountCharacters(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// text as the content of a <t> element, as libxlsxwriter would write it: markup characters as entities, control
// characters (which XML cannot hold) as "_xHHHH_".
std::string SheetXmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (byte < 0x20 && c != '\t' && c != '\n') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "_x00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
            out += '_';
        } else {
            out += c;
        }
    }
    return out;
}

// "A1" style name of a cell, as the sheet's XML names it.
std::string CellName(lxw_row_t row, lxw_col_t col) {
    std::string letters;
    for (unsigned long n = col + 1UL; n > 0; n = (n - 1) / 26) {
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    }
    return letters + std::to_string(row + 1);
}

// Cells whose escaped text is over the library's 32,767 characters, though the text a reader decodes is not (a long
// field of "_xHHHH_" sequences), and cells holding a NUL: the library refuses or cuts them, so each is written as
// kStandIn and its text kept in a
// scratch file, in the order of the sheet, until PutLongCells puts it in the finished workbook.
class LongCells {
public:
    explicit LongCells(std::string path) : m_path(std::move(path)) {}

    void Add(lxw_row_t row, lxw_col_t col, const std::string& text) {
        if (!m_out.is_open()) {
            m_out.open(PathFromUtf8(m_path), std::ios::binary | std::ios::trunc);
            if (!m_out) FailStep("作業用ファイルを作れません", errno);
        }
        const std::string xml = SheetXmlText(text);
        m_out << CellName(row, col) << ' ' << xml.size() << '\n';
        m_out.write(xml.data(), static_cast<std::streamsize>(xml.size()));
        if (!m_out) FailStep("作業用ファイルに書き込めません", errno);
        ++m_count;
    }
    std::size_t Count() const { return m_count; }
    const std::string& Path() const { return m_path; }
    void Finish() {
        if (!m_out.is_open()) return;
        m_out.close();
        if (!m_out) FailStep("作業用ファイルに書き込めません", errno);
    }

private:
    std::string m_path;
    std::ofstream m_out;
    std::size_t m_count = 0;
};

void SyncBookFile(const std::string& path) {
    const UniqueFd file = OpenExisting(path, FileAccess::Sync);
    if (!file.IsOpen()) FailStep("書き出したブックを開けません", errno);
    if (!SyncFile(file.Get())) FailStep("ブックをディスクに書き込めません", errno);
}

// The rename is only lasting once the folder holding it is written back; EINVAL: a folder that cannot be synced.
void SyncTargetFolder(const std::filesystem::path& folder) {
    const UniqueFd dir = OpenFolder(Utf8FromPath(folder));
    if (!dir.IsOpen()) FailStep("保存先フォルダを開けません", errno);
    if (!SyncFile(dir.Get()) && errno != EINVAL) FailStep("保存先フォルダをディスクに書き込めません", errno);
}

struct UnzipCloser {
    void operator()(void* file) const { unzClose(file); }
};
struct ZipCloser {
    void operator()(void* file) const { zipClose(file, nullptr); }
};

// Streams the sheet's XML into the open entry of out, each long cell's stand-in replaced by its text.
class LongCellSplicer {
public:
    LongCellSplicer(zipFile out, const LongCells& cells)
        : m_out(out), m_texts(PathFromUtf8(cells.Path()), std::ios::binary) {
        if (!m_texts) FailStep("作業用ファイルを読めません", errno);
        ReadNext();
    }

    void Feed(const char* data, std::size_t size) {
        m_held.append(data, size);
        Splice(false);
    }
    void End() { Splice(true); }

private:
    static constexpr std::string_view kStandInXml = "<t>-</t>";

    void ReadNext() {
        std::string name;
        std::size_t size = 0;
        m_pending = static_cast<bool>(m_texts >> name >> size) && m_texts.get() == '\n';
        m_marker = "<c r=\"" + name + "\"";
        m_size = size;
    }

    void Write(std::string_view bytes) {
        if (!bytes.empty() && zipWriteInFileInZip(m_out, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK) {
            throw StepError("ブックを書き出せません");
        }
    }

    void WriteText() {
        Write("<t xml:space=\"preserve\">");
        std::array<char, 64 * 1024> chunk{};
        for (std::size_t left = m_size; left > 0;) {
            const std::size_t n = std::min(left, chunk.size());
            if (!m_texts.read(chunk.data(), static_cast<std::streamsize>(n)))
                FailStep("作業用ファイルを読めません", errno);
            Write(std::string_view(chunk.data(), n));
            left -= n;
        }
        Write("</t>");
    }

    void Splice(bool atEnd) {
        while (m_pending) {
            const std::size_t at = m_held.find(m_marker);
            const std::size_t cellEnd = at == std::string::npos ? at : m_held.find("</c>", at);
            if (cellEnd == std::string::npos) {
                if (atEnd) throw StepError("長いセルの位置がブックにありません");
                // Keep what may be the start of the cell.
                const std::size_t keep =
                    at != std::string::npos ? m_held.size() - at : std::min(m_held.size(), m_marker.size());
                Write(std::string_view(m_held).substr(0, m_held.size() - keep));
                m_held.erase(0, m_held.size() - keep);
                return;
            }
            const std::size_t standIn = m_held.find(kStandInXml, at);
            if (standIn == std::string::npos || standIn > cellEnd)
                throw StepError("長いセルの位置がブックにありません");
            Write(std::string_view(m_held).substr(0, standIn));
            WriteText();
            m_held.erase(0, standIn + kStandInXml.size());
            ReadNext();
        }
        Write(m_held);
        m_held.clear();
    }

    zipFile m_out;
    std::ifstream m_texts;
    std::string m_held;  // read from the sheet and not yet written
    bool m_pending = false;
    std::string m_marker;  // the start of the next long cell's element
    std::size_t m_size = 0;
};

// Copies the workbook at from to a new one at to, entry by entry, with the long cells put in the sheet.
void PutLongCells(const std::string& from, const std::string& to, const LongCells& cells) {
    const std::unique_ptr<void, UnzipCloser> in(unzOpen64(from.c_str()));
    if (!in) throw StepError("書き出したブックを読めません");
    std::unique_ptr<void, ZipCloser> out(zipOpen64(to.c_str(), APPEND_STATUS_CREATE));
    if (!out) FailStep("ブックを作れません", errno);
    const auto check = [](int result, const char* what) {
        if (result != ZIP_OK) throw StepError(std::string(what) + " (" + std::to_string(result) + ")");
    };
    std::array<char, 64 * 1024> chunk{};
    int next = unzGoToFirstFile(in.get());
    for (; next == UNZ_OK; next = unzGoToNextFile(in.get())) {
        unz_file_info64 info{};
        std::array<char, 256> name{};
        check(unzGetCurrentFileInfo64(in.get(), &info, name.data(), name.size(), nullptr, 0, nullptr, 0),
              "書き出したブックを読めません");
        zip_fileinfo entry{};
        entry.dosDate = info.dosDate;
        entry.internal_fa = info.internal_fa;
        entry.external_fa = info.external_fa;
        check(unzOpenCurrentFile(in.get()), "書き出したブックを読めません");
        check(zipOpenNewFileInZip64(out.get(), name.data(), &entry, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0),
              "ブックを書き出せません");
        const bool isSheet = std::string_view(name.data()) == kSheetEntry;
        std::optional<LongCellSplicer> splicer;
        if (isSheet) splicer.emplace(out.get(), cells);
        for (;;) {
            const int got = unzReadCurrentFile(in.get(), chunk.data(), static_cast<unsigned>(chunk.size()));
            if (got < 0) throw StepError("書き出したブックを読めません");
            if (got == 0) break;
            if (splicer) {
                splicer->Feed(chunk.data(), static_cast<std::size_t>(got));
            } else {
                check(zipWriteInFileInZip(out.get(), chunk.data(), static_cast<unsigned>(got)),
                      "ブックを書き出せません");
            }
        }
        if (splicer) splicer->End();
        check(unzCloseCurrentFile(in.get()), "書き出したブックを読めません");
        check(zipCloseFileInZip(out.get()), "ブックを書き出せません");
    }
    if (next != UNZ_END_OF_LIST_OF_FILE) throw StepError("書き出したブックを読めません");
    check(zipClose(out.release(), nullptr), "ブックを書き出せません");
}

// The Unicode text of the fields of data row row (rows counts the header), where rowText has one that agrees.
std::vector<std::string> RowTexts(const WorkbookRowText* rowText, std::int64_t rows,
                                  const std::vector<std::string>& fields) {
    if (rowText == nullptr || !*rowText || rows == 0 || fields.size() != 8) return {};
    const IdEntry csv{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7]};
    const std::optional<IdEntry> text = (*rowText)(rows - 1, csv);
    if (!text) return {};
    std::vector<std::string> texts;
    for (std::size_t col = 0; const std::string* field : text->Fields()) {
        texts.push_back(Utf8ToAnsi(*field) == fields[col] ? *field : AnsiToUtf8(fields[col]));
        ++col;
    }
    return texts;
}

std::int64_t WriteSheet(IdListCsvReader& reader, lxw_worksheet* sheet, lxw_format* textFormat, LongCells& longCells,
                        const WorkbookRowText* rowText) {
    std::vector<std::string> fields;
    std::vector<double> widths;
    std::string text;
    std::int64_t rows = 0;
    while (reader.ReadRow(fields)) {
        const std::vector<std::string> texts = RowTexts(rowText, rows, fields);
        if (rows >= LXW_ROW_MAX) {
            throw StepError("シートに入る行数 (" + std::to_string(LXW_ROW_MAX) + " 行) を超えています");
        }
        if (widths.size() < fields.size()) widths.resize(fields.size(), kMinColumnWidth);
        const auto row = static_cast<lxw_row_t>(rows);
        for (std::size_t col = 0; col < fields.size(); ++col) {
            const auto column = static_cast<lxw_col_t>(col);
            text = texts.empty() ? AnsiToUtf8(fields[col]) : texts[col];
            SpreadsheetLineBreaks(text);
            text.resize(CutToCharacters(text, kMaxCellCharacters).size());
            widths[col] = std::max(widths[col], DisplayWidth(text));
            EscapeCharacterEscapes(text);
            const char* cell = text.c_str();
            // The library takes a C string and would end the cell at a NUL (a list edited by hand may hold one).
            if (CountCharacters(text) > kMaxCellCharacters || text.find('\0') != std::string::npos) {
                longCells.Add(row, column, text);
                cell = kStandIn;
            }
            // Always a text cell: an ID such as "09012345678", "1e5" or "=1+1" must stay exactly as the board wrote it.
            Check(worksheet_write_string(sheet, row, column, cell, column < kTextFormatColumns ? textFormat : nullptr),
                  "セルを書き込めません");
        }
        ++rows;
    }
    if (rows == 0) throw StepError("ID リストのファイルが空です");
    for (std::size_t col = 0; col < widths.size(); ++col) {
        const auto column = static_cast<lxw_col_t>(col);
        // A little room for the autofilter's button beside the text.
        const double width = std::min(widths[col] + 3, kMaxColumnWidth);
        Check(worksheet_set_column(sheet, column, column, width, column < kTextFormatColumns ? textFormat : nullptr),
              "列の幅を設定できません");
    }
    const auto lastRow = static_cast<lxw_row_t>(rows - 1);
    const auto lastCol = static_cast<lxw_col_t>(std::max<std::size_t>(widths.size(), 1) - 1);
    Check(worksheet_autofilter(sheet, 0, 0, lastRow, lastCol), "オートフィルターを設定できません");
    // Every cell is text on purpose: no warning triangle on each ID that looks like a number.
    const std::string used = "A1:" + CellName(lastRow, lastCol);
    Check(worksheet_ignore_errors(sheet, LXW_IGNORE_NUMBER_STORED_AS_TEXT, used.c_str()), "シートを設定できません");
    return rows;
}

std::int64_t MakeWorkbook(const std::string& csvPath, const std::string& path, const WorkbookRowText* rowText) {
    UniqueFd csv = OpenExisting(csvPath, FileAccess::Read);
    if (!csv.IsOpen()) FailStep(csvPath + " を読めません", errno);
    IdListCsvReader reader(std::move(csv), csvPath);

    const std::filesystem::path target = std::filesystem::absolute(PathFromUtf8(path));
    const PrivateFolder folder(target);
    const std::string draft = folder.Path() + "/book.xlsx";
    std::string scratch = folder.Path();
    lxw_workbook_options options{};
    // Rows go to a scratch file as they are written, so memory stays flat however long the list.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = scratch.data();
    WorkbookPtr workbook(workbook_new_opt(draft.c_str(), &options));
    if (!workbook) throw StepError("ブックを作れません");
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), kSheetName);
    if (sheet == nullptr) throw StepError("シートを作れません");
    worksheet_freeze_panes(sheet, 1, 0);
    lxw_format* textFormat = workbook_add_format(workbook.get());
    if (textFormat == nullptr) throw StepError("書式を作れません");
    format_set_num_format(textFormat, "@");
    const std::string listName = Utf8FromPath(PathFromUtf8(csvPath).filename());
    Check(workbook_set_custom_property_string(workbook.get(), kListProperty, listName.c_str()),
          "ブックにリストの名前を記録できません");

    LongCells longCells(folder.Path() + "/long-cells");
    const std::int64_t rows = WriteSheet(reader, sheet, textFormat, longCells, rowText);
    // workbook_close frees the workbook whatever it returns.
    errno = 0;
    const lxw_error closed = workbook_close(workbook.release());
    if (closed != LXW_NO_ERROR) {
        if (errno != 0) FailStep(std::string("ブックを書き出せません: ") + lxw_strerror(closed), errno);
        Check(closed, "ブックを書き出せません");
    }
    std::string book = draft;
    if (longCells.Count() > 0) {
        longCells.Finish();
        book = folder.Path() + "/whole.xlsx";
        PutLongCells(draft, book, longCells);
    }
    SyncBookFile(book);
    if (!RenameOver(book, Utf8FromPath(target))) FailStep("ブックを保存先に置けません", errno);
    SyncTargetFolder(target.parent_path());
    return rows;
}

// The document's custom properties, read whole up to this many bytes: ours is one short property.
constexpr std::size_t kMaxCustomPropertiesBytes = 64 * 1024;

std::string XmlUnescaped(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    while (!text.empty()) {
        const auto entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                         [&](const auto& e) { return text.starts_with(e.first); });
        if (entity != std::end(kEntities)) {
            out += entity->second;
            text.remove_prefix(entity->first.size());
        } else {
            out += text.front();
            text.remove_prefix(1);
        }
    }
    return out;
}

}  // namespace

std::string WorkbookListName(const std::string& path) {
    FileStatus info;
    // A FIFO or a device would hold the run up in the open.
    if (!StatPath(path, info, true) || !info.regular) return {};
    const std::unique_ptr<void, UnzipCloser> book(unzOpen64(path.c_str()));
    if (!book || unzLocateFile(book.get(), "docProps/custom.xml", 1) != UNZ_OK) return {};
    if (unzOpenCurrentFile(book.get()) != UNZ_OK) return {};
    std::string xml(kMaxCustomPropertiesBytes, '\0');
    const int got = unzReadCurrentFile(book.get(), xml.data(), static_cast<unsigned>(xml.size()));
    unzCloseCurrentFile(book.get());
    if (got <= 0) return {};
    xml.resize(static_cast<std::size_t>(got));

    const std::size_t property = xml.find(std::string("name=\"") + kListProperty + "\"");
    constexpr std::string_view kOpen = "<vt:lpwstr>";
    const std::size_t open = property == std::string::npos ? property : xml.find(kOpen, property);
    const std::size_t close = open == std::string::npos ? open : xml.find("</vt:lpwstr>", open);
    const std::size_t propertyEnd = property == std::string::npos ? property : xml.find("</property>", property);
    if (close == std::string::npos || close > propertyEnd) return {};
    std::string name = XmlUnescaped(std::string_view(xml).substr(open + kOpen.size(), close - open - kOpen.size()));
    return IsListFileName(name) ? name : std::string();
}

std::int64_t WriteWorkbook(const std::string& csvPath, const std::string& path) {
    return WriteWorkbook(csvPath, path, nullptr);
}

std::int64_t WriteWorkbook(const std::string& csvPath, const std::string& path, const WorkbookRowText& rowText) {
    const auto failed = [&](const std::string& why) {
        return EWorkbookError("ブック " + path + " を保存できませんでした: " + why + "\nID リストは " + csvPath +
                              " に残っています");
    };
    try {
        return MakeWorkbook(csvPath, path, &rowText);
    } catch (const StepError& e) {
        throw failed(e.what());
    } catch (const EIdListCsvError& e) {
        throw failed(e.Message());
    }
}

}  // namespace karuvo
