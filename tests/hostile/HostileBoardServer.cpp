// A friends board whose page 2 is hostile, for measuring karuvo-cli from outside (peak memory, for example):
//   hostile_board_server MODE [SECONDS [BODY_CAP]]
// prints its port, then serves until stdin closes or SECONDS (default 300) have passed. BODY_CAP is the page cap the
// modes fill (default the program's, kMaxBodyBytes), so that builds with another cap can be measured alike.
// MODE: line16m (one 16 MiB line), million (a million lines), cap-lines (the body cap filled with line breaks),
// cap-line (the body cap less one byte, one line), garbage (16 MiB of random bytes), over-cap (one byte too many),
// trailer-redirect (the cap filled with line breaks, chunked, whose trailers claim a 302 back to page 2: a client
// that takes them for an answer gets it again and again), drip (page 2 one byte every 50 s after its header
// lines: within the idle limit, far under the speed floor; a run takes over a minute); silent-icon serves instead an
// exchange board (/exchange/) whose first icon, 5001.jpg, is never answered. "two-" before a page mode (two-cap-lines)
// makes pages 2 and 3 both hostile, on a board of four pages.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "net/CurlTransfer.h"
#include "server/TestServer.h"
#include "support/Fixtures.h"

namespace {

using karuvo::test::BoardFixture;
using karuvo::test::Response;
using karuvo::test::TestServer;

void RouteSilentIconBoard(TestServer& server) {
    for (const char* page : {"p1c0s0a0a0i0.html", "p2c0s0a0a0i0.html"}) {
        server.Route(std::string("/exchange/") + page, BoardFixture(std::string("exchange/") + page));
    }
    server.Route("/exchange/img_bbs/5001.jpg", Response{.silent = true});
}

bool HostilePage(const std::string& mode, std::size_t cap, Response& page) {
    std::string& body = page.body;
    if (mode == "line16m") {
        body.assign(std::size_t{16} << 20, 'a');
    } else if (mode == "million") {
        for (int i = 0; i < 1'000'000; ++i) body += "<p>x</p>\n";
    } else if (mode == "cap-lines") {
        body.assign(cap, '\n');
    } else if (mode == "cap-line") {
        body.assign(cap - 1, 'a');
    } else if (mode == "over-cap") {
        body.assign(cap + 1, 'a');
    } else if (mode == "garbage") {
        body.resize(std::size_t{16} << 20);
        std::uint32_t seed = 1;
        for (char& c : body) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
    } else if (mode == "trailer-redirect") {
        body.assign(cap, '\n');
        page.framing = Response::Framing::Chunked;
        page.trailers = "HTTP/1.1 302 Found: x\r\nLocation: /friends/page/2.html\r\n";
    } else if (mode == "drip") {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
        page.rawAnswer = head + std::string(100, '\n');
        page.closeAfterResponse = true;
        page.dripDelay = std::chrono::seconds(50);
        page.dripFrom = head.size();
    } else {
        return false;
    }
    return true;
}

}  // namespace

// The fixture's page 1 with its page count raised from three to four.
std::string FourPageFirstPage() {
    std::string page = karuvo::test::BoardFixture("friends/page1.html");
    const std::string three = "1/3 [3]";
    const std::size_t at = page.find(three);
    if (at != std::string::npos) page.replace(at, three.size(), "1/4 [4]");
    return page;
}

int main(int argc, char** argv) {
    Response page2;
    const std::string mode = argc >= 2 ? argv[1] : "";
    const bool silentIcon = mode == "silent-icon";
    const bool twoPages = mode.rfind("two-", 0) == 0;
    const std::size_t cap = argc > 3 ? std::stoull(argv[3]) : karuvo::kMaxBodyBytes;
    if (!silentIcon && (argc < 2 || !HostilePage(twoPages ? mode.substr(4) : mode, cap, page2))) {
        std::cerr << "usage: hostile_board_server [two-]line16m|million|cap-lines|cap-line|over-cap|garbage|"
                     "trailer-redirect|drip|silent-icon [SECONDS [BODY_CAP]]\n";
        return 2;
    }
    const int seconds = argc > 2 ? std::stoi(argv[2]) : 300;
    TestServer server;
    if (silentIcon) {
        RouteSilentIconBoard(server);
    } else if (twoPages) {
        server.Route("/friends/page/1.html", FourPageFirstPage());
        server.Route("/friends/page/2.html", page2);
        server.Route("/friends/page/3.html", std::move(page2));
        server.Route("/friends/page/4.html", BoardFixture("friends/page3.html"));
    } else {
        server.Route("/friends/page/1.html", BoardFixture("friends/page1.html"));
        server.Route("/friends/page/2.html", std::move(page2));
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
