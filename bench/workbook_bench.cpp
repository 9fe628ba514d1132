// WriteWorkbook over ID lists of 2,000 and 20,000 rows like a board's: the time a workbook run adds at its end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "export/Workbook.h"
#include "run/IdListFile.h"
#include "text/CodePage.h"

namespace {

using namespace karuvo;

// A scratch folder holding the ID list of rows rows, removed at the end.
class IdListOnDisk {
public:
    explicit IdListOnDisk(std::int64_t rows) {
        std::string pattern = (std::filesystem::temp_directory_path() / "karuvo-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        IdListFile file;
        if (!file.Open(Csv())) throw std::runtime_error("cannot create " + Csv());
        file.WriteHeader();
        const std::string comment = Utf8ToAnsi("気軽に話しかけてください！映画「君の名は。」が好きです");
        for (std::int64_t i = 0; i < rows; ++i) {
            const std::string n = std::to_string(500000 + i);
            file.WriteIdEntry({n, (i % 3 == 0 ? "090" : "id") + n, Utf8ToAnsi("東京都"), Utf8ToAnsi("ゆい"),
                               Utf8ToAnsi("女性"), Utf8ToAnsi("20代"), comment, "2024/06/30 23:42"});
        }
        file.Finish();
    }
    ~IdListOnDisk() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string Csv() const { return m_dir + "/ids.csv"; }
    std::string Book() const { return m_dir + "/ids.xlsx"; }

private:
    std::string m_dir;
};

void BM_WriteWorkbook(benchmark::State& state) {
    const IdListOnDisk list(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(WriteWorkbook(list.Csv(), list.Book()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteWorkbook)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
