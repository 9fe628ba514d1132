// The board readers fetching over HTTP from servers that misbehave on page 2: each run must end with the expected
// error or rows, with every row written before the fault kept in the file as complete lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "boards/BoardReaders.h"
#include "boards/PageSource.h"
#include "net/HttpClient.h"
#include "run/IdListFile.h"
#include "server/TestServer.h"
#include "support/Contracts.h"
#include "support/CsvFile.h"
#include "support/Fixtures.h"
#include "support/Thrown.h"

namespace karuvo {
namespace {

using test::BoardFixture;
using test::Catch;
using test::CsvLines;
using test::CsvOutput;
using test::QuietContract;
using test::QuotedFields;
using test::Redirect;
using test::Request;
using test::Response;
using test::TestServer;
using test::Thrown;
using namespace std::chrono_literals;

// One board as the fixtures hold it: its list pages in order and the rows each page gives on its own.
struct Board {
    const char* name;
    std::string root;                  // under the server's root, ending in "/"
    std::vector<std::string> targets;  // request targets of pages 1, 2, 3 (relative to root)
    std::vector<std::string> pages;    // fixture bodies of those pages
    std::string allRows;               // the fixture CSV of a clean run
    std::size_t page1Rows;             // rows the reader has written when page 2 is asked for
    std::size_t page3Rows;             // rows page 3 gives after an empty page 2
    std::function<void(const std::string& baseUrl, PageSource&, ReaderContract&, IdListFile&)> collect;
};

void PrintTo(const Board& board, std::ostream* os) { *os << board.name; }

Board Friends() {
    return {
        "friends",
        "friends/",
        {"page/1.html", "page/2.html", "page/3.html"},
        {BoardFixture("friends/page1.html"), BoardFixture("friends/page2.html"), BoardFixture("friends/page3.html")},
        BoardFixture("friends_all.csv"),
        5,
        2,
        [](const std::string& baseUrl, PageSource& pages, ReaderContract& contract, IdListFile& out) {
            CollectFriendsBoard({baseUrl, 0, ""}, pages, contract, out);
        }};
}

Board Exchange() {
    return {"exchange",
            "exchange/",
            {"p1c0s0a0a0i0.html", "p2c0s0a0a0i0.html"},
            {BoardFixture("exchange/p1c0s0a0a0i0.html"), BoardFixture("exchange/p2c0s0a0a0i0.html")},
            BoardFixture("exchange_all.csv"),
            4,  // the fifth posting of page 1 is completed on page 2
            0,
            [](const std::string& baseUrl, PageSource& pages, ReaderContract& contract, IdListFile& out) {
                CollectExchangeBoard({baseUrl, 0, false, ""}, pages, contract, out);
            }};
}

// The file a run should leave: the header, the rows of page 1 and, when the run went past page 2, those of
// page 3 (page 2 itself gives none in these cases).
std::string ExpectedCsv(const Board& board, bool pastPage2) {
    const std::vector<std::string> all = CsvLines(board.allRows);
    std::string csv;
    for (std::size_t i = 0; i <= board.page1Rows; ++i) csv += all.at(i) + "\r\n";
    if (pastPage2) {
        for (std::size_t i = all.size() - board.page3Rows; i < all.size(); ++i) csv += all.at(i) + "\r\n";
    }
    return csv;
}

void ExpectCompleteRows(const std::string& csv) {
    bool clean = false;
    const std::vector<std::string> lines = CsvLines(csv, &clean);
    EXPECT_TRUE(clean) << "the file ends in the middle of a line";
    for (const std::string& line : lines) EXPECT_EQ(QuotedFields(line).size(), 8u) << line.substr(0, 200);
}

// A server for one board: its fixture pages, page 2 replaced by a hostile answer, extra targets for redirects.
class HostileBoardServer {
public:
    HostileBoardServer(const Board& board, Response page2, std::map<std::string, Response> extra = {})
        : m_server([this](const Request& request) { return Answer(request); }) {
        for (std::size_t i = 0; i < board.targets.size(); ++i) Set(board, i, Response{.body = board.pages[i]});
        Set(board, 1, std::move(page2));
        std::lock_guard lock(m_mutex);
        for (auto& [target, response] : extra) m_routes[target] = std::move(response);
    }

    // Replaces the answer for page index (0 for page 1).
    void Set(const Board& board, std::size_t index, Response response) {
        std::lock_guard lock(m_mutex);
        m_routes["/" + board.root + board.targets.at(index)] = std::move(response);
    }

    std::string BaseUrl(const Board& board) const { return m_server.BaseUrl() + board.root; }
    const TestServer& Server() const { return m_server; }

private:
    Response Answer(const Request& request) {
        std::lock_guard lock(m_mutex);
        const auto it = m_routes.find(request.target);
        if (it != m_routes.end()) return it->second;
        return Response{.status = 404, .reason = "Not Found"};
    }

