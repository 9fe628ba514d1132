#include "boards/PageSource.h"

namespace karuvo {

void HttpPageSource::PrepareRun() {
    m_client.HandleRedirects = true;
    m_client.RedirectMaximum = kRedirectMaximum;
}

void HttpPageSource::FetchPageLines(const std::string& url, TStringList& lines) {
    if (m_pacer != nullptr) m_pacer->WaitTurn(m_client.WhileWaiting);
    karuvo::FetchPageLines(m_client, url, m_stream, lines);
}

}  // namespace karuvo
