#pragma once

#include <string>

#include "net/HttpClient.h"
#include "net/RequestPacer.h"
#include "text/TMemoryStream.h"
#include "text/TStringList.h"

namespace karuvo {

// Where the readers get their pages from: the HTTP client in the program, memory in the fuzz targets.
class PageSource {
public:
    virtual ~PageSource() = default;
    // Called once before the first fetch of a run (the HTTP source turns on redirects, at most 5 requests).
    virtual void PrepareRun() {}
    // Replaces lines with the lines of the page at url. Failures throw.
    virtual void FetchPageLines(const std::string& url, TStringList& lines) = 0;
};

class HttpPageSource : public PageSource {
public:
    // pacer, when given, holds each page fetch until its turn (with the client's wait hook running).
    explicit HttpPageSource(HttpClient& client, RequestPacer* pacer = nullptr) : m_client(client), m_pacer(pacer) {}
    void PrepareRun() override;
    void FetchPageLines(const std::string& url, TStringList& lines) override;

private:
    HttpClient& m_client;
    RequestPacer* m_pacer;
    TMemoryStream m_stream;
};

}  // namespace karuvo
