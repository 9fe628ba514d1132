#include "boards/PageSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/HttpClient.h"
#include "server/TestServer.h"
#include "support/StringLists.h"
#include "text/TStringList.h"

namespace karuvo {
namespace {

using test::Lines;
using test::Redirect;
using test::Response;
using test::TestServer;

TEST(HttpPageSourceTest, FollowsAtMostFourRedirectsInOneFetch) {
    struct Case {
        int redirects;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {1, {"a", "b"}}, {4, {"a", "b"}}, {5, {}},  // the fifth request is answered by a redirect: a page without lines
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirects);
        TestServer server;
        for (int i = 0; i < c.redirects; ++i)
            server.Route("/r" + std::to_string(i), Redirect("/r" + std::to_string(i + 1)));
        server.Route("/r" + std::to_string(c.redirects), "a\r\nb\r\n");
        HttpClient client;
        HttpPageSource pages(client);
        pages.PrepareRun();
        TStringList lines;

        pages.FetchPageLines(server.BaseUrl() + "r0", lines);

        EXPECT_EQ(Lines(lines), c.expected);
        EXPECT_EQ(server.Targets().size(), static_cast<std::size_t>(std::min(c.redirects + 1, 5)));
    }
}

TEST(HttpPageSourceTest, EachPageReplacesTheLinesOfTheLast) {
    TestServer server;
    server.Route("/long", "1\n2\n3\n4\n");
    server.Route("/short", "x\n");
    HttpClient client;
    HttpPageSource pages(client);
    pages.PrepareRun();
    TStringList lines;

    pages.FetchPageLines(server.BaseUrl() + "long", lines);
    pages.FetchPageLines(server.BaseUrl() + "short", lines);

    EXPECT_EQ(Lines(lines), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace karuvo
