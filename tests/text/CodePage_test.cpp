#include "text/CodePage.h"

#include <gtest/gtest.h>

// MinGW has no C library converter: there the tables are checked against the fingerprint below alone.
#if __has_include(<iconv.h>)
#define KARUVO_HAS_ICONV 1
#include <iconv.h>
#endif

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "text/Text.h"
#include "text/Unicommon.h"

namespace karuvo {
namespace {

using namespace std::string_view_literals;

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
        out += ' ';
    }
    return out;
}

// Runs first in this program, so the tables are built while several threads ask for them at once.
TEST(CodePageTest, ConcurrentFirstUseGivesTheSameResult) {
    const std::string tokyo = "\xE6\x9D\xB1\xE4\xBA\xAC";
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::string& result : results) {
        threads.emplace_back([&tokyo, &result] { result = Utf8ToAnsi(tokyo); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& result : results) EXPECT_EQ(Hex(result), Hex("\x93\x8C\x8B\x9E"));
}

// Expected bytes: Python's raw.decode('utf-8', 'replace'), then each character through `iconv -t CP932`,
// "?" where iconv refuses it or the character lies beyond U+FFFF.
TEST(Utf8ToAnsiTest, MatchesPythonDecodeAndIconvCp932) {
    struct Case {
        const char* what;
        std::string_view utf8;
        std::string_view expected;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"ascii", "abc", "abc"},
        {"kanji", "\xE6\x9D\xB1\xE4\xBA\xAC", "\x93\x8C\x8B\x9E"},
        {"truncated at the end", "\x61\xE3", "\x61\x3F"},
        {"lead byte alone", "\xE3", "\x3F"},
        {"two of three bytes", "\xE3\x81", "\x3F"},
        {"cut by ascii", "\xE3\x81\x61", "\x3F\x61"},
        {"overlong two-byte C0", "\xC0\xAF", "\x3F\x3F"},
        {"overlong two-byte C1", "\xC1\xBF", "\x3F\x3F"},
        {"overlong three-byte", "\xE0\x80\xAF", "\x3F\x3F\x3F"},
        {"E0 cut short", "\xE0\xA0", "\x3F"},
        {"surrogate D800", "\xED\xA0\x80", "\x3F\x3F\x3F"},
        {"surrogate DFFF", "\xED\xBF\xBF\x7A", "\x3F\x3F\x3F\x7A"},
        {"emoji", "\x61\xF0\x9F\x98\x80\x62", "\x61\x3F\x62"},
        {"four-byte cut short", "\xF0\x9F\x98", "\x3F"},
        {"four-byte cut by ascii", "\xF0\x9F\x98\x61", "\x3F\x61"},
        {"F0 cut short", "\xF0\x90\x80", "\x3F"},
        {"F1 cut by kana", "\xF1\x80\x80\xE3\x81\x82", "\x3F\x82\xA0"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\x3F\x3F\x3F\x3F"},
        {"F5", "\xF5\x80", "\x3F\x3F"},
        {"FF then letter", "\xFF\x61", "\x3F\x61"},
        {"FF inside", "\x78\xFF\x79", "\x78\x3F\x79"},
        {"lone continuation bytes", "\x80\x80", "\x3F\x3F"},
        {"stray byte after kana", "\xE3\x81\x82\x80", "\x82\xA0\x3F"},
        {"replacement character", "\xEF\xBF\xBD", "\x3F"},
        {"NUL kept", "\x61\x00\x62"sv, "\x61\x00\x62"sv},
        {"backslash and tilde", "\x5C\x7E", "\x5C\x7E"},
        {"wave dashes, yen, overline, minus, NEC and IBM rows, half-width kana, missing letters",
         "\xE3\x80\x9C\xEF\xBD\x9E\xC2\xA5\xE2\x80\xBE\xE2\x88\x92\xEF\xBC\x8D\xE2\x91\xA0\xE9\xAB\x99\xEF\xBD\xB1"
         "\xC3\xA9\xE2\x82\xAC",
         "\x81\x60\x81\x60\x5C\x7E\x81\x7C\x81\x7C\x87\x40\xFB\xFC\xB1\x3F\x3F"},
        {"mixed", "\xE3\x81\x82\xFF\xE3\x81\x84\xF0\x9F\x98\x80\xE3\x83\xBC\xEF\xBD\xB6\xEF\xBE\x9E",
         "\x82\xA0\x3F\x82\xA2\x3F\x81\x5B\xB6\xDE"},
        {"latin-1 signs", "\xC2\xA0\xC2\xA7\xC2\xB4", "\x3F\x81\x98\x81\x4C"},
    };
    std::string reused = "left over from an earlier call";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Hex(Utf8ToAnsi(c.utf8)), Hex(c.expected));
        Utf8ToAnsi(c.utf8, reused);
        EXPECT_EQ(Hex(reused), Hex(c.expected));
    }
}

