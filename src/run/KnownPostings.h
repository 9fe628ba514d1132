#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/IdEntry.h"

namespace karuvo {

// The postings an ID list file already holds. A posting is known by its "No." and "LINEID"; one with an empty "No."
// by its "LINEID" and "更新日". Keys are kept whole, packed in one buffer, with an open-addressing table over them,
// so a list of a million rows costs tens of megabytes. Both grow with the keys added, by doubling; a failed growth
// throws std::bad_alloc and leaves the set as it was.
class KnownPostings {
public:
    // Adds the posting of a row given as its fields in column order (at least eight); false when it was known.
    bool AddRow(const std::vector<std::string>& fields);
    // Adds entry's posting; false when it was known.
    bool Add(const IdEntry& entry);
    bool Contains(const IdEntry& entry) const;
    std::size_t Size() const { return m_count; }
    void Clear();

    // The key of a posting: "N" and the No. and LINEID, or "D" and the LINEID and 更新日 when the No. is empty, each
    // field with its length before it.
    static void MakeKey(std::string_view no, std::string_view lineId, std::string_view updated, std::string& key);

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint64_t offset = 0;  // of the key in m_keys, plus 1; 0 for an empty slot
    };

    // The slot holding key, or the empty slot where it would go.
    std::size_t Find(std::string_view key, std::uint64_t hash) const;
    bool Insert(std::string_view key);
    // Places every key in a table of slots slots (a power of two).
    void Rehash(std::size_t slots);

    std::string m_keys;  // each key as its length (4 bytes) and its bytes
    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
    std::string m_scratch;  // the key being looked up, reused
};

}  // namespace karuvo
