// The fast searches and edits against plain transcriptions of their rules, on many short random byte strings built
// from the bytes that matter (lead bytes, breaks, NUL, angle brackets, entity letters, digits).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/StringLists.h"
#include "text/CodePage.h"
#include "text/TRegexp.h"
#include "text/TStringList.h"
#include "text/Text.h"
#include "text/Unicommon.h"

namespace karuvo {
namespace {

using test::Lines;

// Without a NUL, find gives npos and substr keeps the whole text; "a\0b" becomes "a". The slow
// replace, strip and split leave this cut to their searches and still copy the bytes after a NUL.
std::string_view CutAtNul(std::string_view text) { return text.substr(0, text.find('\0')); }

bool Lead(char c) { return IsLeadByte(static_cast<unsigned char>(c)); }

// Returns a 1-based position, or 0 for no match or an empty argument. A match counts when an even
// number of lead bytes stands directly before it; after an odd run its first byte is a trail byte.
// For "[" in "\x81[[" the match at offset 1 has a run of 1 and is refused, the one at offset 2 has
// a run of 0, so the result is 3.
std::int32_t SlowPos(std::string_view part, std::string_view text) {
    part = CutAtNul(part);
    text = CutAtNul(text);
    if (part.empty() || text.empty()) return 0;
    // Adding to i instead of subtracting the sizes keeps the unsigned arithmetic from wrapping
    // when part is longer than text.
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (text.substr(i, part.size()) != part) continue;
        std::size_t run = 0;
        for (std::size_t j = i; j > 0 && Lead(text[j - 1]); --j) ++run;
        if (run % 2 == 0) return static_cast<std::int32_t>(i + 1);
    }
    return 0;
}

std::string SlowReplace(std::string_view text, std::string_view oldPart, std::string_view newPart) {
    // Only the bytes before a NUL are matched, so only those may be skipped: oldPart "a\0z" found
    // in "xab" drops one byte and leaves "b".
    const std::size_t oldSize = CutAtNul(oldPart).size();
    std::string result;
    std::string_view rest = text;
    for (;;) {
        const std::int32_t p = SlowPos(oldPart, rest);
        if (p == 0) break;
        result.append(rest.substr(0, static_cast<std::size_t>(p - 1)));
        result.append(newPart);
        // The rest is searched as a text of its own, so lead bytes before the cut no longer count
        // and inserted text is not scanned. A match means oldSize is at least 1, so the loop ends.
        rest = rest.substr(static_cast<std::size_t>(p - 1) + oldSize);
    }
    result.append(rest);
    return result;
}

// Offsets here count from 0. The caller must pass a start of 0 or more, because the cast would
// turn a negative one into a huge index; a start past the end finds nothing.
TRegexp::Match SlowSearch(TRegexp::Pattern pattern, std::string_view text, std::int64_t start) {
    text = CutAtNul(text);
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (auto i = static_cast<std::size_t>(start); i < text.size();) {
        if (pattern == TRegexp::Pattern::DigitRun && isDigit(text[i])) {
            std::size_t end = i;
            while (end < text.size() && isDigit(text[end])) ++end;
            return {static_cast<std::int64_t>(i), static_cast<std::int64_t>(end - i)};
        }
        if (pattern == TRegexp::Pattern::Tag && text[i] == '<') {
            // The closing bracket is sought byte by byte, without pairing, so a lead byte before
            // ">" does not hide it. An unclosed "<" falls through to the step below.
            const std::size_t close = text.find('>', i + 1);
            if (close != std::string_view::npos) {
                return {static_cast<std::int64_t>(i), static_cast<std::int64_t>(close - i + 1)};
            }
        }
        // A lead byte takes the next byte with it, so that byte can open no tag and start no digit
        // run. In "\x81<a><b>" the walk goes from 0 to 2, passes the first "<", and matches at
        // offset 4 with length 3.
        i += (Lead(text[i]) && i + 1 < text.size()) ? 2 : 1;
    }
    return {};
}

std::string SlowStripTags(std::string_view text) {
    std::string result;
    std::int64_t a = 0;
    for (;;) {
        const TRegexp::Match m = SlowSearch(TRegexp::Pattern::Tag, text, a);
        if (m.offset < 0) break;
        // SubString counts from 1 and a from 0, hence a + 1. In "x<a<b>y" the match has offset 1
        // and length 5: "x" is copied, a becomes 6, and the tail adds "y".
        result.append(SubString(text, a + 1, m.offset - a));
        a = m.offset + m.length;
    }
    const auto length = static_cast<std::int64_t>(text.size());
    if (a != length) result.append(SubString(text, a + 1, length - a));
    return result;
}

std::vector<std::string> SlowSplit(std::string_view text, std::string_view delimiter) {
    std::vector<std::string> pieces;
    const auto length = static_cast<std::int64_t>(text.size());
    const auto delimiterSize = static_cast<std::int64_t>(CutAtNul(delimiter).size());
    std::int64_t from = 1;
    while (from <= length) {
        const std::string_view rest = SubString(text, from, length - from + 1);
        const std::int32_t p = SlowPos(delimiter, rest);
        if (p == 0) {
            pieces.emplace_back(rest);
            break;
        }
        // A match at position 1 would give an empty piece, which is dropped, so neighbouring
        // delimiters and a leading one add nothing.
        if (p > 1) pieces.emplace_back(SubString(text, from, p - 1));
        // Both from and p count from 1, hence the - 1. With "a<br />b", from 1, p 2 and a
        // delimiter of 6 bytes give 8, the place of "b".
        from = from + p + delimiterSize - 1;
    }
    return pieces;
}

std::string_view SlowTrim(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative and be
    // trimmed as blanks.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string SlowHTTPEncode(std::string_view text) {
    static constexpr std::string_view kPlain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*@._-$!'()";
    static constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : CutAtNul(text)) {
        // An unsigned value keeps the shift below in the range 0 to 15. Byte 0xE6 gives indexes 14
        // and 6, so "%E6"; a negative char would index outside kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (kPlain.find(c) != std::string_view::npos) {
            encoded += c;
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::vector<std::string> SlowCut(std::string_view body) {
    body = CutAtNul(body);
    std::vector<std::string> lines;
    std::string line;
    // Set once the current line has a byte, so a break at the very end adds no empty last line:
    // "a\n\nb\n" gives "a", "" and "b".
    bool pending = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' || body[i] == '\n') {
            lines.push_back(line);
            line.clear();
            pending = false;
            if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
        } else {
            line += body[i];
            pending = true;
        }
    }
    if (pending) lines.push_back(line);
    return lines;
}