TEST(Utf8ToAnsiTest, KeepsTheLineAroundAnEmoji) {
    const std::string line = "ID:abc\xF0\x9F\x98\x80 \xE6\x9D\xB1\xE4\xBA\xAC";
    EXPECT_EQ(Hex(Utf8ToAnsi(line)), Hex("ID:abc? \x93\x8C\x8B\x9E"));
}

TEST(IsWellFormedUtf8Test, RefusesEveryIllFormedPart) {
    struct Case {
        std::string_view text;
        bool wellFormed;
    };
    const Case cases[] = {
        {""sv, true},
        {"abc \xE6\x9D\xB1\xF0\x9F\x98\x80"sv, true},
        {"\xEF\xBF\xBD"sv, true},  // U+FFFD written out
        {"\xF4\x8F\xBF\xBF"sv, true},
        {"a\x80\x80"
         "bc"sv,
         false},
        {"\xE6\x9D"sv, false},          // cut short at the end
        {"\xE6\x9Dx"sv, false},         // cut short by ASCII
        {"\xC0\xAF"sv, false},          // overlong
        {"\xED\xA0\x80"sv, false},      // a surrogate
        {"\xF4\x90\x80\x80"sv, false},  // past U+10FFFF
        {"\xFF"sv, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.text));
        EXPECT_EQ(IsWellFormedUtf8(c.text), c.wellFormed);
    }
}

TEST(Utf8ToAnsiTest, ConvertsInPlace) {
    std::string text = "a\xE6\x9D\xB1\xF0\x9F\x98\x80\xE4\xBA\xAC\xFF";
    Utf8ToAnsi(text, text);
    EXPECT_EQ(Hex(text), Hex("a\x93\x8C?\x8B\x9E?"));
}

TEST(Utf8ToAnsiTest, NeverLongerThanItsInput) {
    std::string everyByte;
    for (int b = 0; b < 0x100; ++b) everyByte += static_cast<char>(b);
    for (int b = 0xC0; b < 0x100; ++b) everyByte += static_cast<char>(b);  // leads cut short by leads
    const std::string ansi = Utf8ToAnsi(everyByte);
    EXPECT_LE(ansi.size(), everyByte.size());
    EXPECT_EQ(ansi.substr(0, 0x80), everyByte.substr(0, 0x80));
}

TEST(Utf8ToAnsiTest, ConvertsCharactersAtEveryPlaceInARunOfAscii) {
    // A character at each offset of an eight-byte word, and runs that end mid-word
    for (std::size_t before = 0; before <= 17; ++before) {
        SCOPED_TRACE(before);
        const std::string utf8 = std::string(before, 'a') + "\xE6\x9D\xB1" + std::string(17 - before, 'b');
        const std::string expected = std::string(before, 'a') + "\x93\x8C" + std::string(17 - before, 'b');
        EXPECT_EQ(Hex(Utf8ToAnsi(utf8)), Hex(expected));
        std::string inPlace = utf8;
        Utf8ToAnsi(inPlace, inPlace);
        EXPECT_EQ(Hex(inPlace), Hex(expected));
    }
}

// At least `digits` hexadecimal digits.
std::string HexNumber(std::uint64_t value, int digits = 4) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string Utf8Of(std::uint32_t cp) {
    if (cp < 0x80) return std::string(1, static_cast<char>(cp));
    if (cp < 0x800) return {static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F))};
    return {static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
            static_cast<char>(0x80 | (cp & 0x3F))};
}

