#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace karuvo {

// Cookies a server set, held in memory for the owner's life (RFC 6265 rules, simplified).
// Bounded: a cookie over kMaxCookieBytes is ignored, and past kMaxCookies the oldest one is dropped.
class CookieJar {
public:
    static constexpr std::size_t kMaxCookieBytes = 4096;
    static constexpr std::size_t kMaxCookies = 300;

    // Takes one Set-Cookie header value from a response to a request for host and path (the target without its
    // query), over https when overHttps. A cookie without a name, holding a control byte, marked Secure but received
    // over plain http, or naming a Domain that does not cover host is ignored, and so is one whose Domain is a public
    // suffix ("co.jp", "com", "github.io", a bare top-level name) unless that is host itself, which makes it a
    // host-only cookie.
    // A cookie from plain http is also ignored when a Secure cookie of the same name is stored for a domain that
    // covers its domain or the other way round, with a path that its path lies under: plain http neither replaces
    // nor removes one.
    // Max-Age wins over Expires; an expiry at or before now removes the stored cookie of the same name, domain and
    // path. An Expires that cannot be read is ignored.
    void SetCookie(std::string_view header, std::string_view host, std::string_view path, std::time_t now,
                   bool overHttps = false);

    // "a=1; b=2" for a request to host and path: longer paths first, then older first. Empty when none matches.
    // A Secure cookie goes only into a request over https.
    std::string CookieHeader(std::string_view host, std::string_view path, std::time_t now,
                             bool overHttps = false) const;

    std::size_t Count() const { return m_cookies.size(); }

private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain;  // lower case, no leading dot
        std::string path;
        bool hostOnly = true;
        bool persistent = false;
        bool secure = false;
        std::time_t expires = 0;
        unsigned long long created = 0;
    };
    std::vector<Cookie> m_cookies;
    unsigned long long m_nextSerial = 0;
};

}  // namespace karuvo
