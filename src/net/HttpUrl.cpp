/*
 * Cuts address text into the pieces a request needs, and combines a reference with a base address
 * into one absolute text. Both jobs start from Split, which never rejects anything and only looks
 * for delimiters. ParseHttpUrl then checks the pieces and fills the caller's HttpUrl at the end,
 * while ResolveReference picks each component from one side or the other and joins them with
 * Compose. No state is kept between calls.
 */
#include "net/HttpUrl.h"

#include <optional>

#include "base/Ascii.h"

namespace karuvo {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The five components of a URI reference; a missing component is nullopt, which differs from an empty one.
struct Parts {
    // Absent and empty must stay apart: the reference "?" replaces the base's query with an empty
    // one, while an empty reference keeps it.
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

Parts Split(std::string_view text) {
    Parts parts;
    std::size_t pos = 0;
    if (!text.empty() && IsAlpha(text[0])) {
        std::size_t i = 1;
        while (i < text.size() &&
               (IsAlpha(text[i]) || IsDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) {
            ++i;
        }
        // Only a colon directly after the run makes it a scheme. In "bbs/read:1" the run stops at
        // "/", so pos stays 0 and the whole text is read as a path.
        if (i < text.size() && text[i] == ':') {
            std::string scheme(text.substr(0, i));
            for (char& c : scheme) c = AsciiLower(c);
            parts.scheme = std::move(scheme);
            pos = i + 1;
        }
    }
    if (text.substr(pos, 2) == "//") {
        const std::size_t end = text.find_first_of("/?#", pos + 2);
        parts.authority = std::string(text.substr(pos + 2, end == std::string_view::npos ? end : end - pos - 2));
        pos = end == std::string_view::npos ? text.size() : end;
    }
    // A failed find returns npos, the largest value, so min turns "not found" into the end of the
    // text.
    const std::size_t pathEnd = std::min(text.find_first_of("?#", pos), text.size());
    parts.path = std::string(text.substr(pos, pathEnd - pos));
    pos = pathEnd;
    if (pos < text.size() && text[pos] == '?') {
        const std::size_t end = std::min(text.find('#', pos), text.size());
        parts.query = std::string(text.substr(pos + 1, end - pos - 1));
        pos = end;
    }
    if (pos < text.size() && text[pos] == '#') parts.fragment = std::string(text.substr(pos + 1));
    return parts;
}

// Moves whole segments from the front of input to output, and ".." takes the last one back. For
// "/a/b/../c" the output grows to "/a/b", "/../" cuts it to "/a" and leaves "/c", and the result
// is "/a/c".
std::string RemoveDotSegments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.substr(0, 3) == "../") {
            input.remove_prefix(3);
        } else if (input.substr(0, 2) == "./") {
            input.remove_prefix(2);
        } else if (input.substr(0, 3) == "/./") {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.substr(0, 4) == "/../" || input == "/..") {
            // The closing slash survives in both cases, so "/a/.." becomes "/" and not an empty
            // path.
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const std::size_t cut = output.rfind('/');
            // With more ".." than segments the output has no slash left and is simply emptied, so
            // the path stops at the root.
            output.erase(cut == std::string::npos ? 0 : cut);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // Searching from 1 steps over the segment's own leading slash, so at least one
            // character is taken and the loop ends.
            const std::size_t next = input.find('/', 1);
            const std::size_t take = next == std::string_view::npos ? input.size() : next;
            output.append(input.substr(0, take));
            input.remove_prefix(take);
        }
    }
    return output;
}

std::string Merge(const Parts& base, const std::string& path) {
    if (base.authority && base.path.empty()) return "/" + path;
    // Drops what follows the base's last slash: "/bbs/index.html" and "log.cgi" give
    // "/bbs/log.cgi".
    const std::size_t slash = base.path.rfind('/');
    return slash == std::string::npos ? path : base.path.substr(0, slash + 1) + path;
}

std::string Compose(const Parts& parts) {
    std::string text;
    if (parts.scheme) text += *parts.scheme + ":";
    if (parts.authority) text += "//" + *parts.authority;
    text += parts.path;
    if (parts.query) text += "?" + *parts.query;
    if (parts.fragment) text += "#" + *parts.fragment;
    return text;
}

// "%" passes unchanged, so an escape already in the text is not encoded twice. Byte 0xE3 becomes
// "%E3", high half first.
void AppendEncoded(std::string& out, std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ' || byte >= 0x80) {
            out += '%';
            out += kUpperHexDigits[byte >> 4];
            out += kUpperHexDigits[byte & 0x0F];
        } else {
            out += c;
        }
    }
}

}  // namespace

std::string HttpUrl::Text() const { return scheme + "://" + host + ":" + std::to_string(port) + target; }

bool ParseHttpUrl(std::string_view text, HttpUrl& url) {
    // Has to cover the whole text up front, because AppendEncoded passes control bytes through and
    // a CR or LF would end up in the target.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    const Parts parts = Split(text);
    if (!parts.scheme || (*parts.scheme != "http" && *parts.scheme != "https") || !parts.authority) return false;

    std::string_view authority = *parts.authority;
    // Cuts at the last "@", so "a@b@host" leaves "host".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    std::string_view port;
    // The colons inside an IPv6 literal do not start a port: "[::1]:8080" gives host "[::1]" and
    // port "8080".
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port = rest.substr(1);
        }
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (host.empty() || host.find_first_of(" %") != std::string_view::npos) return false;

    int portNumber = *parts.scheme == "https" ? 443 : 80;
    // An empty port, as in "host:", keeps the scheme's default.
    if (!port.empty()) {
        // Five digits reach 99999 at most, so the sum cannot overflow before the range check;
        // "000080" is refused for its length.
        if (port.size() > 5) return false;
        portNumber = 0;
        for (const char c : port) {
            if (!IsDigit(c)) return false;
            portNumber = portNumber * 10 + (c - '0');
        }
        if (portNumber < 1 || portNumber > 65535) return false;
    }

    // No check is left from here on, so a false return leaves url as the caller passed it.
    url.scheme = *parts.scheme;
    url.host = std::string(host);
    url.port = portNumber;
    url.target.clear();
    // Encoding never makes or removes a leading "/", so it can be added first.
    if (parts.path.empty() || parts.path[0] != '/') url.target += '/';
    AppendEncoded(url.target, parts.path);
    if (parts.query) {
        url.target += '?';
        AppendEncoded(url.target, *parts.query);
    }
    return true;
}

std::string ResolveReference(std::string_view base, std::string_view reference) {
    const Parts r = Split(reference);
    const Parts b = Split(base);
    Parts t;
    // A reference with its own scheme takes nothing from the base, even when both schemes are
    // equal.
    if (r.scheme) {
        t.scheme = r.scheme;
        t.authority = r.authority;
        t.path = RemoveDotSegments(r.path);
        t.query = r.query;
    } else {
        if (r.authority) {
            t.authority = r.authority;
            t.path = RemoveDotSegments(r.path);
            t.query = r.query;
        } else {
            if (r.path.empty()) {
                t.path = b.path;
                // "#top" keeps the base's query, while "?p=2" replaces it; the base's path stays
                // in both cases.
                t.query = r.query ? r.query : b.query;
            } else {
                t.path = RemoveDotSegments(r.path[0] == '/' ? r.path : Merge(b, r.path));
                t.query = r.query;
            }
            t.authority = b.authority;
        }
        t.scheme = b.scheme;
    }
    t.fragment = r.fragment;
    return Compose(t);
}

}  // namespace karuvo
