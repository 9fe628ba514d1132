/*
 * Turns a run's counters and stop request into status texts, a stop test and a final outcome,
 * while the derived front end does the showing. ResetRun comes first, then BeginProgress, then
 * ReportRecord for each row. Before BeginProgress, position and total are both 0, so ShouldStop is
 * already true.
 */
#include "run/ReaderContract.h"

#include <charconv>
#include <string_view>

namespace karuvo {

RunOutcome ChooseOutcome(StopKind stopRequest, std::int32_t runTotal) {
    if (stopRequest == skCancel) return roCancelled;
    if (stopRequest == skQuit) return roQuit;
    return runTotal == 0 ? roNothingFound : roCompleted;
}

std::string CountingStatusText() { return "総件数の取得中..."; }

std::string ProgressStatusText(std::int32_t position, std::int32_t total) {
    // Built once a row: one buffer rather than a string per piece.
    constexpr std::string_view kHead = "情報取得 （";
    constexpr std::string_view kTail = "）件 取得中...";
    char first[16];
    char second[16];
    // An int32 needs at most 11 characters, sign included, so 16 bytes always suffice and the
    // error code needs no check.
    const auto firstSize = static_cast<std::size_t>(std::to_chars(first, first + sizeof first, position).ptr - first);
    const auto secondSize = static_cast<std::size_t>(std::to_chars(second, second + sizeof second, total).ptr - second);
    std::string text;
    text.reserve(kHead.size() + sizeof first + sizeof second + 1 + kTail.size());
    text.append(kHead).append(first, firstSize).append(1, '/').append(second, secondSize).append(kTail);
    return text;
}

void ReaderContract::ResetRun() {
    m_lastStatus.clear();
    m_total = 0;
    m_position = 0;
    m_stopRequest.store(skNone);
}

void ReaderContract::ShowCountingStatus() {
    m_lastStatus = CountingStatusText();
    ShowStatus(m_lastStatus);
}

void ReaderContract::ShowRetryWait(const std::string& utf8Text, bool first) {
    static_cast<void>(first);
    // Not stored in m_lastStatus, so EndRetryWait can bring the earlier text back.
    ShowStatus(utf8Text);
}

void ReaderContract::EndRetryWait() { ShowStatus(m_lastStatus); }

void ReaderContract::BeginProgress(std::int32_t total) {
    m_position = 0;
    ShowProgressPosition(0);
    m_total = total;
    ShowProgressRange(total);
}

void ReaderContract::ReportRecord() {
    // Stops at the maximum, since signed overflow is undefined.
    if (m_position < INT32_MAX) ++m_position;
    ShowProgressPosition(m_position);
    ProgressStatusText(m_position, m_total).swap(m_lastStatus);
    ShowStatus(m_lastStatus);
    // Comes last, so a cancel handled here is seen by the next ShouldStop.
    ProcessMessages();
}

bool ReaderContract::ShouldStop() const { return m_stopRequest.load() != skNone || m_position >= m_total; }

}  // namespace karuvo
