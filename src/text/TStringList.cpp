#include "text/TStringList.h"

#include <algorithm>
#include <cstring>

#include "text/Text.h"

namespace karuvo {

EStringListError::EStringListError(std::int64_t index)
    : Exception("リストのインデックスが範囲を超えています (" + IntToStr(index) + ")") {}

std::string_view TStringList::operator[](std::int64_t index) const {
    if (index < 0 || index >= static_cast<std::int64_t>(m_ends.size())) {
        throw EStringListError(index);
    }
    const auto i = static_cast<std::size_t>(index);
    const std::size_t begin = i == 0 ? 0 : m_ends[i - 1];
    return std::string_view(m_bytes).substr(begin, m_ends[i] - begin);
}

void TStringList::Add(std::string_view line) {
    // append copes with a line that views this list's own buffer
    m_bytes.append(line.data(), line.size());
    m_ends.push_back(m_bytes.size());
}

void TStringList::Clear() {
    m_bytes.clear();
    m_ends.clear();
}

void CutPageLines(std::string_view body, TStringList& lines) {
    lines.Clear();
    if (const void* nul = body.empty() ? nullptr : std::memchr(body.data(), '\0', body.size())) {
        body = body.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - body.data()));
    }
    // Both buffers are sized ahead and filled through local pointers: the lines never hold more bytes than the
    // body, and line ends go in blocks, so the loop keeps its state in registers.
    std::string& bytes = lines.m_bytes;
    auto& ends = lines.m_ends;
    bytes.resize(body.size());
    char* const base = bytes.data();
    char* write = base;
    std::size_t count = 0;
    std::size_t* end = nullptr;
    std::size_t* endLimit = nullptr;
    const char* read = body.data();
    const char* const bodyEnd = read + body.size();
    while (read != bodyEnd) {
        const char* brk = read;
        while (brk != bodyEnd && *brk != '\r' && *brk != '\n') ++brk;
        if (const auto length = static_cast<std::size_t>(brk - read); length != 0) {
            std::memcpy(write, read, length);
            write += length;
        }
        if (end == endLimit) {
            ends.resize(std::max<std::size_t>(ends.capacity(), count * 2 + 1024));
            end = ends.data() + count;
            endLimit = ends.data() + ends.size();
        }
        *end++ = static_cast<std::size_t>(write - base);
        ++count;
        if (brk == bodyEnd) break;
        read = brk + 1;
        if (*brk == '\r' && read != bodyEnd && *read == '\n') ++read;
    }
    ends.resize(count);
    bytes.resize(static_cast<std::size_t>(write - base));
}

}  // namespace karuvo
