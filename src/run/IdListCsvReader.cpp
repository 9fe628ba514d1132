#include "run/IdListCsvReader.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "run/IdListFile.h"

namespace karuvo {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;

}  // namespace

IdListCsvReader::IdListCsvReader(UniqueFd file, std::string name) : m_file(std::move(file)), m_name(std::move(name)) {}

int IdListCsvReader::Peek() {
    if (m_at == m_buffer.size()) {
        if (m_end) return -1;
        m_buffer.resize(kReadChunkBytes);
        ssize_t got = 0;
        do {
            got = ::read(m_file.Get(), m_buffer.data(), m_buffer.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            const int error = errno;
            m_buffer.clear();
            m_at = 0;
            throw EIdListCsvError(m_name + " を読めません (" + SystemErrorText(error) + ")");
        }
        m_buffer.resize(static_cast<std::size_t>(got));
        m_at = 0;
        if (got == 0) {
            m_end = true;
            return -1;
        }
    }
    return static_cast<unsigned char>(m_buffer[m_at]);
}

int IdListCsvReader::Next() {
    const int c = Peek();
    if (c >= 0) ++m_at;
    return c;
}

void IdListCsvReader::Malformed() const {
    throw EIdListCsvError(m_name + " の " + std::to_string(m_rows + 1) + " 行目は ID リストの形式ではありません");
}

bool IdListCsvReader::ReadRow(std::vector<std::string>& fields) {
    fields.clear();
    if (Peek() < 0) return false;
    std::size_t rowBytes = 0;
    for (;;) {
        if (Next() != '"') Malformed();
        std::string& field = fields.emplace_back();
        for (;;) {
            const int c = Next();
            if (c < 0) Malformed();
            if (++rowBytes > kMaxCsvRowBytes) Malformed();
            if (c == '"') {
                if (Peek() != '"') break;
                Next();
            }
            field += static_cast<char>(c);
        }
        const int after = Next();
        if (after == ',') continue;
        if (after == '\r' && Next() == '\n') {
            ++m_rows;
            return true;
        }
        Malformed();
    }
}

}  // namespace karuvo