// Every conversion the tables make, folded into one number (FNV-1a, 64 bits): the conversion of every code point
// of the Basic Multilingual Plane and of every byte and pair. The number is what Debian 12's C library gives, so the
// Linux and the Windows edition, each checked against it, write the same bytes from the same text.
TEST(CodePageTest, EveryConversionGivesTheBytesOfDebian12sTable) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    const auto fold = [&hash](const std::string& bytes) {
        for (const char ch : bytes + '\n') {
            hash ^= static_cast<unsigned char>(ch);
            hash *= 0x100000001B3u;
        }
    };
    for (std::uint32_t cp = 0; cp < 0x10000; ++cp) {
        if (cp < 0xD800 || cp > 0xDFFF) fold(Utf8ToAnsi(Utf8Of(cp)));
    }
    for (unsigned b = 0; b < 0x100; ++b) fold(AnsiToUtf8(std::string(1, static_cast<char>(b))));
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            fold(AnsiToUtf8(std::string{static_cast<char>(lead), static_cast<char>(trail)}));
        }
    }
    EXPECT_EQ(HexNumber(hash, 16), "E46FE7CFAE340F31");
}

#ifdef KARUVO_HAS_ICONV
struct IconvCloser {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};
using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

IconvHandle OpenIconv(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    return IconvHandle(cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd);
}

// The converter's answer for one character; empty when it refuses it.
std::string Iconv(iconv_t cd, std::string in) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char out[16];
    char* inPtr = in.data();
    char* outPtr = out;
    std::size_t inLeft = in.size();
    std::size_t outLeft = sizeof out;
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) return {};
    return std::string(out, sizeof out - outLeft);
}

// The tables are compiled in from the C library's converter at build time; here the converter is asked again at
// run time, for every code point of the Basic Multilingual Plane and every byte and pair.
TEST(CodePageTest, TablesMatchIconvForEveryCharacter) {
    const IconvHandle encoder = OpenIconv("CP932", "UTF-32LE");
    const IconvHandle decoder = OpenIconv("UTF-8", "CP932");
    ASSERT_TRUE(encoder && decoder) << "no CP932 converter in the C library";
    int mismatches = 0;
    const auto check = [&mismatches](const std::string& what, const std::string& actual, const std::string& expected) {
        if (actual == expected) return;
        if (++mismatches <= 10) ADD_FAILURE() << what << ": " << Hex(actual) << "instead of " << Hex(expected);
    };
    for (std::uint32_t cp = 0; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string expected = Iconv(encoder.get(), {static_cast<char>(cp & 0xFF), static_cast<char>(cp >> 8), 0, 0});
        // A pair must start with a lead byte; ASCII never becomes two bytes.
        const bool pair = expected.size() == 2 && static_cast<unsigned char>(expected[0]) >= 0x81 && cp >= 0x80;
        if (expected.size() != 1 && !pair) expected = "?";
        check("U+" + HexNumber(cp), Utf8ToAnsi(Utf8Of(cp)), expected);
    }
    const std::string replacement = "\xEF\xBF\xBD";
    for (unsigned b = 0; b < 0x100; ++b) {
        if (IsLeadByte(static_cast<unsigned char>(b))) continue;
        const std::string ansi(1, static_cast<char>(b));
        const std::string expected = Iconv(decoder.get(), ansi);
        check("byte " + HexNumber(b), AnsiToUtf8(ansi), expected.empty() ? replacement : expected);
    }
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (!IsLeadByte(static_cast<unsigned char>(lead))) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F) continue;
            const std::string ansi = {static_cast<char>(lead), static_cast<char>(trail)};
            const std::string expected = Iconv(decoder.get(), ansi);
            check("pair " + HexNumber(lead << 8 | trail), AnsiToUtf8(ansi), expected.empty() ? replacement : expected);
        }
    }
    EXPECT_EQ(mismatches, 0);
}
#endif

