#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/CliMain.h"
#include "platform/Paths.h"

namespace {

extern "C" void OnInterrupt(int) { karuvo::RequestCliCancel(); }

}  // namespace

int main(int argc, char** argv) {
    // The first Ctrl-C stops the run at its next stop test; SA_RESETHAND lets a second one end the program.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args(argv + 1, argv + argc);
    karuvo::CliEnvironment env;
    env.iniPath = karuvo::ConfigFilePath();
    env.progressToTerminal = ::isatty(STDERR_FILENO) == 1;
    return karuvo::RunCli(args, env, std::cout, std::cerr);
}
