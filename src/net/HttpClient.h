#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "net/CurlTransfer.h"
#include "text/TMemoryStream.h"
#include "text/TStringList.h"

namespace karuvo {

// One libcurl easy handle, reused so the connection stays open between requests. Sends exactly
// Host, Accept "text/html, */*", User-Agent "Mozilla/3.0 (compatible; Indy Library)", then Cookie from its own
// in-memory jar. Not thread-safe; one run at a time.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // A client's own default; the readers lower it to kRedirectMaximum.
    static constexpr int kDefaultRedirectMaximum = 15;

    bool HandleRedirects = false;
    int RedirectMaximum = kDefaultRedirectMaximum;
    // Limits; the defaults are the program's (net/CurlTransfer.h), tests shorten them.
    long ConnectTimeoutMs = kConnectTimeoutMs;
    long IdleTimeoutMs = kIdleTimeoutMs;                    // no byte received for this long ends the fetch
    std::size_t MaxBodyBytes = kMaxBodyBytes;               // every body of one Get, its redirects' included
    long LowSpeedBytesPerSecond = kLowSpeedBytesPerSecond;  // the average speed floor over LowSpeedTimeMs
    long LowSpeedTimeMs = kLowSpeedTimeMs;
    // Runs every few tens of milliseconds while a fetch waits on the network, so a window can go on handling its
    // events through a slow or silent server; returning false gives the fetch up with EFetchAbandoned.
    std::function<bool()> WhileWaiting;

    // GETs url (http or https) into stream, which holds the final response's body only (chunked coding removed,
    // nothing else decoded). Throws the errors of net/HttpErrors.h.
    void Get(const std::string& url, TMemoryStream& stream);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Empties stream, fetches url into it and sets its position to 0.
void FetchPageBody(HttpClient& client, const std::string& url, TMemoryStream& stream);
// FetchPageBody, then cuts the body into lines.
void FetchPageLines(HttpClient& client, const std::string& url, TMemoryStream& stream, TStringList& lines);

// Stands in for URLDownloadToFileA: a plain GET on its own handle, redirects followed; only a complete 2xx body
// is stored, through a temporary file in the target's folder, synced, then renamed over the target.
// Returns whether the file was written (callers of the icon step ignore it); any failure gives false. whileWaiting
// runs as HttpClient::WhileWaiting does; when it gives up, the temporary file is removed and EFetchAbandoned is
// thrown, the only exception that leaves this function.
bool DownloadUrlToFile(const std::string& url, const std::string& targetPath, const WaitHook& whileWaiting = {});

// One try of DownloadUrlToFile that lets the fetch's failures out (net/HttpErrors.h), so a retry can look at them.
// A local failure (the temporary file, its commit) or an answer that is a redirect past the limit gives false.
bool FetchUrlToFile(const std::string& url, const std::string& targetPath, const WaitHook& whileWaiting = {});

}  // namespace karuvo
