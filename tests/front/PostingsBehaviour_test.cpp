/*
 * Drives PostingsBehaviour the way its window would and checks what it shows, asks and writes
 * back. Scene builds a real library file and settings file in a temp folder, and Open makes the
 * behaviour on top of them. A test then changes the fake window's controls, selection or current
 * row, calls the matching handler, and reads what the fake recorded. Counts come from another
 * thread as posted tasks, so a test must run the queue before it can expect a count line. The
 * remaining tests call the free helpers for addresses, QR codes, cell texts, filters and finding
 * the library directly.
 */
#include "front/PostingsBehaviour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library/Library.h"
#include "library/SearchText.h"
#include "run/IdListFile.h"
#include "support/Files.h"
#include "support/PostingSamples.h"
#include "support/TempDir.h"
#include "sys/File.h"
#include "text/CodePage.h"

namespace karuvo {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// A window without a toolkit: controls and selection as plain values, dialogs answered from scripts, every call
// recorded. Tasks posted from the counting thread wait in a queue until the test runs them, as a window's would wait
// for its event loop.
class FakeWindow : public PostingsWindowView {
public:
    struct Message {
        std::string text, caption;
        DialogIcon icon;
    };

    // Written from both sides: a test sets the controls as a user would, and ShowControls
    // overwrites them when the behaviour puts in the values from the settings.
    PostingsControls controls;
    PostingsLayout layout;
    // Row positions, not posting ids, in whatever order the test selected them; they go stale when
    // rows move, until ShowRows sets them again.
    std::vector<int> selected;
    // -1 stands for no current row.
    int current = -1;
    // The whole history of the count line; back() is what it reads now. The other vectors keep
    // their history in the same way, so a test can also prove that a call did not happen.
    std::vector<std::string> counts;
    std::vector<PostingsCurrent> currents;
    std::vector<PostingsOrder> orders;
    std::vector<std::pair<int, int>> more;
    int shown = 0;  // ShowRows calls
    std::vector<Message> messages;
    std::vector<std::string> clipboard, opened;
    std::deque<std::optional<std::string>> saveAnswers;  // cancelled when none is left
    std::string saveFilterAnswer;                        // the name filter chosen; the one offered when empty
    std::vector<std::string> saveFilters;
    std::vector<bool> busy;

    PostingsControls Controls() const override { return controls; }
    void ShowControls(const PostingsControls& values) override { controls = values; }
    PostingsLayout Layout() const override { return layout; }
    void ShowLayout(const PostingsLayout& l) override { layout = l; }
    void ShowOrder(const PostingsOrder& order) override { orders.push_back(order); }
    std::vector<int> SelectedRows() const override { return selected; }
    int CurrentRow() const override { return current; }
    // The arguments are the selection and current row to restore, not the rows to draw; those are
    // read from the behaviour through RowCount and RowAt. Storing them makes SelectedRows and
    // CurrentRow answer with what was restored.
    void ShowRows(const std::vector<int>& rows, int currentRow) override {
        ++shown;
        selected = rows;
        current = currentRow;
    }
    void ShowMoreRows(int first, int count) override { more.emplace_back(first, count); }
    void ShowCount(const std::string& text) override { counts.push_back(text); }
    void ShowCurrent(const PostingsCurrent& c) override { currents.push_back(c); }
    // The one call meant for another thread, hence the lock; the notification wakes a test waiting
    // in RunPosted or WaitPosted.
    void PostToWindow(std::function<void()> task) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_posted.notify_all();
    }
    // Buttons and default answer are ignored: each box is answered with Ok at once.
    DialogResult ShowMessage(const std::string& text, const std::string& caption, DialogIcon icon, DialogButtons,
                             DialogResult) override {
        messages.push_back({text, caption, icon});
        return DialogResult::Ok;
    }
    std::optional<std::string> AskSaveFile(const std::string&, const std::string& filter, const std::string&,
                                           std::string* selectedFilter, bool) override {
        // Recorded before the answer is looked at, so a cancelled dialog leaves its filter here
        // too.
        saveFilters.push_back(filter);
        // With no scripted choice the caller's own value stays in place. A scripted one is written
        // through the pointer, so the caller has to pass one.
        if (!saveFilterAnswer.empty()) *selectedFilter = saveFilterAnswer;
        if (saveAnswers.empty()) return std::nullopt;
        auto answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    void SetClipboardText(const std::string& text) override { clipboard.push_back(text); }
    void ShowBusy(bool on) override { busy.push_back(on); }
    void OpenDocument(const std::string& path) override { opened.push_back(path); }

    // Waits up to five seconds for a posted task, then runs every task posted so far; false when none came.
    bool RunPosted() {
        std::deque<std::function<void()>> tasks;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The condition is looked at before waiting, so a task already in the queue returns at
            // once, and a wake-up without a task goes on waiting.
            if (!m_posted.wait_for(lock, std::chrono::seconds(5), [this] { return !m_tasks.empty(); })) return false;
            // The tasks are taken out and run after the lock is released. Run under it, a task
            // that posts another would lock m_mutex a second time on the same thread. What is
            // posted meanwhile waits for the next call.
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks) task();
        return true;
    }
    // Waits up to five seconds for a posted task without running it.
    bool WaitPosted() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_posted.wait_for(lock, std::chrono::seconds(5), [this] { return !m_tasks.empty(); });
    }
    // Runs posted tasks until the count line reads text; false after five seconds without.
    bool WaitForCount(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Only the last count is compared, so counts of earlier filters that still arrive are
        // passed over. If the line already reads as wanted, nothing is waited for or run.
        while (counts.empty() || counts.back() != text) {
            if (std::chrono::steady_clock::now() > end || !RunPosted()) return false;
        }
        return true;
    }

