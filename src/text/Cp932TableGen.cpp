// Writes both directions of code page 932 for the Basic Multilingual Plane, as the C library's CP932 converter
// answers them, as C++ arrays of pairs: the build compiles them into karuvo_text, so that no run pays for some
// 80,000 iconv calls at start-up.
//
//   karuvo_cp932_table_gen OUT-FILE     exits 1, leaving no file, when the converter is missing or writing fails
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>

namespace {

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
std::size_t ConvertOne(iconv_t cd, const char* in, std::size_t inSize, unsigned char* out, std::size_t outSize) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* inPtr = const_cast<char*>(in);
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t inLeft = inSize;
    std::size_t outLeft = outSize;
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) return 0;
    return outSize - outLeft;
}

constexpr bool IsLeadByte(unsigned b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Code point -> single byte (< 0x100) or lead << 8 | trail, for every code point the code page holds.
void WriteEncoder(iconv_t encoder, std::FILE* file) {
    std::fprintf(file, "inline constexpr std::uint16_t kCp932FromUnicode[][2] = {\n");
    for (std::uint32_t cp = 0; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const char in[4] = {static_cast<char>(cp & 0xFF), static_cast<char>(cp >> 8), 0, 0};
        unsigned char bytes[8];
        const std::size_t n = ConvertOne(encoder, in, 4, bytes, sizeof bytes);
        if (n == 1) {
            std::fprintf(file, "{0x%04X,0x%02X},\n", static_cast<unsigned>(cp), bytes[0]);
        } else if (n == 2 && bytes[0] >= 0x81) {
            std::fprintf(file, "{0x%04X,0x%02X%02X},\n", static_cast<unsigned>(cp), bytes[0], bytes[1]);
        }
    }
    std::fprintf(file, "};\n");
}

// Single byte b as b, pair as lead << 8 | trail -> code point, for every byte and pair the converter decodes to
// one character of the Basic Multilingual Plane.
void WriteDecoder(iconv_t decoder, std::FILE* file) {
    std::fprintf(file, "inline constexpr std::uint16_t kCp932ToUnicode[][2] = {\n");
    const auto decode = [&](unsigned code, const char* in, std::size_t inSize) {
        unsigned char bytes[8];
        const std::size_t n = ConvertOne(decoder, in, inSize, bytes, sizeof bytes);
        if (n != 4 || bytes[2] != 0 || bytes[3] != 0) return;
        std::fprintf(file, "{0x%04X,0x%04X},\n", code, static_cast<unsigned>(bytes[0] | bytes[1] << 8));
    };
    for (unsigned b = 0; b < 0x100; ++b) {
        if (IsLeadByte(b)) continue;
        const char in[1] = {static_cast<char>(b)};
        decode(b, in, 1);
    }
    for (unsigned lead = 0x81; lead < 0x100; ++lead) {
        if (!IsLeadByte(lead)) continue;
        for (unsigned trail = 0x40; trail < 0x100; ++trail) {
            const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            decode(lead << 8 | trail, in, 2);
        }
    }
    std::fprintf(file, "};\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: karuvo_cp932_table_gen OUT-FILE\n");
        return 2;
    }
    const IconvHandle encoder = OpenIconv("CP932", "UTF-32LE");
    const IconvHandle decoder = OpenIconv("UTF-32LE", "CP932");
    if (!encoder || !decoder) {
        std::fprintf(stderr, "karuvo_cp932_table_gen: the C library has no CP932 converter (iconv_open failed)\n");
        return 1;
    }
    std::FILE* file = std::fopen(argv[1], "w");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(file, "// Generated at build time by karuvo_cp932_table_gen from the C library's CP932 converter.\n");
    WriteEncoder(encoder.get(), file);
    WriteDecoder(decoder.get(), file);
    const bool written = std::ferror(file) == 0;
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
