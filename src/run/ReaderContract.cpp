#include "run/ReaderContract.h"

#include "text/Text.h"

namespace karuvo {

RunOutcome ChooseOutcome(StopKind stopRequest, std::int32_t runTotal) {
    if (stopRequest == skCancel) return roCancelled;
    if (stopRequest == skQuit) return roQuit;
    return runTotal == 0 ? roNothingFound : roCompleted;
}

std::string CountingStatusText() { return "総件数の取得中..."; }

std::string ProgressStatusText(std::int32_t position, std::int32_t total) {
    return "情報取得 （" + IntToStr(position) + "/" + IntToStr(total) + "）件 取得中...";
}

void ReaderContract::ResetRun() {
    m_total = 0;
    m_position = 0;
    m_stopRequest.store(skNone);
}

void ReaderContract::ShowCountingStatus() { ShowStatus(CountingStatusText()); }

void ReaderContract::BeginProgress(std::int32_t total) {
    m_position = 0;
    ShowProgressPosition(0);
    m_total = total;
    ShowProgressRange(total);
}

void ReaderContract::ReportRecord() {
    if (m_position < INT32_MAX) ++m_position;
    ShowProgressPosition(m_position);
    ShowStatus(ProgressStatusText(m_position, m_total));
    ProcessMessages();
}

bool ReaderContract::ShouldStop() const { return m_stopRequest.load() != skNone || m_position >= m_total; }

}  // namespace karuvo
