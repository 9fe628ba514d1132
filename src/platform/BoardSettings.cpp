#include "platform/BoardSettings.h"

#include "platform/ProfileFile.h"

namespace karuvo {

namespace {

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool IsValidPort(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    int value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

bool IsValidAuthority(std::string_view authority) {
    std::string_view host = authority;
    std::string_view port;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos || close < 2) return false;
        for (const char c : authority.substr(1, close - 1)) {
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex && c != ':' && c != '.') return false;
        }
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            hasPort = true;
            port = rest.substr(1);
        }
        host = {};
    } else {
        const std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            hasPort = true;
            port = authority.substr(colon + 1);
            host = authority.substr(0, colon);
        }
        if (host.empty()) return false;
        for (const char c : host) {
            if (!IsHostChar(c)) return false;
        }
    }
    return !hasPort || IsValidPort(port);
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
    return settings;
}

bool IsPlainHttpBaseUrl(const std::string& url) {
    constexpr std::string_view kScheme = "http://";
    if (url.compare(0, kScheme.size(), kScheme) != 0 || url.back() != '/') return false;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '#') return false;
    }
    const std::string_view rest = std::string_view(url).substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    if (authority.find('@') != std::string_view::npos) return false;
    return IsValidAuthority(authority);
}

std::string BadBoardUrlMessage(const std::string& entryName, const std::string& url) {
    return "掲示板のアドレスが正しくありません: " + entryName + "=" + url +
           "\nhttp:// で始まり / で終わるアドレスを指定してください。";
}

}  // namespace karuvo
