#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text/Text.h"

// Shared by the fuzz targets: invariant checks that abort with a message, and small reference models written
// the plain, slow way so the fast code has something independent to be compared with.
namespace karuvo::fuzz {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "invariant broken at %s:%d: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(cond)                                              \
    do {                                                              \
        if (!(cond)) ::karuvo::fuzz::Fail(#cond, __FILE__, __LINE__); \
    } while (false)

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Takes a length-prefixed piece off the front of input: one byte gives the length modulo maxLength + 1.
inline std::string_view TakePiece(std::string_view& input, std::size_t maxLength) {
    if (input.empty()) return {};
    const std::size_t wanted = static_cast<unsigned char>(input.front()) % (maxLength + 1);
    input.remove_prefix(1);
    const std::size_t n = wanted < input.size() ? wanted : input.size();
    const std::string_view piece = input.substr(0, n);
    input.remove_prefix(n);
    return piece;
}

inline std::string_view UpToNul(std::string_view text) {
    const std::size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// Trail status of text[at] by the Pos rule: the run of lead bytes directly before it has odd length.
inline bool RefIsTrail(std::string_view text, std::size_t at) {
    std::size_t run = 0;
    while (at > run && IsLeadByte(static_cast<unsigned char>(text[at - run - 1]))) ++run;
    return run % 2 == 1;
}

// Pos the obvious way: try every position, reject the ones that begin on a trail byte.
inline std::int32_t RefPos(std::string_view part, std::string_view text) {
    part = UpToNul(part);
    text = UpToNul(text);
    if (part.empty() || text.empty() || part.size() > text.size()) return 0;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (text.compare(i, part.size(), part) == 0 && !RefIsTrail(text, i)) return static_cast<std::int32_t>(i + 1);
    }
    return 0;
}

// A file that lives in memory only, reachable by a path so code that opens files by name can write to it.
class MemoryFile {
public:
    MemoryFile() : m_fd(memfd_create("karuvo-fuzz", 0)) {
        if (m_fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~MemoryFile() { close(m_fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Read() const {
        std::string bytes;
        char buffer[65536];
        off_t offset = 0;
        for (;;) {
            const ssize_t n = pread(m_fd, buffer, sizeof buffer, offset);
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
            offset += n;
        }
        return bytes;
    }

private:
    int m_fd;
    std::string m_path;
};

// RFC 4180 reading of one record starting at pos: every field either quoted (a doubled quote is one quote, CR and
// LF allowed inside) or plain; the record ends with CR LF. Returns false when the bytes are not such a record.
inline bool ReadCsvRecord(std::string_view csv, std::size_t& pos, std::vector<std::string>& fields) {
    fields.clear();
    for (;;) {
        std::string field;
        if (pos < csv.size() && csv[pos] == '"') {
            ++pos;
            for (;;) {
                if (pos >= csv.size()) return false;
                if (csv[pos] == '"') {
                    if (pos + 1 < csv.size() && csv[pos + 1] == '"') {
                        field += '"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                field += csv[pos++];
            }
        } else {
            while (pos < csv.size() && csv[pos] != ',' && csv[pos] != '\r' && csv[pos] != '\n') {
                if (csv[pos] == '"') return false;
                field += csv[pos++];
            }
        }
        fields.push_back(std::move(field));
        if (pos < csv.size() && csv[pos] == ',') {
            ++pos;
            continue;
        }
        if (csv.compare(pos, 2, "\r\n") != 0) return false;
        pos += 2;
        return true;
    }
}

}  // namespace karuvo::fuzz
