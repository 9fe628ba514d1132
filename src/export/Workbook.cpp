#include "export/Workbook.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "run/IdListCsvReader.h"
#include "run/IdListFile.h"
#include "text/CodePage.h"

namespace karuvo {
namespace {

constexpr const char* kSheetName = "IDリスト";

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

// A folder of our own (mode 0700) beside the workbook: nobody else can put a link where the library writes.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::filesystem::path& beside) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + name.
        std::string name(1, '.');
        name += beside.filename().string();
        name += "-XXXXXX";
        std::string pattern = (beside.parent_path() / name).string();
        if (::mkdtemp(pattern.data()) == nullptr) FailStep("作業用フォルダを作れません", errno);
        m_path = pattern;
    }
    ~PrivateFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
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

void SyncFile(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.IsOpen()) FailStep("書き出したブックを開けません", errno);
    if (::fsync(file.Get()) != 0) FailStep("ブックをディスクに書き込めません", errno);
}

// The rename is only lasting once the folder holding it is written back; EINVAL: a folder that cannot be synced.
void SyncFolder(const std::filesystem::path& folder) {
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.IsOpen()) FailStep("保存先フォルダを開けません", errno);
    if (::fsync(dir.Get()) != 0 && errno != EINVAL) FailStep("保存先フォルダをディスクに書き込めません", errno);
}

std::int64_t WriteSheet(IdListCsvReader& reader, lxw_worksheet* sheet) {
    std::vector<std::string> fields;
    std::vector<double> widths;
    std::string text;
    std::int64_t rows = 0;
    while (reader.ReadRow(fields)) {
        if (rows >= LXW_ROW_MAX) {
            throw StepError("シートに入る行数 (" + std::to_string(LXW_ROW_MAX) + " 行) を超えています");
        }
        if (fields.size() > LXW_COL_MAX) throw StepError("シートに入る列数を超えています");
        if (widths.size() < fields.size()) widths.resize(fields.size(), kMinColumnWidth);
        for (std::size_t col = 0; col < fields.size(); ++col) {
            text = AnsiToUtf8(fields[col]);
            SpreadsheetLineBreaks(text);
            text.resize(CutToCharacters(text, kMaxCellCharacters).size());
            widths[col] = std::max(widths[col], DisplayWidth(text));
            // Always a text cell: an ID such as "09012345678", "1e5" or "=1+1" must stay exactly as the board wrote it.
            Check(worksheet_write_string(sheet, static_cast<lxw_row_t>(rows), static_cast<lxw_col_t>(col), text.c_str(),
                                         nullptr),
                  "セルを書き込めません");
        }
        ++rows;
    }
    if (rows == 0) throw StepError("ID リストのファイルが空です");
    for (std::size_t col = 0; col < widths.size(); ++col) {
        // A little room for the autofilter's button beside the text.
        const double width = std::min(widths[col] + 3, kMaxColumnWidth);
        Check(worksheet_set_column(sheet, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), width, nullptr),
              "列の幅を設定できません");
    }
    Check(worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(rows - 1),
                               static_cast<lxw_col_t>(std::max<std::size_t>(widths.size(), 1) - 1)),
          "オートフィルターを設定できません");
    return rows;
}

std::int64_t MakeWorkbook(const std::string& csvPath, const std::string& path) {
    UniqueFd csv(::open(csvPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!csv.IsOpen()) FailStep(csvPath + " を読めません", errno);
    IdListCsvReader reader(std::move(csv), csvPath);

    const std::filesystem::path target = std::filesystem::absolute(path);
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

    const std::int64_t rows = WriteSheet(reader, sheet);
    // workbook_close frees the workbook whatever it returns.
    errno = 0;
    const lxw_error closed = workbook_close(workbook.release());
    if (closed != LXW_NO_ERROR) {
        if (errno != 0) FailStep(std::string("ブックを書き出せません: ") + lxw_strerror(closed), errno);
        Check(closed, "ブックを書き出せません");
    }
    SyncFile(draft);
    if (::rename(draft.c_str(), target.c_str()) != 0) FailStep("ブックを保存先に置けません", errno);
    SyncFolder(target.parent_path());
    return rows;
}

}  // namespace

std::int64_t WriteWorkbook(const std::string& csvPath, const std::string& path) {
    const auto failed = [&](const std::string& why) {
        return EWorkbookError("ブック " + path + " を保存できませんでした: " + why + "\nID リストは " + csvPath +
                              " に残っています");
    };
    try {
        return MakeWorkbook(csvPath, path);
    } catch (const StepError& e) {
        throw failed(e.what());
    } catch (const EIdListCsvError& e) {
        throw failed(e.Message());
    }
}

}  // namespace karuvo
