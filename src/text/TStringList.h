#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Exception.h"

namespace karuvo {

namespace detail {

// Leaves elements that resize adds uninitialised, so a buffer can be sized ahead and then filled in a tight loop.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() noexcept = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

}  // namespace detail

// "リストのインデックスが範囲を超えています (%d)" with the index asked for.
class EStringListError : public Exception {
public:
    explicit EStringListError(std::int64_t index);
};

// "リストが大きすぎます (上限 %d)": a list would pass kMaxBytes bytes or kMaxCount lines.
class EStringListTooLarge : public Exception {
public:
    explicit EStringListTooLarge(std::int64_t limit);
};

// An ordered list of byte strings indexed from 0, held in one buffer that Clear keeps for reuse.
// Reading outside the list throws EStringListError. A view returned by operator[] lives until the next Add or Clear.
class TStringList {
public:
    // Bounds of one list; Add and CutPageLines throw EStringListTooLarge rather than pass them.
    static constexpr std::size_t kMaxBytes = std::numeric_limits<std::int32_t>::max();
    static constexpr std::size_t kMaxCount = std::numeric_limits<std::int32_t>::max();

    std::int32_t Count() const { return static_cast<std::int32_t>(m_ends.size()); }
    std::string_view operator[](std::int64_t index) const;
    void Add(std::string_view line);
    void Clear();

private:
    friend void CutPageLines(std::string_view body, TStringList& lines);

    std::string m_bytes;
    // Where each line ends in m_bytes; a line begins where the one before it ends. Four bytes a line keep a page
    // of millions of empty lines small; kMaxBytes keeps every end within them.
    std::vector<std::uint32_t, detail::UninitializedAllocator<std::uint32_t>> m_ends;
};

// Clears lines and cuts body into lines: a line ends at CR, LF or CR LF (LF CR is two breaks); the first NUL ends
// the body; the bytes after the last break form a last line only when there are any. No decoding.
// Memory: the bytes of the lines plus four bytes a line, never more than five times the body.
// Throws EStringListTooLarge for a body over TStringList::kMaxBytes (before the NUL), leaving lines empty.
void CutPageLines(std::string_view body, TStringList& lines);

}  // namespace karuvo
