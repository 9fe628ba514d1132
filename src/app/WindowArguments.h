#pragma once

#include <string>

namespace karuvo {

// What the arguments of karuvo ask for. Qt's own options (-platform NAME, -style NAME, -display HOST:N and the
// like, also spelt with two dashes) are let through for QApplication to take.
struct WindowArguments {
    enum class Action {
        Run,      // the window (list: the window of postings)
        Help,     // print WindowUsage() on stdout, exit 0
        Version,  // print the version on stdout, exit 0
        Refuse,   // print error and WindowUsage() on stderr, exit 2
    };
    Action action = Action::Run;
    bool list = false;
    // For Refuse: what was wrong, in UTF-8, naming the argument.
    std::string error;
};

// Reads argv[1..argc-1] without any application object or display. An unknown option, a value given to an option
// that takes none, a Qt option without its value and any argument that is not an option are refused. --version
// wins over --help when both are given; a refusal wins over both.
WindowArguments ParseWindowArguments(int argc, const char* const* argv);

// How to start karuvo, ending in a newline.
std::string WindowUsage();

}  // namespace karuvo