private:
    // Guards m_tasks alone. Everything else recorded is read and written without a lock and so
    // belongs to the test's thread.
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
};

using test::kEleven;
using test::kFour;
using test::kOne;
using test::kTen;
using test::kThree;
using test::kTwo;
using test::ReadOf;
using test::Sample;

// A settings file and a library in a temp folder: the friends board read 1, 2, 3, the exchange board 10, 11 (10
// with an icon), then the friends board 4 (new) and 1 again; 2 is marked as added. The library's order is then
// 4, 1, 10, 11, 2, 3, and the new postings are 4, 10 and 11.
struct Scene {
    // The order of the members matters: the paths below are built from dir, and destruction runs
    // backwards, so behaviour ends before the window it reports to, and the folder goes last.
    TempDir dir;
    FakeWindow window;
    std::string ini = dir.File("line_csv.ini");
    std::string library = dir.File("lib.sqlite3");
    std::string icon = dir.File("10.jpg");
    // Empty until Open, so a test can add to the library first; a test can also reset it to play a
    // window that has closed.
    std::optional<PostingsBehaviour> behaviour;

    explicit Scene(const std::string& settings = "") {
        // The extra settings follow directly after Path, so a bare line such as AddFriendUrl=...
        // belongs to [Library], while text starting with [Postings] opens its own section.
        WriteBytes(ini, "[Library]\nPath=lib.sqlite3\n" + settings);
        // The content is not decoded here; the tests need only a file that exists and whose path
        // comes back.
        WriteBytes(icon, "not really a picture");
        Library lib(library);
        const std::int64_t first = lib.BeginRun(LibraryBoard::Friends, 0);
        // The three runs record seven reads but six postings, because 1 is read twice and keeps
        // one row. That is the 6 in the count lines below.
        lib.RecordPage(first, {ReadOf(kOne), ReadOf(kTwo), ReadOf(kThree)});
        lib.EndRun(first, LibraryRunEnd::Completed, 3);
        const std::int64_t second = lib.BeginRun(LibraryBoard::Exchange, 0);
        lib.RecordPage(second, {ReadOf(kTen, icon), ReadOf(kEleven)});
        lib.EndRun(second, LibraryRunEnd::Completed, 2);
        const std::int64_t third = lib.BeginRun(LibraryBoard::Friends, 0);
        lib.RecordPage(third, {ReadOf(kFour), ReadOf(kOne)});
        lib.EndRun(third, LibraryRunEnd::Completed, 2);
        PostingsView view(library);
        for (const PostingRow& row : view.Rows({}, {}, 0, 100)) {
            // Marks go by row id, which the library gives out, so the row is looked up by its
            // number first.
            if (row.text.No == "2") view.SetAdded({row.id}, true);
        }
    }

    // The window as it opens: settings read, then the first rows.
    PostingsBehaviour& Open(const PostingsOrder& order = {}) {
        behaviour.emplace(window, ini, library);
        // Must come before Start: it puts the saved filters into the window's controls, and the
        // first rows are read with them.
        behaviour->ReadConfig();
        behaviour->Start(order);
        return *behaviour;
    }

    // The numbers of the rows loaded so far, in the order shown, such as "4 1 10 11 2 3". Rows of
    // pages not yet fetched are missing.
    std::string Numbers() const {
        std::string numbers;
        for (std::size_t row = 0; row < behaviour->RowCount(); ++row) {
            if (!numbers.empty()) numbers += ' ';
            numbers += behaviour->RowAt(static_cast<int>(row))->text.No;
        }
        return numbers;
    }
    // -1 when the posting is filtered out or not loaded yet.
    int RowOfNumber(const std::string& no) const {
        for (std::size_t row = 0; row < behaviour->RowCount(); ++row) {
            if (behaviour->RowAt(static_cast<int>(row))->text.No == no) return static_cast<int>(row);
        }
        return -1;
    }
    // Sets only the fake's state and tells the behaviour nothing; a test that needs the reaction
    // calls CurrentChanged itself. The number named last becomes the current row: in the library's
    // order {"1", "3"} selects rows 1 and 5, with 5 current.
    void Select(std::initializer_list<const char*> numbers) {
        window.selected.clear();
        for (const char* no : numbers) window.selected.push_back(RowOfNumber(no));
        window.current = window.selected.empty() ? -1 : window.selected.back();
    }
    // The posting must be among the loaded rows, since RowAt gives null for -1.
    bool Added(const std::string& no) const { return behaviour->RowAt(RowOfNumber(no))->added; }
};

