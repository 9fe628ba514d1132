/*
 * Feeds Set-Cookie header texts into a CookieJar and compares the Cookie header it builds for a
 * given host, path, time and scheme. Most tests are tables of scenarios: Check gives a scenario a
 * jar of its own, stores its sets in order and then runs its expectations, so scenarios do not
 * affect each other. The time is an argument of each call, which lets expiry be tested without
 * waiting. The last two tests call the jar directly, because they look at how many cookies it
 * holds.
 */
#include "net/CookieJar.h"

#include <gtest/gtest.h>

#include <vector>

namespace karuvo {
namespace {

// The Expires dates in the tables lie on both sides of this moment: 1970 is long past, and 15 Nov
// 2023 00:00:00 GMT is 1700006400, just 6400 seconds later. Moving kNow past that date would turn
// a kept cookie into a removed one.
constexpr std::time_t kNow = 1700000000;  // 2023-11-14 22:13:20 UTC

// One Set-Cookie header with the request whose answer carried it; host and path belong to that
// request, not to the cookie's attributes. The tables fill the fields by position, so a new field
// can go only at the end without shifting the existing rows.
struct Set {
    std::string host;
    std::string path;
    std::string header;
    std::time_t now = kNow;
    bool https = false;
};

// One later request and the exact Cookie header value expected for it. An empty cookie means that
// nothing may be sent.
struct Expect {
    std::string host;
    std::string path;
    std::string cookie;
    std::time_t now = kNow;
    bool https = false;
};

struct Scenario {
    const char* name;
    std::vector<Set> sets;
    std::vector<Expect> expects;
};

// All sets are applied before the first expectation, so an expectation sees the final state of the
// jar, with later sets having replaced or removed earlier ones.
void Check(const Scenario& scenario) {
    SCOPED_TRACE(scenario.name);
    CookieJar jar;
    for (const Set& set : scenario.sets) jar.SetCookie(set.header, set.host, set.path, set.now, set.https);
    for (const Expect& expect : scenario.expects) {
        // Every row of every table reports from the one comparison below, so only the two traces
        // tell which scenario and which address failed.
        SCOPED_TRACE(expect.host + expect.path);
        EXPECT_EQ(jar.CookieHeader(expect.host, expect.path, expect.now, expect.https), expect.cookie);
    }
}

TEST(CookieJar, SendsBackByDomainPathAndExpiry) {
    // The row with a zero byte passes the length 5, because the literal alone would end at that
    // byte and leave a valid n=a. The row of refused cookies also asks over https: over http, a
    // Secure cookie that had been stored by mistake would be held back and look just like a
    // refused one.
    const Scenario scenarios[] = {
        {"host-only cookie goes back to its own host only",
         {{"127.0.0.1", "/", "sid=abc"}},
         {{"127.0.0.1", "/", "sid=abc"}, {"127.0.0.1", "/deep/page", "sid=abc"}, {"127.0.0.2", "/", ""}}},
        {"host-only cookie is not sent to subdomains",
         {{"board.test", "/", "a=1"}},
         {{"board.test", "/", "a=1"}, {"www.board.test", "/", ""}}},
        {"domain cookie covers the domain and its subdomains",
         {{"www.board.test", "/", "a=1; Domain=.Board.TEST"}},
         {{"board.test", "/", "a=1"}, {"x.board.test", "/", "a=1"}, {"badboard.test", "/", ""}}},
        {"a domain that does not cover the host is refused",
         {{"www.board.test", "/", "a=1; Domain=other.test"}, {"www.board.test", "/", "b=2; Domain=ww.board.test"}},
         {{"other.test", "/", ""}, {"www.board.test", "/", ""}}},
        {"a bare top-level domain is refused",
         {{"www.board.test", "/", "a=1; Domain=test"}},
         {{"www.board.test", "/", ""}, {"other.test", "/", ""}}},
        {"an address host takes no wider domain",
         {{"127.0.0.1", "/", "a=1; Domain=0.0.1"}, {"127.0.0.1", "/", "b=2; Domain=127.0.0.1"}},
         {{"127.0.0.1", "/", "b=2"}}},
        {"the default path is the request's folder",
         {{"h.test", "/dir/page.html", "a=1"}},
         {{"h.test", "/dir", "a=1"}, {"h.test", "/dir/x/y", "a=1"}, {"h.test", "/dirx", ""}, {"h.test", "/", ""}}},
        {"a Path attribute limits the cookie; one not starting with / gives the default",
         {{"h.test", "/", "a=1; Path=/sub/"}, {"h.test", "/dir/p", "b=2; Path=rel"}},
         {{"h.test", "/sub/x", "a=1"}, {"h.test", "/sub", ""}, {"h.test", "/dir/q", "b=2"}}},
        {"longer paths come first, then older cookies",
         {{"h.test", "/", "first=1; Path=/"},
          {"h.test", "/", "deep=2; Path=/a/b"},
          {"h.test", "/", "mid=3; Path=/a"},
          {"h.test", "/", "second=4; Path=/"}},
         {{"h.test", "/a/b/c", "deep=2; mid=3; first=1; second=4"}}},
        {"the same name, domain and path replaces the value in place",
         {{"h.test", "/", "a=1"}, {"h.test", "/", "b=2"}, {"h.test", "/", "a=3"}},
         {{"h.test", "/", "a=3; b=2"}}},
        {"Max-Age counts from the time it was set",
         {{"h.test", "/", "a=1; Max-Age=10"}},
         {{"h.test", "/", "a=1", kNow + 9}, {"h.test", "/", "", kNow + 10}}},
        {"Max-Age 0 or negative removes the cookie",
         {{"h.test", "/", "a=1"},
          {"h.test", "/", "b=2"},
          {"h.test", "/", "a=x; Max-Age=0"},
          {"h.test", "/", "b=x; Max-Age=-5"}},
         {{"h.test", "/", ""}}},
        {"Expires in the past removes, in the future keeps",
         {{"h.test", "/", "a=1"},
          {"h.test", "/", "a=gone; Expires=Thu, 01 Jan 1970 00:00:01 GMT"},
          {"h.test", "/", "b=2; Expires=Wed, 15 Nov 2023 00:00:00 GMT"}},
         {{"h.test", "/", "b=2"}, {"h.test", "/", "", 1700006400}}},
        {"Max-Age wins over Expires, in either order",
         {{"h.test", "/", "a=1; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=100"},
          {"h.test", "/", "b=2; Max-Age=100; Expires=Thu, 01 Jan 1970 00:00:01 GMT"}},
         {{"h.test", "/", "a=1; b=2"}}},
        {"an unreadable Expires leaves a session cookie",
         {{"h.test", "/", "a=1; Expires=someday"}},
         {{"h.test", "/", "a=1", kNow + 100000000}}},
        {"refused: no name, no =, Secure over plain http, control bytes",
         {{"h.test", "/", "=v"},
          {"h.test", "/", "novalue"},
          {"h.test", "/", "s=1; Secure"},
          {"h.test", "/", "c=1\r\nX-Injected: 1"},
          {"h.test", "/", std::string("n=a\0b", 5)}},
         {{"h.test", "/", ""}, {"h.test", "/", "", kNow, true}}},
        {"spaces around names and values are dropped, an empty value is kept",
         {{"h.test", "/", "  a = 1 ;  path = / "}, {"h.test", "/", "e="}},
         {{"h.test", "/", "a=1; e="}}},
        {"host names compare without case", {{"H.Test", "/", "a=1"}}, {{"h.TEST", "/", "a=1"}}},
    };
    for (const Scenario& scenario : scenarios) Check(scenario);
}

// Each Secure cookie is asked for over both schemes: the https answer proves that it was stored,
// the http answer that it is held back. These rows spell out kNow because https is the field after
// it.
TEST(CookieJar, SecureCookiesTravelOnlyOverHttps) {
    const Scenario scenarios[] = {
        {"a Secure cookie set over https goes back over https only",
         {{"h.test", "/", "s=1; Secure; Path=/", kNow, true}, {"h.test", "/", "o=2", kNow, true}},
         {{"h.test", "/", "s=1; o=2", kNow, true}, {"h.test", "/", "o=2"}}},
        {"the attribute's case and a value do not matter",
         {{"h.test", "/", "s=1; SECURE=yes", kNow, true}},
         {{"h.test", "/", "s=1", kNow, true}, {"h.test", "/", ""}}},
        {"a plain cookie set over https goes back over http too",
         {{"h.test", "/", "o=1", kNow, true}},
         {{"h.test", "/", "o=1"}, {"h.test", "/", "o=1", kNow, true}}},
    };
    for (const Scenario& scenario : scenarios) Check(scenario);
}

// What https set with Secure, a plain-http answer (which anyone on the path can forge) neither replaces nor removes.
TEST(CookieJar, PlainHttpLeavesSecureCookiesAlone) {
    // The starting point of most rows. A row then adds a second set, over plain http unless it
    // says otherwise, and asks what the jar would send.
    const Set secure = {"h.test", "/", "s=1; Secure; Path=/", kNow, true};
    // A plain cookie is refused when a stored Secure one of the same name covers its domain and
    // path. With s at /, an s for /a is not taken, although its other path would make it a
    // separate cookie; with s at /a, an s for /b does not overlap and is kept. A replacement over
    // https without Secure becomes an ordinary cookie, so s=2 goes out over http too.
    const Scenario scenarios[] = {
        {"replacing it", {secure, {"h.test", "/", "s=evil; Path=/"}}, {{"h.test", "/", "s=1", kNow, true}}},
        {"removing it", {secure, {"h.test", "/", "s=; Max-Age=0"}}, {{"h.test", "/", "s=1", kNow, true}}},
        {"shadowing it from a longer path",
         {secure, {"h.test", "/a/", "s=evil; Path=/a"}},
         {{"h.test", "/a/x", "s=1", kNow, true}, {"h.test", "/a/x", ""}}},
        {"from a host under its domain",
         {{"a.h.test", "/", "s=1; Secure; Domain=h.test", kNow, true}, {"w.h.test", "/", "s=evil"}},
         {{"w.h.test", "/", "s=1", kNow, true}}},
        {"a cookie of another name is taken",
         {secure, {"h.test", "/", "o=2"}},
         {{"h.test", "/", "s=1; o=2", kNow, true}, {"h.test", "/", "o=2"}}},
        {"a cookie on a path beside it is taken",
         {{"h.test", "/a/", "s=1; Secure; Path=/a", kNow, true}, {"h.test", "/b/", "s=2; Path=/b"}},
         {{"h.test", "/b/x", "s=2"}, {"h.test", "/a/x", "s=1", kNow, true}}},
        {"https may still replace it",
         {secure, {"h.test", "/", "s=2; Path=/", kNow, true}},
         {{"h.test", "/", "s=2", kNow, true}, {"h.test", "/", "s=2"}}},
        {"https may still remove it",
         {secure, {"h.test", "/", "s=; Path=/; Max-Age=0", kNow, true}},
         {{"h.test", "/", "", kNow, true}}},
    };
    for (const Scenario& scenario : scenarios) Check(scenario);
}

// A site must not plant a cookie for its neighbours under the same registry (the public suffix list).
TEST(CookieJar, PublicSuffixDomainsAreRefused) {
    // The setting host asks as well and gets nothing, because a refused Domain drops the whole
    // cookie instead of tying it to that host. The exception is a host equal to the suffix: co.jp
    // keeps a=1 for itself and evil.co.jp does not see it. Under the wildcard for kawasaki.jp,
    // foo.kawasaki.jp is a suffix, while city.kawasaki.jp is an exception of the list and may be
    // used as a domain.
    const Scenario scenarios[] = {
        {"a neighbour under co.jp cannot plant a session for the board",
         {{"board.co.jp", "/", "sid=real"}, {"evil.co.jp", "/", "sid=x; Domain=co.jp"}},
         {{"board.co.jp", "/", "sid=real"}, {"evil.co.jp", "/", ""}}},
        {"leading dot and upper case change nothing",
         {{"evil.co.jp", "/", "a=1; Domain=.CO.JP"}},
         {{"board.co.jp", "/", ""}, {"evil.co.jp", "/", ""}}},
        {"the trailing-dot form is refused too",
         {{"evil.co.jp.", "/", "a=1; Domain=co.jp."}, {"www.board.test.", "/", "b=2; Domain=test."}},
         {{"board.co.jp.", "/", ""}, {"evil.co.jp.", "/", ""}, {"other.test.", "/", ""}, {"www.board.test.", "/", ""}}},
        {"a top-level domain of the list",
         {{"www.example.com", "/", "a=1; Domain=com"}},
         {{"other.com", "/", ""}, {"www.example.com", "/", ""}}},
        {"a private registry of the list",
         {{"me.github.io", "/", "a=1; Domain=github.io"}},
         {{"you.github.io", "/", ""}, {"me.github.io", "/", ""}}},
        {"a wildcard rule of the list",
         {{"www.foo.kawasaki.jp", "/", "a=1; Domain=foo.kawasaki.jp"}},
         {{"bar.foo.kawasaki.jp", "/", ""}, {"www.foo.kawasaki.jp", "/", ""}}},
        {"a registrable domain is still accepted from a subdomain",
         {{"a.example.co.jp", "/", "a=1; Domain=example.co.jp"},
          {"www.city.kawasaki.jp", "/", "b=2; Domain=city.kawasaki.jp"}},
         {{"example.co.jp", "/", "a=1"},
          {"b.example.co.jp", "/", "a=1"},
          {"other.co.jp", "/", ""},
          {"mail.city.kawasaki.jp", "/", "b=2"}}},
        {"a host that is itself a public suffix keeps the cookie for itself alone",
         {{"co.jp", "/", "a=1; Domain=co.jp"}, {"github.io", "/", "b=2; Domain=.github.io"}},
         {{"co.jp", "/", "a=1"}, {"evil.co.jp", "/", ""}, {"github.io", "/", "b=2"}, {"me.github.io", "/", ""}}},
    };
    for (const Scenario& scenario : scenarios) Check(scenario);
}

TEST(CookieJar, StaysBounded) {
    CookieJar jar;
    // The value alone fills the limit, so with its name the cookie is over it. It is dropped
    // whole, not cut short.
    jar.SetCookie("big=" + std::string(CookieJar::kMaxCookieBytes, 'x'), "h.test", "/", kNow);
    EXPECT_EQ(jar.Count(), 0u);

    // The bound is inclusive, so this sets one cookie more than the jar holds, from c0 to the one
    // numbered kMaxCookies, and exactly one has to go.
    for (std::size_t i = 0; i <= CookieJar::kMaxCookies; ++i) {
        jar.SetCookie("c" + std::to_string(i) + "=v", "h.test", "/", kNow);
    }
    EXPECT_EQ(jar.Count(), CookieJar::kMaxCookies);
    const std::string header = jar.CookieHeader("h.test", "/", kNow);
    // The search for c0=v cannot hit another cookie by chance: c10=v, for example, has a 1 after
    // the c.
    EXPECT_EQ(header.find("c0=v"), std::string::npos) << "the oldest cookie makes room";
    EXPECT_NE(header.find("c1=v"), std::string::npos);
    // Holds only while kMaxCookies is at least 300, since the names end at that number. A smaller
    // limit needs another name here.
    EXPECT_NE(header.find("c300=v"), std::string::npos);
}

TEST(CookieJar, ExpiredCookiesMakeRoomFirst) {
    CookieJar jar;
    jar.SetCookie("short=1; Max-Age=5", "h.test", "/", kNow);
    jar.SetCookie("keep=1", "h.test", "/", kNow);
    // Set at kNow + 10, when short has been over since kNow + 5. Count takes no time, so a count
    // of 2 after three sets shows that storing a cookie also dropped the expired one.
    jar.SetCookie("late=1", "h.test", "/", kNow + 10);
    EXPECT_EQ(jar.Count(), 2u);
    EXPECT_EQ(jar.CookieHeader("h.test", "/", kNow + 10), "keep=1; late=1");
}

}  // namespace
}  // namespace karuvo
