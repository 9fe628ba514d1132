/*
 * Checks how a reading run shows its progress, decides to stop and names its outcome. A recording
 * contract logs the display calls in order while the tests drive it as a run would: ResetRun,
 * BeginProgress with the total, then ReportRecord for each row. The total, the position and the
 * stop request it keeps are what ShouldStop answers from, and ChooseOutcome turns the stop request
 * and the total into the final result.
 */
#include "run/ReaderContract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Contracts.h"

namespace karuvo {
namespace {

using test::RecordingContract;

TEST(ReaderContractTest, OutcomeFollowsStopRequestThenTotal) {
    struct Case {
        StopKind stopRequest;
        std::int32_t total;
        RunOutcome expected;
    };
    // A stop request outranks the total: a cancel with total 0 is roCancelled, not roNothingFound.
    // The total decides only under skNone.
    const Case cases[] = {
        {skCancel, 15, roCancelled},
        {skCancel, 0, roCancelled},
        {skQuit, 15, roQuit},
        {skQuit, 0, roQuit},
        {skNone, 0, roNothingFound},
        {skNone, 15, roCompleted},
        {skNone, 2147483647, roCompleted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stopRequest) + " / " + std::to_string(c.total));
        EXPECT_EQ(ChooseOutcome(c.stopRequest, c.total), c.expected);
    }
}

TEST(ReaderContractTest, StatusTextsAreExact) {
    // Single-byte spaces and dots, full-width brackets U+FF08 and U+FF09.
    EXPECT_EQ(CountingStatusText(),
              "\xe7\xb7\x8f\xe4\xbb\xb6\xe6\x95\xb0\xe3\x81\xae\xe5\x8f\x96\xe5\xbe\x97\xe4\xb8"
              "\xad...");
    const std::string head = "\xe6\x83\x85\xe5\xa0\xb1\xe5\x8f\x96\xe5\xbe\x97 \xef\xbc\x88";     // 情報取得 （
    const std::string tail = "\xef\xbc\x89\xe4\xbb\xb6 \xe5\x8f\x96\xe5\xbe\x97\xe4\xb8\xad...";  // ）件 取得中...
    EXPECT_EQ(ProgressStatusText(12, 150), head + "12/150" + tail);
    EXPECT_EQ(ProgressStatusText(1, 2147483647), head + "1/2147483647" + tail);
    // Add mode also says how many were new.
    EXPECT_EQ(ProgressStatusText(12, 150, 0), head + "12/150" + tail + " 新規 0 件");
    // A count of 0 still gets its suffix, as the check above shows; only leaving the argument out
    // drops it.
    EXPECT_EQ(ProgressStatusText(12, 150, 7), head + "12/150" + tail + " 新規 7 件");
}

TEST(ReaderContractTest, ShouldStopOnStopRequestOrWhenTheTotalIsReached) {
    struct Case {
        const char* what;
        std::int32_t total;
        int reports;
        StopKind stopRequest;
        bool expected;
    };
    // Without a total the run has to stop at once, since position 0 has already reached 0. With a
    // total of 3, two reports go on and the third stops.
    const Case cases[] = {
        {"no total yet", 0, 0, skNone, true},   {"below the total", 3, 2, skNone, false},
        {"total reached", 3, 3, skNone, true},  {"cancel confirmed", 3, 1, skCancel, true},
        {"quit confirmed", 3, 0, skQuit, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingContract contract;
        contract.ResetRun();
        // Skipped for total 0, so that case sees the state ResetRun leaves.
        if (c.total > 0) contract.BeginProgress(c.total);
        for (int i = 0; i < c.reports; ++i) contract.ReportRecord();
        contract.SetStopRequest(c.stopRequest);
        EXPECT_EQ(contract.ShouldStop(), c.expected);
    }
}

TEST(ReaderContractTest, ProgressIsShownInTheRunsOrder) {
    RecordingContract contract;
    contract.ResetRun();
    contract.ShowCountingStatus();
    contract.BeginProgress(10);
    contract.ReportRecord();
    contract.ReportRecord();
    // The position returns to 0 before the range is set. Each row then moves the position, updates
    // the text and ends with "messages", so the text shown there already counts that row.
    const std::vector<std::string> expected = {
        "status " + CountingStatusText(),
        "position 0",
        "range 10",
        "position 1",
        "status " + ProgressStatusText(1, 10),
        "messages",
        "position 2",
        "status " + ProgressStatusText(2, 10),
        "messages",
    };
    EXPECT_EQ(contract.events, expected);
    EXPECT_EQ(contract.RunTotal(), 10);
    EXPECT_EQ(contract.Position(), 2);
}

TEST(ReaderContractTest, AStopConfirmedWhileARowIsReportedIsSeenAtTheNextTest) {
    RecordingContract contract;
    contract.ResetRun();
    contract.BeginProgress(10);
    // The cancel comes during the second report. Position 2 is far below the total of 10, so only
    // the stop request can turn ShouldStop true.
    contract.StopAtReport(2);
    contract.ReportRecord();
    EXPECT_FALSE(contract.ShouldStop());
    contract.ReportRecord();
    EXPECT_TRUE(contract.ShouldStop());
    EXPECT_EQ(contract.StopRequest(), skCancel);
}

TEST(ReaderContractTest, ResetRunStartsFromNothing) {
    RecordingContract contract;
    contract.ResetRun();
    contract.BeginProgress(5);
    contract.ReportRecord();
    contract.SetStopRequest(skQuit);

    // The second reset has to clear all three values; a leftover skQuit would make ChooseOutcome
    // answer roQuit instead of roNothingFound.
    contract.ResetRun();
    EXPECT_EQ(contract.RunTotal(), 0);
    EXPECT_EQ(contract.Position(), 0);
    EXPECT_EQ(contract.StopRequest(), skNone);
    EXPECT_EQ(ChooseOutcome(contract.StopRequest(), contract.RunTotal()), roNothingFound);
}

}  // namespace
}  // namespace karuvo
