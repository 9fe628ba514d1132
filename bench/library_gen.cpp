// Makes a postings library of N generated postings, recorded as runs of 2,000 list pages of ten postings do it, and
// the ID list CSV of the same rows beside it, for bench/library.sh to query and to compare sizes.
//
//   karuvo_library_gen LIBRARY CSV [POSTINGS]      POSTINGS defaults to 1,000,000; prints both files' sizes
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "boards/Prefectures.h"
#include "library/Library.h"
#include "library/LibraryRecorder.h"
#include "run/IdListFile.h"
#include "text/CodePage.h"

namespace {

using namespace karuvo;

// Keep this a multiple of kPerPage, since only full pages are reported: 20,000 postings end
// exactly on page 2,000.
constexpr std::int64_t kPerRun = 20000;
constexpr int kPerPage = 10;

const std::vector<std::string> kNames = {"ゆい", "もえ",   "さくら", "はると", "けんた", "あおい", "りこ",   "そうた",
                                         "みゆ", "ひなた", "ゆうと", "まお",   "れん",   "こはる", "たくみ", "なな"};
const std::vector<std::string> kPhrases = {"ゲームが好きです",
                                           "映画「君の名は。」が好きです",
                                           "既読スルーしません",
                                           "写真を撮るのが好きです📷",
                                           "サッカー観戦が趣味です⚽",
                                           "カフェ巡りしてます☕",
                                           "韓国ドラマにはまってます",
                                           "気軽に話しかけてね😊",
                                           "同年代の友達募集",
                                           "夜ふかし多めです",
                                           "猫を飼ってます🐱",
                                           "アニメとマンガ",
                                           "旅行に行きたい",
                                           "音楽はロックが好き🎸",
                                           "お酒好きな人",
                                           "料理が得意です",
                                           "のんびり話せる人",
                                           "通話できる人募集"};
const std::vector<std::string> kAges = {"10代", "20代", "30代", "40代", "50代以上"};

// Both ends of the distribution are inclusive, hence size() - 1. The list must not be empty, or 0
// - 1 would wrap round to a huge index.
std::string Pick(std::mt19937& rng, const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

// 8 to 14 characters out of 37 (26 letters, 10 digits, the underscore): index 36 is the last,
// which leaves out the terminating null. Repeats are not checked for.
std::string LineId(std::mt19937& rng) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::string id;
    const int length = std::uniform_int_distribution<int>(8, 14)(rng);
    for (int i = 0; i < length; ++i) id += kChars[std::uniform_int_distribution<int>(0, 36)(rng)];
    return id;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: karuvo_library_gen LIBRARY CSV [POSTINGS]\n");
        return 2;
    }
    const std::int64_t total = argc > 3 ? std::stoll(argv[3]) : 1000000;
    // The fixed seed repeats the same rows as long as the standard library is the same; the
    // distributions may draw differently in another.
    std::mt19937 rng(1);
    try {
        Library library(argv[1]);
        // A failed open is not noticed here: the stream stays in its failed state and the check
        // after close() reports it.
        std::ofstream csv(argv[2], std::ios::binary);
        csv << BuildCsvHeader() << "\r\n";
        std::int64_t made = 0;
        // made counts over all runs while i starts again in each: 45,000 postings become runs of
        // 20,000, 20,000 and 5,000.
        while (made < total) {
            LibraryRecorder recorder(library, LibraryBoard::Exchange, 0);
            for (std::int64_t i = 0; i < kPerRun && made < total; ++i, ++made) {
                IdEntry text;
                text.No = std::to_string(100000 + made);
                text.LineId = LineId(rng);
                text.Region = std::string(kPrefectureItems[std::uniform_int_distribution<std::size_t>(1, 47)(rng)]);
                text.Name = Pick(rng, kNames);
                text.Sex = std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? "女性" : "男性";
                text.Age = Pick(rng, kAges);
                const int phrases = std::uniform_int_distribution<int>(1, 3)(rng);
                for (int k = 0; k < phrases; ++k) text.Comment += Pick(rng, kPhrases);
                // The offsets keep each part at two digits without padding: days 10 to 27, hours
                // 20 to 23, minutes 10 to 59. Posting 75 gets "2026/12/13 23:35".
                text.Updated = "2026/12/" + std::to_string(10 + made % 18) + " 2" + std::to_string(made % 4) + ":" +
                               std::to_string(10 + made % 50);
                IdEntry row;
                const auto from = text.Fields();
                // Must follow the order in which Fields() lists text's fields, or values land in
                // the wrong column.
                std::string* to[] = {&row.No,  &row.LineId, &row.Region,  &row.Name,
                                     &row.Sex, &row.Age,    &row.Comment, &row.Updated};
                for (std::size_t f = 0; f < from.size(); ++f) *to[f] = Utf8ToAnsi(*from[f]);
                recorder.Posting(row, text, true, "");
                csv << BuildCsvRow(row) << "\r\n";
                // i = 9 reports page 1. A last run of 25 postings reports two pages; its remaining
                // five are recorded without a page report.
                if ((i + 1) % kPerPage == 0) recorder.PageRead(static_cast<std::int32_t>((i + 1) / kPerPage));
            }
            recorder.End(LibraryRunEnd::Completed);
        }
        // Closing writes out what is still buffered, so that a full disk shows in the check below.
        csv.close();
        if (!csv) throw std::runtime_error("the CSV could not be written");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "karuvo_library_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
