/*
 * Parses a quoted CSV strictly, one row at a time, through a single refillable buffer. ReadRow
 * drives it: Next takes the punctuation byte by byte, ReadField takes the text between quotes, and
 * both call Fill, so a row may straddle chunks at any point. Row and byte counts move only after a
 * complete row, which lets a caller cut the file at WholeBytes. The descriptor must start at the
 * beginning of the file, because offsets are counted from zero.
 */
#include "run/IdListCsvReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "run/IdListFile.h"

namespace karuvo {
namespace {

constexpr std::size_t kReadChunkBytes = 256 * 1024;

bool IsKeyField(std::size_t column) { return column == 0 || column == 1 || column == 7; }

}  // namespace

IdListCsvReader::IdListCsvReader(UniqueFd file, std::string name, TornEnd tornEnd)
    : m_file(std::move(file)), m_name(std::move(name)), m_tornEnd(tornEnd) {}

bool IdListCsvReader::Fill() {
    if (m_at < m_buffer.size()) return true;
    if (m_end) return false;
    // Must come before the resize: it adds the length of the chunk just used up.
    m_bufferOffset += static_cast<std::int64_t>(m_buffer.size());
    m_buffer.resize(kReadChunkBytes);
    const std::int64_t got = ReadSome(m_file.Get(), m_buffer.data(), m_buffer.size());
    m_at = 0;
    if (got < 0) {
        // Saved first, since the calls below may change errno.
        const int error = errno;
        m_buffer.clear();
        throw EIdListCsvError(m_name + " を読めません (" + SystemErrorText(error) + ")");
    }
    m_buffer.resize(static_cast<std::size_t>(got));
    if (got == 0) m_end = true;
    return got > 0;
}

int IdListCsvReader::Next() {
    if (!Fill()) return -1;
    // Without the cast, bytes from 0x80 up could turn negative where char is signed and pass for
    // the end of the file.
    return static_cast<unsigned char>(m_buffer[m_at++]);
}

void IdListCsvReader::Refuse(std::int64_t row) const {
    throw EIdListCsvError(m_name + " の " + std::to_string(row) + " 行目は ID リストの形式ではありません");
}

bool IdListCsvReader::EndInsideRow() {
    if (m_tornEnd == TornEnd::Refuse) Malformed();
    m_torn = true;
    return false;
}

bool IdListCsvReader::ReadField(std::string& field, std::size_t keep) {
    for (;;) {
        if (!Fill()) return false;
        const char* from = m_buffer.data() + m_at;
        const std::size_t left = m_buffer.size() - m_at;
        const auto* quote = static_cast<const char*>(std::memchr(from, '"', left));
        const std::size_t span = quote != nullptr ? static_cast<std::size_t>(quote - from) : left;
        // Bytes past keep are scanned but dropped; the inner min stops the subtraction from
        // wrapping. With keep 65534 and 65530 bytes held, a span of 10 adds 4.
        field.append(from, std::min(span, keep - std::min(keep, field.size())));
        m_at += span;
        if (quote == nullptr) continue;
        ++m_at;
        // A quote ends the field unless another one follows; the file may end between the two.
        if (!Fill()) return false;
        // The byte after the closing quote stays unread for ReadRow to check.
        if (m_buffer[m_at] != '"') return true;
        ++m_at;
        if (field.size() < keep) field += '"';
    }
}

bool IdListCsvReader::ReadRow(std::vector<std::string>& fields) {
    fields.resize(kIdListFields);
    for (std::string& field : fields) field.clear();
    if (m_torn || !Fill()) return false;
    for (std::size_t column = 0; column < kIdListFields; ++column) {
        if (column > 0) {
            const int comma = Next();
            if (comma < 0) return EndInsideRow();
            if (comma != ',') Malformed();
        }
        const int quote = Next();
        if (quote < 0) return EndInsideRow();
        if (quote != '"') Malformed();
        if (!ReadField(fields[column], IsKeyField(column) ? kKeptKeyFieldBytes : kKeptFieldBytes)) {
            return EndInsideRow();
        }
    }
    const int cr = Next();
    if (cr < 0) return EndInsideRow();
    if (cr != '\r') Malformed();
    const int lf = Next();
    if (lf < 0) return EndInsideRow();
    if (lf != '\n') Malformed();
    // Counted only here, so that Malformed's m_rows + 1 names the row being read.
    ++m_rows;
    m_wholeBytes = m_bufferOffset + static_cast<std::int64_t>(m_at);
    return true;
}

}  // namespace karuvo
