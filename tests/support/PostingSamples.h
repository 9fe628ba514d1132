#pragma once

#include <cstddef>
#include <string>

#include "library/Library.h"
#include "run/IdListFile.h"
#include "text/CodePage.h"

// Postings for the tests of the window of postings, its behaviour and its Qt model alike.

namespace karuvo::test {

struct Sample {
    const char* no;
    const char* lineId;
    const char* region;
    const char* name;
    const char* sex;
    const char* age;
    const char* comment;
};

// What a board run hands the library for s: its UTF-8 text and the CSV row in code page 932.
inline Library::Read ReadOf(const Sample& s, const std::string& icon = {}) {
    Library::Read read;
    read.text = IdEntry{s.no, s.lineId, s.region, s.name, s.sex, s.age, s.comment, "2026/12/16 10:00"};
    const auto from = read.text.Fields();
    std::string* to[] = {&read.csv.No,  &read.csv.LineId, &read.csv.Region,  &read.csv.Name,
                         &read.csv.Sex, &read.csv.Age,    &read.csv.Comment, &read.csv.Updated};
    for (std::size_t i = 0; i < from.size(); ++i) *to[i] = Utf8ToAnsi(*from[i]);
    read.iconFile = icon;
    return read;
}

inline const Sample kOne{"1", "alice_1", "大阪府", "はな", "女性", "20代", "ゲームが好き🎮"};
inline const Sample kTwo{"2", "bob.2", "東京都", "たろう", "男性", "30代", "映画"};
inline const Sample kThree{"3", "あいう+b/c", "大阪府", "ゆき", "女性", "30代", "旅行とゲーム"};
inline const Sample kTen{"10", "carol~10", "京都府", "みお", "女性", "20代", "音楽"};
inline const Sample kEleven{"11", "dave", "大阪府", "けん", "男性", "20代", "ゲーム実況"};
inline const Sample kFour{"4", "eve", "北海道", "えま", "女性", "20代", "say \"hi\" OR x"};

}  // namespace karuvo::test
