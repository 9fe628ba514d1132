#pragma once

#include <string>
#include <string_view>

namespace karuvo {

// An absolute http or https address split into what a request needs.
struct HttpUrl {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // as written; an IPv6 literal keeps its brackets
    int port = 80;
    std::string target;  // path and query as they go on the request line; never empty, always starts with "/"

    // scheme://host:port/target, without user information or fragment.
    std::string Text() const;
};

// Parses an absolute address. Returns false for another scheme, a missing host, a bad port, or any control byte
// (0x00-0x1F, 0x7F). User information is dropped (never sent); the fragment is dropped; a space or a byte of 0x80
// and above in the path or query is percent-encoded; everything else stays byte for byte.
bool ParseHttpUrl(std::string_view text, HttpUrl& url);

// Resolves reference against the absolute address base (RFC 3986, section 5.2), dot segments of the merged path
// removed. An empty reference gives base without its fragment. The result is not checked; parse it afterwards.
std::string ResolveReference(std::string_view base, std::string_view reference);

}  // namespace karuvo
