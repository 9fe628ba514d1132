/*
 * Decodes UTF-8 to code points and encodes code points to UTF-8 or code page 932, one character at
 * a time. The decoder matches each position against a shared static table, whose ranges alone keep
 * out overlong forms, surrogates and values past U+10FFFF. Its code points can then be passed
 * singly to either encoder. The code page encoder owns an iconv descriptor and a cache of answers,
 * so Ok should be checked before its results are relied on.
 */
#pragma once

#include <iconv.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reference pieces for the code page targets: UTF-8 decoding from the table of well-formed byte sequences, and
// code page 932 encoding one character at a time through glibc's converter.
namespace karuvo::fuzz {

struct ByteRange {
    unsigned char lo;
    unsigned char hi;
};

// The well-formed sequences: for each first-byte range, the ranges the following bytes must fall in.
struct SequenceForm {
    ByteRange first;
    std::vector<ByteRange> rest;
};

inline const std::vector<SequenceForm>& WellFormed() {
    static const std::vector<SequenceForm> forms = {
        {{0x00, 0x7F}, {}},
        {{0xC2, 0xDF}, {{0x80, 0xBF}}},
        {{0xE0, 0xE0}, {{0xA0, 0xBF}, {0x80, 0xBF}}},
        {{0xE1, 0xEC}, {{0x80, 0xBF}, {0x80, 0xBF}}},
        {{0xED, 0xED}, {{0x80, 0x9F}, {0x80, 0xBF}}},
        {{0xEE, 0xEF}, {{0x80, 0xBF}, {0x80, 0xBF}}},
        {{0xF0, 0xF0}, {{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
        {{0xF1, 0xF3}, {{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
        {{0xF4, 0xF4}, {{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}},
    };
    return forms;
}

inline bool InRange(unsigned char c, ByteRange r) { return c >= r.lo && c <= r.hi; }

// Code points of bytes, one U+FFFD per maximal ill-formed subpart. valid reports whether none was needed.
inline std::vector<std::uint32_t> DecodeUtf8Reference(std::string_view bytes, bool* valid = nullptr) {
    std::vector<std::uint32_t> out;
    // Stays true for empty input and for a well-formed EF BF BD, which also yields U+FFFD; only
    // this flag tells that character from a replacement.
    bool allValid = true;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const SequenceForm* form = nullptr;
        // The first-byte ranges do not overlap, so at most one form matches; 0x80 to 0xC1 and 0xF5
        // to 0xFF match none.
        for (const SequenceForm& f : WellFormed()) {
            if (InRange(b0, f.first)) form = &f;
        }
        if (form == nullptr) {
            out.push_back(0xFFFD);
            allValid = false;
            ++i;
            continue;
        }
        std::size_t k = 0;
        while (k < form->rest.size() && i + 1 + k < bytes.size() &&
               InRange(static_cast<unsigned char>(bytes[i + 1 + k]), form->rest[k])) {
            ++k;
        }
        // The byte that did not fit is left for the next round, as it may begin a character: E3 81
        // 41 gives k = 1, one U+FFFD, then 'A'.
        if (k < form->rest.size()) {
            out.push_back(0xFFFD);
            allValid = false;
            i += 1 + k;
            continue;
        }
        const std::size_t n = 1 + form->rest.size();
        // Indexed by sequence length, 1 to 4. E3 81 82 has n = 3: 0x03, then 0xC1, then 0x3042.
        static constexpr std::array<unsigned, 5> kFirstMask = {0, 0x7F, 0x1F, 0x0F, 0x07};
        std::uint32_t cp = b0 & kFirstMask[n];
        for (std::size_t j = 1; j < n; ++j) cp = cp << 6 | (static_cast<unsigned char>(bytes[i + j]) & 0x3FU);
        out.push_back(cp);
        i += n;
    }
    if (valid != nullptr) *valid = allValid;
    return out;
}

// Does not check cp: a surrogate would get three bytes that DecodeUtf8Reference rejects.
inline void EncodeUtf8Reference(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// One character in code page 932 by glibc's "CP932" converter; "?" for what it cannot represent, for U+FFFD
// and for everything beyond U+FFFF.
class Cp932Encoder {
public:
    Cp932Encoder() : m_cd(iconv_open("CP932", "UTF-32LE")) {}
    ~Cp932Encoder() {
        if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
    }
    // A copy would close the same descriptor a second time.
    Cp932Encoder(const Cp932Encoder&) = delete;
    Cp932Encoder& operator=(const Cp932Encoder&) = delete;

    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    std::string Encode(std::uint32_t cp) {
        // Also keeps cp within the cache's 0x10000 entries and the upper two input bytes zero.
        if (cp > 0xFFFF || cp == 0xFFFD) return "?";
        if (m_cache[cp].known) return m_cache[cp].bytes;
        char in[4] = {static_cast<char>(cp & 0xFF), static_cast<char>((cp >> 8) & 0xFF), 0, 0};
        char out[8];
        char* inPtr = in;
        char* outPtr = out;
        std::size_t inLeft = sizeof in;
        std::size_t outLeft = sizeof out;
        // Returns the descriptor to its initial state, so an earlier failed conversion cannot
        // affect this one.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        std::string bytes = "?";
        if (iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0) {
            bytes.assign(out, sizeof out - outLeft);
        }
        // Failures are cached too, as "?".
        m_cache[cp] = {true, bytes};
        return bytes;
    }

private:
    struct Entry {
        bool known = false;
        std::string bytes;
    };
    iconv_t m_cd;
    std::vector<Entry> m_cache = std::vector<Entry>(0x10000);
};

}  // namespace karuvo::fuzz
