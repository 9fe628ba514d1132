/*
 * Runs HttpClient over real sockets against local servers and checks the bytes it sends, what it
 * leaves in the stream and the lines, and the type, message and code of its exceptions. A test
 * sets its routes, calls Get or FetchPageLines, and then reads the requests that the server
 * recorded. Catch turns an exception into a value that can be compared, with an empty type when
 * nothing was thrown. What a client keeps between fetches, such as its connection and cookies, is
 * tested with several fetches by one client, while most tables build a new server and client for
 * each row.
 */
#include "net/HttpClient.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <typeinfo>

#include "net/HttpErrors.h"
#include "server/TestServer.h"
#include "support/Loopback.h"
#include "support/Thrown.h"

namespace karuvo {
namespace {

using test::Catch;
using test::ClosedPort;
using test::Redirect;
using test::Request;
using test::Response;
using test::TestServer;
using test::Thrown;

// Compared byte for byte with what arrives at the server, so this text and the next must equal the
// client's own exactly.
const std::string kAccept = "text/html, */*";
const std::string kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

// Builds the whole request in the order the client has to keep. The Cookie line comes last and is
// left out altogether when there is no cookie; the final line end is the empty line that closes
// the headers.
std::string ExpectedRequest(const TestServer& server, const std::string& target, const std::string& cookie = "") {
    std::string raw = "GET " + target + " HTTP/1.1\r\n";
    raw += "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    raw += "Accept: " + kAccept + "\r\n";
    raw += "User-Agent: " + kUserAgent + "\r\n";
    if (!cookie.empty()) raw += "Cookie: " + cookie + "\r\n";
    return raw + "\r\n";
}

TEST(HttpClientWire, SendsExactlyTheThreeHeadersInOrder) {
    TestServer server;
    // The query is part of the route. A client that dropped or changed it would get a 404 and end
    // in an exception.
    server.Route("/friends/list.php?ken=13&page=2", "ok");
    HttpClient client;
    TMemoryStream stream;
    client.Get(server.BaseUrl() + "friends/list.php?ken=13&page=2", stream);

    const std::vector<Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw, ExpectedRequest(server, "/friends/list.php?ken=13&page=2"));
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Host", "127.0.0.1:" + std::to_string(server.Port())}, {"Accept", kAccept}, {"User-Agent", kUserAgent}};
    EXPECT_EQ(requests[0].headers, headers);
}

TEST(HttpClientWire, LeavesTheFragmentOffAndEncodesSpaces) {
    TestServer server;
    HttpClient client;
    TMemoryStream stream;
    // No route is set, so the fetch ends with a 404, but the server has recorded the request by
    // then and the target is what matters. The fragment is gone, and each space has become %20, in
    // the path and in the query alike.
    EXPECT_EQ(Catch([&] { client.Get(server.BaseUrl() + "a b/c?d e#frag", stream); }).type, "EIdHTTPProtocolException");
    EXPECT_EQ(server.Targets(), std::vector<std::string>{"/a%20b/c?d%20e"});
}

TEST(HttpClientWire, StreamHoldsTheBodyAsSent) {
    // Mixes CR LF, a lone LF, a zero byte and bytes that are not ASCII, so a converted line end, a
    // cut at the zero byte or a change of character set would show. The length 17 counts the zero
    // byte, at which the literal alone would end.
    const std::string binary("line1\r\nline2\n\0\xFF\x1F\x8B", 17);
    const struct {
        const char* name;
        Response::Framing framing;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    } cases[] = {
        {"Content-Length", Response::Framing::ContentLength, {}, binary},
        {"chunked, several chunks", Response::Framing::Chunked, {}, binary + std::string(100, 'x')},
        {"close-delimited", Response::Framing::CloseDelimited, {}, binary},
        {"empty body", Response::Framing::ContentLength, {}, ""},
        {"content coding is not undone", Response::Framing::Chunked, {{"Content-Encoding", "gzip"}}, binary},
        {"a 203 is a page too", Response::Framing::ContentLength, {}, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        Response response;
        response.framing = c.framing;
        response.headers = c.headers;
        response.body = c.body;
        // The table has no field for a status, so this row is picked out by the start of its name.
        // Renaming the row would quietly turn it into a plain 200.
        if (std::string(c.name).starts_with("a 203")) response.status = 203;
        server.Route("/p", response);
        HttpClient client;
        TMemoryStream stream;
        // The stream starts out filled, so appending to it, or leaving it alone for an empty body,
        // would fail the comparison.
        stream.Data() = "left over from an earlier page";
        client.Get(server.BaseUrl() + "p", stream);
        EXPECT_EQ(stream.Data(), c.body);
    }
}

TEST(FetchPageLines, CutsTheBodyIntoLinesFromPositionZero) {
    TestServer server;
    Response response;
    response.framing = Response::Framing::Chunked;
    response.body = "<html>\r\n<p>one</p>\ntwo\rthree";
    server.Route("/page", response);
    HttpClient client;
    TMemoryStream stream;
    stream.Data() = "stale";
    // The stale text and the position 3 check that the body replaces the old contents and that the
    // lines are cut from its start. The old line below must likewise be gone afterwards.
    stream.SetPosition(3);
    TStringList lines;
    lines.Add("old line");

    FetchPageLines(client, server.BaseUrl() + "page", stream, lines);

    EXPECT_EQ(stream.Data(), response.body);
    EXPECT_EQ(stream.Position(), 0u);
    // CR LF, a lone LF and a lone CR each end one line, and the last piece counts without an end,
    // which makes four.
    ASSERT_EQ(lines.Count(), 4);
    EXPECT_EQ(lines[0], "<html>");
    EXPECT_EQ(lines[1], "<p>one</p>");
    EXPECT_EQ(lines[2], "two");
    EXPECT_EQ(lines[3], "three");
}

// The connection can serve the next fetch only if each answer has been read to its exact end,
// which is why a chunked body stands between two sized ones. Connections are numbered from 0.
TEST(HttpClientConnection, OneConnectionServesSeveralFetches) {
    TestServer server;
    server.Route("/1", "one");
    server.Route("/2", Response{.body = "two", .framing = Response::Framing::Chunked});
    server.Route("/3", "three");
    HttpClient client;
    TMemoryStream stream;
    for (const std::string target : {"1", "2", "3"}) client.Get(server.BaseUrl() + target, stream);
    EXPECT_EQ(stream.Data(), "three");
    EXPECT_EQ(server.ConnectionCount(), 1);
    for (const Request& request : server.Requests()) EXPECT_EQ(request.connection, 0);
}

TEST(HttpClientConnection, OpensANewConnectionWhenTheServerClosed) {
    TestServer server;
    // The server closes after a complete answer. That is no error for this fetch, but the next one
    // has to notice it and connect anew.
    server.Route("/closing", Response{.body = "bye", .closeAfterResponse = true});
    server.Route("/next", "hello");
    HttpClient client;
    TMemoryStream stream;
    client.Get(server.BaseUrl() + "closing", stream);
    EXPECT_EQ(stream.Data(), "bye");
    client.Get(server.BaseUrl() + "next", stream);
    EXPECT_EQ(stream.Data(), "hello");
    EXPECT_EQ(server.ConnectionCount(), 2);
}

// Each socket of this process, with whether it is close-on-exec.
std::vector<std::pair<int, bool>> OpenSockets() {
    std::vector<std::pair<int, bool>> sockets;
    DIR* folder = opendir("/proc/self/fd");
    // With no sockets returned, the caller's check for two more than before fails, so an
    // unreadable folder cannot pass as a good result.
    if (folder == nullptr) return sockets;
    while (const dirent* entry = readdir(folder)) {
        // Skips the entries . and .., which std::stoi could not turn into a number.
        if (entry->d_name[0] == '.') continue;
        const int fd = std::stoi(entry->d_name);
        struct stat status {};
        // Leaves out the descriptor that opendir itself uses for this listing, and whatever is not
        // a socket.
        if (fd == dirfd(folder) || fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
        sockets.emplace_back(fd, (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    }
    closedir(folder);
    return sockets;
}

TEST(HttpClientConnection, EverySocketIsCloseOnExec) {
    TestServer server;
    server.Route("/1", "one");
    server.Route("/2", "two");
    // Counted once the server is running, so that its listening socket is not taken for one that
    // the fetches added.
    const std::size_t before = OpenSockets().size();
    HttpClient client;
    TMemoryStream stream;
    client.Get(server.BaseUrl() + "1", stream);
    client.Get(server.BaseUrl() + "2", stream);
    ASSERT_EQ(server.ConnectionCount(), 1);

    const std::vector<std::pair<int, bool>> sockets = OpenSockets();
    // At least the client's kept-alive connection and the server's end of it.
    EXPECT_GE(sockets.size(), before + 2);
    // Without the flag, a program started from this process with exec would inherit the socket and
    // hold the connection open.
    for (const auto& [fd, closeOnExec] : sockets) EXPECT_TRUE(closeOnExec) << "socket " << fd;
}

TEST(HttpClientCookies, ComeBackLastAfterTheServerSetThem) {
    TestServer server;
    // The set-cookie line in lower case has to count too. The cookie for /member goes with
    // /member/list but not with /page, and stands first there because longer paths come first; sid
    // and lang share the path / and follow in the order they were set.
    server.Route("/login", Response{.headers = {{"Set-Cookie", "sid=abc123; Path=/"},
                                                {"set-cookie", "lang=ja; Path=/; Max-Age=3600"},
                                                {"Set-Cookie", "scoped=1; Path=/member"}}});
    server.Route("/page", "p");
    server.Route("/member/list", "m");
    HttpClient client;
    TMemoryStream stream;
    client.Get(server.BaseUrl() + "page", stream);
    client.Get(server.BaseUrl() + "login", stream);
    client.Get(server.BaseUrl() + "page", stream);
    client.Get(server.BaseUrl() + "member/list", stream);

    const std::vector<Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].raw, ExpectedRequest(server, "/page"));
    EXPECT_EQ(requests[1].raw, ExpectedRequest(server, "/login"));
    EXPECT_EQ(requests[2].raw, ExpectedRequest(server, "/page", "sid=abc123; lang=ja"));
    EXPECT_EQ(requests[3].raw, ExpectedRequest(server, "/member/list", "scoped=1; sid=abc123; lang=ja"));

    HttpClient fresh;
    fresh.Get(server.BaseUrl() + "page", stream);
    EXPECT_EQ(server.Requests().back().raw, ExpectedRequest(server, "/page")) << "cookies live in one client";
}

TEST(HttpClientCookies, RemovedWhenTheServerExpiresThem) {
    TestServer server;
    server.Route("/set", Response{.headers = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}});
    // Replaces the stored a only because name, host and path all agree: neither header has a Path,
    // and both /set and /drop give the default path /. From a deeper folder the same header would
    // leave a in place.
    server.Route("/drop", Response{.headers = {{"Set-Cookie", "a=; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}}});
    server.Route("/page", "p");
    HttpClient client;
    TMemoryStream stream;
    client.Get(server.BaseUrl() + "set", stream);
    client.Get(server.BaseUrl() + "drop", stream);
    client.Get(server.BaseUrl() + "page", stream);
    EXPECT_EQ(server.Requests().back().raw, ExpectedRequest(server, "/page", "b=2"));
}

TEST(HttpClientCookies, SetOnARedirectCountsForTheNextRequest) {
    TestServer server;
    Response redirect = Redirect("/final");
    // Has no Path, so the cookie gets / from /start and covers /final. It must be stored before
    // the second request is built, not at the end of the fetch.
    redirect.headers.emplace_back("Set-Cookie", "visited=yes");
    server.Route("/start", redirect);
    server.Route("/final", "done");
    HttpClient client;
    client.HandleRedirects = true;
    client.RedirectMaximum = 5;
    TMemoryStream stream;
    client.Get(server.BaseUrl() + "start", stream);
    EXPECT_EQ(stream.Data(), "done");
    const std::vector<Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].raw, ExpectedRequest(server, "/final", "visited=yes"));
}

// "{base}" in a text stands for the server's address "http://127.0.0.1:<port>/", "{host}" for "127.0.0.1:<port>".
std::string WithBase(std::string text, const TestServer& server) {
    const std::string base = server.BaseUrl();
    const std::string host = base.substr(7, base.size() - 8);
    // Each round searches from the front again. The loops end because the inserted address holds
    // neither marker, and the 6 is the length of both markers.
    for (std::size_t at; (at = text.find("{base}")) != std::string::npos;) text.replace(at, 6, base);
    for (std::size_t at; (at = text.find("{host}")) != std::string::npos;) text.replace(at, 6, host);
    return text;
}

// Stream and lines stay the same objects over several fetches of one test, so anything left from
// an earlier page would show.
class HttpClientRedirect : public testing::Test {
protected:
    void SetUp() override {
        m_client.HandleRedirects = true;
        // The limit counts requests, not redirects: with 5, four redirects and the page can be
        // fetched, and a redirect in the fifth answer is no longer followed.
        m_client.RedirectMaximum = 5;
    }
    // /r1 -> /r2 -> ... -> /r<hops> -> /end, each redirect with a body of its own.
    void Chain(int hops) {
        for (int i = 1; i <= hops; ++i) {
            Response response = Redirect(i == hops ? "/end" : "/r" + std::to_string(i + 1));
            // A text of its own for each redirect, so a body that wrongly stayed in the stream
            // names the answer it came from.
            response.body = "redirect body " + std::to_string(i);
            m_server.Route("/r" + std::to_string(i), response);
        }
        m_server.Route("/end", "the page\r\n");
    }
    void Fetch(const std::string& target) { FetchPageLines(m_client, m_server.BaseUrl() + target, m_stream, m_lines); }

    TestServer m_server;
    HttpClient m_client;
    TMemoryStream m_stream;
    TStringList m_lines;
};

TEST_F(HttpClientRedirect, FollowsFourAndKeepsOnlyTheFinalBody) {
    Chain(4);
    Fetch("r1");
    EXPECT_EQ(m_stream.Data(), "the page\r\n");
    EXPECT_EQ(m_lines.Count(), 1);
    EXPECT_EQ(m_server.Targets(), (std::vector<std::string>{"/r1", "/r2", "/r3", "/r4", "/end"}));
    // All five answers come over one connection, so the bodies of the redirects have to be read
    // even though they are not kept.
    EXPECT_EQ(m_server.ConnectionCount(), 1);
}

// Reaching the limit is not an error. The fifth answer's own body is dropped, the stream ends up
// empty, the lines of the earlier page are cleared, and /end is not requested.
TEST_F(HttpClientRedirect, ARedirectOnTheFifthRequestGivesAnEmptyPage) {
    Chain(5);
    m_lines.Add("from the last page");
    Fetch("r1");
    EXPECT_EQ(m_stream.Data(), "");
    EXPECT_EQ(m_lines.Count(), 0);
    EXPECT_EQ(m_server.Targets(), (std::vector<std::string>{"/r1", "/r2", "/r3", "/r4", "/r5"}));
}

TEST_F(HttpClientRedirect, CountsFromOneInEachFetch) {
    Chain(4);
    Fetch("r1");
    Fetch("r1");
    EXPECT_EQ(m_stream.Data(), "the page\r\n");
    // Two fetches of five requests each. A count carried over from the first would have stopped
    // the second before its page.
    EXPECT_EQ(m_server.Targets().size(), 10u);
}

TEST_F(HttpClientRedirect, ARedirectMaximumOfOneFollowsNothing) {
    // The first request already uses up a limit of one, so its redirect gives an empty page, just
    // as the fifth does with a limit of five.
    m_client.RedirectMaximum = 1;
    Chain(1);
    Fetch("r1");
    EXPECT_EQ(m_stream.Data(), "");
    EXPECT_EQ(m_server.Targets(), std::vector<std::string>{"/r1"});
}

TEST(HttpClientRedirects, ResolveLocationAgainstTheCurrentAddress) {
    // The locations are resolved against /dir/sub/page.php?a=b. A bare name replaces what follows
    // the last slash, "../up/./there" climbs from /dir/sub to /dir and gives /dir/up/there, and
    // "?page=2" keeps the path and replaces only the query.
    const struct {
        std::string location;
        std::string finalTarget;
    } cases[] = {
        {"/top?x=1", "/top?x=1"},           {"sibling.html", "/dir/sub/sibling.html"},
        {"../up/./there", "/dir/up/there"}, {"?page=2", "/dir/sub/page.php?page=2"},
        {"", "/dir/sub/page.php?a=b"},  // an empty Location names the same page again
        {"{base}abs/path", "/abs/path"},    {"//{host}/net/path", "/net/path"},
        {"/with#fragment", "/with"},        {"/with space", "/with%20space"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        TestServer server;
        server.Route("/dir/sub/page.php?a=b", Redirect(WithBase(c.location, server)));
        // For the empty Location the final target is the starting page itself. A route set here
        // would replace the redirect, so that page stays as it is and redirects to itself.
        if (c.finalTarget != "/dir/sub/page.php?a=b") server.Route(c.finalTarget, "landed");
        HttpClient client;
        client.HandleRedirects = true;
        // Enough for the page and the one address it leads to. It also stops the page that
        // redirects to itself after its second request.
        client.RedirectMaximum = 2;
        TMemoryStream stream;
        client.Get(server.BaseUrl() + "dir/sub/page.php?a=b", stream);
        const std::vector<std::string> targets = server.Targets();
        ASSERT_EQ(targets.size(), 2u);
        EXPECT_EQ(targets[1], c.finalTarget);
    }
}

TEST(HttpClientRedirects, WhatCountsAsARedirect) {
    // The Location header decides, not the status: a 200, 304 or 404 that has one is followed just
    // like a 301, and a 200 without one is the page.
    const struct {
        const char* name;
        Response first;
        bool followed;
    } cases[] = {
        {"301", Redirect("/end", 301, "Moved Permanently"), true},
        {"303", Redirect("/end", 303, "See Other"), true},
        {"307", Redirect("/end", 307, "Temporary Redirect"), true},
        {"200 with a Location", Redirect("/end", 200, "OK"), true},
        {"404 with a Location", Redirect("/end", 404, "Not Found"), true},
        {"304 with a Location", Redirect("/end", 304, "Not Modified"), true},
        {"lower-case header name", Response{.status = 302, .reason = "Found", .headers = {{"location", "/end"}}}, true},
        {"200 without a Location", Response{.body = "itself"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.Route("/start", c.first);
        server.Route("/end", "end");
        HttpClient client;
        client.HandleRedirects = true;
        client.RedirectMaximum = 5;
        TMemoryStream stream;
        client.Get(server.BaseUrl() + "start", stream);
        EXPECT_EQ(server.Targets().size(), c.followed ? 2u : 1u);
        EXPECT_EQ(stream.Data(), c.followed ? "end" : "itself");
    }
}

// With redirects off, only the status decides. A 302 lies outside 2xx and raises with its status
// line, while a 200 is a page and its Location is ignored.
TEST(HttpClientRedirects, WithoutHandleRedirectsARedirectIsTheAnswer) {
    TestServer server;
    server.Route("/moved", Redirect("/end"));
    server.Route("/here", Response{.headers = {{"Location", "/end"}}, .body = "own body"});
    HttpClient client;
    client.HandleRedirects = false;
    TMemoryStream stream;
    const Thrown thrown = Catch([&] { client.Get(server.BaseUrl() + "moved", stream); });
    EXPECT_EQ(thrown.type, "EIdHTTPProtocolException");
    EXPECT_EQ(thrown.message, "HTTP/1.1 302 Found");
    client.Get(server.BaseUrl() + "here", stream);
    EXPECT_EQ(stream.Data(), "own body");
    EXPECT_EQ(server.Targets(), (std::vector<std::string>{"/moved", "/here"}));
}

// libcurl hands over interim 1xx blocks, the final block and a chunked body's trailer lines alike: only the final
// block counts, whatever a trailer or a header line claims to be.
TEST(HttpClientResponses, OnlyAStatusLineWhereABlockMayBeginStartsAResponse) {
    // Sends the text as it stands, which allows header blocks that the other fields of Response
    // cannot express, and closes the connection after it.
    const auto raw = [](const std::string& answer) {
        return Response{.closeAfterResponse = true, .rawAnswer = answer};
    };
    // The false status lines carry a colon, as in "302 Found: x", because a header or trailer line
    // without one makes the whole answer unreadable, as AnswersThatCannotBeRead shows. With it
    // they pass as ordinary lines, and the row tests whether the client takes them for a new
    // response.
    const struct {
        const char* name;
        Response answer;
        std::string body;  // the page the fetch ends with
        std::vector<std::string> targets;
    } cases[] = {
        {"trailers claiming a redirect",
         Response{.body = "page\n",
                  .framing = Response::Framing::Chunked,
                  .trailers = "HTTP/1.1 302 Found: x\r\nLocation: /next\r\n"},
         "page\n",
         {"/p"}},
        {"trailers claiming a redirect, several times",
         Response{.body = "page\n",
                  .framing = Response::Framing::Chunked,
                  .trailers = "HTTP/1.1 302 Found: x\r\nLocation: /next\r\nHTTP/1.1 301 Moved: y\r\nLocation: /p\r\n"},
         "page\n",
         {"/p"}},
        {"trailers setting a cookie",
         Response{.body = "page\n", .framing = Response::Framing::Chunked, .trailers = "Set-Cookie: t=1\r\n"},
         "page\n",
         {"/p"}},
        {"a status line among the headers",
         raw("HTTP/1.1 200 OK\r\nHTTP/1.1 302 Found: x\r\nContent-Length: 5\r\n\r\npage\n"),
         "page\n",
         {"/p"}},
        {"interim answers, then a redirect",
         raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
             "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n"),
         "next page",
         {"/p", "/next"}},
        {"an interim answer with a Location, then the page",
         raw("HTTP/1.1 100 Continue\r\nLocation: /next\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\npage\n"),
         "page\n",
         {"/p"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.Route("/p", c.answer);
        server.Route("/next", "next page");
        HttpClient client;
        client.HandleRedirects = true;
        client.RedirectMaximum = 5;
        TMemoryStream stream;
        client.Get(server.BaseUrl() + "p", stream);
        EXPECT_EQ(stream.Data(), c.body);
        EXPECT_EQ(server.Targets(), c.targets);
        client.Get(server.BaseUrl() + "next", stream);
        // The three are Host, Accept and User-Agent. A cookie stored from the trailers of the
        // fetch before would add a fourth.
        EXPECT_EQ(server.Requests().back().headers.size(), 3u) << "no cookie from a trailer";
    }
}

// Each case's server answers the first request with a fault; the fetch must end with exactly this error.
struct FaultCase {
    const char* name;
    // Sets up the server before the fetch. One that does nothing leaves the target unknown, which
    // the server answers with a 404.
    std::function<void(TestServer&)> arrange;
    std::string path;
    std::string type;
    std::string message;  // "{base}" stands for the server's address
    // Zero means that the row does not check the code, not that the code has to be zero.
    int code = 0;
};

// Runs every case with the same small limits and expects the same aftermath: an empty stream,
// untouched lines and a single request. The messages and body sizes in the tables rely on the
// limits set here.
void RunFaultCases(const std::vector<FaultCase>& cases) {
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        c.arrange(server);
        HttpClient client;
        client.HandleRedirects = true;
        client.RedirectMaximum = 5;
        // Short, so that the rows with a silent server end quickly. A delay inside a case must
        // stay well below it unless the time-out is what the case is about.
        client.IdleTimeoutMs = 300;
        client.MaxBodyBytes = 1000;
        TMemoryStream stream;
        TStringList lines;
        lines.Add("kept");
        const Thrown thrown = Catch([&] { FetchPageLines(client, server.BaseUrl() + c.path, stream, lines); });
        EXPECT_EQ(thrown.type, c.type);
        EXPECT_EQ(thrown.message, WithBase(c.message, server));
        if (c.code != 0) {
            EXPECT_EQ(thrown.code, c.code);
        }
        EXPECT_EQ(stream.Data(), "") << "no part of a failed body is kept";
        EXPECT_EQ(lines.Count(), 1) << "lines are cut only from a fetched page";
        // Holds because the client is new in each case. On a kept-alive connection, a close
        // without an answer makes the client send the request once more.
        EXPECT_EQ(server.Requests().size(), 1u) << "nothing is retried";
    }
}

// Copies the response into the returned function, since that runs later in RunFaultCases, when a
// temporary passed in here may be gone.
std::function<void(TestServer&)> Answer(const Response& response) {
    return [response](TestServer& server) { server.Route("/p", response); };
}

// The message is the status line unchanged, with its own protocol number and any Japanese reason,
// and nothing after "HTTP/1.0 403" when no reason was sent. The last row has no status line to
// quote, so the client's own text takes its place and no code is checked.
TEST(HttpClientErrors, StatusOutside2xxRaisesWithTheStatusLineAsReceived) {
    const auto status = [](int code, const std::string& reason) {
        return Answer(Response{.status = code, .reason = reason, .body = "error page"});
    };
    const auto raw = [](const std::string& answer) {
        return Answer(Response{.closeAfterResponse = true, .rawAnswer = answer});
    };
    RunFaultCases({
        {"404", status(404, "Not Found"), "p", "EIdHTTPProtocolException", "HTTP/1.1 404 Not Found", 404},
        {"unknown target", [](TestServer&) {}, "nowhere", "EIdHTTPProtocolException", "HTTP/1.1 404 Not Found", 404},
        {"500", status(500, "Internal Server Error"), "p", "EIdHTTPProtocolException",
         "HTTP/1.1 500 Internal Server Error", 500},
        {"401", status(401, "Unauthorized"), "p", "EIdHTTPProtocolException", "HTTP/1.1 401 Unauthorized", 401},
        {"407", status(407, "Proxy Authentication Required"), "p", "EIdHTTPProtocolException",
         "HTTP/1.1 407 Proxy Authentication Required", 407},
        {"304 without a Location", status(304, "Not Modified"), "p", "EIdHTTPProtocolException",
         "HTTP/1.1 304 Not Modified", 304},
        {"reason in another language", status(503, "メンテナンス中"), "p", "EIdHTTPProtocolException",
         "HTTP/1.1 503 メンテナンス中", 503},
        {"HTTP/1.0 answer without a reason", raw("HTTP/1.0 403\r\nContent-Length: 0\r\n\r\n"), "p",
         "EIdHTTPProtocolException", "HTTP/1.0 403", 403},
        {"not HTTP at all", raw("garbage\r\n\r\n"), "p", "EIdHTTPProtocolException", "サーバーの応答が不正です。"},
    });
}

TEST(HttpClientErrors, RedirectsThatCannotBeFollowed) {
    // The first answer is a good redirect, and its target is what fails. RunFaultCases expects one
    // request, so a refused address may not reach the server in any changed form.
    const auto location = [](const std::string& where) { return Answer(Redirect(where)); };
    // A refused address appears in the message after it has been resolved, with each control byte
    // shown as a question mark: "/next", the byte 1 and "page" become {base}next?page. The lone CR
    // must not split the header line in two, so the text after it stays part of the address.
    RunFaultCases({
        // Followed like any other: the refusal comes from the empty port.
        {"to https where nothing listens", location("HTTPS://127.0.0.1:1/secure"), "p", "EIdSocketError",
         "Socket エラー # 10061\r\n接続が拒否されました。", 10061},
        {"to another scheme", location("ftp://example.test/file"), "p", "EInvalidAddress",
         "アドレスが無効です: ftp://example.test/file"},
        {"holding a control byte", location("/next\x01page"), "p", "EInvalidAddress",
         "アドレスが無効です: {base}next?page"},
        {"holding a bare CR", location("/next\rSet-Cookie: x=1"), "p", "EInvalidAddress",
         "アドレスが無効です: {base}next?Set-Cookie: x=1"},
        {"to a host libcurl refuses", location("http://a{b/"), "p", "EInvalidAddress",
         "アドレスが無効です: http://a{b/"},
    });
}

TEST(HttpClientErrors, AnswersThatCannotBeRead) {
    // The status line had been read before the bad line came, so the error quotes it and carries
    // the code 200 although the fetch failed.
    const std::string malformed = "サーバーの応答が不正です: HTTP/1.1 200 OK";
    RunFaultCases({
        {"a trailer line without a colon",
         Answer(Response{.body = "page", .framing = Response::Framing::Chunked, .trailers = "no colon\r\n"}), "p",
         "EIdHTTPProtocolException", malformed, 200},
        {"a header line without a colon",
         Answer(Response{.closeAfterResponse = true,
                         .rawAnswer = "HTTP/1.1 200 OK\r\nno colon\r\nContent-Length: 4\r\n\r\npage"}),
         "p", "EIdHTTPProtocolException", malformed, 200},
    });
}

TEST(HttpClientErrors, ConnectionFaults) {
    // Stops after 100 bytes of a body of 500. The client notices from the length that was
    // announced or from the missing last chunk; a close-delimited body is not among the rows,
    // because there a close is the normal end.
    const auto closedMidBody = [](Response::Framing framing) {
        return Answer(Response{.body = std::string(500, 'b'), .framing = framing, .closeAfterBodyBytes = 100});
    };
    // A plain close and a reset must stay apart, as must a close and silence: each has its own
    // type or number. The numbers are Winsock's, 10054 for a reset, 10060 for a time-out and 10061
    // for a refusal, not the errno values of the system the tests run on.
    RunFaultCases({
        {"close before answering", Answer(Response{.closeWithoutAnswer = true}), "p", "EIdConnClosedGracefully",
         "接続が閉じられました。"},
        {"close in the status line", Answer(Response{.closeAfterResponse = true, .rawAnswer = "HTTP/1.1 2"}), "p",
         "EIdConnClosedGracefully", "接続が閉じられました。"},
        {"close in the middle of a sized body", closedMidBody(Response::Framing::ContentLength), "p",
         "EIdConnClosedGracefully", "接続が閉じられました。"},
        {"close in the middle of a chunked body", closedMidBody(Response::Framing::Chunked), "p",
         "EIdConnClosedGracefully", "接続が閉じられました。"},
        {"reset before answering", Answer(Response{.closeWithoutAnswer = true, .resetInsteadOfClose = true}), "p",
         "EIdSocketError", "Socket エラー # 10054\r\n接続がリセットされました。", 10054},
        {"reset in the middle of the body",
         Answer(Response{.body = std::string(500, 'b'), .closeAfterBodyBytes = 100, .resetInsteadOfClose = true}), "p",
         "EIdSocketError", "Socket エラー # 10054\r\n接続がリセットされました。", 10054},
        {"silence", Answer(Response{.silent = true}), "p", "EIdSocketError",
         "Socket エラー # 10060\r\n接続がタイムアウトしました。", 10060},
        {"silence in the middle of the body",
         Answer(Response{.rawAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}), "p", "EIdSocketError",
         "Socket エラー # 10060\r\n接続がタイムアウトしました。", 10060},
    });
}

TEST(HttpClientErrors, BodyOverTheCap) {
    // Names the 1000 bytes that RunFaultCases sets as MaxBodyBytes, so the two have to change
    // together.
    const std::string tooLarge = "応答が大きすぎます (上限 1000 バイト)";
    const auto body = [](std::size_t size, Response::Framing framing) {
        return Answer(Response{.body = std::string(size, 'x'), .framing = framing});
    };
    // The sized body is over by a single byte, 1001 against 1000. In the last row the redirect's
    // own body breaks the cap, so /end is not requested.
    RunFaultCases({
        {"sized", body(1001, Response::Framing::ContentLength), "p", "EBodyTooLarge", tooLarge},
        {"chunked", body(5000, Response::Framing::Chunked), "p", "EBodyTooLarge", tooLarge},
        {"close-delimited", body(5000, Response::Framing::CloseDelimited), "p", "EBodyTooLarge", tooLarge},
        {"a redirect's body counts too",
         Answer(Response{
             .status = 302, .reason = "Found", .headers = {{"Location", "/end"}}, .body = std::string(2000, 'r')}),
         "p", "EBodyTooLarge", tooLarge},
    });
}

TEST(HttpClientErrors, TheBodyCapCountsEveryResponseOfAFetch) {
    // The sizes of all the bodies add up: 333 + 333 + 334 is exactly 1000 and passes, 400 three
    // times makes 1200 and fails on the last, and 1 + 1000 is one byte too many although the page
    // alone would fit.
    const struct {
        const char* name;
        std::vector<std::size_t> bodies;  // of /r1, /r2, ..., the last one the page
        bool tooLarge;
    } cases[] = {
        {"three bodies within the cap together", {333, 333, 334}, false},
        {"three bodies each within the cap", {400, 400, 400}, true},
        {"a page at the cap after a redirect", {1, 1000}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        for (std::size_t i = 0; i < c.bodies.size(); ++i) {
            // For three bodies, i = 0 and i = 1 become redirects to /r2 and /r3, and i = 2 becomes
            // the page.
            const bool last = i + 1 == c.bodies.size();
            Response response = last ? Response{} : Redirect("/r" + std::to_string(i + 2));
            response.body.assign(c.bodies[i], last ? 'b' : 'r');
            server.Route("/r" + std::to_string(i + 1), response);
        }
        HttpClient client;
        client.HandleRedirects = true;
        client.RedirectMaximum = 5;
        client.MaxBodyBytes = 1000;
        TMemoryStream stream;
        const Thrown thrown = Catch([&] { client.Get(server.BaseUrl() + "r1", stream); });
        EXPECT_EQ(thrown.type, c.tooLarge ? "EBodyTooLarge" : "");
        // On success the stream holds just the last body, although the earlier ones were counted.
        EXPECT_EQ(stream.Data().size(), c.tooLarge ? 0u : c.bodies.back());
        // The next fetch counts from nothing again.
        server.Route("/small", "small");
        client.Get(server.BaseUrl() + "small", stream);
        EXPECT_EQ(stream.Data(), "small");
    }
}

TEST(HttpClientErrors, ATrickleUnderTheSpeedFloorEndsWithTheTimeOut) {
    using namespace std::chrono_literals;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n";
    const std::string body(2000, 't');
    // In the second row dripFrom is the length of the headers, so they go out at once and the
    // trickle starts with the first byte of the body.
    const struct {
        const char* name;
        Response answer;
    } cases[] = {
        // Each byte well within the idle limit, a header line too, but far fewer than the floor asks for.
        {"in the headers", Response{.dripDelay = 20ms, .rawAnswer = head + body}},
        {"in the body", Response{.dripDelay = 20ms, .rawAnswer = head + body, .dripFrom = head.size()}},
        {"in a chunked body",
         Response{.body = body, .framing = Response::Framing::Chunked, .dripDelay = 20ms, .dripFrom = 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.Route("/p", c.answer);
        HttpClient client;
        // Kept far above the 20 ms between bytes, so the idle limit cannot be what ends the fetch.
        // One byte every 20 ms is about 50 a second against a floor of 1000, which leaves the
        // speed floor to act after its 300 ms.
        client.IdleTimeoutMs = 5000;
        client.LowSpeedBytesPerSecond = 1000;
        client.LowSpeedTimeMs = 300;
        TMemoryStream stream;
        const Thrown thrown = Catch([&] { client.Get(server.BaseUrl() + "p", stream); });
        EXPECT_EQ(thrown.type, "EIdSocketError");
        EXPECT_EQ(thrown.message, "Socket エラー # 10060\r\n接続がタイムアウトしました。");
        EXPECT_EQ(thrown.code, 10060);
        EXPECT_EQ(stream.Data(), "");
    }
}

// The counterpart to the tests of broken limits: each answer here comes close to one limit, or
// outlasts it in total, and still has to arrive whole.
TEST(HttpClientErrors, LimitsEndOnlyWhatExceedsThem) {
    TestServer server;
    // Exactly the 1000 bytes of the cap, and chunked, so that the client has to count the bytes as
    // they come instead of reading a length.
    server.Route("/exact", Response{.body = std::string(1000, 'x'), .framing = Response::Framing::Chunked});
    // Every header line and body byte comes well within the idle limit, the whole answer takes twice as long.
    const std::string slowBody(150, 's');
    server.Route("/slow", Response{.body = slowBody, .dripDelay = std::chrono::milliseconds(5)});
    // A wait of 100 ms before the first byte is within both the idle limit and the period of the
    // speed floor.
    server.Route("/late", Response{.body = "late", .delayBeforeAnswer = std::chrono::milliseconds(100)});
    HttpClient client;
    client.IdleTimeoutMs = 500;
    client.MaxBodyBytes = 1000;
    // A byte every 5 ms is about 200 a second, well over this floor, so the slow answer may take
    // longer than either period of 500 ms.
    client.LowSpeedBytesPerSecond = 10;
    client.LowSpeedTimeMs = 500;
    TMemoryStream stream;
    client.Get(server.BaseUrl() + "exact", stream);
    EXPECT_EQ(stream.Data().size(), 1000u);
    client.Get(server.BaseUrl() + "slow", stream);
    EXPECT_EQ(stream.Data(), slowBody);
    client.Get(server.BaseUrl() + "late", stream);
    EXPECT_EQ(stream.Data(), "late");
}

TEST(HttpClientErrors, TheClientKeepsWorkingAfterAnError) {
    TestServer server;
    server.Route("/missing", Response{.status = 404, .reason = "Not Found"});
    server.Route("/drop", Response{.closeWithoutAnswer = true});
    server.Route("/ok", "fine");
    HttpClient client;
    TMemoryStream stream;
    EXPECT_EQ(Catch([&] { client.Get(server.BaseUrl() + "missing", stream); }).type, "EIdHTTPProtocolException");
    client.Get(server.BaseUrl() + "ok", stream);
    EXPECT_EQ(stream.Data(), "fine");
    // The fetch before left its connection open, so this request goes out on a used one and the
    // route is asked twice before the error. With a new client, as in ConnectionFaults, the same
    // fault ends the fetch after one request.
    EXPECT_EQ(Catch([&] { client.Get(server.BaseUrl() + "drop", stream); }).type, "EIdConnClosedGracefully");
    client.Get(server.BaseUrl() + "ok", stream);
    EXPECT_EQ(stream.Data(), "fine");
    // A kept-alive connection closed without an answer may just have gone stale, so that one request is sent
    // once more on a fresh connection; nothing else is repeated.
    EXPECT_EQ(server.Targets(), (std::vector<std::string>{"/missing", "/ok", "/drop", "/drop", "/ok"}));
}

TEST(HttpClientWaiting, TheHookRunsWhileTheServerIsSlowAndCanGiveTheFetchUp) {
    using namespace std::chrono_literals;
    TestServer server;
    server.Route("/silent", Response{.silent = true});
    // At 10 ms a byte the body alone takes about 0.4 s, which gives the hook time to run.
    server.Route("/slow", Response{.body = std::string(40, 'x'), .dripDelay = 10ms});
    server.Route("/ok", "fine");
    HttpClient client;
    // Far above the gaps of the slow answer even on a loaded machine, and far above the time spent outside the hook
    // below (three wait slices).
    client.IdleTimeoutMs = 1000;
    TMemoryStream stream;

    int calls = 0;
    client.WhileWaiting = [&calls] {
        ++calls;
        return true;
    };
    client.Get(server.BaseUrl() + "slow", stream);
    EXPECT_EQ(stream.Data(), std::string(40, 'x'));
    EXPECT_GT(calls, 0);

    // 1.5 s inside the hook against a 1 s idle limit: only the server's silence counts, so the hook's answer ends
    // the fetch, not the time-out.
    calls = 0;
    client.WhileWaiting = [&calls] {
        std::this_thread::sleep_for(500ms);
        // Returns true twice and false on the third call, so the hook sleeps for 1.5 s in all
        // before the fetch is given up.
        return ++calls < 3;
    };
    const Thrown thrown = Catch([&] { client.Get(server.BaseUrl() + "silent", stream); });
    EXPECT_EQ(thrown.type, "EFetchAbandoned");
    EXPECT_EQ(thrown.message, "取得処理が中断されました。");
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(stream.Data(), "");

    // Goes back to waiting without a hook. The fetch after it shows that a client whose last fetch
    // was given up can still be used.
    client.WhileWaiting = nullptr;
    client.Get(server.BaseUrl() + "ok", stream);
    EXPECT_EQ(stream.Data(), "fine");
}

TEST(HttpClientWaiting, TimeInsideTheHookIsNotSlowness) {
    using namespace std::chrono_literals;
    TestServer server;
    server.Route("/silent", Response{.silent = true});
    HttpClient client;
    // A silent server delivers nothing, which is below any floor. If the time inside the hook
    // counted, the period of 1000 ms would be over after two calls and the error would be a
    // time-out instead of EFetchAbandoned on the third.
    client.LowSpeedBytesPerSecond = 1000;
    client.LowSpeedTimeMs = 1000;
    int calls = 0;
    // 1.5 s inside the hook against a 1 s period of the speed floor.
    client.WhileWaiting = [&calls] {
        std::this_thread::sleep_for(500ms);
        return ++calls < 3;
    };
    TMemoryStream stream;
    const Thrown thrown = Catch([&] { client.Get(server.BaseUrl() + "silent", stream); });
    EXPECT_EQ(thrown.type, "EFetchAbandoned");
    EXPECT_EQ(calls, 3);
}

TEST(HttpClientErrors, UnreachableHosts) {
    // No connection comes about in either row, yet the type is the same as for a reset or a
    // time-out; the number tells the causes apart, 10061 for a refused connection and 11001 for a
    // name that is not found.
    const struct {
        const char* name;
        std::string url;
        std::string message;
        int code;
    } cases[] = {
        {"nothing listens", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/",
         "Socket エラー # 10061\r\n接続が拒否されました。", 10061},
        // An empty label fails inside the resolver, so no query leaves the machine.
        {"name does not resolve", "http://no-such-host..invalid/", "Socket エラー # 11001\r\nホストが見つかりません。",
         11001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client;
        TMemoryStream stream;
        const Thrown thrown = Catch([&] { client.Get(c.url, stream); });
        EXPECT_EQ(thrown.type, "EIdSocketError");
        EXPECT_EQ(thrown.message, c.message);
        EXPECT_EQ(thrown.code, c.code);
    }
}

TEST(HttpClientErrors, AddressesThatCannotBeFetched) {
    const struct {
        std::string url;
        std::string type;
        std::string message;
    } cases[] = {
        {"ftp://127.0.0.1/", "EInvalidAddress", "アドレスが無効です: ftp://127.0.0.1/"},
        {"/relative", "EInvalidAddress", "アドレスが無効です: /relative"},
        {"http://127.0.0.1/a\r\nX: y", "EInvalidAddress", "アドレスが無効です: http://127.0.0.1/a??X: y"},
        {"http://a{b/", "EInvalidAddress", "アドレスが無効です: http://a{b/"},
        {"ftp://h.test/" + std::string(300, 'a'), "EInvalidAddress",
         "アドレスが無効です: ftp://h.test/" + std::string(187, 'a') + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        HttpClient client;
        TMemoryStream stream;
        const Thrown thrown = Catch([&] { client.Get(c.url, stream); });
        EXPECT_EQ(thrown.type, c.type);
        EXPECT_EQ(thrown.message, c.message);
    }
}

}  // namespace
}  // namespace karuvo
