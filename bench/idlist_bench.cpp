// Reading what an ID list already holds before an add-mode run: IdListFile::OpenToAdd over lists of 100,000 and
// 1,000,000 rows like a board's (about 120 bytes a row). Target: 1,000,000 rows in at most 1 s and 200 MB; peak_MB is
// the process's peak resident size, which the list's writing beforehand keeps small.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "run/IdListFile.h"
#include "text/CodePage.h"

namespace {

using namespace karuvo;

// A scratch folder holding an ID list of rows rows, removed at the end.
class IdListOnDisk {
public:
    explicit IdListOnDisk(std::int64_t rows) {
        std::string pattern = (std::filesystem::temp_directory_path() / "karuvo-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        IdListFile file;
        if (!file.Open(Csv())) throw std::runtime_error("cannot create " + Csv());
        file.WriteHeader();
        const std::string comments[] = {Utf8ToAnsi("気軽に話しかけてください！映画「君の名は。」が好きです"),
                                        Utf8ToAnsi("よろしく"), ""};
        for (std::int64_t i = 0; i < rows; ++i) {
            const std::string n = std::to_string(500000 + i);
            // Every tenth posting without a number, known by its ID and date.
            file.WriteIdEntry({i % 10 == 0 ? "" : n, (i % 3 == 0 ? "090" : "id") + n, Utf8ToAnsi("東京都"),
                               Utf8ToAnsi("ゆい"), Utf8ToAnsi("女性"), Utf8ToAnsi("20代"), comments[i % 3],
                               "2024/06/30 23:42"});
        }
        file.Finish();
    }
    ~IdListOnDisk() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string Csv() const { return m_dir + "/ids.csv"; }

private:
    std::string m_dir;
};

void BM_ReadKnownPostings(benchmark::State& state) {
    const IdListOnDisk list(state.range(0));
    KnownPostings known;
    for (auto _ : state) {
        IdListFile file;
        if (!file.OpenToAdd(list.Csv(), known)) state.SkipWithError("cannot open the list");
        if (known.Size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("postings missing");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(list.Csv())));
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ReadKnownPostings)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
