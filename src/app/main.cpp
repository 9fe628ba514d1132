#include <iostream>

#include "app/Application.h"
#include "platform/InstanceLock.h"

int main(int argc, char** argv) {
    // A second copy ends here, before any window or message; only the terminal, if any, hears why.
    karuvo::InstanceLock guard;
    if (!guard.Acquire("Karuvo_search")) {
        std::cerr << "karuvo: " << guard.ErrorText() << '\n';
        return 1;
    }
    const int status = karuvo::RunKaruvo(argc, argv);
    guard.Release();
    return status;
}
