#pragma once

#include <string>

namespace karuvo {

enum class DialogIcon { Information, Question, Error };
enum class DialogButtons { Ok, YesNo };
enum class DialogResult { Ok, Yes, No };

// "Karuvo": the caption of every error box.
std::string ApplicationCaption();

// message (UTF-8), with "." appended when it is not empty and its last character sorts after "." (U+002E). Empty
// stays empty; "abc." and "abc " stay as they are.
std::string WithFullStopUtf8(const std::string& message);

}  // namespace karuvo