TEST(PostingsBehaviour, FiltersFromTheControlsAndTheirCount) {
    struct Case {
        const char* name;
        PostingsControls controls;
        const char* shown;
    };
    // Starts from default controls and lets the case change only what it is about.
    const auto with = [](auto set) {
        PostingsControls c;
        set(c);
        return c;
    };
    // Board, sex and age are positions in their lists. 0 filters nothing, and a position outside
    // the list, such as board 7 or age 99, counts the same and shows all six.
    const Case cases[] = {
        {"none", {}, "4 1 10 11 2 3"},
        {"friends", with([](auto& c) { c.board = 1; }), "4 1 2 3"},
        {"exchange", with([](auto& c) { c.board = 2; }), "10 11"},
        {"board out of range", with([](auto& c) { c.board = 7; }), "4 1 10 11 2 3"},
        {"women", with([](auto& c) { c.sex = 1; }), "4 1 10 3"},
        {"20s", with([](auto& c) { c.age = 2; }), "4 1 10 11"},
        {"age out of range", with([](auto& c) { c.age = 99; }), "4 1 10 11 2 3"},
        {"region part", with([](auto& c) { c.region = "大阪"; }), "1 11 3"},
        {"region with spaces around", with([](auto& c) { c.region = " 大阪\u3000"; }), "1 11 3"},
        {"indexed text", with([](auto& c) { c.search = "ゲーム"; }), "1 11 3"},
        {"short text", with([](auto& c) { c.search = "旅行"; }), "3"},
        {"LINE ID part", with([](auto& c) { c.search = "dav"; }), "11"},
        {"short LINE ID part", with([](auto& c) { c.search = "ev"; }), "4"},
        {"query syntax is text", with([](auto& c) { c.search = "\"hi\" OR x"; }), "4"},
        {"space inside is kept", with([](auto& c) { c.search = "say \"hi\""; }), "4"},
        {"wildcard is text", with([](auto& c) { c.search = "%"; }), ""},
        {"new only", with([](auto& c) { c.newOnly = true; }), "4 10 11"},
        {"hide added", with([](auto& c) { c.hideAdded = true; }), "4 1 10 11 3"},
        {"women in Osaka", with([](auto& c) {
             c.sex = 1;
             c.region = "大阪";
         }),
         "1 3"},
        {"new men on the exchange board", with([](auto& c) {
             c.newOnly = true;
             c.board = 2;
             c.sex = 2;
         }),
         "11"},
    };
    Scene scene;
    scene.Open();
    ASSERT_TRUE(scene.window.WaitForCount("6 件中 6 件を表示"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces all controls at once, so nothing of the case before carries over into this one.
        scene.window.controls = c.controls;
        scene.behaviour->FiltersChanged();
        EXPECT_EQ(scene.Numbers(), c.shown);
        const std::string shown = c.shown;
        // One more than the spaces: "1 11 3" has two, so 3 match. An empty list has none either
        // and would come out as 1, hence its own case.
        const auto matching = shown.empty() ? 0 : std::count(shown.begin(), shown.end(), ' ') + 1;
        EXPECT_TRUE(scene.window.WaitForCount("6 件中 " + std::to_string(matching) + " 件を表示"));
    }
    // Quotes, OR and % in the search went through as plain text; none of the cases raised an error
    // box.
    EXPECT_TRUE(scene.window.messages.empty());
}

TEST(PostingsBehaviour, SortsByAColumnOrTheLibrarysOrder) {
    struct Case {
        int column;
        bool descending;
        const char* shown;
    };
    // Numbers sort by value: as text, 10 and 11 would come before 2. The last two entries lie just
    // outside the columns, at -1 and at the column count; both give the library's own order, and
    // descending does not turn it round.
    const Case cases[] = {
        {int(PostingsColumn::No), false, "1 2 3 4 10 11"},      {int(PostingsColumn::No), true, "11 10 4 3 2 1"},
        {int(PostingsColumn::LineId), false, "1 2 10 11 4 3"},  {int(PostingsColumn::Icon), false, "4 11 10 3 2 1"},
        {int(PostingsColumn::Board), true, "11 10 4 3 2 1"},    {int(PostingsColumn::Added), false, "1 3 10 11 4 2"},
        {int(PostingsColumn::Comment), false, "4 1 11 3 2 10"}, {-1, false, "4 1 10 11 2 3"},
        {kPostingsColumnCount, true, "4 1 10 11 2 3"},
    };
    Scene scene;
    scene.Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + (c.descending ? " descending" : ""));
        EXPECT_TRUE(scene.behaviour->SortBy(c.column, c.descending));
        EXPECT_EQ(scene.Numbers(), c.shown);
    }
}