class RandomBytes {
public:
    std::string Next(std::size_t maxLength) {
        static constexpr char kBytes[] = "<>&ltg;a 0123\r\n\0\x81\x82\xE3\x40\x5B\xA0\xBE\xFF\xC3\xF0";
        // The explicit size keeps the NUL inside the alphabet and drops the literal's own
        // terminator; a view made from the pointer alone would end at that NUL.
        static constexpr std::string_view kAlphabet{kBytes, sizeof kBytes - 1};
        std::string text(std::uniform_int_distribution<std::size_t>(0, maxLength)(m_engine), ' ');
        std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
        for (char& c : text) c = kAlphabet[pick(m_engine)];
        return text;
    }
    // Both bounds are inclusive, so starts run from -2 to one past below, and positions before and
    // beyond the text get tried too.
    std::int64_t Index(std::int64_t below) {
        return std::uniform_int_distribution<std::int64_t>(-2, below + 1)(m_engine);
    }

private:
    // The fixed seed repeats the same texts on each run with the same standard library, so the
    // round number in a failure trace is enough to find its input again.
    std::mt19937 m_engine{20240917};
};

TEST(DifferentialTest, FastSearchesAgreeWithTheirRules) {
    RandomBytes random;
    const std::string_view parts[] = {"<", "&lt;", "&gt;", " ", "\x81", "\x82\x40", "\xE3\xE3", "<br />", "ab"};
    const std::string_view newParts[] = {"", "<", "xyz"};
    for (std::size_t round = 0; round < 20000; ++round) {
        const std::string text = random.Next(24);
        const std::string randomPart = random.Next(3);
        SCOPED_TRACE(testing::Message() << "round " << round);
        // The random part has up to three bytes and may be empty or hold a NUL; the fixed parts
        // come round in turn.
        for (const std::string_view part : {std::string_view(randomPart), parts[round % std::size(parts)]}) {
            ASSERT_EQ(Pos(part, text), SlowPos(part, text));
            const std::string_view newPart = newParts[round % std::size(newParts)];
            ASSERT_EQ(StringReplace(text, part, newPart), SlowReplace(text, part, newPart));
            TStringList list;
            SplitByDelimiter(text, part, list);
            ASSERT_EQ(Lines(list), SlowSplit(text, part));
        }
        for (const auto pattern : {TRegexp::Pattern::Tag, TRegexp::Pattern::DigitRun}) {
            const std::int64_t start = random.Index(static_cast<std::int64_t>(text.size()));
            SCOPED_TRACE(testing::Message() << "start " << start << " pattern " << static_cast<int>(pattern) << " text "
                                            << testing::PrintToString(text));
            const TRegexp::Match fast = TRegexp(pattern).Search(text, start);
            // Negative starts are raised to 0 for the slow search alone, which pins the rule that
            // Search treats them as 0.
            const TRegexp::Match slow = SlowSearch(pattern, text, start < 0 ? 0 : start);
            ASSERT_EQ(fast.offset, slow.offset);
            ASSERT_EQ(fast.length, slow.length);
        }
        ASSERT_EQ(StripTags(text), SlowStripTags(text));
        ASSERT_EQ(DecodeAngleEntities(text), SlowReplace(SlowReplace(text, "&lt;", "<"), "&gt;", ">"));
        TStringList lines;
        CutPageLines(text, lines);
        ASSERT_EQ(Lines(lines), SlowCut(text));
        // There is no slow twin for this conversion; the check is only that the result is no
        // longer than its input.
        ASSERT_LE(Utf8ToAnsi(text).size(), text.size());
        const std::string_view trimmed = Trim(text);
        const std::string_view slowTrimmed = SlowTrim(text);
        ASSERT_EQ(trimmed, slowTrimmed);
        // When everything is trimmed away the two views may point at different places, so
        // addresses are compared only for a non-empty result.
        if (!trimmed.empty()) {
            ASSERT_EQ(trimmed.data(), slowTrimmed.data()) << "not a view of text at its offset";
        }
        ASSERT_EQ(HTTPEncode(text), SlowHTTPEncode(text));
    }
}

