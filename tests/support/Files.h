#pragma once

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace karuvo::test {

// The whole file; throws when it cannot be opened, so a missing file never passes for an empty one.
inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or empties the file and writes bytes into it; throws when that fails.
inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace karuvo::test
