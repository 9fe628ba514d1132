/*
 * Builds the complete message text of each fetch error while the object is constructed, so a
 * handler that sees only the base exception can show it as it stands.
 */
#include "net/HttpErrors.h"

namespace karuvo {
namespace {

std::string SocketErrorMessage(int lastError, const std::string& text) {
    return "Socket エラー # " + std::to_string(lastError) + "\r\n" + text;
}

// Bytes from 0x80 up pass unchanged; a 201-byte address shows its first 200 bytes and then "...".
std::string Printable(std::string_view address) {
    constexpr std::size_t kShown = 200;
    std::string out;
    for (const char c : address.substr(0, kShown)) {
        // Where char is signed, a byte such as 0xE3 would be negative, fall below 0x20 and come
        // out as "?".
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    if (address.size() > kShown) out += "...";
    return out;
}

}  // namespace

EIdSocketError::EIdSocketError(int lastError, const std::string& text, bool transient)
    : Exception(SocketErrorMessage(lastError, text)), m_lastError(lastError), m_transient(transient) {}

EIdConnClosedGracefully::EIdConnClosedGracefully() : Exception("接続が閉じられました。") {}

ETlsError::ETlsError(const std::string& what, const std::string& detail)
    : Exception("TLS 接続に失敗しました (" + what + "): " + detail) {}

EBodyTooLarge::EBodyTooLarge(std::size_t cap)
    : Exception("応答が大きすぎます (上限 " + std::to_string(cap) + " バイト)") {}

EFetchAbandoned::EFetchAbandoned() : Exception("取得処理が中断されました。") {}

EInvalidAddress::EInvalidAddress(std::string_view address) : Exception("アドレスが無効です: " + Printable(address)) {}

}  // namespace karuvo