    std::mutex m_mutex;
    std::map<std::string, Response> m_routes;
    TestServer m_server;  // last: its thread stops before the routes go
};

Response Raw(const std::string& answer) { return Response{.closeAfterResponse = true, .rawAnswer = answer}; }

// Deterministic bytes of every value, NUL, CR and LF among them.
std::string Garbage(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

const std::string kTimedOut = "Socket エラー # 10060\r\n接続がタイムアウトしました。";

struct HostileCase {
    const char* name;
    Response page2;
    std::string errorType;  // empty: the run ends normally
    std::string message;
    bool pastPage2 = false;  // the run reads on after page 2
    std::size_t maxBody = std::size_t{64} << 20;
    std::map<std::string, Response> extra{};
};

std::vector<HostileCase> Cases() {
    const std::string trickleHead = "HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n";
    std::string millionLines;
    millionLines.reserve(9'000'000);
    for (int i = 0; i < 1'000'000; ++i) millionLines += "<p>x</p>\n";
    return {
        {"slow drip, a byte slower than the idle limit", Response{.body = "<p>x</p>\n", .dripDelay = 1500ms},
         "EIdSocketError", kTimedOut},
        {"silence", Response{.silent = true}, "EIdSocketError", kTimedOut},
        {"trickle, each byte within the idle limit, under the speed floor",
         Response{.dripDelay = 250ms, .rawAnswer = trickleHead + std::string(90, 'x'), .dripFrom = trickleHead.size()},
         "EIdSocketError", kTimedOut},
        {"headers then silence", Response{.rawAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<p>"},
         "EIdSocketError", kTimedOut},
        {"body over the cap", Response{.body = std::string(300'000, 'x')}, "EBodyTooLarge",
         "応答が大きすぎます (上限 200000 バイト)", false, 200'000},
        {"chunked body over the cap",
         Response{.body = std::string(300'000, 'x'), .framing = Response::Framing::Chunked}, "EBodyTooLarge",
         "応答が大きすぎます (上限 200000 バイト)", false, 200'000},
        {"reset in the middle of the body",
         Response{.body = std::string(50'000, 'x'), .closeAfterBodyBytes = 20'000, .resetInsteadOfClose = true},
         "EIdSocketError", "Socket エラー # 10054\r\n接続がリセットされました。"},
        {"redirect loop",
         Redirect("/loop/a"),
         "",
         "",
         true,
         std::size_t{64} << 20,
         {{"/loop/a", Redirect("/loop/b")}, {"/loop/b", Redirect("/loop/a")}}},
        {"redirect to itself", Redirect(""), "", "", true},
        {"Location holding CR", Redirect("/elsewhere\rX-Injected: 1"), "EInvalidAddress",
         "アドレスが無効です: {base}elsewhere?X-Injected: 1"},
        {"Location holding a control byte", Redirect("/else\x01where"), "EInvalidAddress",
         "アドレスが無効です: {base}else?where"},
        {"Location holding DEL", Redirect("/else\x7fwhere"), "EInvalidAddress", "アドレスが無効です: {base}else?where"},
        // libcurl refuses a header line holding NUL before it reaches us
        {"Location holding NUL", Redirect(std::string("/else\0where", 11)), "EIdHTTPProtocolException",
         "サーバーの応答が不正です: HTTP/1.1 302 Found"},
        // An LF ends the header line on the server's side already: what follows is a header of the answer.
        {"Location holding LF",
         Redirect("/elsewhere\nX-Injected: 1"),
         "",
         "",
         true,
         std::size_t{64} << 20,
         {{"/elsewhere", Response{}}}},
        {"Location with an encoded line break",
         Redirect("/elsewhere%0D%0AX-Injected:%201"),
         "",
         "",
         true,
         std::size_t{64} << 20,
         {{"/elsewhere%0D%0AX-Injected:%201", Response{}}}},
        {"huge Content-Length, short body, then close",
         Raw("HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n<p>short</p>\n"), "EIdConnClosedGracefully",
         "接続が閉じられました。"},
        // a length no one can send is ignored, and the body read to the close
        {"Content-Length beyond 64 bits",
         Raw("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n<p>x</p>\n"), "", "", true},
        {"chunk size that is not hex",
         Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"), "EIdHTTPProtocolException",
         "サーバーの応答が不正です: HTTP/1.1 200 OK"},
        {"chunk size beyond 64 bits",
         Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffffff\r\nabc\r\n0\r\n\r\n"),
         "EIdHTTPProtocolException", "サーバーの応答が不正です: HTTP/1.1 200 OK"},
        {"trailers claiming a redirect",
         Response{.body = "<p>x</p>\n",
                  .framing = Response::Framing::Chunked,
                  .trailers = "HTTP/1.1 302 Found: x\r\nLocation: /elsewhere\r\n"},
         "",
         "",
         true,
         std::size_t{64} << 20,
         {{"/elsewhere", Response{.status = 500, .reason = "Followed"}}}},
        {"trailer line without a colon",
         Response{.body = "<p>x</p>\n", .framing = Response::Framing::Chunked, .trailers = "no colon\r\n"},
         "EIdHTTPProtocolException", "サーバーの応答が不正です: HTTP/1.1 200 OK"},
        {"Location libcurl refuses", Redirect("http://a{b/"), "EInvalidAddress", "アドレスが無効です: http://a{b/"},
        {"chunk data without its line end",
         Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n"),
         "EIdHTTPProtocolException", "サーバーの応答が不正です: HTTP/1.1 200 OK"},
        {"chunked body cut before its last chunk",
         Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"), "EIdConnClosedGracefully",
         "接続が閉じられました。"},
        {"one line of 16 MiB", Response{.body = std::string(std::size_t{16} << 20, 'a')}, "", "", true},
        {"a million lines", Response{.body = millionLines}, "", "", true},
        {"binary garbage without line breaks", Response{.body = Garbage(1 << 20, 7)}, "", "", true},
    };
}

std::string WithBase(std::string text, const std::string& base) {
    const std::size_t at = text.find("{base}");
    if (at != std::string::npos) text.replace(at, 6, base);
    return text;
}

class HostileReadersTest : public ::testing::TestWithParam<Board> {};

TEST_P(HostileReadersTest, EachFaultEndsTheRunWithItsErrorAndKeepsTheRows) {
    const Board& board = GetParam();
    for (const HostileCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        HostileBoardServer server(board, c.page2, c.extra);
        CsvOutput out;
        HttpClient client;
        // Short where the idle limit or the speed floor is what ends the run; elsewhere long enough for the test
        // server to frame a 16 MiB answer on a loaded machine.
        const bool endsByTime = c.message == kTimedOut;
        client.IdleTimeoutMs = endsByTime ? 1000 : 30'000;
        client.LowSpeedTimeMs = endsByTime ? 1500 : 30'000;
        client.MaxBodyBytes = c.maxBody;
        HttpPageSource pages(client);
        QuietContract contract;
        contract.ResetRun();

        const Thrown thrown = Catch([&] { board.collect(server.BaseUrl(board), pages, contract, out.File()); });

        EXPECT_EQ(thrown.type, c.errorType);
        EXPECT_EQ(thrown.message, WithBase(c.message, server.Server().BaseUrl()));
        const std::string csv = out.Bytes();
        const bool pastPage2 = c.pastPage2 && board.targets.size() > 2;
        EXPECT_EQ(csv, ExpectedCsv(board, pastPage2));
        ExpectCompleteRows(csv);
        for (const Request& request : server.Server().Requests()) {
            EXPECT_EQ(request.raw.find("\nX-Injected"), std::string::npos) << request.raw;
            EXPECT_EQ(request.headers.size(), 3u) << request.raw;
        }
    }
}

TEST_P(HostileReadersTest, ARedirectLoopEndsAfterFiveRequests) {
    const Board& board = GetParam();
    HostileBoardServer server(board, Redirect("/loop/a"),
                              {{"/loop/a", Redirect("/loop/b")}, {"/loop/b", Redirect("/loop/a")}});
    CsvOutput out;
    HttpClient client;
    HttpPageSource pages(client);
    QuietContract contract;
    contract.ResetRun();
    board.collect(server.BaseUrl(board), pages, contract, out.File());

    std::vector<std::string> expected = {"/" + board.root + board.targets[0],
                                         "/" + board.root + board.targets[1],
                                         "/loop/a",
                                         "/loop/b",
                                         "/loop/a",
                                         "/loop/b"};
    if (board.targets.size() > 2) expected.push_back("/" + board.root + board.targets[2]);
    EXPECT_EQ(server.Server().Targets(), expected);
}

// Garbage as page 1 and page 2 alike: whatever the reader makes of it, it ends, only with a list-index error if
// at all, and what it wrote is whole rows.
TEST_P(HostileReadersTest, BinaryGarbageWithLineBreaksEndsCleanly) {
    const Board& board = GetParam();
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Markers of the boards' markup among the garbage, so that the readers get past their first tests.
        std::string body;
        const std::string noise = Garbage(200'000, seed);
        for (std::size_t i = 0; i < noise.size(); i += 97) {
            body += noise.substr(i, 97);
            body += seed % 2 == 0 ? "\n<b>[3]</b>\n<div ue\">\n" : "\n<li>\n2件\n<table class=\"t0\">\n";
        }
        HostileBoardServer server(board, Response{.body = body});
        std::string page1 = body;
        page1.insert(0, std::string(100, '\n'));  // past the head lines both readers skip
        server.Set(board, 0, Response{.body = page1});
        CsvOutput out;
        HttpClient client;
        HttpPageSource pages(client);
        QuietContract contract;
        contract.ResetRun();
        const Thrown thrown = Catch([&] { board.collect(server.BaseUrl(board), pages, contract, out.File()); });
        EXPECT_TRUE(thrown.type.empty() || thrown.type == "EStringListError") << thrown.type << " " << thrown.message;
        const std::string csv = out.Bytes();
        ExpectCompleteRows(csv);
        EXPECT_EQ(CsvLines(csv).size(), 1u + static_cast<std::size_t>(contract.Position()));
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, HostileReadersTest, ::testing::Values(Friends(), Exchange()),
                         [](const ::testing::TestParamInfo<Board>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace karuvo
