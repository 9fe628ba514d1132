/*
 * Drives the postings window: turns its controls into a filter, reads matching rows from the
 * library page by page into m_rows, and hands the view what to draw. Changes of filter or order,
 * marking and outside changes to the library go through Load, which replaces the rows and carries
 * the selection over by posting id. The row numbers the view reports are indexes into m_rows, so
 * the two must change together. Totals are counted on a second thread with its own library view;
 * it shares only CountState with the window thread and posts its result back there. ReadConfig
 * belongs before Start, since Start builds its filter from the controls.
 */
#include "front/PostingsBehaviour.h"

#include <qrencode.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "boards/Prefectures.h"
#include "job/PostingsExport.h"
#include "library/Library.h"
#include "library/SearchText.h"
#include "platform/LibrarySettings.h"
#include "platform/ProfileFile.h"
#include "sys/File.h"
#include "text/CodePage.h"

namespace karuvo {
namespace {

// Shared by ReadConfig and WriteConfig; renaming the section would drop the layout and filters
// users have stored.
constexpr const char* kSection = "Postings";
constexpr const char* kCsvFilter = "CSVファイル (*.csv)";
constexpr const char* kXlsxFilter = "Excel ブック (*.xlsx)";
// No side of the window is kept larger than this.
constexpr int kMaxSide = 10000;
// Positions of the board list: 0 sets no board in the filter, 1 is Friends and 2 is Exchange, as
// FilterOf reads them.
constexpr int kBoardItems = 3;

// Indexed by the numeric value of PostingsColumn, so the order here must follow the enum.
constexpr std::array<const char*, kPostingsColumnCount> kHeadings = {
    "アイコン", "掲示板", "No.", "LINEID", "地域", "名前", "性別", "年代", "コメント", "更新日", "初回取得", "追加済み",
};

// White space as the toolkits count it: ASCII's, the no-break spaces, the typographic ones and the ideographic
// space of Japanese text.
bool IsSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// text without white space at both ends.
std::string Trimmed(std::string_view text) {
    // begin starts at the far end and end at zero, so text that is all white space leaves begin
    // past end and gives an empty string. For " ab " begin becomes 1 and end 3, which cuts out
    // "ab".
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto [code, length] = CodePointAt(text, i);
        if (!IsSpace(code)) {
            begin = std::min(begin, i);
            end = i + length;
        }
        i += length;
    }
    return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

// text trimmed, with each run of white space inside made one " ".
std::string Simplified(std::string_view text) {
    std::string out;
    bool space = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto [code, length] = CodePointAt(text, i);
        if (IsSpace(code)) {
            // White space is only remembered here and written before the next visible character,
            // so none is left at either end: "  a \n b " becomes "a b".
            space = !out.empty();
        } else {
            if (space) out += ' ';
            space = false;
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

// The first kMaxSearchCharacters characters of text.
std::string CutToSearchLength(std::string text) {
    // Counts code points, not bytes. The cut falls on the first byte of the first character over
    // the limit, so a multi-byte character is never split.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); i += CodePointAt(text, i).second) {
        if (++characters > kMaxSearchCharacters) {
            text.resize(i);
            break;
        }
    }
    return text;
}

// Maps a list position to its item, where position 0 is the entry that sets no restriction: 1
// gives items[0] and N gives items[N - 1]. Position 0, a negative one or one past N gives empty
// text.
template <std::size_t N>
std::string ItemOf(const char* const (&items)[N], int index) {
    return index > 0 && static_cast<std::size_t>(index) <= N ? items[index - 1] : std::string();
}

// A stored index the list no longer holds falls back to 0, the unrestricted entry. With a count of
// 3, indexes 0 to 2 are kept, while -1 and 3 become 0.
int IndexInRange(int index, int count) { return index >= 0 && index < count ? index : 0; }

// The error_code overload keeps a failed file system query from throwing; it counts as no file.
bool IsFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(PathFromUtf8(path), ec);
}

// The code is allocated by libqrencode and has to go back through QRcode_free, not delete.
struct QrCodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

// Percent-encodes the ID byte by byte and puts it in place of every "%1" in pattern. Letters,
// digits and "-._~" stay as they are, so "@a b" becomes "%40a%20b", and a UTF-8 character gives
// one escape for each of its bytes. An empty ID gives an empty address, which ShowCurrent then
// treats as having no code.
std::string AddFriendAddress(const std::string& pattern, const std::string& lineId) {
    if (lineId.empty()) return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : lineId) {
        // Where char is signed, bytes from 0x80 up would be negative, and the shift below would
        // index before the start of kHex.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    std::string address;
    // Only the pattern is scanned, never the inserted text, so an escape such as "%12" in the
    // encoded ID is not taken for a placeholder. A pattern without "%1" comes back unchanged.
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern.compare(i, 2, "%1") == 0) {
            address += encoded;
            i += 2;
        } else {
            address += pattern[i++];
        }
    }
    return address;
}

