#pragma once

#include <exception>
#include <memory>
#include <string>

#include "net/HttpClient.h"
#include "net/RequestPacer.h"
#include "net/RetryPolicy.h"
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
    // Says that url is the page asked for next, so a source may start on it while the caller reads the last one.
    // Its failures show when it is asked for; asking for another page first is allowed.
    virtual void FetchAhead(const std::string& url) { static_cast<void>(url); }
};

class HttpPageSource : public PageSource {
public:
    // pacer, when given, holds each page fetch until its turn (with the client's wait hook running).
    // client is not touched by anyone else while the source lives (a page fetched ahead runs on a thread of its own).
    explicit HttpPageSource(HttpClient& client, RequestPacer* pacer = nullptr);
    ~HttpPageSource() override;
    HttpPageSource(const HttpPageSource&) = delete;
    HttpPageSource& operator=(const HttpPageSource&) = delete;

    // Each page fetch is tried again as policy says (null, the default: once), its waits told to report on the
    // caller's thread. Set before the first fetch; policy outlives the source.
    void UseRetries(const RetryPolicy* policy, RetryReport report);

    void PrepareRun() override;
    void FetchPageLines(const std::string& url, TStringList& lines) override;
    // Fetches url on a thread of its own while the caller reads the page it has; waiting for it runs the client's
    // wait hook on the caller's thread, as a fetch of its own would. Not done when the pacer spaces requests apart:
    // the wait between pages is then far longer than reading one; nor when the thread cannot be started. The page
    // ahead retries on its thread; its retry waits are reported when the page is asked for.
    void FetchAhead(const std::string& url) override;

private:
    struct Ahead;
    // Gives a page being fetched ahead up and waits until its thread has let go of the client.
    void DropAhead();
    // Waits until the page ahead has come, running the caller's hook; false when the hook gave the wait up.
    bool AwaitAhead();
    // Ends the page ahead, puts the client's own hook back, and returns what the fetch threw.
    std::exception_ptr EndAhead();
    // Tells the report, on the caller's thread, what the page ahead's retries waited for since last asked.
    void ReportAheadWaits();
    // The page's body into stream, with the retries; the caller cuts it into lines.
    void Fetch(const std::string& url, TMemoryStream& stream, const WaitHook& whileWaiting, const RetryReport& report);

    HttpClient& m_client;
    RequestPacer* m_pacer;
    const RetryPolicy* m_retry = nullptr;
    RetryReport m_retryReport;
    TMemoryStream m_stream;
    std::unique_ptr<Ahead> m_ahead;  // made on the first page fetched ahead, with its thread
    bool m_noThread = false;         // the thread could not be started: no page is fetched ahead
};

}  // namespace karuvo
