// Each text operation on 1, 2, 4 and 8 MiB of adversarial input. Every operation is linear, so the cost should
// grow as the size does; bench/e2e.sh fits the exponent.
//
// Iterations take their input in turn from copies that together overflow the caches, so all sizes read their
// input from memory, as they read a freshly fetched page. Otherwise the 1 MiB input alone would stay in cache
// and the fit would measure the cache, not the code.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "text/CodePage.h"
#include "text/TRegexp.h"
#include "text/TStringList.h"
#include "text/Text.h"
#include "text/Unicommon.h"

namespace {

using namespace karuvo;

constexpr std::size_t kColdSpread = std::size_t{96} << 20;

std::string Repeat(std::string_view unit, std::size_t size) {
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() < size) text.append(unit);
    text.resize(size);
    return text;
}

class Inputs {
public:
    explicit Inputs(const std::string& text)
        : m_copies(std::max<std::size_t>(1, kColdSpread / (text.size() + 1)), text) {}
    const std::string& Next() {
        const std::string& text = m_copies[m_next];
        m_next = (m_next + 1) % m_copies.size();
        return text;
    }
    std::size_t Size() const { return m_copies.front().size(); }

private:
    std::vector<std::string> m_copies;
    std::size_t m_next = 0;
};

void Finish(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

std::size_t Size(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

// "<" with no ">": a search restarted at every "<" would be quadratic.
void BM_StripTags_OpenAngles(benchmark::State& state) {
    Inputs inputs(Repeat("<", Size(state)));
    for (auto _ : state) benchmark::DoNotOptimize(StripTags(inputs.Next()));
    Finish(state, inputs.Size());
}

void BM_StripTags_ManyTags(benchmark::State& state) {
    Inputs inputs(Repeat("<b>x", Size(state)));
    for (auto _ : state) benchmark::DoNotOptimize(StripTags(inputs.Next()));
    Finish(state, inputs.Size());
}

// The only candidate sits after a long run of lead bytes, whose parity decides it.
void BM_Pos_LeadRun(benchmark::State& state) {
    std::string text = Repeat("\xE3", Size(state));
    text.back() = 'a';
    Inputs inputs(text);
    for (auto _ : state) benchmark::DoNotOptimize(Pos("a", inputs.Next()));
    Finish(state, inputs.Size());
}

void BM_Pos_LeadRunNoMatch(benchmark::State& state) {
    Inputs inputs(Repeat("\xE3", Size(state)));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Pos("\xE3"
                "a",
                inputs.Next()));
    Finish(state, inputs.Size());
}

// Near-misses at every byte: a naive matcher compares most of the part at each one.
void BM_Pos_RepetitiveText(benchmark::State& state) {
    Inputs inputs(Repeat("a", Size(state)));
    const std::string part = Repeat("a", static_cast<std::size_t>(state.range(1))) + "b";
    for (auto _ : state) benchmark::DoNotOptimize(Pos(part, inputs.Next()));
    Finish(state, inputs.Size());
}

void BM_StringReplace_LeadRun(benchmark::State& state) {
    Inputs inputs(Repeat("\xE3", Size(state)));
    for (auto _ : state) benchmark::DoNotOptimize(StringReplace(inputs.Next(), "\xE3", "x"));
    Finish(state, inputs.Size());
}

// Every other candidate begins on a trail byte and is passed over.
void BM_StringReplace_TrailCandidates(benchmark::State& state) {
    std::string text = Repeat("\xE3", Size(state));
    text.front() = '\x81';
    Inputs inputs(text);
    for (auto _ : state) benchmark::DoNotOptimize(StringReplace(inputs.Next(), "\xE3\xE3", "x"));
    Finish(state, inputs.Size());
}

void BM_SplitByDelimiter_Spaces(benchmark::State& state) {
    Inputs inputs(Repeat(" ", Size(state)));
    TStringList list;
    for (auto _ : state) {
        list.Clear();
        SplitByDelimiter(inputs.Next(), " ", list);
        benchmark::DoNotOptimize(list.Count());
    }
    Finish(state, inputs.Size());
}

void BM_SplitByDelimiter_Words(benchmark::State& state) {
    Inputs inputs(Repeat("word ", Size(state)));
    TStringList list;
    SplitByDelimiter(inputs.Next(), " ", list);  // the steady state, in which the list's buffers are reused
    for (auto _ : state) {
        list.Clear();
        SplitByDelimiter(inputs.Next(), " ", list);
        benchmark::DoNotOptimize(list.Count());
    }
    Finish(state, inputs.Size());
}

void BM_DecodeAngleEntities_Lt(benchmark::State& state) {
    Inputs inputs(Repeat("&lt;", Size(state)));
    for (auto _ : state) benchmark::DoNotOptimize(DecodeAngleEntities(inputs.Next()));
    Finish(state, inputs.Size());
}

void CutLines(benchmark::State& state, std::string_view unit) {
    Inputs inputs(Repeat(unit, Size(state)));
    TStringList lines;
    CutPageLines(inputs.Next(), lines);  // the steady state, in which a fetch reuses the list's buffers
    for (auto _ : state) {
        CutPageLines(inputs.Next(), lines);
        benchmark::DoNotOptimize(lines.Count());
    }
    Finish(state, inputs.Size());
}

void BM_CutPageLines_CrLf(benchmark::State& state) { CutLines(state, "\r\n"); }
void BM_CutPageLines_LfCr(benchmark::State& state) { CutLines(state, "\n\r"); }
void BM_CutPageLines_Html(benchmark::State& state) {
    CutLines(state, "<div class=\"post\">\xE3\x81\x82\xE3\x81\x84 ID: abc_123<br />\xE6\x9D\xB1\xE4\xBA\xAC</div>\r\n");
}

void BM_TRegexp_DigitRunNone(benchmark::State& state) {
    Inputs inputs(
        Repeat("\xE3\x81\x82"
               "a",
               Size(state)));
    const TRegexp digits(TRegexp::Pattern::DigitRun);
    for (auto _ : state) benchmark::DoNotOptimize(digits.Search(inputs.Next(), 0));
    Finish(state, inputs.Size());
}

void BM_Utf8ToAnsi_Japanese(benchmark::State& state) {
    Inputs inputs(
        Repeat("\xE3\x81\x82\xE3\x81\x84 ID:abc_123 \xE6\x9D\xB1\xE4\xBA\xAC\xF0\x9F\x98\x80\xFF", Size(state)));
    std::string out;
    for (auto _ : state) {
        Utf8ToAnsi(inputs.Next(), out);
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state, inputs.Size());
}

void BM_AnsiToUtf8_Japanese(benchmark::State& state) {
    Inputs inputs(Repeat("\x82\xA0\x82\xA2 ID:abc_123 \x93\x8C\x8B\x9E", Size(state)));
    for (auto _ : state) benchmark::DoNotOptimize(AnsiToUtf8(inputs.Next()));
    Finish(state, inputs.Size());
}

// Four sizes, so that bench/e2e.sh can fit how the cost grows.
#define KARUVO_TEXT_BENCH(fn) BENCHMARK(fn)->RangeMultiplier(2)->Range(1 << 20, 8 << 20)->Unit(benchmark::kMillisecond)

KARUVO_TEXT_BENCH(BM_StripTags_OpenAngles);
KARUVO_TEXT_BENCH(BM_StripTags_ManyTags);
KARUVO_TEXT_BENCH(BM_Pos_LeadRun);
KARUVO_TEXT_BENCH(BM_Pos_LeadRunNoMatch);
BENCHMARK(BM_Pos_RepetitiveText)
    ->ArgsProduct({{1 << 20, 2 << 20, 4 << 20, 8 << 20}, {15, 255, 1000}})
    ->Unit(benchmark::kMillisecond);
KARUVO_TEXT_BENCH(BM_StringReplace_LeadRun);
KARUVO_TEXT_BENCH(BM_StringReplace_TrailCandidates);
KARUVO_TEXT_BENCH(BM_SplitByDelimiter_Spaces);
KARUVO_TEXT_BENCH(BM_SplitByDelimiter_Words);
KARUVO_TEXT_BENCH(BM_DecodeAngleEntities_Lt);
KARUVO_TEXT_BENCH(BM_CutPageLines_CrLf);
KARUVO_TEXT_BENCH(BM_CutPageLines_LfCr);
KARUVO_TEXT_BENCH(BM_CutPageLines_Html);
KARUVO_TEXT_BENCH(BM_TRegexp_DigitRunNone);
KARUVO_TEXT_BENCH(BM_Utf8ToAnsi_Japanese);
KARUVO_TEXT_BENCH(BM_AnsiToUtf8_Japanese);

}  // namespace

int main(int argc, char** argv) {
    // Results of 24 MiB (AnsiToUtf8 of 8 MiB sizes its buffer for three bytes a byte) would otherwise come from a
    // fresh mapping at every call and pay a page fault per 4 KiB, where the 1 MiB case reuses heap memory: the
    // ratio would measure glibc's mmap threshold, not the code. Keep every size on the heap.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
