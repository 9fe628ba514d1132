// The window of postings' side of a library, through the behaviour both windows share (PostingsBehaviour), so the
// figures hold for the Qt window and the Win32 window alike: opening until the first page is read, a change of
// filter until the new first page is read, and until the count line is ready. No toolkit: the window is a plain
// value that records what it is told.
//
//   karuvo_postings_behaviour_bench LIBRARY [RUNS]      RUNS of each case (7); prints a line "case first_page_ms
//   count_ms"
//                                                     for each, the medians
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "front/PostingsBehaviour.h"

namespace {

using namespace karuvo;
using Clock = std::chrono::steady_clock;

// Answers every box with its default and prints it; a benchmark never waits on a dialog.
class BenchWindow : public PostingsWindowView {
public:
    PostingsControls controls;

    PostingsControls Controls() const override { return controls; }
    void ShowControls(const PostingsControls& values) override { controls = values; }
    PostingsLayout Layout() const override { return {}; }
    void ShowLayout(const PostingsLayout&) override {}
    void ShowOrder(const PostingsOrder&) override {}
    std::vector<int> SelectedRows() const override { return {}; }
    int CurrentRow() const override { return -1; }
    void ShowRows(const std::vector<int>&, int) override {}
    void ShowMoreRows(int, int) override {}
    void ShowCount(const std::string& text) override { count = text; }
    void ShowCurrent(const PostingsCurrent&) override {}
    void PostToWindow(std::function<void()> task) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_posted.notify_all();
    }
    DialogResult ShowMessage(const std::string& text, const std::string&, DialogIcon, DialogButtons,
                             DialogResult defaultButton) override {
        std::fprintf(stderr, "%s\n", text.c_str());
        failed = true;
        return defaultButton;
    }
    std::optional<std::string> AskSaveFile(const std::string&, const std::string&, const std::string&, std::string*,
                                           bool) override {
        return std::nullopt;
    }
    void SetClipboardText(const std::string&) override {}
    void ShowBusy(bool) override {}
    void OpenDocument(const std::string&) override {}

    // Runs what the counting thread posts until the count line is shown, as the window's event loop would.
    void WaitForCount() {
        count.clear();
        while (count.empty()) {
            std::vector<std::function<void()>> tasks;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_posted.wait(lock, [this] { return !m_tasks.empty(); });
                tasks.swap(m_tasks);
            }
            for (auto& task : tasks) task();
        }
    }

    std::string count;
    bool failed = false;

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::vector<std::function<void()>> m_tasks;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct FilterCase {
    const char* name;
    std::function<void(PostingsControls&)> set;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: karuvo_postings_behaviour_bench LIBRARY [RUNS]\n");
        return 2;
    }
    const std::string library = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    // No settings file: nothing remembered, the default address pattern.
    const std::string ini = library + ".bench.ini";
    try {
        std::vector<double> open, openCount;
        for (int i = 0; i < runs; ++i) {
            BenchWindow window;
            const Clock::time_point start = Clock::now();
            PostingsBehaviour behaviour(window, ini, library);
            behaviour.Start();
            open.push_back(Ms(Clock::now() - start));
            if (behaviour.RowCount() == 0) throw std::runtime_error("no rows");
            window.WaitForCount();
            openCount.push_back(Ms(Clock::now() - start));
        }
        std::printf("open %.1f %.1f\n", Median(open), Median(openCount));

        // The --list queries of bench/library.sh, as the controls make them, and one control alone.
        const FilterCase cases[] = {
            {"women", [](PostingsControls& c) { c.sex = 1; }},
            {"women_osaka_20s",
             [](PostingsControls& c) {
                 c.sex = 1;
                 c.age = 2;
                 c.region = "大阪";
             }},
            {"new_on_exchange",
             [](PostingsControls& c) {
                 c.board = 2;
                 c.newOnly = true;
             }},
            {"search_game", [](PostingsControls& c) { c.search = "ゲーム"; }},
            {"search_cat", [](PostingsControls& c) { c.search = "猫を飼ってます"; }},
            {"search_drama_men_40s",
             [](PostingsControls& c) {
                 c.search = "韓国ドラマ";
                 c.sex = 2;
                 c.age = 4;
             }},
            {"search_call", [](PostingsControls& c) { c.search = "通話"; }},
            {"search_none", [](PostingsControls& c) { c.search = "存在しない言葉です"; }},
        };
        BenchWindow window;
        PostingsBehaviour behaviour(window, ini, library);
        behaviour.Start();
        window.WaitForCount();
        for (const FilterCase& c : cases) {
            std::vector<double> page, counted;
            for (int i = 0; i < runs; ++i) {
                window.controls = {};
                behaviour.FiltersChanged();
                window.WaitForCount();
                c.set(window.controls);
                const Clock::time_point start = Clock::now();
                behaviour.FiltersChanged();
                page.push_back(Ms(Clock::now() - start));
                window.WaitForCount();
                counted.push_back(Ms(Clock::now() - start));
            }
            std::printf("%s %.1f %.1f\n", c.name, Median(page), Median(counted));
        }
        if (window.failed) return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "karuvo_postings_behaviour_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
