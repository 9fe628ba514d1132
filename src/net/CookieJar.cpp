/*
 * Stores cookies from response headers and builds the Cookie header for later requests. SetCookie
 * parses one header, drops it whole when a rule is broken, and otherwise replaces, removes or adds
 * an entry in m_cookies. CookieHeader picks the entries that fit a request with the same domain
 * and path matching. Hosts and domains are lower-cased before they are compared, and a stored path
 * is never empty.
 */
#include "net/CookieJar.h"

#include <curl/curl.h>
#include <libpsl.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <memory>

#include "base/Ascii.h"

namespace karuvo {
namespace {

struct PslFree {
    void operator()(psl_ctx_t* list) const { psl_free(list); }
};

// The list libcurl uses: the system's copy when it is newer than the one built into libpsl. Null only when libpsl
// has neither.
const psl_ctx_t* PublicSuffixList() {
    // Loaded once, at the first call, and kept until the program ends.
    static const std::unique_ptr<psl_ctx_t, PslFree> list(psl_latest(nullptr));
    return list.get();
}

// "co.jp", "com", "github.io" and the like, with or without a trailing dot. Without a list every name counts as one,
// so that a broken install shares no cookie between hosts.
bool IsPublicSuffix(std::string_view domain) {
    while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    if (domain.find('.') == std::string_view::npos) return true;  // a top-level name the list may not know
    const psl_ctx_t* list = PublicSuffixList();
    if (list == nullptr) return true;
    const std::string name(domain);
    // PSL_TYPE_ANY takes in the list's private section as well as the ICANN one, which is where
    // names such as "github.io" stand. The name is copied because libpsl needs a terminated
    // string.
    return psl_is_public_suffix2(list, name.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

bool HasControlByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
        // control bytes. Refusing CR and LF here keeps them out of the header CookieHeader builds.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

bool IsIpLiteral(std::string_view host) {
    if (!host.empty() && host.front() == '[') return true;
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// RFC 6265 section 5.1.3; both sides lower case.
bool DomainMatch(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return !IsIpLiteral(host) && host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

// RFC 6265 section 5.1.4.
bool PathMatch(std::string_view requestPath, std::string_view cookiePath) {
    if (requestPath == cookiePath) return true;
    if (!requestPath.starts_with(cookiePath)) return false;
    // The prefix must end at a slash: "/app" covers "/app/x" but not "/apple". Indexing is in
    // range because the request path is longer than the cookie path here. back() needs a cookie
    // path that is not empty.
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// The directory of the request path, without its last slash: "/a/b" gives "/a", while "/a" and
// anything not starting with a slash give "/".
std::string DefaultPath(std::string_view requestPath) {
    if (requestPath.empty() || requestPath[0] != '/') return "/";
    const std::size_t slash = requestPath.rfind('/');
    return slash == 0 ? "/" : std::string(requestPath.substr(0, slash));
}

}  // namespace

void CookieJar::SetCookie(std::string_view header, std::string_view host, std::string_view path, std::time_t now,
                          bool overHttps) {
    if (header.size() > kMaxCookieBytes || HasControlByte(header)) return;
    const std::size_t semicolon = header.find(';');
    const std::string_view pair = header.substr(0, semicolon);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return;

    Cookie cookie;
    cookie.name = std::string(TrimBlanks(pair.substr(0, equals)));
    cookie.value = std::string(TrimBlanks(pair.substr(equals + 1)));
    if (cookie.name.empty()) return;
    const std::string requestHost = AsciiLowerCopy(host);
    cookie.domain = requestHost;
    cookie.path = DefaultPath(path);

    bool haveMaxAge = false;
    std::string_view attributes = semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon);
    while (!attributes.empty()) {
        // The rest always begins with the semicolon that ended the previous part, so one character
        // is dropped each time round.
        attributes.remove_prefix(1);
        const std::size_t next = attributes.find(';');
        const std::string_view attribute = attributes.substr(0, next);
        attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next);

        const std::size_t eq = attribute.find('=');
        const std::string name = AsciiLowerCopy(TrimBlanks(attribute.substr(0, eq)));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : TrimBlanks(attribute.substr(eq + 1));
        if (name == "secure") {
            if (!overHttps) return;
            cookie.secure = true;
            continue;
        }
        if (name == "domain" && !value.empty()) {
            std::string domain = AsciiLowerCopy(value);
            if (domain.front() == '.') domain.erase(0, 1);
            // The host may name itself or a parent only: "a.example.com" may set "example.com",
            // but not "b.example.com". A lone "." is empty by now and refused too.
            if (domain.empty() || !DomainMatch(requestHost, domain)) return;
            // A registry's name would hand the cookie to every site under it; a host that is itself one may still
            // set a cookie for itself alone.
            if (domain != requestHost && IsPublicSuffix(domain)) return;
            cookie.hostOnly = domain == requestHost;
            cookie.domain = std::move(domain);
        } else if (name == "path") {
            cookie.path = !value.empty() && value[0] == '/' ? std::string(value) : DefaultPath(path);
        } else if (name == "max-age" && !value.empty()) {
            const bool negative = value[0] == '-';
            const std::string_view digits = negative ? value.substr(1) : value;
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
            long long seconds = 0;
            for (const char c : digits) {
                // Capping at each digit keeps the product far inside long long, however many
                // digits the header holds.
                seconds = std::min<long long>(seconds * 10 + (c - '0'), std::numeric_limits<int>::max());
            }
            // Max-Age wins over Expires in either order: it overwrites an earlier one, and this
            // flag makes the loop pass over a later one.
            haveMaxAge = true;
            cookie.persistent = true;
            // Zero or a negative age gives time 0, which counts as expired below and so removes a
            // stored cookie.
            cookie.expires = negative || seconds == 0 ? 0 : now + static_cast<std::time_t>(seconds);
        } else if (name == "expires" && !haveMaxAge) {
            const std::string text(value);
            const std::time_t when = curl_getdate(text.c_str(), nullptr);
            // A date curl cannot read leaves the cookie as if the attribute were absent.
            if (when == -1) continue;
            cookie.persistent = true;
            cookie.expires = when;
        }
    }

    // A plain-http answer could otherwise overwrite or remove what only https may set (RFC 6265bis section 5.7).
    if (!overHttps && std::any_of(m_cookies.begin(), m_cookies.end(), [&](const Cookie& stored) {
            // Domains are compared both ways, so neither a parent nor a subdomain gets round the
            // stored cookie. Paths go one way: a secure cookie at "/login" blocks a new one at
            // "/login/en", but not one at "/".
            return stored.secure && stored.name == cookie.name &&
                   (DomainMatch(stored.domain, cookie.domain) || DomainMatch(cookie.domain, stored.domain)) &&
                   PathMatch(cookie.path, stored.path);
        })) {
        return;
    }

    // Name, domain and path together identify a cookie; the same name under another path is a
    // separate entry.
    const auto same = std::find_if(m_cookies.begin(), m_cookies.end(), [&](const Cookie& stored) {
        return stored.name == cookie.name && stored.domain == cookie.domain && stored.path == cookie.path;
    });
    const bool expired = cookie.persistent && cookie.expires <= now;
    if (same != m_cookies.end()) {
        if (expired) {
            m_cookies.erase(same);
            return;
        }
        // The old serial is kept so that an update does not change the cookie's place in
        // CookieHeader. It has to be read before the entry is overwritten.
        cookie.created = same->created;
        *same = std::move(cookie);
        return;
    }
    if (expired) return;

    // Expired entries go first, so that they do not cost a live cookie its place when the jar is
    // full.
    std::erase_if(m_cookies, [now](const Cookie& stored) { return stored.persistent && stored.expires <= now; });
    if (m_cookies.size() >= kMaxCookies) {
        // The smallest serial is the cookie added longest ago; later updates do not make it
        // younger.
        m_cookies.erase(std::min_element(m_cookies.begin(), m_cookies.end(),
                                         [](const Cookie& a, const Cookie& b) { return a.created < b.created; }));
    }
    cookie.created = m_nextSerial++;
    m_cookies.push_back(std::move(cookie));
}

std::string CookieJar::CookieHeader(std::string_view host, std::string_view path, std::time_t now,
                                    bool overHttps) const {
    const std::string requestHost = AsciiLowerCopy(host);
    // The pointers stay valid because m_cookies does not change during this call.
    std::vector<const Cookie*> matches;
    for (const Cookie& cookie : m_cookies) {
        if ((cookie.persistent && cookie.expires <= now) || (cookie.secure && !overHttps)) continue;
        const bool hostOk = cookie.hostOnly ? requestHost == cookie.domain : DomainMatch(requestHost, cookie.domain);
        if (hostOk && PathMatch(path, cookie.path)) matches.push_back(&cookie);
    }
    // Longer paths come first, then older cookies: one for "/app" is sent before one for "/".
    std::stable_sort(matches.begin(), matches.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->created < b->created;
    });
    std::string header;
    for (const Cookie* cookie : matches) {
        if (!header.empty()) header += "; ";
        header += cookie->name + "=" + cookie->value;
    }
    return header;
}

}  // namespace karuvo