TEST(PostingsBehaviour, AddFriendAddress) {
    struct Case {
        const char* name;
        std::string pattern;
        std::string lineId;
        std::string address;
    };
    const std::string line = kDefaultAddFriendUrl;
    // The ID replaces each %1, percent-encoded byte by byte in UTF-8: あ is E3 81 82 and becomes
    // %E3%81%82. Letters, digits and - . _ ~ stay. A bare # would cut the address off there, since
    // the rest would be read as a fragment. Without an ID there is no address at all, rather than
    // a link to nobody.
    const Case cases[] = {
        {"ASCII", line, "alice_1", "https://line.me/ti/p/~alice_1"},
        {"unreserved kept", line, "a-b.c_d~e", "https://line.me/ti/p/~a-b.c_d~e"},
        {"UTF-8 and reserved", line, "あ+b/c d%", "https://line.me/ti/p/~%E3%81%82%2Bb%2Fc%20d%25"},
        {"fragment", line, "a#b", "https://line.me/ti/p/~a%23b"},
        {"every %1", "x:%1/%1", "a?", "x:a%3F/a%3F"},
        {"no ID", line, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AddFriendAddress(c.pattern, c.lineId), c.address);
    }
}

TEST(PostingsBehaviour, TheCurrentRowOffersItsAddressOrSaysWhyNot) {
    Scene scene("AddFriendUrl=https://example.test/add?id=%1\n");
    {
        // Written before Open, so the first read already finds both postings; the block closes
        // this connection first.
        Library library(scene.library);
        const std::int64_t run = library.BeginRun(LibraryBoard::Exchange, 0);
        // 20 has no LINE ID. The 3000 letters of 21 are more than the largest QR code can hold,
        // which is 2953 bytes. The temporary string behind c_str lives until RecordPage has
        // returned.
        library.RecordPage(run,
                           {ReadOf({"20", "", "沖縄県", "なし", "女性", "20代", "IDなし"}),
                            ReadOf({"21", std::string(3000, 'b').c_str(), "沖縄県", "長い", "女性", "20代", "x"})});
    }
    PostingsBehaviour& b = scene.Open();
    // back() on an empty vector is undefined, so the test stops here if Start reported no current
    // posting.
    ASSERT_FALSE(scene.window.currents.empty());
    EXPECT_EQ(scene.window.currents.back(), (PostingsCurrent{false, "", "投稿を選ぶと\nQRコードが出ます"}));
    struct Case {
        const char* no;
        PostingsCurrent current;
    };
    // Address and reason exclude each other: one of the two is empty in each case. Of the four
    // flags after them, the third is true just for 10, the only one with a saved icon, and the
    // last just where there is an address.
    const Case cases[] = {
        {"3", {true, "https://example.test/add?id=%E3%81%82%E3%81%84%E3%81%86%2Bb%2Fc", "", true, true, false, true}},
        {"10", {true, "https://example.test/add?id=carol~10", "", true, true, true, true}},
        {"20", {true, "", "LINE ID がありません", true, true, false, false}},
        {"21", {true, "", "LINE ID が長すぎて\nQRコードにできません", true, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.no);
        scene.Select({c.no});
        b.CurrentChanged();
        EXPECT_EQ(scene.window.currents.back(), c.current);
    }
}

TEST(PostingsBehaviour, QrCodeModules) {
    EXPECT_EQ(QrCodeModules("").width, 0);
    // Too much text gives the same empty result as no text, a width of 0, so a caller can test the
    // width alone.
    EXPECT_EQ(QrCodeModules(std::string(3000, 'b')).width, 0);
    // Version 1 (21 modules) holds a short text; its finder pattern has a dark corner and a light ring.
    const QrModules small = QrCodeModules("abc");
    ASSERT_EQ(small.width, 21);
    ASSERT_EQ(small.dark.size(), 21u * 21u);
    EXPECT_TRUE(small.Dark(0, 0));
    EXPECT_FALSE(small.Dark(1, 1));
    // The finder pattern is seven modules wide: the outer ring holds (0, 0), the light ring (1,
    // 1), and the dark middle of three by three starts at (2, 2).
    EXPECT_TRUE(small.Dark(2, 2));
    // A long one still fits a larger version: 17 modules and four a version.
    const QrModules large = QrCodeModules(std::string(1200, 'a'));
    EXPECT_GT(large.width, 21);
    EXPECT_EQ((large.width - 17) % 4, 0);
}

TEST(PostingsBehaviour, CellTexts) {
    PostingRow row;
    row.board = LibraryBoard::Exchange;
    row.text = IdEntry{"7", "id", "地域", "名", "女性", "20代", "  一行目\n\t二行目\u3000 三 ", "2026/12/16 10:00"};
    row.isNew = true;
    row.added = true;
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 16;
    local.tm_hour = 9;
    local.tm_min = 5;
    // Lets mktime find out whether summer time applies. Building the moment from local time makes
    // the expected 09:05 hold in whatever time zone the test runs.
    local.tm_isdst = -1;
    row.firstSeen = static_cast<std::int64_t>(std::mktime(&local));
    // Line breaks, tabs and the wide space U+3000 count as blanks: each run becomes one space, and
    // those at the ends are dropped, so the comment fits on one line. With true as third argument,
    // the next check gets it back unchanged.
    EXPECT_EQ(CellText(row, PostingsColumn::Comment), "一行目 二行目 三");
    EXPECT_EQ(CellText(row, PostingsColumn::Comment, true), row.text.Comment);
    EXPECT_EQ(CellText(row, PostingsColumn::FirstSeen), "2026-12-16 09:05");
    EXPECT_EQ(CellText(row, PostingsColumn::Icon), "新着");
    EXPECT_EQ(CellText(row, PostingsColumn::Added), "追加済み");
    EXPECT_EQ(CellText(row, PostingsColumn::LineId), "id");
    EXPECT_EQ(ColumnHeading(PostingsColumn::Added), "追加済み");
    row.isNew = row.added = false;
    EXPECT_EQ(CellText(row, PostingsColumn::Icon), "");
    EXPECT_EQ(CellText(row, PostingsColumn::Added), "");
}

// More rows than two pages: the behaviour reads on to the end, and a re-read after a run wrote keeps every row
// loaded, the selection and the current row on the same postings.
TEST(PostingsBehaviour, PagesReadOnAndARunWritingKeepsThemLoaded) {
    Scene scene;
    {
        Library library(scene.library);
        const std::int64_t run = library.BeginRun(LibraryBoard::Exchange, 0);
        std::vector<Library::Read> page;
        for (int i = 0; i < 2 * PostingsBehaviour::kPageRows; ++i) {
            // Numbers from 1000 up keep these apart from the scene's six.
            const std::string no = std::to_string(1000 + i);
            page.push_back(ReadOf({no.c_str(), ("id" + no).c_str(), "沖縄県", "名", "女性", "20代", "c"}));
        }
        library.RecordPage(run, page);
    }
    // 406 postings
    PostingsBehaviour& b = scene.Open();
    // The page size is 200: 400 new postings and the scene's 6 make two full pages and a last one
    // of 6.
    EXPECT_EQ(b.RowCount(), std::size_t{PostingsBehaviour::kPageRows});
    EXPECT_TRUE(b.CanFetchMore());
    b.FetchMore();
    EXPECT_EQ(b.RowCount(), std::size_t{2 * PostingsBehaviour::kPageRows});
    EXPECT_TRUE(b.CanFetchMore());
    b.FetchMore();
    EXPECT_EQ(b.RowCount(), std::size_t{2 * PostingsBehaviour::kPageRows + 6});
    EXPECT_FALSE(b.CanFetchMore());
    // With everything loaded this must do nothing; the list checked next would otherwise hold a
    // third entry.
    b.FetchMore();
    EXPECT_EQ(scene.window.more, (std::vector<std::pair<int, int>>{{200, 200}, {400, 6}}));
    EXPECT_EQ(b.RowAt(406), nullptr);
    EXPECT_EQ(b.RowAt(-1), nullptr);
    // The id is kept because the row number is about to change.
    const std::int64_t farDown = b.RowAt(300)->id;
    scene.window.selected = {300, 5};
    scene.window.current = 300;
    // Lets the behaviour take up the library as it stands, so the number of ShowRows calls noted
    // next is a firm base for counting the re-read below.
    b.CheckForChanges();
    const int shown = scene.window.shown;
    {
        Library library(scene.library);
        const std::int64_t run = library.BeginRun(LibraryBoard::Exchange, 0);
        library.RecordPage(run, {ReadOf({"2000", "new", "沖縄県", "名", "女性", "20代", "c"})});
    }
    b.CheckForChanges();
    EXPECT_EQ(scene.window.shown, shown + 1);
    // As many rows as before, although the library now holds 407: the re-read covers the length
    // already loaded, and the posting pushed off its end can be fetched later.
    EXPECT_EQ(b.RowCount(), std::size_t{2 * PostingsBehaviour::kPageRows + 6});
    // The new posting comes in above both selected rows, so 300 becomes 301 and 5 becomes 6. The
    // selection also comes back in ascending order, although it was set as {300, 5}.
    EXPECT_EQ(b.RowOf(farDown), 301);
    EXPECT_EQ(scene.window.current, 301);
    EXPECT_EQ(scene.window.selected, (std::vector<int>{6, 301}));
    EXPECT_TRUE(scene.window.WaitForCount("407 件中 407 件を表示"));
    // Nothing written since: nothing read.
    b.CheckForChanges();
    EXPECT_EQ(scene.window.shown, shown + 1);
}

TEST(PostingsBehaviour, MarksTheSelectionOrTheCurrentRow) {
    Scene scene;
    PostingsBehaviour& b = scene.Open();
    // Nothing selected, no current row: nothing to mark.
    b.MarkClicked();
    EXPECT_FALSE(scene.Added("1"));
    scene.Select({"1", "3"});
    b.MarkClicked();
    EXPECT_TRUE(scene.Added("1") && scene.Added("3"));
    b.MarkClicked();  // all marked now: unmarks
    EXPECT_FALSE(scene.Added("1") || scene.Added("3"));
    // One of them marked: both get marked.
    scene.Select({"2", "3"});
    b.MarkClicked();
    EXPECT_TRUE(scene.Added("2") && scene.Added("3"));
    // The selection stays on the same postings.
    EXPECT_EQ(scene.window.selected, (std::vector<int>{scene.RowOfNumber("2"), scene.RowOfNumber("3")}));
    // Without a selection, the current row.
    scene.window.selected.clear();
    scene.window.current = scene.RowOfNumber("4");
    b.MarkClicked();
    EXPECT_TRUE(scene.Added("4"));
    scene.window.controls.hideAdded = true;
    b.FiltersChanged();
    // 2, 3 and 4 are marked by now and drop out. The current row was 4, and as it is no longer
    // shown, no other row takes its place.
    EXPECT_EQ(scene.Numbers(), "1 10 11");
    EXPECT_EQ(scene.window.current, -1);
    // The marks are the library's.
    PostingsFilter added;
    added.hideAdded = true;
    // A new view reads the file for itself, so the marks must have been stored there and not just
    // held by the behaviour. hideAdded counts the unmarked ones: 6 less 3.
    EXPECT_EQ(PostingsView(scene.library).Count(added), 3);
}

TEST(PostingsBehaviour, CopiesTheSelectedIdsInRowOrderOrTheCurrentOne) {
    Scene scene;
    PostingsBehaviour& b = scene.Open();
    b.CopyClicked();
    EXPECT_TRUE(scene.window.clipboard.empty());
    // Selected last to first: the IDs come in the rows' order.
    scene.Select({"3", "11"});
    b.CopyClicked();
    scene.window.selected.clear();
    scene.window.current = scene.RowOfNumber("10");
    b.CopyClicked();
    // 11 stands at row 3 and 3 at row 5, so dave comes first. One ID a line, with no line break
    // after the last. The first CopyClicked had neither selection nor current row and left the
    // clipboard alone.
    EXPECT_EQ(scene.window.clipboard, (std::vector<std::string>{"dave\nあいう+b/c", "carol~10"}));
}

TEST(PostingsBehaviour, SettingsAreReadAndWrittenBack) {
    Scene scene(
        "[Postings]\nWidth=1111\nHeight=555\nColumns=QUJD\nBoard=1\nSex=9\nAge=2\nRegion=大阪\nSearch=ゲーム\n"
        "NewOnly=0\nHideAdded=1\n");
    PostingsBehaviour& b = scene.Open({PostingsColumn::No, true});
    EXPECT_EQ(scene.window.layout.width, 1111);
    EXPECT_EQ(scene.window.layout.height, 555);
    // The column state is passed through as it is, both here and when written back below.
    EXPECT_EQ(scene.window.layout.columns, "QUJD");
    // Sex 9 is no item of the list: すべて.
    EXPECT_EQ(scene.window.controls, (PostingsControls{1, 0, 2, "大阪", "ゲーム", false, true}));
    // The search leaves 1, 11 and 3, the friends board takes away 11, and the 20s take away 3.
    EXPECT_EQ(scene.Numbers(), "1");
    // WriteConfig asks the window for what it shows at that moment, so changing the fake is
    // enough.
    scene.window.layout = {800, 600, "WFla"};
    scene.window.controls = {2, 2, 0, "", "x", true, false};
    b.WriteConfig();
    const std::string written = ReadBytes(scene.ini);
    // Path belongs to another section and must outlast the writing.
    for (const char* entry : {"Width=800", "Height=600", "Columns=WFla", "Board=2", "Sex=2", "Age=0", "Search=x",
                              "NewOnly=1", "HideAdded=0", "Path=lib.sqlite3"}) {
        EXPECT_NE(written.find(entry), std::string::npos) << entry << " in\n" << written;
    }
    // A window too large for any screen is kept smaller; a missing size is the window's own.
    Scene large("[Postings]\nWidth=50000\nHeight=20000\n");
    large.Open();
    EXPECT_EQ(large.window.layout.width, 10000);
    EXPECT_EQ(large.window.layout.height, 10000);
    Scene none;
    none.Open();
    // 0 tells the window that no size was saved.
    EXPECT_EQ(none.window.layout.width, 0);
    EXPECT_EQ(none.window.controls, PostingsControls{});
}

TEST(PostingsBehaviour, ASettingsFileThatCannotBeWrittenIsToldOnClosing) {
    Scene scene;
    PostingsBehaviour& b = scene.Open();
    std::filesystem::remove(scene.ini);
    // A folder under the file's name makes the writing fail without depending on file permissions
    // or on who runs the test.
    std::filesystem::create_directory(scene.ini);
    b.Closing();
    ASSERT_EQ(scene.window.messages.size(), 1u);
    EXPECT_EQ(scene.window.messages[0].icon, DialogIcon::Error);
    EXPECT_EQ(scene.window.messages[0].caption, ApplicationCaption());
}

TEST(PostingsBehaviour, ExportsWhatIsShownInItsOrder) {
    Scene scene;
    PostingsBehaviour& b = scene.Open();
    scene.window.controls.sex = 1;
    b.FiltersChanged();
    b.SortBy(int(PostingsColumn::No), true);
    // Cancelled: nothing written, nothing told.
    b.ExportClicked();
    EXPECT_TRUE(scene.window.messages.empty());
    const std::string csv = scene.dir.File("women.csv");
    scene.window.saveAnswers = {csv};
    b.ExportClicked();
    EXPECT_EQ(scene.window.saveFilters.back(), "CSVファイル (*.csv);;Excel ブック (*.xlsx)");
    ASSERT_EQ(scene.window.messages.size(), 1u);
    EXPECT_EQ(scene.window.messages[0].text, "4 件を " + csv + " に書き出しました。");
    // Just one pair after two clicks: the cancelled export did not turn the busy cursor on.
    EXPECT_EQ(scene.window.busy, (std::vector<bool>{true, false}));
    const std::string bytes = ReadBytes(csv);
    // Searching backwards from position 0 can match only there, so this asks whether the file
    // starts with the header.
    EXPECT_EQ(bytes.rfind(BuildCsvHeader(), 0), 0u);
    std::string numbers;
    // Takes the first field of each line after the header, quotes included. The line break that
    // ends the file starts no further line. This relies on no field holding a line break of its
    // own.
    for (std::size_t line = bytes.find('\n'); line != std::string::npos && line + 1 < bytes.size();
         line = bytes.find('\n', line + 1)) {
        numbers += bytes.substr(line + 1, bytes.find(',', line) - line - 1) + " ";
    }
    EXPECT_EQ(numbers, R"("10" "4" "3" "1" )");
    // A folder where the file would go: told as an error, and the busy cursor is gone.
    scene.window.saveAnswers = {scene.dir.Path()};
    b.ExportClicked();
    ASSERT_EQ(scene.window.messages.size(), 2u);
    EXPECT_EQ(scene.window.messages[1].icon, DialogIcon::Error);
    EXPECT_EQ(scene.window.busy.back(), false);
}

TEST(PostingsBehaviour, OpensTheSavedIconOrSaysItIsGone) {
    Scene scene;
    PostingsBehaviour& b = scene.Open();
    scene.Select({"11"});
    // Opens nothing and says nothing; the single message checked at the end belongs to the deleted
    // file.
    b.OpenIconClicked();  // none saved
    scene.Select({"10"});
    b.OpenIconClicked();
    EXPECT_EQ(scene.window.opened, std::vector<std::string>{scene.icon});
    // The row still carries the path, so the file has to be looked for at the click, not when the
    // rows were read.
    std::filesystem::remove(scene.icon);
    b.OpenIconClicked();
    EXPECT_EQ(scene.window.opened.size(), 1u);
    ASSERT_EQ(scene.window.messages.size(), 1u);
    EXPECT_EQ(scene.window.messages[0].text, "アイコン画像が見つかりませんでした。\n" + scene.icon);
}

TEST(PostingsBehaviour, ALibraryReplacedWhileOpenIsToldNotMixed) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows lets no file open in SQLite be renamed over or deleted";
#endif
    Scene scene;
    PostingsBehaviour& b = scene.Open();
    // Waits until the first count is in, so it can neither run into the exchange of the files nor
    // arrive among the results below.
    ASSERT_TRUE(scene.window.WaitForCount("6 件中 6 件を表示"));
    const std::string other = scene.dir.File("other.sqlite3");
    {
        Library library(other);
        const std::int64_t run = library.BeginRun(LibraryBoard::Friends, 0);
        library.RecordPage(run, {ReadOf(kEleven)});
        library.EndRun(run, LibraryRunEnd::Completed, 1);
    }
    // The block above has closed the other library, so a complete file moves in. The behaviour's
    // open connection still points to the old one, which lives on without a name.
    ASSERT_EQ(std::rename(other.c_str(), scene.library.c_str()), 0);
    // A filter: an error box, and the rows shown stay.
    scene.window.controls.search = "ゲーム";
    b.FiltersChanged();
    ASSERT_EQ(scene.window.messages.size(), 1u);
    EXPECT_NE(scene.window.messages[0].text.find("置き換えられたか削除されました"), std::string::npos);
    EXPECT_EQ(scene.window.messages[0].icon, DialogIcon::Error);
    EXPECT_EQ(scene.Numbers(), "4 1 10 11 2 3");
    // A sort: the heading is shown back as the rows are.
    EXPECT_FALSE(b.SortBy(int(PostingsColumn::No), false));
    // Exactly one entry, the order the rows still have: the refused sort is the only thing so far
    // that sent a heading back.
    EXPECT_EQ(scene.window.orders, std::vector<PostingsOrder>{PostingsOrder{}});
    EXPECT_EQ(b.Order(), PostingsOrder{});
    // The watch: said once on the count line, no box.
    const std::size_t boxes = scene.window.messages.size();
    b.CheckForChanges();
    b.CheckForChanges();
    EXPECT_TRUE(b.Gone());
    EXPECT_EQ(scene.window.messages.size(), boxes);
    ASSERT_FALSE(scene.window.counts.empty());
    EXPECT_NE(scene.window.counts.back().find("置き換えられたか削除されました"), std::string::npos);
    // Two checks, but the text stands in the history once.
    EXPECT_EQ(std::count(scene.window.counts.begin(), scene.window.counts.end(), scene.window.counts.back()), 1);
}

