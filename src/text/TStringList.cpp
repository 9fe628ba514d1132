#include "text/TStringList.h"

#include <cstring>

#include "text/Text.h"

namespace karuvo {

EStringListError::EStringListError(std::int64_t index)
    : Exception("リストのインデックスが範囲を超えています (" + IntToStr(index) + ")") {}

EStringListTooLarge::EStringListTooLarge(std::int64_t limit)
    : Exception("リストが大きすぎます (上限 " + IntToStr(limit) + ")") {}

std::string_view TStringList::operator[](std::int64_t index) const {
    if (index < 0 || index >= static_cast<std::int64_t>(m_ends.size())) {
        throw EStringListError(index);
    }
    const auto i = static_cast<std::size_t>(index);
    const std::size_t begin = i == 0 ? 0 : m_ends[i - 1];
    return std::string_view(m_bytes).substr(begin, m_ends[i] - begin);
}

void TStringList::Add(std::string_view line) {
    if (line.size() > kMaxBytes - m_bytes.size()) throw EStringListTooLarge(static_cast<std::int64_t>(kMaxBytes));
    if (m_ends.size() >= kMaxCount) throw EStringListTooLarge(static_cast<std::int64_t>(kMaxCount));
    // append copes with a line that views this list's own buffer
    m_bytes.append(line.data(), line.size());
    m_ends.push_back(static_cast<std::uint32_t>(m_bytes.size()));
}

void TStringList::Clear() {
    m_bytes.clear();
    m_ends.clear();
}

namespace {

// The CR and LF bytes of text. Counted in blocks of at most 255 bytes into a byte-wide sum, which the compiler
// turns into wide compares.
std::size_t CountLineBreaks(std::string_view text) {
    constexpr std::size_t kBlock = 255;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t total = 0;
    for (std::size_t left = text.size(); left != 0;) {
        const std::size_t n = left < kBlock ? left : kBlock;
        unsigned char sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum = static_cast<unsigned char>(sum + (p[i] == '\r') + (p[i] == '\n'));
        total += sum;
        p += n;
        left -= n;
    }
    return total;
}

}  // namespace

void CutPageLines(std::string_view body, TStringList& lines) {
    lines.Clear();
    if (const void* nul = body.empty() ? nullptr : std::memchr(body.data(), '\0', body.size())) {
        body = body.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - body.data()));
    }
    if (body.size() > TStringList::kMaxBytes) {
        throw EStringListTooLarge(static_cast<std::int64_t>(TStringList::kMaxBytes));
    }
    // Every CR and LF is dropped and every other byte kept, and each line but the last ends at one of them, so
    // both buffers are sized once from their count: no growth copies, and a page of nothing but line breaks costs
    // four bytes a line. The loop fills them through local pointers, keeping its state in registers.
    const std::size_t breaks = CountLineBreaks(body);
    std::string& bytes = lines.m_bytes;
    auto& ends = lines.m_ends;
    bytes.resize(body.size() - breaks);
    ends.resize(breaks + 1);
    char* const base = bytes.data();
    char* write = base;
    std::uint32_t* end = ends.data();
    const char* read = body.data();
    const char* const bodyEnd = read + body.size();
    // The next CR and the next LF at or after read (bodyEnd when none is left), each looked up with memchr again
    // only once read has passed it, so every byte is scanned at most once for each.
    const auto next = [bodyEnd](const char* from, char c) {
        const void* at = std::memchr(from, c, static_cast<std::size_t>(bodyEnd - from));
        return at != nullptr ? static_cast<const char*>(at) : bodyEnd;
    };
    const char* nextCr = read != bodyEnd ? next(read, '\r') : bodyEnd;
    const char* nextLf = read != bodyEnd ? next(read, '\n') : bodyEnd;
    while (read != bodyEnd) {
        if (nextCr < read) nextCr = next(read, '\r');
        if (nextLf < read) nextLf = next(read, '\n');
        const char* const brk = nextCr < nextLf ? nextCr : nextLf;
        if (const auto length = static_cast<std::size_t>(brk - read); length != 0) {
            std::memcpy(write, read, length);
            write += length;
        }
        *end++ = static_cast<std::uint32_t>(write - base);
        if (brk == bodyEnd) break;
        read = brk + 1;
        if (*brk == '\r' && read != bodyEnd && *read == '\n') ++read;
    }
    ends.resize(static_cast<std::size_t>(end - ends.data()));
}

}  // namespace karuvo
