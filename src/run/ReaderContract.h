#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace karuvo {

enum RunOutcome { roCompleted = 0, roNothingFound = 1, roQuit = 2, roCancelled = 3 };

// 1 gives roCancelled, 2 roQuit; otherwise a run total of 0 gives roNothingFound, any other roCompleted.
RunOutcome ChooseOutcome(int stopRequest, std::int32_t runTotal);

// "総件数の取得中..." (UTF-8)
std::string CountingStatusText();
// "情報取得 （<position>/<total>）件 取得中..." (UTF-8)
std::string ProgressStatusText(std::int32_t position, std::int32_t total);

// What a reader reports to and asks of the run. The window and the command line each derive from it and show
// the status and progress their own way; the run total, position and stop rule live here.
class ReaderContract {
public:
    virtual ~ReaderContract() = default;

    // Starts a run: total 0, position 0, StopRequest 0.
    void ResetRun();

    void ShowCountingStatus();
    // Called once with a total > 0 before the first row.
    void BeginProgress(std::int32_t total);
    // After each row: position + 1, the status text, then the front end's pending events.
    void ReportRecord();
    // True when StopRequest > 0 (tested first) or position >= total.
    bool ShouldStop() const;

    // 0 go on, 1 cancel confirmed, 2 quit confirmed. Safe to set from a signal handler.
    void SetStopRequest(int value) { m_stopRequest.store(value); }
    int StopRequest() const { return m_stopRequest.load(); }
    std::int32_t RunTotal() const { return m_total; }
    std::int32_t Position() const { return m_position; }

protected:
    virtual void ShowStatus(const std::string& utf8Text) = 0;
    virtual void ShowProgressRange(std::int32_t total) = 0;
    virtual void ShowProgressPosition(std::int32_t position) = 0;
    // Lets the front end handle what is waiting (cancel, close); may change StopRequest.
    virtual void ProcessMessages() = 0;

private:
    std::atomic<int> m_stopRequest{0};
    std::int32_t m_total = 0;
    std::int32_t m_position = 0;
};

}  // namespace karuvo
