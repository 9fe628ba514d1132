#include <iostream>

#include "app/Application.h"
#include "app/WindowArguments.h"
#include "base/Version.h"
#include "platform/InstanceLock.h"

int main(int argc, char** argv) {
    // Answered before the guard and the display: a running copy or a missing X server does not matter here.
    const karuvo::WindowArguments arguments = karuvo::ParseWindowArguments(argc, argv);
    switch (arguments.action) {
        case karuvo::WindowArguments::Action::Refuse:
            std::cerr << "karuvo: " << arguments.error << "\n\n" << karuvo::WindowUsage();
            return 2;
        case karuvo::WindowArguments::Action::Help:
            std::cout << karuvo::WindowUsage();
            return 0;
        case karuvo::WindowArguments::Action::Version:
            std::cout << "karuvo " << karuvo::kKaruvoVersion << '\n';
            return 0;
        case karuvo::WindowArguments::Action::Run:
            break;
    }
    // A second copy ends here, before any window of its own: it brings the running copy's window to the front
    // (a start from the menu shows nothing else) and says why on the terminal, if any.
    karuvo::InstanceLock guard;
    if (!guard.Acquire("Karuvo_search")) {
        if (guard.HeldByAnother()) karuvo::RaiseRunningWindow(argc, argv, guard.Path(), arguments.list);
        std::cerr << "karuvo: " << guard.ErrorText() << '\n';
        return 1;
    }
    const int status = karuvo::RunKaruvo(argc, argv, guard.Path(), arguments.list);
    guard.Release();
    return status;
}
