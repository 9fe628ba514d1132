#include "text/CodePage.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "text/Text.h"

namespace karuvo {

namespace {

constexpr std::uint16_t kUnmapped = 0xFFFF;

#include "text/Cp932Table.inc"

// Both directions of code page 932 for the Basic Multilingual Plane, from the pairs generated at build time.
struct Cp932Tables {
    // code point -> single byte (< 0x100) or lead << 8 | trail; kUnmapped when the code page lacks it
    std::vector<std::uint16_t> fromUnicode = std::vector<std::uint16_t>(0x10000, kUnmapped);
    // single byte b at [b], pair at [lead << 8 | trail] (leads are never below 0x81); kUnmapped when unmapped
    std::vector<std::uint16_t> toUnicode = std::vector<std::uint16_t>(0x10000, kUnmapped);
    bool asciiIsIdentity = true;

    Cp932Tables() {
        for (const auto& [cp, code] : kCp932FromUnicode) fromUnicode[cp] = code;
        for (const auto& [code, cp] : kCp932ToUnicode) toUnicode[code] = cp;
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

std::pair<char32_t, std::size_t> CodePointAt(std::string_view utf8, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    if (p[i] < 0x80) return {p[i], 1};
    std::uint32_t cp = 0;
    const std::size_t length = DecodeUtf8(p + i, p + utf8.size(), &cp);
    return {static_cast<char32_t>(cp), length};
}

bool IsWellFormedUtf8(std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const unsigned char* const end = p + utf8.size();
    while (p != end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        std::uint32_t cp;
        const std::size_t used = DecodeUtf8(p, end, &cp);
        // U+FFFD stands for an ill-formed part too; written out it is EF BF BD
        if (cp == 0xFFFD && !(used == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD)) return false;
        p += used;
    }
    return true;
}

void Utf8ToAnsi(std::string_view utf8, std::string& out) {
    const Cp932Tables& tables = Tables();
    // Every UTF-8 sequence or ill-formed subpart becomes at most as many bytes as it had, and is read before
    // they are written, so out may even hold utf8 itself.
    out.resize(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const unsigned char* const end = p + utf8.size();
    char* o = out.data();
    while (p != end) {
        // Pages are mostly markup: eight ASCII bytes at a time while they last.
        if (tables.asciiIsIdentity && end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080U) == 0) {
                std::memcpy(o, &word, sizeof word);
                p += sizeof word;
                o += sizeof word;
                continue;
            }
        }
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

namespace {

constexpr unsigned kMarkFirstLead = 0xF0;
constexpr unsigned kMarkFirstTrail = 0x80;
constexpr unsigned kMarkTrails = 125;  // 0x80..0xFC

bool IsUserDefinedPair(std::uint16_t code) { return code >= 0xF000 && code <= 0xF9FF; }

void AppendUtf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x10000) {
        char buffer[3];
        out.append(buffer, PutUtf8(cp, buffer));
        return;
    }
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

void AppendCode(std::uint16_t code, std::string& out) {
    if (code == kUnmapped) {
        out += '?';
    } else if (code < 0x100) {
        out += static_cast<char>(code);
    } else {
        out += static_cast<char>(code >> 8);
        out += static_cast<char>(code & 0xFF);
    }
}

}  // namespace

const std::string& MarkedAnsi::Convert(std::string_view utf8) {
    const Cp932Tables& tables = Tables();
    m_text.clear();
    m_marked.clear();
    m_mark.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const unsigned char* const end = p + utf8.size();
    while (p != end) {
        if (*p < 0x80 && tables.asciiIsIdentity) {
            m_text += static_cast<char>(*p++);
            continue;
        }
        std::uint32_t cp;
        p += DecodeUtf8(p, end, &cp);
        const std::uint16_t code = cp < 0x10000 ? tables.fromUnicode[cp] : kUnmapped;
        if (code != kUnmapped && tables.toUnicode[code] == cp && !IsUserDefinedPair(code)) {
            AppendCode(code, m_text);
            continue;
        }
        const auto [at, added] = m_mark.try_emplace(cp, static_cast<std::uint16_t>(m_marked.size()));
        if (added) {
            if (m_marked.size() == kMarks) {
                m_mark.erase(at);
                AppendCode(code, m_text);
                continue;
            }
            m_marked.push_back(cp);
        }
        m_text += static_cast<char>(kMarkFirstLead + at->second / kMarkTrails);
        m_text += static_cast<char>(kMarkFirstTrail + at->second % kMarkTrails);
    }
    return m_text;
}

std::string MarkedAnsi::ToUtf8(std::string_view text) const {
    std::string out;
    out.reserve(text.size() * 3 / 2);
    std::size_t plain = 0;  // start of the bytes not yet converted
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!IsLeadByte(c) || i + 1 == text.size() || !IsTrailByte(static_cast<unsigned char>(text[i + 1]))) {
            ++i;
            continue;
        }
        const auto trail = static_cast<unsigned char>(text[i + 1]);
        const std::size_t index = (c - std::size_t{kMarkFirstLead}) * kMarkTrails + (trail - kMarkFirstTrail);
        if (c >= kMarkFirstLead && c < kMarkFirstLead + 10 && trail >= kMarkFirstTrail && index < m_marked.size()) {
            out += AnsiToUtf8(text.substr(plain, i - plain));
            AppendUtf8(m_marked[index], out);
            plain = i + 2;
        }
        i += 2;
    }
    out += AnsiToUtf8(text.substr(plain));
    return out;
}

}  // namespace karuvo
