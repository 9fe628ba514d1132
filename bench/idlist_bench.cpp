// Reading what an ID list already holds before an add-mode run: IdListFile::OpenToAdd over lists of 100,000 and
// 1,000,000 rows like a board's (about 120 bytes a row). Target: 1,000,000 rows in at most 1 s and 200 MB; peak_MB is
// the process's peak resident size, which the list's writing beforehand keeps small.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "IdListOnDisk.h"
#include "run/IdListFile.h"
#include "text/CodePage.h"

namespace {

using namespace karuvo;

void BM_ReadKnownPostings(benchmark::State& state) {
    const std::string comments[] = {Utf8ToAnsi("気軽に話しかけてください！映画「君の名は。」が好きです"),
                                    Utf8ToAnsi("よろしく"), ""};
    // Every tenth posting without a number.
    const bench::IdListOnDisk list(
        state.range(0), [&](std::int64_t i) { return bench::BoardLikeEntry(i, i % 10 != 0, comments[i % 3]); });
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
