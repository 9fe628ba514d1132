/*
 * Checks the set that tells a run which postings its list already holds. Each case seeds a fresh
 * set through Add, asks Contains about a later posting and then adds it, so lookup and insertion
 * have to agree on one key. The second test fills the set with raw rows through AddRow and looks
 * them up as entries, which works only if both forms lead to the same key.
 */
#include "run/KnownPostings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace karuvo {
namespace {

IdEntry Posting(const std::string& no, const std::string& lineId, const std::string& updated,
                const std::string& comment = "c") {
    return IdEntry{no, lineId, "r", "n", "s", "a", comment, updated};
}

TEST(KnownPostingsTest, APostingIsKnownByNumberAndIdOrByIdAndDate) {
    struct Case {
        const char* what;
        IdEntry later;
        bool known;
    };
    // The two seeds share ID and date and differ only in the number, yet both must be new to the
    // set.
    const IdEntry first = Posting("7", "abc", "2024/06/30");
    const IdEntry undated = Posting("", "abc", "2024/06/30");
    // The last two cases catch keys made by plain joining: "7" + "abc" and "7a" + "bc" both read
    // "7abc".
    const Case cases[] = {
        {"the same posting bumped up with a new date and comment", Posting("7", "abc", "2024/07/01", "new"), true},
        {"another number with the same ID", Posting("8", "abc", "2024/06/30"), false},
        {"the same number with another ID", Posting("7", "abd", "2024/06/30"), false},
        {"no number, the same ID and date", Posting("", "abc", "2024/06/30", "other"), true},
        {"no number, the same ID, another date", Posting("", "abc", "2024/07/01"), false},
        {"no number, an ID that is a number's ID", Posting("", "7", "abc"), false},
        {"fields that run into each other", Posting("7a", "bc", "2024/06/30"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KnownPostings known;
        EXPECT_TRUE(known.Add(first));
        EXPECT_TRUE(known.Add(undated));
        EXPECT_EQ(known.Contains(c.later), c.known);
        // Add answers true only for a new posting, so its result is the reverse of Contains, and a
        // known posting leaves the size at the two seeds.
        EXPECT_EQ(known.Add(c.later), !c.known);
        EXPECT_EQ(known.Size(), c.known ? 2U : 3U);
    }
}

TEST(KnownPostingsTest, RowsAndEntriesShareTheirKeysAcrossGrowth) {
    KnownPostings known;
    const int count = 50000;  // past several doublings of the table
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // Every third row has no number and is found by ID and date: row 3 is looked up as "id3"
        // with "d3", row 4 as "4" with "id4".
        EXPECT_TRUE(known.AddRow({i % 3 == 0 ? "" : n, "id" + n, "", "", "", "", "", "d" + n}));
    }
    EXPECT_EQ(known.Size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_TRUE(known.Contains(Posting(i % 3 == 0 ? "" : n, "id" + n, "d" + n, "other"))) << i;
        ASSERT_FALSE(known.Contains(Posting(n, "id" + std::to_string(i + 1), "d" + n))) << i;
    }
    known.Clear();
    EXPECT_EQ(known.Size(), 0U);
    EXPECT_FALSE(known.Contains(Posting("1", "id1", "d1")));
}

}  // namespace
}  // namespace karuvo