// A default view has no data pointer at all; the C routines underneath must never see it.
TEST(DifferentialTest, DefaultViewsAreEmptyTexts) {
    const std::string_view none;
    EXPECT_EQ(Pos(none, none), 0);
    EXPECT_EQ(Pos("a", none), 0);
    EXPECT_EQ(Pos(none, "a"), 0);
    EXPECT_EQ(StringReplace(none, "a", "b"), "");
    EXPECT_EQ(StringReplace("a", none, "b"), "a");
    EXPECT_EQ(StringReplace("a", "a", none), "");
    EXPECT_EQ(SubString(none, 1, 1), "");
    EXPECT_EQ(Trim(none), "");
    EXPECT_EQ(StrToIntDef(none, 5), 5);
    EXPECT_EQ(HTTPEncode(none), "");
    EXPECT_EQ(StripTags(none), "");
    EXPECT_EQ(DecodeAngleEntities(none), "");
    EXPECT_EQ(Utf8ToAnsi(none), "");
    EXPECT_EQ(AnsiToUtf8(none), "");
    EXPECT_EQ(TRegexp(TRegexp::Pattern::Tag).Search(none, 0).offset, -1);
    EXPECT_EQ(TRegexp(TRegexp::Pattern::DigitRun).Search(none, 3).offset, -1);
    TStringList list;
    SplitByDelimiter(none, " ", list);
    SplitByDelimiter("a b", none, list);
    list.Add(none);
    // Splitting the empty text added nothing, an empty delimiter left "a b" whole, and adding a
    // default view stored an empty line.
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"a b", ""}));
    // The two lines from above must go, since CutPageLines replaces the contents where
    // SplitByDelimiter appends.
    CutPageLines(none, list);
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace karuvo