// A count still on its way when the window closes is dropped, not shown by a behaviour that is gone.
TEST(PostingsBehaviour, ACountArrivingAfterTheEndDoesNothing) {
    Scene scene;
    scene.Open();
    // Waits without running, so the count is certain to be in the queue when the behaviour goes.
    ASSERT_TRUE(scene.window.WaitPosted());
    scene.behaviour.reset();
    // The window outlives the behaviour here, as a real event loop might, and the task must notice
    // that its behaviour has ended before touching it.
    EXPECT_TRUE(scene.window.RunPosted());
    EXPECT_TRUE(scene.window.counts.empty());
}

TEST(PostingsBehaviour, FindsTheLibraryOrSaysWhyNot) {
    TempDir dir;
    const std::string ini = dir.File("line_csv.ini");
    WriteBytes(ini, "[Library]\nEnabled=0\n");
    EXPECT_EQ(FindPostingsLibrary(ini).refusal, "ライブラリは設定で無効です ([Library] Enabled=0)。");
    WriteBytes(ini, "[Library]\nPath=none.sqlite3\n");
    const PostingsLibrary missing = FindPostingsLibrary(ini);
    // Path and refusal exclude each other: a refusal comes with an empty path, a found library
    // with an empty refusal.
    EXPECT_EQ(missing.path, "");
    // The path as the settings make it whole, with this system's separators.
    const std::string whole = Utf8FromPath(PathFromUtf8(dir.File("none.sqlite3")).make_preferred());
    EXPECT_EQ(missing.refusal, "ライブラリ " + whole + " はまだありません。取得を実行すると作られます。");
    // Looking must not create the file, or the next look would find an empty library and give no
    // reason.
    EXPECT_FALSE(std::filesystem::exists(dir.File("none.sqlite3")));
    { Library library(dir.File("none.sqlite3")); }
    EXPECT_EQ(FindPostingsLibrary(ini).path, whole);
    EXPECT_EQ(FindPostingsLibrary(ini).refusal, "");
}

TEST(PostingsBehaviour, FilterOfCutsTextsToWhatTheLibraryCanLookFor) {
    PostingsControls controls;
    controls.region = std::string(20000 * 3, '\0');
    // 漢 takes three bytes in UTF-8, so the 60000 bytes become 20000 characters.
    for (std::size_t i = 0; i < controls.region.size(); i += 3) controls.region.replace(i, 3, "漢");
    controls.search = "\u3000" + controls.region;
    const PostingsFilter filter = FilterOf(controls);
    // The limit counts characters, not bytes, so the cut falls between two characters and leaves
    // valid UTF-8.
    EXPECT_EQ(CharacterCount(filter.region), kMaxSearchCharacters);
    EXPECT_EQ(CharacterCount(filter.text), kMaxSearchCharacters);
    EXPECT_EQ(SearchTextProblem(filter.text), "");
}

}  // namespace
}  // namespace karuvo
