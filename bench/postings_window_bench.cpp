// The window of postings over a library of 1,000,000 generated postings, offscreen: opening it until its first rows
// are painted, and a change of filter or sort until the first rows of the new selection are painted. Every case
// reports the process's peak resident memory so far (peak_rss_MB).
//
// The library is generated once (about a minute) into $KARUVO_BENCH_LIBRARY, else
// $TMPDIR/karuvo-postings-bench/library.sqlite3, and reused while it holds the postings asked for.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "boards/Prefectures.h"
#include "library/Library.h"
#include "library/PostingsView.h"
#include "text/CodePage.h"
#include "ui/Dialogs.h"
#include "ui/PostingsModel.h"
#include "ui/TFrmPostings.h"

namespace {

using namespace karuvo;

// Also the test for reusing a library, so the four shares in Generate must add up to it exactly.
// They do for a multiple of 20; any other number loses postings to integer division, and the
// library would be generated again by every process.
constexpr std::int64_t kPostings = 1000000;
// Postings handed to RecordPage at a time, which bounds what Generate holds in memory.
constexpr std::size_t kPage = 1000;

// Answers every box with its default; a benchmark never waits on a dialog.
class NoDialogs : public Dialogs {
public:
    // The text goes to stderr, since nobody sees the box and a complaint of the window would
    // otherwise leave no trace in the run.
    DialogResult MessageBox(QWidget*, const QString& text, const QString&, DialogIcon, DialogButtons,
                            DialogResult defaultButton) override {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        return defaultButton;
    }
    std::optional<QString> SaveFileName(QWidget*, const QString&, const QString&, const QString&, QString*,
                                        bool) override {
        return std::nullopt;
    }
    std::optional<QString> BrowseFolder(QWidget*, const QString&) override { return std::nullopt; }
    std::optional<int> AskNumber(QWidget*, const QString&, const QString&, int, int, int) override {
        return std::nullopt;
    }
    void OpenFile(const QString&) override {}
};

// The folder of the library, where the settings file goes too. A variable that is set but empty
// counts as unset, here and in LibraryPath alike, so that both agree on the place.
std::string Folder() {
    if (const char* path = std::getenv("KARUVO_BENCH_LIBRARY"); path != nullptr && *path != '\0') {
        return std::filesystem::path(path).parent_path().string();
    }
    return (std::filesystem::temp_directory_path() / "karuvo-postings-bench").string();
}

std::string LibraryPath() {
    if (const char* path = std::getenv("KARUVO_BENCH_LIBRARY"); path != nullptr && *path != '\0') return path;
    return Folder() + "/library.sqlite3";
}

// For a library at /data/big.sqlite3 this is /data/line_csv.ini. EnsureLibrary overwrites it, so
// the folder should hold no settings worth keeping.
std::string IniPath() { return Folder() + "/line_csv.ini"; }

// Postings like the demo boards': a comment of one to three of their phrases (one in twenty mentions ゲーム, some
// carry an emoji).
void Generate(const std::string& path) {
    const std::array<const char*, 20> phrases = {"気軽に話しかけてください！",
                                                 "ゲーム友達募集中！スマブラやってます",
                                                 "映画「君の名は。」が好きです",
                                                 "筋トレ仲間を探してます💪",
                                                 "趣味はカフェ巡りと映画です。",
                                                 "学生です。よろしく！",
                                                 "既読スルーしません",
                                                 "一緒に旅行の話をしましょう✈",
                                                 "韓国ドラマにはまってます",
                                                 "猫を飼っています🐱",
                                                 "釣りが趣味です🎣",
                                                 "社会人3年目です",
                                                 "恋愛相談にのります",
                                                 "通話できる人歓迎📞",
                                                 "ラーメン好きな人集まれ",
                                                 "ひまなので誰か話そう",
                                                 "英語の勉強仲間を探しています",
                                                 "お菓子作りが好き",
                                                 "ID交換だけでもOKです",
                                                 "読書好き、おすすめ教えてください"};
    const std::array<const char*, 8> names = {"ゆい", "もえ", "はるか", "けん", "りく", "さくら", "Yuki", "陽菜"};
    const std::array<const char*, 5> ages = {"10代", "20代", "30代", "40代", "50代"};
    // The fixed seed and plain remainders, instead of the library's distributions, give the same
    // postings with any standard library.
    std::mt19937_64 random(1);
    // 6 to 13 characters. sizeof counts the terminating null, so the 1 taken off leaves the 39
    // real characters.
    const auto lineId = [&random] {
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789._-";
        std::string id;
        const std::size_t length = 6 + random() % 8;
        for (std::size_t i = 0; i < length; ++i) id += kChars[random() % (sizeof kChars - 1)];
        return id;
    };
    // n is drawn once, before the first pass. The same phrase can come up twice in one comment.
    const auto comment = [&random, &phrases] {
        std::string text;
        for (std::uint64_t i = 0, n = 1 + random() % 3; i < n; ++i) text += phrases[random() % phrases.size()];
        return text;
    };
    // Clears away a library of another size or one left half generated, which would otherwise be
    // opened and added to. It is no error if there is none.
    std::filesystem::remove(path);
    Library library(path);
    // Two days of both boards: the second day's runs bring a tenth of the postings as new.
    const std::array<std::pair<LibraryBoard, std::int64_t>, 4> runs = {{{LibraryBoard::Friends, kPostings * 45 / 100},
                                                                        {LibraryBoard::Exchange, kPostings * 45 / 100},
                                                                        {LibraryBoard::Friends, kPostings * 5 / 100},
                                                                        {LibraryBoard::Exchange, kPostings * 5 / 100}}};
    // Goes on counting across the four runs, so that no two postings share a number.
    std::int64_t no = 0;
    for (const auto& [board, count] : runs) {
        const std::int64_t run = library.BeginRun(board, 0);
        std::vector<Library::Read> page;
        for (std::int64_t i = 0; i < count; ++i) {
            ++no;
            Library::Read read;
            // The braces matter: their initialisers are evaluated from left to right, so the
            // random draws come in a fixed order. Function arguments in parentheses would leave
            // that order to the compiler.
            read.text = IdEntry{std::to_string(no),
                                lineId(),
                                std::string(kPrefectureItems[1 + random() % 47]),
                                names[random() % names.size()],
                                random() % 2 == 0 ? "女性" : "男性",
                                ages[random() % ages.size()],
                                comment(),
                                "2026/12/16 10:00"};
            // The CSV form differs from the UTF-8 text in five fields only. Number, ID and date
            // are plain ASCII here and need no conversion.
            read.csv = read.text;
            for (std::string* field :
                 {&read.csv.Region, &read.csv.Name, &read.csv.Sex, &read.csv.Age, &read.csv.Comment}) {
                *field = Utf8ToAnsi(*field);
            }
            page.push_back(std::move(read));
            if (page.size() == kPage) {
                library.RecordPage(run, page);
                page.clear();
            }
        }
        // Takes the rest of a run that does not fill a page. With runs of 450,000 and 50,000 and
        // pages of 1,000 that rest is empty.
        library.RecordPage(run, page);
        library.EndRun(run, LibraryRunEnd::Completed, count);
    }
}

// Does its work once per process, and must come before a window is opened, as the window finds the
// library through the settings file written here. A library whose total is not kPostings is
// deleted and generated anew, even one named by KARUVO_BENCH_LIBRARY.
void EnsureLibrary() {
    static bool ready = false;
    if (ready) return;
    std::filesystem::create_directories(Folder());
    bool whole = false;
    if (std::filesystem::exists(LibraryPath())) {
        { const Library check(LibraryPath()); }
        // The inner block above has closed its Library by now, so the count is read with no other
        // handle of this function open.
        whole = PostingsView(LibraryPath()).Total() == kPostings;
    }
    if (!whole) Generate(LibraryPath());
    // The window's settings: this library, and nothing remembered.
    FILE* ini = std::fopen(IniPath().c_str(), "w");
    std::fprintf(ini, "[Library]\nPath=%s\n", LibraryPath().c_str());
    std::fclose(ini);
    ready = true;
}

// ru_maxrss is in KiB on Linux, so 204,800 gives 200. It is a high-water mark that never falls: a
// case also shows what earlier cases needed, and has to be run alone for a figure of its own.
double PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Paints the table as the screen would get it.
void Paint(TFrmPostings& window) {
    // repaint() paints before it returns. update() would only queue the painting, which would then
    // fall outside the measured time.
    window.tblPostings->viewport()->repaint();
    benchmark::DoNotOptimize(window.Model().rowCount());
}

// Two times come out of each pass: the benchmark's own, which stops once the first rows are
// painted, and count_shown_ms, whose clock starts at the same moment but runs on through the pause
// until the total is known.
void BM_OpenWindow(benchmark::State& state) {
    EnsureLibrary();
    NoDialogs dialogs;
    double countMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<TFrmPostings> window(TFrmPostings::Open(dialogs, IniPath()));
        // The unique_ptr owns the window, so closing must not delete it as well.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        Paint(*window);
        if (window->Model().rowCount() == 0) state.SkipWithError("no rows");
        state.PauseTiming();
        // The count comes from its thread a little later: "1000000 件中 1000000 件を表示".
        while (window->Model().Total() < 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        countMs += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        // Destroyed while the timing is paused, so that closing is not measured and the next pass
        // starts without an open window.
        window.reset();
        state.ResumeTiming();
    }
    state.counters["count_shown_ms"] = countMs / static_cast<double>(state.iterations());
    state.counters["peak_rss_MB"] = PeakRssMb();
}
// Wall time, because CPU time of the main thread would miss waiting and work done elsewhere. The
// fixed count keeps the number of openings small.
BENCHMARK(BM_OpenWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Handed to the shared window and declared before it, so that it is destroyed after it.
NoDialogs sharedDialogs;
// Closed before the application object goes.
std::unique_ptr<TFrmPostings> sharedWindow;

// One window for the filter and sort cases, as a user keeps it open.
TFrmPostings& SharedWindow() {
    if (!sharedWindow) {
        // Needed here too: with a benchmark filter, BM_OpenWindow may not have run before.
        EnsureLibrary();
        sharedWindow.reset(TFrmPostings::Open(sharedDialogs, IniPath()));
        sharedWindow->setAttribute(Qt::WA_DeleteOnClose, false);
        sharedWindow->show();
    }
    return *sharedWindow;
}

// One change of one control each, from no filter (the last case: 20代 added to 女性 in 大阪).
enum FilterCase { kWomen, kRegion, kText, kShortText, kLineId, kNewOnly, kExchange, kAgeAmongOthers };

void BM_FilterChange(benchmark::State& state) {
    TFrmPostings& window = SharedWindow();
    for (auto _ : state) {
        // Going back to no filter is left out of the time, and gives each pass the same starting
        // point.
        state.PauseTiming();
        window.ClearFilters();
        if (state.range(0) == kAgeAmongOthers) {
            window.cmbSex->setCurrentIndex(window.cmbSex->findText(QStringLiteral("女性")));
            window.txtRegion->setText(QStringLiteral("大阪"));
            // Puts the sex and region filters into effect beforehand, so that the timed part adds
            // the age alone.
            window.ApplyFilters();
        }
        state.ResumeTiming();
        switch (state.range(0)) {
            case kWomen:
                // The label must match an item exactly: findText gives -1 otherwise, and
                // setCurrentIndex(-1) would empty the box instead of choosing.
                window.cmbSex->setCurrentIndex(window.cmbSex->findText(QStringLiteral("女性")));
                break;
            case kRegion:
                window.txtRegion->setText(QStringLiteral("大阪"));
                break;
            case kText:
                window.txtSearch->setText(QStringLiteral("ゲーム"));
                break;
            case kShortText:
                // Two characters, where kText searches for three.
                window.txtSearch->setText(QStringLiteral("旅行"));
                break;
            case kLineId:
                // Among the generated postings only IDs can contain this: names and comments have
                // no "abc".
                window.txtSearch->setText(QStringLiteral("abc"));
                break;
            case kNewOnly:
                window.checkNewOnly->setChecked(true);
                break;
            case kExchange:
                // Chosen by position, unlike the other boxes, so the exchange board must stay the
                // third item.
                window.cmbBoard->setCurrentIndex(2);
                break;
            case kAgeAmongOthers:
                window.cmbAge->setCurrentIndex(window.cmbAge->findText(QStringLiteral("20代")));
                break;
        }
        // What the typing pause would start.
        if (state.range(0) == kRegion || state.range(0) == kText || state.range(0) == kShortText ||
            state.range(0) == kLineId) {
            // Only the text boxes need this call. The combo boxes and the check box have to start
            // the new selection by their own change.
            window.ApplyFilters();
        }
        Paint(window);
        if (window.Model().rowCount() == 0) state.SkipWithError("no rows");
    }
    state.counters["peak_rss_MB"] = PeakRssMb();
}
// The case numbers are the FilterCase values, so a new case goes between the first and the last
// one and needs its branch in the switch.
BENCHMARK(BM_FilterChange)
    ->ArgName("case")
    ->DenseRange(kWomen, kAgeAmongOthers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_SortChange(benchmark::State& state) {
    TFrmPostings& window = SharedWindow();
    window.ClearFilters();
    QHeaderView* header = window.tblPostings->horizontalHeader();
    bool descending = false;
    for (auto _ : state) {
        // Turned round in each pass, starting with descending: setting the same column and order
        // again would change nothing and time the paint alone.
        descending = !descending;
        header->setSortIndicator(static_cast<int>(state.range(0)),
                                 descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        Paint(window);
    }
    // Section -1 takes the sort off again, so that the next column and BM_FetchMore do not inherit
    // it.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    state.counters["peak_rss_MB"] = PeakRssMb();
}
BENCHMARK(BM_SortChange)
    ->ArgName("column")
    ->DenseRange(0, kPostingsColumnCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4);

// Scrolling: the next page of rows as the view reaches the end of those read.
void BM_FetchMore(benchmark::State& state) {
    TFrmPostings& window = SharedWindow();
    window.ClearFilters();
    for (auto _ : state) {
        // Each pass continues from the rows the last one loaded, so the 50 passes read successive
        // pages and the model keeps growing; rows_loaded tells how far it came.
        window.Model().fetchMore({});
        Paint(window);
    }
    state.counters["rows_loaded"] = window.Model().rowCount();
    state.counters["peak_rss_MB"] = PeakRssMb();
}
BENCHMARK(BM_FetchMore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before QApplication is constructed, which picks the platform. A value already
    // in the environment wins, for instance to watch the window on a real screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sharedWindow.reset();
    return 0;
}
