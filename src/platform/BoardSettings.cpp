#include "platform/BoardSettings.h"

#include <filesystem>

#include "base/Ascii.h"
#include "net/HttpUrl.h"
#include "net/RequestPacer.h"
#include "net/RetryPolicy.h"
#include "platform/ProfileFile.h"
#include "sys/File.h"

namespace karuvo {

namespace {

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A name of letters, digits, "-" and "."; or an IPv6 literal in brackets.
bool IsPlainHost(std::string_view host) {
    if (host.size() >= 3 && host.front() == '[' && host.back() == ']') {
        for (const char c : host.substr(1, host.size() - 2)) {
            if (HexDigitValue(c) < 0 && c != ':' && c != '.') return false;
        }
        return true;
    }
    if (host.empty()) return false;
    for (const char c : host) {
        if (!IsHostChar(c)) return false;
    }
    return true;
}

std::string ReadUrl(const ProfileFile& file, std::string_view entry, const char* def) {
    std::string value = file.ReadString("Boards", entry, def);
    // An entry left empty means "not set", not "no board".
    return value.empty() ? std::string(def) : value;
}

}  // namespace

BoardSettings ReadBoardSettings(const std::string& iniPath) {
    const ProfileFile file(iniPath);
    BoardSettings settings;
    settings.FriendsBoardBaseUrl = ReadUrl(file, "FriendsBoardBaseUrl", kDefaultFriendsBoardBaseUrl);
    settings.ExchangeBoardBaseUrl = ReadUrl(file, "ExchangeBoardBaseUrl", kDefaultExchangeBoardBaseUrl);
    const int interval = file.ReadInteger("Boards", "RequestIntervalMs", 0);
    settings.RequestIntervalMs = interval >= 0 && interval <= kMaxRequestIntervalMs ? interval : 0;
    const int known = file.ReadInteger("Boards", "StopAfterKnownPages", kDefaultStopAfterKnownPages);
    settings.StopAfterKnownPages = known >= 0 && known <= kMaxStopAfterKnownPages ? known : kDefaultStopAfterKnownPages;
    const int retries = file.ReadInteger("Boards", "RetryCount", kDefaultRetryCount);
    settings.RetryCount = retries >= 0 && retries <= kMaxRetryCount ? retries : kDefaultRetryCount;
    const std::string caCertFile = file.ReadString("Boards", "CaCertFile", "");
    if (!caCertFile.empty()) {
        settings.CaCertFile = Utf8FromPath(PathFromUtf8(iniPath).parent_path() / PathFromUtf8(caCertFile));
    }
    return settings;
}

bool IsBoardBaseUrl(const std::string& url) {
    std::string_view scheme = "http://";
    if (url.starts_with("https://")) scheme = "https://";
    if (!url.starts_with(scheme) || url.back() != '/') return false;
    // Page names are glued to the base, so it must reach the request line as written.
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '#') return false;
    }
    HttpUrl parsed;
    if (!ParseHttpUrl(url, parsed)) return false;
    // The authority as written is the host and at most a port: no user information, which would be dropped, no
    // empty port, and no query before the first "/".
    const std::string_view rest = std::string_view(url).substr(scheme.size());
    const std::string_view authority = rest.substr(0, rest.find('/'));
    const std::string_view host = parsed.host;
    const bool justHost = authority == host;
    const bool hostAndPort =
        authority.size() > host.size() + 1 && authority.substr(0, host.size()) == host && authority[host.size()] == ':';
    return (justHost || hostAndPort) && IsPlainHost(host);
}

std::string BadBoardUrlMessage(const std::string& entryName, const std::string& url) {
    return "掲示板のアドレスが正しくありません: " + entryName + "=" + url +
           "\nhttp:// か https:// で始まり / で終わるアドレスを指定してください。";
}

}  // namespace karuvo
