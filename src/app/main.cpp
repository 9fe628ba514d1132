#include <iostream>
#include <string_view>

#include "app/Application.h"
#include "base/Version.h"
#include "platform/InstanceLock.h"

int main(int argc, char** argv) {
    // Answered before the guard and the display: a running copy or a missing X server does not matter here.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::cout << "karuvo " << karuvo::kKaruvoVersion << '\n';
            return 0;
        }
    }
    // A second copy ends here, before any window of its own: it brings the running copy's window to the front
    // (a start from the menu shows nothing else) and says why on the terminal, if any.
    karuvo::InstanceLock guard;
    if (!guard.Acquire("Karuvo_search")) {
        if (guard.HeldByAnother()) karuvo::RaiseRunningWindow(argc, argv, guard.Path());
        std::cerr << "karuvo: " << guard.ErrorText() << '\n';
        return 1;
    }
    const int status = karuvo::RunKaruvo(argc, argv, guard.Path());
    guard.Release();
    return status;
}
