#include "net/HttpUrl.h"

#include <gtest/gtest.h>

namespace karuvo {
namespace {

TEST(ParseHttpUrl, SplitsWhatARequestNeeds) {
    struct Case {
        std::string text;
        std::string scheme;
        std::string host;
        int port;
        std::string target;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8930/friends/", "http", "127.0.0.1", 8930, "/friends/"},
        {"http://example.test", "http", "example.test", 80, "/"},
        {"http://example.test:/x", "http", "example.test", 80, "/x"},
        {"HTTP://Example.TEST/A?b=C", "http", "Example.TEST", 80, "/A?b=C"},
        {"https://example.test/s", "https", "example.test", 443, "/s"},
        {"http://example.test?q=1", "http", "example.test", 80, "/?q=1"},
        {"http://example.test/p?q=%E3%81%82&r=a+b", "http", "example.test", 80, "/p?q=%E3%81%82&r=a+b"},
        {"http://example.test/a/../b/./c", "http", "example.test", 80, "/a/../b/./c"},  // sent as written
        {"http://example.test/page#top", "http", "example.test", 80, "/page"},
        {"http://user:secret@example.test/", "http", "example.test", 80, "/"},
        {"http://[::1]:8080/v6", "http", "[::1]", 8080, "/v6"},
        {"http://example.test/a b?c d", "http", "example.test", 80, "/a%20b?c%20d"},
        {"http://example.test/\xE3\x81\x82", "http", "example.test", 80, "/%E3%81%82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        HttpUrl url;
        ASSERT_TRUE(ParseHttpUrl(c.text, url));
        EXPECT_EQ(url.scheme, c.scheme);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.target, c.target);
    }
}

TEST(ParseHttpUrl, RefusesWhatCannotBeRequested) {
    const std::string cases[] = {
        "",
        "/relative/path",
        "example.test/page",
        "ftp://example.test/file",
        "mailto:someone@example.test",
        "http:/example.test/",
        "http:///path",
        "http://:8080/",
        "http://example.test:0/",
        "http://example.test:65536/",
        "http://example.test:80a/",
        "http://[::1/",
        "http://example.test/a\r\nSet-Cookie: x=1",
        "http://example.test/a\nb",
        "http://example.test/a\x01",
        "http://example.test/a\x7F",
        std::string("http://example.test/a\0b", 23),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        HttpUrl url;
        EXPECT_FALSE(ParseHttpUrl(text, url));
    }
}

TEST(ResolveReference, FollowsTheStandardResolution) {
    // The normal and abnormal examples of RFC 3986, section 5.4.
    const std::string base = "http://a/b/c/d;p?q";
    const struct {
        std::string reference;
        std::string expected;
    } cases[] = {
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"http:g", "http:g"},
        {"http://other:81/x/../y?z", "http://other:81/y?z"},
        {"https://secure.test/", "https://secure.test/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(ResolveReference(base, c.reference), c.expected);
    }
}

TEST(ResolveReference, KeepsTheBaseAuthorityWithItsPort) {
    EXPECT_EQ(ResolveReference("http://127.0.0.1:8930/exchange/list?ken=13", "../img_bbs/1.jpg"),
              "http://127.0.0.1:8930/img_bbs/1.jpg");
    EXPECT_EQ(ResolveReference("http://127.0.0.1:8930", "page.html"), "http://127.0.0.1:8930/page.html");
}

}  // namespace
}  // namespace karuvo
