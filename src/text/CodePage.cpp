#include "text/CodePage.h"

#include <iconv.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "text/Text.h"

namespace karuvo {

namespace {

constexpr std::uint16_t kUnmapped = 0xFFFF;

struct IconvCloser {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};
using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

IconvHandle OpenIconv(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    return IconvHandle(cd);
}

// Converts one character; returns the number of output bytes, 0 when the converter refuses it.
std::size_t ConvertOne(iconv_t cd, const char* in, std::size_t inSize, char* out, std::size_t outSize) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* inPtr = const_cast<char*>(in);
    char* outPtr = out;
    std::size_t inLeft = inSize;
    std::size_t outLeft = outSize;
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) return 0;
    return outSize - outLeft;
}

// Both directions of code page 932 for the Basic Multilingual Plane, filled from glibc's CP932 converter once.
struct Cp932Tables {
    // code point -> single byte (< 0x100) or lead << 8 | trail; kUnmapped when the code page lacks it
    std::vector<std::uint16_t> fromUnicode = std::vector<std::uint16_t>(0x10000, kUnmapped);
    // single byte b at [b], pair at [lead << 8 | trail] (leads are never below 0x81); kUnmapped when unmapped
    std::vector<std::uint16_t> toUnicode = std::vector<std::uint16_t>(0x10000, kUnmapped);
    bool asciiIsIdentity = true;

    Cp932Tables() {
        if (IconvHandle encoder = OpenIconv("CP932", "UTF-32LE")) {
            for (std::uint32_t cp = 0; cp < 0x10000; ++cp) {
                if (cp >= 0xD800 && cp <= 0xDFFF) continue;
                const char in[4] = {static_cast<char>(cp & 0xFF), static_cast<char>(cp >> 8), 0, 0};
                unsigned char out[8];
                const std::size_t n = ConvertOne(encoder.get(), in, 4, reinterpret_cast<char*>(out), sizeof out);
                if (n == 1) {
                    fromUnicode[cp] = out[0];
                } else if (n == 2 && out[0] >= 0x81) {
                    fromUnicode[cp] = static_cast<std::uint16_t>(out[0] << 8 | out[1]);
                }
            }
        } else {
            for (std::uint16_t cp = 0; cp < 0x80; ++cp) fromUnicode[cp] = cp;
        }
        if (IconvHandle decoder = OpenIconv("UTF-32LE", "CP932")) {
            const auto decode = [&](const char* in, std::size_t inSize) -> std::uint16_t {
                unsigned char out[8];
                const std::size_t n = ConvertOne(decoder.get(), in, inSize, reinterpret_cast<char*>(out), sizeof out);
                if (n != 4 || out[2] != 0 || out[3] != 0) return kUnmapped;
                return static_cast<std::uint16_t>(out[0] | out[1] << 8);
            };
            for (unsigned b = 0; b < 0x100; ++b) {
                if (IsLeadByte(static_cast<unsigned char>(b))) continue;
                const char in[1] = {static_cast<char>(b)};
                toUnicode[b] = decode(in, 1);
            }
            for (unsigned lead = 0x81; lead < 0x100; ++lead) {
                if (!IsLeadByte(static_cast<unsigned char>(lead))) continue;
                for (unsigned trail = 0x40; trail < 0x100; ++trail) {
                    const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                    toUnicode[lead << 8 | trail] = decode(in, 2);
                }
            }
        } else {
            for (std::uint16_t b = 0; b < 0x80; ++b) toUnicode[b] = b;
        }
        for (std::uint16_t cp = 0; cp < 0x80; ++cp) {
            // Utf8ToAnsi sizes its output by its input, which holds while one byte never becomes two.
            if (fromUnicode[cp] >= 0x100) fromUnicode[cp] = kUnmapped;
            if (fromUnicode[cp] != cp || toUnicode[cp] != cp) asciiIsIdentity = false;
        }
    }
};

const Cp932Tables& Tables() {
    static const Cp932Tables tables;
    return tables;
}

// Length of the valid UTF-8 sequence starting at p, or of its maximal ill-formed subpart (then *cp is U+FFFD).
std::size_t DecodeUtf8(const unsigned char* p, const unsigned char* end, std::uint32_t* cp) {
    const unsigned char b0 = p[0];
    std::size_t need;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    std::uint32_t value;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        value = b0 & 0x1FU;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        value = b0 & 0x0FU;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        value = b0 & 0x07U;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        *cp = 0xFFFD;
        return 1;
    }
    std::size_t used = 1;
    for (; used <= need; ++used) {
        if (p + used == end || p[used] < lo || p[used] > hi) {
            *cp = 0xFFFD;
            return used;
        }
        value = value << 6 | (p[used] & 0x3FU);
        lo = 0x80;
        hi = 0xBF;
    }
    *cp = value;
    return used;
}

// Writes the UTF-8 form of a code point of the Basic Multilingual Plane; returns the byte after it.
char* PutUtf8(std::uint32_t cp, char* o) {
    if (cp < 0x80) {
        *o++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *o++ = static_cast<char>(0xC0 | cp >> 6);
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *o++ = static_cast<char>(0xE0 | cp >> 12);
        *o++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return o;
}

bool IsTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

}  // namespace

void Utf8ToAnsi(std::string_view utf8, std::string& out) {
    const Cp932Tables& tables = Tables();
    // Every UTF-8 sequence or ill-formed subpart becomes at most as many bytes as it had, and is read before
    // they are written, so out may even hold utf8 itself.
    out.resize(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const unsigned char* const end = p + utf8.size();
    char* o = out.data();
    while (p != end) {
        if (*p < 0x80 && tables.asciiIsIdentity) {
            *o++ = static_cast<char>(*p++);
            continue;
        }
        std::uint32_t cp;
        p += DecodeUtf8(p, end, &cp);
        const std::uint16_t code = cp < 0x10000 ? tables.fromUnicode[cp] : kUnmapped;
        if (code == kUnmapped) {
            *o++ = '?';
        } else if (code < 0x100) {
            *o++ = static_cast<char>(code);
        } else {
            *o++ = static_cast<char>(code >> 8);
            *o++ = static_cast<char>(code & 0xFF);
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
}

std::string Utf8ToAnsi(std::string_view utf8) {
    std::string out;
    Utf8ToAnsi(utf8, out);
    return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
    const Cp932Tables& tables = Tables();
    // no byte becomes more than three
    std::string out(ansi.size() * 3, '\0');
    char* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(ansi.data());
    const unsigned char* const end = p + ansi.size();
    while (p != end) {
        const unsigned char c = *p;
        std::uint16_t cp;
        if (!IsLeadByte(c)) {
            cp = tables.toUnicode[c];
            ++p;
        } else if (p + 1 != end && IsTrailByte(p[1])) {
            cp = tables.toUnicode[static_cast<std::size_t>(c << 8 | p[1])];
            p += 2;
        } else {
            // a lead byte without a trail byte: the next byte is read on its own, so nothing else is lost
            cp = kUnmapped;
            ++p;
        }
        o = PutUtf8(cp == kUnmapped ? 0xFFFDU : cp, o);
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

}  // namespace karuvo
