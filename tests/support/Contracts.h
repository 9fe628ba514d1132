#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "run/ReaderContract.h"

namespace karuvo::test {

// A front end that records what the run shows, in order, and can confirm a stop while a row is reported.
class RecordingContract : public ReaderContract {
public:
    std::vector<std::string> events;    // "status <text>", "range <n>", "position <n>", "messages"
    std::vector<std::string> statuses;  // the status texts alone
    int reports = 0;                    // ProcessMessages calls, one per ReportRecord
    std::atomic<int> shown{0};          // status texts shown; readable from a test server's thread

    // At the n-th report (1-based), set StopRequest to value, as the cancel button or the close box would.
    void StopAtReport(int n, StopKind value = skCancel) {
        m_stopAt = n;
        m_stopValue = value;
    }

protected:
    void ShowStatus(const std::string& utf8Text) override {
        events.push_back("status " + utf8Text);
        statuses.push_back(utf8Text);
        ++shown;
    }
    void ShowProgressRange(std::int32_t total) override { events.push_back("range " + std::to_string(total)); }
    void ShowProgressPosition(std::int32_t position) override {
        events.push_back("position " + std::to_string(position));
    }
    void ProcessMessages() override {
        events.push_back("messages");
        ++reports;
        if (reports == m_stopAt) SetStopRequest(m_stopValue);
    }

private:
    int m_stopAt = 0;
    StopKind m_stopValue = skCancel;
};

// A front end that shows nothing.
class QuietContract : public ReaderContract {
protected:
    void ShowStatus(const std::string&) override {}
    void ShowProgressRange(std::int32_t) override {}
    void ShowProgressPosition(std::int32_t) override {}
    void ProcessMessages() override {}
};

}  // namespace karuvo::test
