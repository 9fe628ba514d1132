#pragma once

#include <string>

#include "net/RetryPolicy.h"

namespace karuvo {

inline constexpr const char* kDefaultFriendsBoardBaseUrl = "http://127.0.0.1:8930/friends/";
inline constexpr const char* kDefaultExchangeBoardBaseUrl = "http://127.0.0.1:8930/exchange/";

struct BoardSettings {
    std::string FriendsBoardBaseUrl = kDefaultFriendsBoardBaseUrl;
    std::string ExchangeBoardBaseUrl = kDefaultExchangeBoardBaseUrl;
    // The least time from the start of one request to the start of the next, 0 to kMaxRequestIntervalMs
    // (net/RequestPacer.h); a value outside that range, or no number, reads as 0.
    int RequestIntervalMs = 0;
    // How often a failed request is tried again, 0 to kMaxRetryCount (net/RetryPolicy.h); a value outside that
    // range, or no number, reads as kDefaultRetryCount.
    int RetryCount = kDefaultRetryCount;
    // A CA bundle trusted besides the system's store; a relative path is taken from the settings file's folder.
    // Empty: the system's store alone.
    std::string CaCertFile;
};

// Section "Boards" of the settings file at iniPath; a missing file or entry keeps the default. Never written.
BoardSettings ReadBoardSettings(const std::string& iniPath);

// An "http://host[:port]/..." or "https://host[:port]/..." address ending in "/", with no control bytes, spaces,
// userinfo or fragment.
bool IsBoardBaseUrl(const std::string& url);

// The message shown when a board address is refused (UTF-8).
std::string BadBoardUrlMessage(const std::string& entryName, const std::string& url);

}  // namespace karuvo
