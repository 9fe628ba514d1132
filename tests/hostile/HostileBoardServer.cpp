// A friends board whose page 2 is hostile, for measuring karuvo-cli from outside (peak memory, for example):
//   hostile_board_server MODE [SECONDS]
// prints its port, then serves until stdin closes or SECONDS (default 300) have passed.
// MODE: line16m (one 16 MiB line), million (a million lines), cap-lines (the body cap filled with line breaks),
// cap-line (the body cap less one byte, one line), garbage (16 MiB of random bytes), over-cap (one byte too many);
// silent-icon serves instead an exchange board (/exchange/) whose first icon, 5001.jpg, is never answered.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "server/TestServer.h"
#include "support/Fixtures.h"

namespace {

using karuvo::test::BoardFixture;
using karuvo::test::Response;
using karuvo::test::TestServer;

constexpr std::size_t kCap = std::size_t{64} << 20;  // HttpClient's default body cap

void RouteSilentIconBoard(TestServer& server) {
    for (const char* page : {"p1c0s0a0a0i0.html", "p2c0s0a0a0i0.html"}) {
        server.Route(std::string("/exchange/") + page, BoardFixture(std::string("exchange/") + page));
    }
    server.Route("/exchange/img_bbs/5001.jpg", Response{.silent = true});
}

bool HostileBody(const std::string& mode, std::string& body) {
    if (mode == "line16m") {
        body.assign(std::size_t{16} << 20, 'a');
    } else if (mode == "million") {
        for (int i = 0; i < 1'000'000; ++i) body += "<p>x</p>\n";
    } else if (mode == "cap-lines") {
        body.assign(kCap, '\n');
    } else if (mode == "cap-line") {
        body.assign(kCap - 1, 'a');
    } else if (mode == "over-cap") {
        body.assign(kCap + 1, 'a');
    } else if (mode == "garbage") {
        body.resize(std::size_t{16} << 20);
        std::uint32_t seed = 1;
        for (char& c : body) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string body;
    const bool silentIcon = argc >= 2 && std::string(argv[1]) == "silent-icon";
    if (!silentIcon && (argc < 2 || !HostileBody(argv[1], body))) {
        std::cerr << "usage: hostile_board_server line16m|million|cap-lines|cap-line|over-cap|garbage|silent-icon "
                     "[SECONDS]\n";
        return 2;
    }
    const int seconds = argc > 2 ? std::stoi(argv[2]) : 300;
    TestServer server;
    if (silentIcon) {
        RouteSilentIconBoard(server);
    } else {
        server.Route("/friends/page/1.html", BoardFixture("friends/page1.html"));
        server.Route("/friends/page/2.html", Response{.body = std::move(body)});
        server.Route("/friends/page/3.html", BoardFixture("friends/page3.html"));
    }
    std::cout << server.Port() << std::endl;

    pollfd in{STDIN_FILENO, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (poll(&in, 1, 200) > 0) {
            char byte;
            if (read(STDIN_FILENO, &byte, 1) <= 0) break;
        }
    }
    return 0;
}