// Encodes the text as bytes with error correction level M; version 0 lets the library choose the
// smallest symbol that fits. Empty text, or text the encoder cannot fit, returns the result
// without modules, and callers test width > 0 to tell.
QrModules QrCodeModules(const std::string& text) {
    QrModules modules;
    if (text.empty()) return modules;
    const std::unique_ptr<QRcode, QrCodeFree> code(QRcode_encodeData(
        static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0) return modules;
    modules.width = code->width;
    // The modules lie row by row in one square array, so a symbol 21 wide has 441 entries and
    // module (x, y) is at y * width + x.
    const auto count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    modules.dark.resize(count);
    // Bit 0 of each byte says whether the module is dark.
    for (std::size_t i = 0; i < count; ++i) modules.dark[i] = (code->data[i] & 1) != 0;
    return modules;
}

// The cast turns a negative column into a huge index, so the one comparison covers both ends; a
// column without a heading gives empty text.
std::string ColumnHeading(PostingsColumn column) {
    const auto index = static_cast<std::size_t>(column);
    return index < kHeadings.size() ? kHeadings[index] : std::string();
}

std::string CellText(const PostingRow& row, PostingsColumn column, bool wholeComment) {
    const IdEntry& t = row.text;
    switch (column) {
        case PostingsColumn::Icon:
            // The mark of a new posting, read out as well as seen.
            return row.isNew ? "新着" : "";
        case PostingsColumn::Board:
            return std::string(kSiteItems[row.board == LibraryBoard::Friends ? 0 : 1]);
        case PostingsColumn::No:
            return t.No;
        case PostingsColumn::LineId:
            return t.LineId;
        case PostingsColumn::Region:
            return t.Region;
        case PostingsColumn::Name:
            return t.Name;
        case PostingsColumn::Sex:
            return t.Sex;
        case PostingsColumn::Age:
            return t.Age;
        case PostingsColumn::Comment:
            // The shortened form puts a comment with line breaks on one line; wholeComment keeps
            // the text as stored.
            return wholeComment ? t.Comment : Simplified(t.Comment);
        case PostingsColumn::Updated:
            return t.Updated;
        case PostingsColumn::FirstSeen: {
            std::tm local{};
            // firstSeen is taken as a time_t and shown in the computer's local time, so the same
            // posting can read differently in another time zone.
            LocalTime(static_cast<std::time_t>(row.firstSeen), local);
            char text[32];
            const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
            return std::string(text, length);
        }
        case PostingsColumn::Added:
            return row.added ? "追加済み" : "";
    }
    return {};
}

// Builds the filter from the controls alone. Both texts are trimmed before they are cut, so
// leading blanks do not use up the character limit. Controls at their defaults must give a filter
// equal to PostingsFilter{}, which StartCount uses to skip its second query.
PostingsFilter FilterOf(const PostingsControls& controls) {
    PostingsFilter filter;
    if (controls.board == 1) filter.board = LibraryBoard::Friends;
    if (controls.board == 2) filter.board = LibraryBoard::Exchange;
    filter.sex = ItemOf(kPostingsSexes, controls.sex);
    filter.age = ItemOf(kPostingsAges, controls.age);
    filter.region = CutToSearchLength(Trimmed(controls.region));
    filter.text = CutToSearchLength(Trimmed(controls.search));
    filter.newOnly = controls.newOnly;
    filter.hideAdded = controls.hideAdded;
    return filter;
}

// A negative total stands for a count that is not known and gives empty text. A total of 120 with
// 8 matching gives "120 件中 8 件を表示".
std::string CountText(std::int64_t total, std::int64_t matching) {
    if (total < 0) return {};
    return std::to_string(total) + " 件中 " + std::to_string(matching) + " 件を表示";
}

// Exactly one half of the result is filled: the path when the library can be opened, otherwise the
// message that says why not. A file system error while looking counts as a library that does not
// exist yet.
PostingsLibrary FindPostingsLibrary(const std::string& configPath) {
    const LibrarySettings settings = ReadLibrarySettings(configPath);
    if (!settings.Enabled) return {{}, "ライブラリは設定で無効です ([Library] Enabled=0)。"};
    std::error_code ec;
    if (!std::filesystem::exists(PathFromUtf8(settings.Path), ec)) {
        return {{}, "ライブラリ " + settings.Path + " はまだありません。取得を実行すると作られます。"};
    }
    return {settings.Path, {}};
}

// Held through shared_ptr by the behaviour, the counting thread and the posted results, so a
// result that arrives after the window has gone can still look at owner.
struct PostingsBehaviour::CountState {
    // Window thread only: null once the behaviour is gone; the generation of the count whose end is awaited.
    PostingsBehaviour* owner = nullptr;
    // Raised for each count. A result carrying an older number is dropped: if count 4 has posted
    // its result and a new filter starts count 5, the numbers of 4 are never shown.
    std::uint64_t generation = 0;

    // Guards counter and stop while a counting thread exists; owner and generation need no lock
    // because only the window thread touches them.
    std::mutex mutex;
    PostingsView* counter = nullptr;  // the counting thread's view while it counts, for Interrupt
    bool stop = false;
};

PostingsBehaviour::PostingsBehaviour(PostingsWindowView& view, std::string configPath, std::string libraryPath)
    : m_view(view),
      m_configPath(std::move(configPath)),
      m_libraryPath(std::move(libraryPath)),
      m_count(std::make_shared<CountState>()) {
    // Checks the file and brings an older library to this version before the view reads it.
    { const Library library(m_libraryPath); }
    m_library = std::make_unique<PostingsView>(m_libraryPath);
    // Taken before any rows are read, so a change made between here and the first load is still
    // noticed by CheckForChanges; the worst case is one reload too many.
    m_dataVersion = m_library->DataVersion();
    m_count->owner = this;
}

// The thread is joined first, as it uses the view and a joinable std::thread must not be
// destroyed. Results already posted then find owner null and do nothing. Has to run on the window
// thread, where those results read owner.
PostingsBehaviour::~PostingsBehaviour() {
    StopCount();
    m_count->owner = nullptr;
}

// Without a settings file the window keeps the layout and controls it has. Only fills the
// controls; reading rows is left to Start.
void PostingsBehaviour::ReadConfig() {
    if (!IsFile(m_configPath)) return;
    const ProfileFile file(m_configPath);
    const std::string pattern = file.ReadString("Library", "AddFriendUrl", "");
    if (!pattern.empty()) m_addFriendPattern = pattern;
    PostingsLayout layout;
    const int width = file.ReadInteger(kSection, "Width", 0);
    const int height = file.ReadInteger(kSection, "Height", 0);
    // The size counts only as a pair: if either side is missing or not positive, both keep the
    // layout's defaults. A stored width of 20000 is cut to kMaxSide.
    if (width > 0 && height > 0) {
        layout.width = std::min(width, kMaxSide);
        layout.height = std::min(height, kMaxSide);
    }
    layout.columns = file.ReadString(kSection, "Columns", "");
    m_view.ShowLayout(layout);
    PostingsControls controls;
    controls.board = IndexInRange(file.ReadInteger(kSection, "Board", 0), kBoardItems);
    // The extra one is the unrestricted entry at position 0, which the item array does not hold.
    controls.sex = IndexInRange(file.ReadInteger(kSection, "Sex", 0), static_cast<int>(std::size(kPostingsSexes)) + 1);
    controls.age = IndexInRange(file.ReadInteger(kSection, "Age", 0), static_cast<int>(std::size(kPostingsAges)) + 1);
    controls.region = file.ReadString(kSection, "Region", "");
    controls.search = file.ReadString(kSection, "Search", "");
    controls.newOnly = file.ReadBool(kSection, "NewOnly", false);
    controls.hideAdded = file.ReadBool(kSection, "HideAdded", false);
    m_view.ShowControls(controls);
}

// Library errors are not caught here, unlike in FiltersChanged, so the caller has to deal with a
// first load that fails.
void PostingsBehaviour::Start(const PostingsOrder& order) { Load(FilterOf(m_view.Controls()), order, kPageRows, true); }

// Stores the texts as typed, without the trimming and cutting FilterOf applies, and the lists as
// positions, so reordering a list changes what a stored number means. Failures pass to the caller.
void PostingsBehaviour::WriteConfig() {
    const PostingsLayout layout = m_view.Layout();
    const PostingsControls controls = m_view.Controls();
    ProfileFile(m_configPath, ProfileFile::MissingFolder::Create)
        .WriteStrings(kSection, {{"Width", std::to_string(layout.width)},
                                 {"Height", std::to_string(layout.height)},
                                 {"Columns", layout.columns},
                                 {"Board", std::to_string(controls.board)},
                                 {"Sex", std::to_string(controls.sex)},
                                 {"Age", std::to_string(controls.age)},
                                 {"Region", controls.region},
                                 {"Search", controls.search},
                                 {"NewOnly", controls.newOnly ? "1" : "0"},
                                 {"HideAdded", controls.hideAdded ? "1" : "0"}});
}

// A failure to save is told but not passed on, so it cannot keep the window from closing.
void PostingsBehaviour::Closing() {
    try {
        WriteConfig();
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

// Starts again from one page and counts anew, keeping the order. Load takes over the new filter
// only after its read has succeeded, so after a failed read FetchMore and ExportClicked still work
// with the filter of the rows held.
void PostingsBehaviour::FiltersChanged() {
    try {
        Load(FilterOf(m_view.Controls()), m_order, kPageRows, true);
    } catch (const ELibraryError& e) {
        ShowError(e.Message());
    }
}

void PostingsBehaviour::ClearFilters() {
    // The controls have to be reset first, because FiltersChanged reads the filter back from them.
    m_view.ShowControls({});
    FiltersChanged();
}

// A column outside the table, such as -1, selects the default order. Uses m_filter rather than the
// controls, so sorting never applies a filter by itself. The result says whether the new order was
// taken.
bool PostingsBehaviour::SortBy(int column, bool descending) {
    PostingsOrder order;
    if (column >= 0 && column < kPostingsColumnCount) {
        order.column = static_cast<PostingsColumn>(column);
        order.descending = descending;
    }
    try {
        // The order leaves the counts as they are.
        Load(m_filter, order, kPageRows, false);
        return true;
    } catch (const ELibraryError& e) {
        // When the read fails, m_order still holds the previous order, and this puts the view's
        // sort mark back in line with the rows.
        m_view.ShowOrder(m_order);
        ShowError(e.Message());
        return false;
    }
}

// The number of rows held is the offset of the next page, which works only while m_rows is an
// unbroken run from the first match. Library errors reach the caller.
void PostingsBehaviour::FetchMore() {
    if (m_atEnd) return;
    std::vector<PostingRow> more =
        m_library->Rows(m_filter, m_order, static_cast<std::int64_t>(m_rows.size()), std::int64_t{kPageRows});
    // A page that is not full is the last one. When the matches fill their pages exactly, one more
    // read comes back empty and sets the flag.
    m_atEnd = more.size() < static_cast<std::size_t>(kPageRows);
    if (more.empty()) return;
    const int first = static_cast<int>(m_rows.size());
    for (PostingRow& row : more) m_rows.push_back(std::move(row));
    // Told only after m_rows holds the new rows, so the view can ask for them at once.
    m_view.ShowMoreRows(first, static_cast<int>(m_rows.size()) - first);
}

void PostingsBehaviour::Load(const PostingsFilter& filter, const PostingsOrder& order, std::int64_t rows,
                             bool recount) {
    // Ids are collected while m_rows still matches the row numbers the view reports; after the
    // swap the same numbers could mean other postings.
    const std::vector<std::int64_t> selected = SelectedIds(false);
    const PostingRow* current = RowAt(m_view.CurrentRow());
    const std::int64_t currentId = current != nullptr ? current->id : 0;

    m_view.RowsAboutToChange();
    // Read into a local first: if this throws, the filter, order and rows in use are untouched.
    std::vector<PostingRow> loaded = m_library->Rows(filter, order, 0, rows);
    m_filter = filter;
    m_order = order;
    m_atEnd = static_cast<std::int64_t>(loaded.size()) < rows;
    m_rows = std::move(loaded);

    std::vector<int> selectedRows;
    // Postings that the new filter leaves out, or that lie beyond the rows loaded, drop out of the
    // selection.
    for (const std::int64_t id : selected) {
        const int row = RowOf(id);
        if (row >= 0) selectedRows.push_back(row);
    }
    m_view.ShowRows(selectedRows, currentId != 0 ? RowOf(currentId) : -1);
    // Comes after ShowRows because it asks the view for its current row, which ShowRows has just
    // set.
    ShowCurrent();
    if (recount) StartCount();
}

// Asks for as many rows as are held, and at least one page, so a user who has scrolled far keeps
// the place. With pages of 100 and all 250 matches held, one new posting makes 251; 250 come back,
// m_atEnd turns false and FetchMore can fetch the last.
void PostingsBehaviour::Reload() {
    Load(m_filter, m_order, std::max<std::int64_t>(kPageRows, static_cast<std::int64_t>(m_rows.size())), true);
}

// The pointer is into m_rows and is good only until rows are loaded or appended. Any row number
// may be passed; one outside the rows, such as -1 for no current row, gives null.
const PostingRow* PostingsBehaviour::RowAt(int row) const {
    return row >= 0 && static_cast<std::size_t>(row) < m_rows.size() ? &m_rows[static_cast<std::size_t>(row)] : nullptr;
}

// Searches only the rows loaded so far, so -1 does not mean the posting is missing from the
// library.
int PostingsBehaviour::RowOf(std::int64_t id) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

std::vector<std::int64_t> PostingsBehaviour::SelectedIds(bool orCurrent) const {
    std::vector<int> rows = m_view.SelectedRows();
    // Sorting and removing duplicates gives each posting once, in the order shown: rows 5, 2, 5
    // become 2, 5.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<std::int64_t> ids;
    for (const int index : rows) {
        if (const PostingRow* row = RowAt(index)) ids.push_back(row->id);
    }
    // Without a selection the current row is what the keys act on.
    if (ids.empty() && orCurrent) {
        if (const PostingRow* row = RowAt(m_view.CurrentRow())) ids.push_back(row->id);
    }
    return ids;
}

std::string PostingsBehaviour::CurrentAddress() const {
    const PostingRow* row = RowAt(m_view.CurrentRow());
    return row != nullptr ? AddFriendAddress(m_addFriendPattern, row->text.LineId) : std::string();
}

void PostingsBehaviour::CurrentChanged() { ShowCurrent(); }

void PostingsBehaviour::ShowCurrent() {
    const PostingRow* row = RowAt(m_view.CurrentRow());
    PostingsCurrent current;
    current.hasRow = row != nullptr;
    current.address = CurrentAddress();
    // Whether a code is possible is found by making one, since the limit applies to the whole
    // encoded address, not to the ID's length alone.
    const bool hasCode = QrCodeModules(current.address).width > 0;
    if (!hasCode) {
        current.address.clear();
        // The order of the tests matters: the ID may be looked at only once a row is known to
        // exist, and what remains is an address the encoder refused.
        current.noCodeText = row == nullptr             ? "投稿を選ぶと\nQRコードが出ます"
                             : row->text.LineId.empty() ? "LINE ID がありません"
                                                        : "LINE ID が長すぎて\nQRコードにできません";
    }
    current.canShowLargeCode = hasCode;
    current.canCopy = row != nullptr;
    current.canMark = row != nullptr;
    current.canOpenIcon = row != nullptr && !row->iconFile.empty();
    m_view.ShowCurrent(current);
}

std::string PostingsBehaviour::CopyText() const {
    std::string text;
    for (const std::int64_t id : SelectedIds(true)) {
        if (!text.empty()) text += '\n';
        // The ids were just taken from m_rows, so the lookup finds each row and the pointer is not
        // null.
        text += RowAt(RowOf(id))->text.LineId;
    }
    return text;
}

void PostingsBehaviour::CopyClicked() {
    // Returning early leaves the clipboard as it was when there is nothing to copy.
    if (SelectedIds(true).empty()) return;
    m_view.SetClipboardText(CopyText());
}

void PostingsBehaviour::MarkClicked() {
    const std::vector<std::int64_t> ids = SelectedIds(true);
    if (ids.empty()) return;
    // Marks all when any is unmarked; a selection that is all marked is unmarked.
    bool allAdded = true;
    for (const std::int64_t id : ids) {
        const PostingRow* row = RowAt(RowOf(id));
        if (row != nullptr && !row->added) allAdded = false;
    }
    try {
        // With three postings selected and two of them marked, allAdded is false and all three are
        // set to marked; a second click finds all marked and clears them.
        m_library->SetAdded(ids, !allAdded);
        // Read again rather than changed in place, because with hideAdded on, the postings just
        // marked no longer belong in the list.
        Reload();
    } catch (const ELibraryError& e) {
        ShowError(e.Message());
    }
}

void PostingsBehaviour::OpenIconClicked() {
    const PostingRow* row = RowAt(m_view.CurrentRow());
    if (row == nullptr || row->iconFile.empty()) return;
    // ShowCurrent enables the action on a stored path alone; the file itself may have been moved
    // or deleted since.
    if (!IsFile(row->iconFile)) {
        m_view.ShowMessage("アイコン画像が見つかりませんでした。\n" + row->iconFile, ApplicationCaption(),
                           DialogIcon::Information, DialogButtons::Ok, DialogResult::Ok);
        return;
    }
    m_view.OpenDocument(row->iconFile);
}

void PostingsBehaviour::ExportClicked() {
    // Goes in as the filter the dialog starts on and comes back as the one chosen, which the
    // format choice below compares.
    std::string filter = kCsvFilter;
    const std::optional<std::string> chosen =
        m_view.AskSaveFile("表示中の投稿の保存先を指定してください", std::string(kCsvFilter) + ";;" + kXlsxFilter,
                           "投稿一覧.csv", &filter, true);
    if (!chosen) return;
    const OutputFormat format = FormatOfPath(*chosen, filter == kXlsxFilter ? OutputFormat::Xlsx : OutputFormat::Csv);
    m_view.ShowBusy(true);
    try {
        // Works from the filter and order, not from m_rows, so the result does not depend on how
        // many pages have been fetched.
        const std::int64_t rows = ExportPostings(*m_library, m_filter, m_order, *chosen, format);
        m_view.ShowBusy(false);
        m_view.ShowMessage(std::to_string(rows) + " 件を " + *chosen + " に書き出しました。", ApplicationCaption(),
                           DialogIcon::Information, DialogButtons::Ok, DialogResult::Ok);
    } catch (const std::exception& e) {
        // The busy cursor is turned off before the box on both paths; otherwise it would stay on
        // while the message waits for an answer.
        m_view.ShowBusy(false);
        ShowError(e.what());
    }
}

void PostingsBehaviour::CheckForChanges() {
    if (m_gone) return;
    try {
        const std::int64_t version = m_library->DataVersion();
        // An unchanged version ends the check here, so calling this often costs one small query
        // and leaves the rows alone.
        if (version == m_dataVersion) return;
        m_dataVersion = version;
        Reload();
    } catch (const ELibraryGone& e) {
        // Said where the count was, once, without a box that would come up by itself.
        m_gone = true;
        StopCount();
        m_view.ShowCount(e.Message());
    } catch (const ELibraryError&) {
        // A run holding the file for a moment; the next look tries again.
    }
}

std::string PostingsBehaviour::CountText() const { return karuvo::CountText(m_total, m_matching); }

void PostingsBehaviour::ShowError(const std::string& message) {
    m_view.ShowMessage(WithFullStopUtf8(message), ApplicationCaption(), DialogIcon::Error, DialogButtons::Ok,
                       DialogResult::Ok);
}

// Stops the previous count first, so at most one counting thread runs. The filter is copied into
// the thread, and later changes to m_filter do not reach a count under way.
void PostingsBehaviour::StartCount() {
    StopCount();
    const std::uint64_t generation = ++m_count->generation;
    // Opened here, where the view is used, so that it is the file the rows come from.
    std::unique_ptr<PostingsView> companion = m_library->Companion();
    m_countThread =
        std::thread([state = m_count, &view = m_view, generation, filter = m_filter, counter = std::move(companion)] {
            try {
                {
                    // stop is tested and counter set under one lock, so StopCount either finds a
                    // counter to interrupt or has its stop seen here before any query starts.
                    const std::lock_guard<std::mutex> lock(state->mutex);
                    if (state->stop) return;
                    state->counter = counter.get();
                }
                const std::int64_t matching = counter->Count(filter);
                // An empty filter matches everything, so the first number is also the total and
                // the second query is saved.
                const std::int64_t total = filter == PostingsFilter{} ? matching : counter->Total();
                {
                    const std::lock_guard<std::mutex> lock(state->mutex);
                    // Cleared before the thread's view is destroyed, so that StopCount cannot call
                    // Interrupt on a dead object.
                    state->counter = nullptr;
                    // A count stopped here is not told: the behaviour may be on its way out, and its view with it.
                    if (state->stop) return;
                    // Posted with the lock still held: StopCount cannot set stop between the test
                    // above and this call. The members are written inside the posted function, on
                    // the window thread, so they need no lock.
                    view.PostToWindow([state, generation, matching, total] {
                        PostingsBehaviour* owner = state->owner;
                        if (owner == nullptr || generation != state->generation) return;
                        owner->m_matching = matching;
                        owner->m_total = total;
                        // Once the library is gone, its message stands where the count was and
                        // must not be overwritten by a late result.
                        if (!owner->m_gone) owner->m_view.ShowCount(owner->CountText());
                    });
                }
            } catch (...) {
                // Interrupted, or the file went away: the next count tells.
                const std::lock_guard<std::mutex> lock(state->mutex);
                state->counter = nullptr;
            }
        });
}

// Returns only when no counting thread is left; without one it does nothing. Interrupt makes a
// running query end early, which keeps the wait on the window thread short.
void PostingsBehaviour::StopCount() {
    if (!m_countThread.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(m_count->mutex);
        m_count->stop = true;
        if (m_count->counter != nullptr) m_count->counter->Interrupt();
    }
    // The lock has to be released by now, since the thread takes the same mutex on its way out and
    // joining with it held would never return.
    m_countThread.join();
    // No thread is left to read the flag, so it needs no lock; left set, it would make the next
    // count return at once.
    m_count->stop = false;
}

}  // namespace karuvo
