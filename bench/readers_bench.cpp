// Each reader over one list page of postings at 1, 2, 4 and 8 MiB: bench/e2e.sh fits how the cost grows with size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "boards/BoardReaders.h"
#include "boards/PageSource.h"
#include "run/IdListFile.h"
#include "run/ReaderContract.h"
#include "text/TStringList.h"

namespace {

using namespace karuvo;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Pages from memory, cut into lines the way a fetched body is.
class MemoryPages : public PageSource {
public:
    void Add(const std::string& url, std::string body) { m_pages[url] = std::move(body); }
    void FetchPageLines(const std::string& url, TStringList& lines) override {
        const auto it = m_pages.find(url);
        CutPageLines(it == m_pages.end() ? std::string_view() : std::string_view(it->second), lines);
    }

private:
    std::map<std::string, std::string> m_pages;
};

class QuietContract : public ReaderContract {
protected:
    void ShowStatus(const std::string&) override {}
    void ShowProgressRange(std::int32_t) override {}
    void ShowProgressPosition(std::int32_t) override {}
    void ProcessMessages() override {}
};

std::string Head(int lines) {
    std::string head;
    for (int i = 0; i < lines; ++i) head += "<p class=\"spacer\">ともだち掲示板</p>\n";
    return head;
}

// The posting's markup with every "#" replaced by its number.
std::string Numbered(std::string_view markup, int number) {
    const std::string n = std::to_string(number);
    std::string out;
    for (const char c : markup) {
        if (c == '#') {
            out += n;
        } else {
            out += c;
        }
    }
    return out;
}

constexpr std::string_view kFriendsPosting = R"(<div class="entry" data-visible="true">
<div class="entry-head">
<span class="sex"><img src="/img/icon_woman.png" alt="女性"></span>
<a href="/user/#">さくら#</a><br />20代 / 東京都 / 新宿区<br />
</div>
<p class="lineid">sakura_#</p>
<div class="comment">はじめまして！<br />
<b>猫</b>と暮らしています、話しかけてね
気軽に追加してください。</div>
<p class="date">2024/05/01 21:14</p>
</div>
)";

constexpr std::string_view kExchangePosting = R"(<table class="t0" summary="post">
<tr>
<td class="entry_photo"><img src="img_bbs/#.jpg" width="60" alt=""></td>
<td class="entry_sender">たろう じろう(東京都 20代 男性)</td>
</tr>
<tr>
<input type="text" value="taro_#" size="20" readonly>
<td class="entry_post">よろしく&lt;3 <b>気軽に</b>どうぞ、埼玉から</td>
</tr>
<a href="tuika.php?mode=add&no=#/">友だち追加</a>
<td class="entry_date">2024/05/01 12:00</td>
</table>
)";

// Postings until the body reaches size, in a whole number of list pages so that the announced total is met
// exactly on this one page.
std::string Postings(std::string_view markup, std::size_t size, int perPage, int& postings) {
    std::string body;
    for (postings = 0; body.size() < size || postings % perPage != 0; ++postings) {
        body += Numbered(markup, 10000 + postings);
    }
    return body;
}

std::string FriendsPage(std::size_t size, int& postings) {
    const std::string body = Postings(kFriendsPosting, size, 5, postings);
    const std::string pages = std::to_string(postings / 5);
    return Head(53) + "<b>ページ 1/" + pages + " [" + pages + "]</b>\n" + body;
}

std::string ExchangePage(std::size_t size, int& postings) {
    const std::string body = Postings(kExchangePosting, size, 10, postings);
    return Head(82) + "<li class=\"count\">\n<span class=\"num\">" + std::to_string(postings / 10) +
           "件</span>\n</li>\n" + body;
}

void Finish(benchmark::State& state, std::size_t bytes, int postings, const QuietContract& contract) {
    if (contract.Position() != postings) state.SkipWithError("the reader did not write every posting");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    state.counters["postings"] = postings;
}

void BM_FriendsBoard(benchmark::State& state) {
    int postings = 0;
    MemoryPages pages;
    const std::string page = FriendsPage(static_cast<std::size_t>(state.range(0)) * kMiB, postings);
    const std::size_t bytes = page.size();
    pages.Add("http://bench.invalid/page/1.html", page);
    IdListFile out;
    out.Adopt(UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)), "/dev/null");
    if (!out.IsOpen()) state.SkipWithError("cannot open /dev/null");
    QuietContract contract;
    for (auto _ : state) {
        contract.ResetRun();
        CollectFriendsBoard({"http://bench.invalid/", 0, ""}, pages, contract, out);
    }
    Finish(state, bytes, postings, contract);
}

void BM_ExchangeBoard(benchmark::State& state) {
    int postings = 0;
    MemoryPages pages;
    const std::string page = ExchangePage(static_cast<std::size_t>(state.range(0)) * kMiB, postings);
    const std::size_t bytes = page.size();
    pages.Add("http://bench.invalid/p1c0s0a0a0i0.html", page);
    IdListFile out;
    out.Adopt(UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)), "/dev/null");
    if (!out.IsOpen()) state.SkipWithError("cannot open /dev/null");
    QuietContract contract;
    for (auto _ : state) {
        contract.ResetRun();
        CollectExchangeBoard({"http://bench.invalid/", 0, false, ""}, pages, contract, out);
    }
    Finish(state, bytes, postings, contract);
}

// glibc returns a block above its mmap threshold to the system when it is freed, and only raises the threshold to
// the largest block seen so far, so each run would fault in the 8 MiB lines afresh while the 1 MiB runs reuse
// warm heap. Keeping freed blocks in the heap treats both sizes alike, as in a long-lived process.
int KeepFreedBlocks() {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return 0;
}
const int kKeepFreedBlocks = KeepFreedBlocks();

BENCHMARK(BM_FriendsBoard)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExchangeBoard)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
