#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/Exception.h"

namespace karuvo {

// A final status outside 2xx; the message is the status line as received, e.g. "HTTP/1.1 404 Not Found".
// Also an answer that could not be read ("サーバーの応答が不正です..."), which is Malformed().
class EIdHTTPProtocolException : public Exception {
public:
    EIdHTTPProtocolException(int status, const std::string& statusLine, std::string retryAfter = {})
        : Exception(statusLine), m_status(status), m_retryAfter(std::move(retryAfter)) {}
    // An answer whose framing or head could not be read; status is what its status line said, if anything.
    static EIdHTTPProtocolException Malformed(int status, const std::string& message) {
        EIdHTTPProtocolException e(status, message);
        e.m_malformed = true;
        return e;
    }
    int ErrorCode() const { return m_status; }
    // The final answer's Retry-After value as sent (blanks around it removed); empty when it had none.
    const std::string& RetryAfter() const { return m_retryAfter; }
    bool IsMalformed() const { return m_malformed; }

private:
    int m_status;
    std::string m_retryAfter;
    bool m_malformed = false;
};

// "Socket エラー # %d\r\n%s": name lookup, connection or transfer failure, time-outs included.
// Transient() tells a connection that could not be made, or that was closed, reset or timed out before a whole
// answer, from a local failure libcurl reported with no network reason behind it.
class EIdSocketError : public Exception {
public:
    EIdSocketError(int lastError, const std::string& text, bool transient = true);
    int LastError() const { return m_lastError; }
    bool Transient() const { return m_transient; }

private:
    int m_lastError;
    bool m_transient;
};

// "接続が閉じられました。": the server closed the connection before answering.
class EIdConnClosedGracefully : public Exception {
public:
    EIdConnClosedGracefully();
};

// "TLS 接続に失敗しました (%s): %s": a failed handshake or certificate check on an https address; what failed in
// Japanese, then libcurl's own detail.
class ETlsError : public Exception {
public:
    ETlsError(const std::string& what, const std::string& detail);
};

// "応答が大きすぎます (上限 %zu バイト)": the bodies of one fetch, its redirects' included, over the size cap, or its
// header lines over 1 MiB.
class EBodyTooLarge : public Exception {
public:
    explicit EBodyTooLarge(std::size_t cap);
};

// "アドレスが無効です: %s": an address (asked for, or a redirect's Location) that is not a well-formed http or https
// address, or that holds a control byte. Control bytes are shown as "?" and a long address is shortened.
class EInvalidAddress : public Exception {
public:
    explicit EInvalidAddress(std::string_view address);
};

// "取得処理が中断されました。": the caller's wait hook gave up a fetch still in flight (a cancel or a quit confirmed
// while the server was slow or silent).
class EFetchAbandoned : public Exception {
public:
    EFetchAbandoned();
};

}  // namespace karuvo
