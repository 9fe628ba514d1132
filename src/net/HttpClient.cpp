#include "net/HttpClient.h"

#include "net/CurlTransfer.h"

namespace karuvo {

// A page at the cap must still fit a line index.
static_assert(kMaxBodyBytes <= TStringList::kMaxBytes);

struct HttpClient::Impl {
    CurlTransfer transfer;
};

HttpClient::HttpClient() : m_impl(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

void HttpClient::Get(const std::string& url, TMemoryStream& stream) {
    stream.Clear();
    const TransferLimits limits{ConnectTimeoutMs, IdleTimeoutMs, MaxBodyBytes, LowSpeedBytesPerSecond, LowSpeedTimeMs};
    const BodySink sink = [&stream](std::string_view piece) {
        stream.Data().append(piece);
        return true;
    };
    try {
        m_impl->transfer.Fetch(url, HandleRedirects, RedirectMaximum, limits, sink, WhileWaiting);
    } catch (...) {
        // A failed fetch leaves no part of a body behind.
        stream.Clear();
        throw;
    }
}

void FetchPageBody(HttpClient& client, const std::string& url, TMemoryStream& stream) {
    stream.Clear();
    client.Get(url, stream);
    stream.SetPosition(0);
}

void FetchPageLines(HttpClient& client, const std::string& url, TMemoryStream& stream, TStringList& lines) {
    FetchPageBody(client, url, stream);
    CutPageLines(stream.Data(), lines);
}

}  // namespace karuvo