// Expected text from `iconv -f CP932 -t UTF-8`; what iconv refuses is U+FFFD here.
TEST(AnsiToUtf8Test, MatchesIconvCp932) {
    struct Case {
        const char* what;
        std::string_view ansi;
        std::string_view expected;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"ascii", "a\\~", "a\\~"},
        {"kanji", "\x93\x8C\x8B\x9E", "\xE6\x9D\xB1\xE4\xBA\xAC"},
        {"wave dash", "\x81\x60", "\xEF\xBD\x9E"},
        {"long vowel mark", "\x81\x5B", "\xE3\x83\xBC"},
        {"ideographic space", "\x81\x40", "\xE3\x80\x80"},
        {"half-width kana", "\xB1\xDF", "\xEF\xBD\xB1\xEF\xBE\x9F"},
        {"NEC row", "\x87\x40", "\xE2\x91\xA0"},
        {"IBM rows", "\xFB\xFC\xFC\x4B\xED\x40", "\xE9\xAB\x99\xE9\xBB\x91\xE7\xBA\x8A"},
        {"user-defined area", "\xF0\x40", "\xEE\x80\x80"},
        {"unmapped single bytes", "\x80\xA0\xFD\xFE\xFF",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"unmapped pairs", "\x85\x40\xFC\xFC", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"lead byte at the end", "a\x82", "a\xEF\xBF\xBD"},
        {"lead byte before a byte that cannot trail", "\x82<b\x81\x7F", "\xEF\xBF\xBD<b\xEF\xBF\xBD\x7F"},
        {"NUL kept", "a\0b"sv, "a\0b"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Hex(AnsiToUtf8(c.ansi)), Hex(c.expected));
    }
}

TEST(AnsiToUtf8Test, RoundTripsJapaneseText) {
    const std::string utf8 =
        "\xE3\x81\x82\xE3\x81\x84\xE3\x82\xA2\xE3\x82\xA4\xE6\x9D\xB1\xE4\xBA\xAC\xEF\xBD\xB1 LINE ID: abc_123";
    EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi(utf8)), utf8);
}

// Marked text: what Utf8ToAnsi gives where every character comes back as itself, and each other character back
// from its mark; markup is found where it is in Utf8ToAnsi's text.
TEST(MarkedAnsiTest, GivesBackThePageCharacters) {
    struct Case {
        const char* what;
        std::string utf8;
        std::string back;  // ToUtf8(Convert(utf8))
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"ASCII and kana", "<b>あいう</b>", "<b>あいう</b>"},
        {"emoji, twice the same", "\xf0\x9f\x98\x80x\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80x\xf0\x9f\x98\x80"},
        {"characters sharing a pair", "\xe3\x80\x9c\xef\xbd\x9e\xe2\x88\xa5", "\xe3\x80\x9c\xef\xbd\x9e\xe2\x88\xa5"},
        {"private use", "\xee\x80\x80\xee\x80\x81", "\xee\x80\x80\xee\x80\x81"},
        {"ill-formed parts",
         "a\xff\xe3\x81"
         "b",
         "a\xef\xbf\xbd\xef\xbf\xbd"
         "b"},
        {"a real question mark", "?\xf0\x9f\x98\x80?", "?\xf0\x9f\x98\x80?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MarkedAnsi marks;
        const std::string marked = marks.Convert(c.utf8);
        EXPECT_EQ(marks.ToUtf8(marked), c.back);
        EXPECT_EQ(Utf8ToAnsi(marks.ToUtf8(marked)), Utf8ToAnsi(c.utf8));
        // markup comes out of the marked text as it comes out of the plain one
        EXPECT_EQ(Utf8ToAnsi(marks.ToUtf8(StripTags(marked))), StripTags(Utf8ToAnsi(c.utf8)));
    }
}

TEST(MarkedAnsiTest, MarksOnlyAsManyCharactersAsItHas) {
    std::string utf8;
    std::string expected;
    for (std::uint32_t cp = 0x1F000; cp < 0x1F000 + MarkedAnsi::kMarks + 3; ++cp) {
        const char c[] = {static_cast<char>(0xF0), static_cast<char>(0x80 | (cp >> 12 & 0x3F)),
                          static_cast<char>(0x80 | (cp >> 6 & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        utf8.append(c, 4);
        expected += cp < 0x1F000 + MarkedAnsi::kMarks ? std::string(c, 4) : "?";
    }
    MarkedAnsi marks;
    EXPECT_EQ(marks.ToUtf8(marks.Convert(utf8)), expected);
    // the next text forgets the marks before
    EXPECT_EQ(marks.ToUtf8(marks.Convert("x")), "x");
}

}  // namespace
}  // namespace karuvo
