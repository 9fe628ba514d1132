#pragma once

#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/ReaderContract.h"

namespace karuvo::test {

// A fresh folder under the system's temp folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "karuvo-run-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The folder text as the readers take it: ending in "/".
    std::string Folder() const { return m_path + "/"; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(m_path)) {
            names.push_back(item.path().filename().string());
        }
        return names;
    }

private:
    std::string m_path;
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
