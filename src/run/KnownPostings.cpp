/*
 * Keeps a set of posting keys in a linear-probing hash table whose slots point into one packed
 * byte buffer. Rows read from a list and entries of the current run both pass through MakeKey and
 * Insert, so equal postings meet as equal bytes. Insert grows the table before it calls Find,
 * because Find needs a non-empty table with a free slot.
 */
#include "run/KnownPostings.h"

#include <cstring>
#include <functional>

#include "run/IdListCsvReader.h"

namespace karuvo {
namespace {

constexpr std::size_t kFirstSlots = 1024;

// Lengths start at whatever byte the key before them ended on, so they are copied out rather than
// read through a possibly misaligned pointer.
std::uint32_t LengthAt(const std::string& keys, std::size_t at) {
    std::uint32_t length = 0;
    std::memcpy(&length, keys.data() + at, sizeof length);
    return length;
}

// A field is cut where the reader cuts it, so a posting read back has the key of the posting written.
void AppendField(std::string& key, std::string_view field) {
    field = field.substr(0, kKeptKeyFieldBytes);
    const auto length = static_cast<std::uint32_t>(field.size());
    key.append(reinterpret_cast<const char*>(&length), sizeof length);
    key.append(field);
}

}  // namespace

// The lengths keep field borders in the key: "ab" and "c" differ from "a" and "bc". No. "12" with
// LINEID "ab" takes 1 + 4 + 2 + 4 + 2 = 13 bytes.
void KnownPostings::MakeKey(std::string_view no, std::string_view lineId, std::string_view updated, std::string& key) {
    key.clear();
    // The first byte keeps the two kinds of key apart.
    if (!no.empty()) {
        key += 'N';
        AppendField(key, no);
        AppendField(key, lineId);
    } else {
        key += 'D';
        AppendField(key, lineId);
        AppendField(key, updated);
    }
}

std::size_t KnownPostings::Find(std::string_view key, std::uint64_t hash) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = m_slots[at];
        if (slot.offset == 0) return at;
        if (slot.hash != hash) continue;
        const std::size_t start = slot.offset - 1;
        const std::uint32_t length = LengthAt(m_keys, start);
        if (std::string_view(m_keys).substr(start + sizeof length, length) == key) return at;
    }
}

// Stored keys are already distinct, so no bytes are compared, and offsets stay valid because
// m_keys is not touched.
void KnownPostings::Rehash(std::size_t slots) {
    std::vector<Slot> table(slots);
    const std::size_t mask = table.size() - 1;
    for (const Slot& slot : m_slots) {
        if (slot.offset == 0) continue;
        std::size_t at = slot.hash & mask;
        while (table[at].offset != 0) at = (at + 1) & mask;
        table[at] = slot;
    }
    m_slots.swap(table);
}

bool KnownPostings::Insert(std::string_view key) {
    // At most half full, so a probe ends soon.
    if ((m_count + 1) * 2 > m_slots.size()) Rehash(m_slots.empty() ? kFirstSlots : m_slots.size() * 2);
    const std::uint64_t hash = std::hash<std::string_view>{}(key);
    // Looked up only after the growth above, which moves slots. With 1024 slots the 513th key
    // doubles the table.
    const std::size_t at = Find(key, hash);
    if (m_slots[at].offset != 0) return false;
    const auto length = static_cast<std::uint32_t>(key.size());
    const std::size_t offset = m_keys.size();
    m_keys.reserve(offset + sizeof length + key.size());  // the one step that may fail, before anything changes
    m_keys.append(reinterpret_cast<const char*>(&length), sizeof length);
    m_keys.append(key);
    m_slots[at] = Slot{hash, offset + 1};
    ++m_count;
    return true;
}

bool KnownPostings::AddRow(const std::vector<std::string>& fields) {
    MakeKey(fields[0], fields[1], fields[7], m_scratch);
    return Insert(m_scratch);
}

bool KnownPostings::Add(const IdEntry& entry) {
    MakeKey(entry.No, entry.LineId, entry.Updated, m_scratch);
    return Insert(m_scratch);
}

// An empty set may have no slots at all, which Find cannot probe.
bool KnownPostings::Contains(const IdEntry& entry) const {
    if (m_count == 0) return false;
    std::string key;
    MakeKey(entry.No, entry.LineId, entry.Updated, key);
    return m_slots[Find(key, std::hash<std::string_view>{}(key))].offset != 0;
}

void KnownPostings::Clear() {
    m_keys.clear();
    m_keys.shrink_to_fit();
    m_slots.clear();
    m_count = 0;
}

}  // namespace karuvo
