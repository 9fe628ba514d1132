#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace karuvo {

enum RunOutcome { roCompleted = 0, roNothingFound = 1, roQuit = 2, roCancelled = 3 };

// What the user confirmed while a run goes on: nothing, the cancel button, or closing the window.
enum StopKind { skNone = 0, skCancel = 1, skQuit = 2 };

// skCancel gives roCancelled, skQuit roQuit; otherwise a run total of 0 gives roNothingFound, any other roCompleted.
RunOutcome ChooseOutcome(StopKind stopRequest, std::int32_t runTotal);

// "総件数の取得中..." (UTF-8)
std::string CountingStatusText();
// "情報取得 （<position>/<total>）件 取得中..." (UTF-8)
std::string ProgressStatusText(std::int32_t position, std::int32_t total);

// What a reader reports to and asks of the run. The window and the command line each derive from it and show
// the status and progress their own way; the run total, position and stop rule live here.
class ReaderContract {
public:
    virtual ~ReaderContract() = default;

    // Starts a run: total 0, position 0, StopRequest skNone.
    void ResetRun();

    void ShowCountingStatus();
    // Called once with a total > 0 before the first row.
    void BeginProgress(std::int32_t total);
    // After each row: position + 1, the status text, then the front end's pending events.
    void ReportRecord();
    // True when a stop was requested (tested first) or position >= total.
    bool ShouldStop() const;

    // Runs every few tens of milliseconds while a fetch or a wait holds the run up; false gives the wait up. The
    // window handles its events here. By default: whether no stop was requested.
    virtual bool WhileWaiting() { return StopRequest() == skNone; }

    // A failed request waits to be tried again; utf8Text says what for and how long
    // ("再試行まで 4 秒 (2/2): HTTP/1.1 503 Service Unavailable"). Told when a wait starts (first) and as it counts
    // down; EndRetryWait when it is over. By default the status shows the text, and then what it showed before.
    virtual void ShowRetryWait(const std::string& utf8Text, bool first);
    virtual void EndRetryWait();

    // Safe to set from a signal handler.
    void SetStopRequest(StopKind value) { m_stopRequest.store(value); }
    StopKind StopRequest() const { return m_stopRequest.load(); }
    std::int32_t RunTotal() const { return m_total; }
    std::int32_t Position() const { return m_position; }

protected:
    virtual void ShowStatus(const std::string& utf8Text) = 0;
    virtual void ShowProgressRange(std::int32_t total) = 0;
    virtual void ShowProgressPosition(std::int32_t position) = 0;
    // Lets the front end handle what is waiting (cancel, close); may change StopRequest.
    virtual void ProcessMessages() = 0;

    // The last status text the contract itself showed (counting, progress).
    const std::string& LastStatus() const { return m_lastStatus; }

private:
    static_assert(std::atomic<StopKind>::is_always_lock_free, "a signal handler sets the stop request");
    std::atomic<StopKind> m_stopRequest{skNone};
    std::int32_t m_total = 0;
    std::int32_t m_position = 0;
    std::string m_lastStatus;
};

}  // namespace karuvo
