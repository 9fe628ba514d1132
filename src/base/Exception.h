#pragma once

#include <stdexcept>
#include <string>

namespace karuvo {

// Base of every failure the program reports as an error box or an error line.
// The message is UTF-8 text, shown to the user as it stands.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& utf8Message) : std::runtime_error(utf8Message) {}
    std::string Message() const { return what(); }
};

}  // namespace karuvo
