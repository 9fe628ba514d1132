#pragma once

#include <cstddef>
#include <string>

namespace karuvo {

// The byte buffer a page body is fetched into.
class TMemoryStream {
public:
    std::string& Data() { return m_data; }
    const std::string& Data() const { return m_data; }
    void Clear() {
        m_data.clear();
        m_position = 0;
    }
    std::size_t Position() const { return m_position; }
    void SetPosition(std::size_t position) { m_position = position; }

private:
    std::string m_data;
    std::size_t m_position = 0;
};

}  // namespace karuvo
