// WriteWorkbook over ID lists of 2,000 and 20,000 rows like a board's: the time a workbook run adds at its end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "IdListOnDisk.h"
#include "export/Workbook.h"
#include "text/CodePage.h"

namespace {

using namespace karuvo;

void BM_WriteWorkbook(benchmark::State& state) {
    const std::string comment = Utf8ToAnsi("気軽に話しかけてください！映画「君の名は。」が好きです");
    const bench::IdListOnDisk list(state.range(0),
                                   [&](std::int64_t i) { return bench::BoardLikeEntry(i, true, comment); });
    for (auto _ : state) benchmark::DoNotOptimize(WriteWorkbook(list.Csv(), list.Book()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteWorkbook)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
