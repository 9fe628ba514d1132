#include "front/DialogKinds.h"

namespace karuvo {

std::string ApplicationCaption() { return "Karuvo"; }

std::string WithFullStopUtf8(const std::string& message) {
    // Every byte of a character beyond ASCII sorts after "." as the character does.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + '.';
    return message;
}

}  // namespace karuvo
