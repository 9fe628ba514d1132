#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/BoardSettings.h"
#include "run/IdListFile.h"
#include "run/ReaderContract.h"
#include "run/RunSetup.h"

namespace karuvo {

class HttpClient;
class Library;
class LibraryRecorder;

// What the user asked for: the board, the prefecture, the icons and where the result goes.
struct RunRequest {
    bool friends = true;   // the friends board; false: the exchange board
    int ken = 0;           // 0 = all prefectures, 1..47
    bool saveImg = false;  // exchange board only; the icons go to imageDir
    std::string imageDir;  // as CheckRunInputs left it: ending in "/"
    std::string target;    // the file chosen, in the file system's bytes
    OutputFormat format = OutputFormat::Csv;
    // Add mode: the list at target (its CSV beside it for a workbook) is kept and gets only postings it does not
    // hold, and the run ends after stopAfterKnownPages list pages in a row that added none (0: every page).
    bool append = false;
    int stopAfterKnownPages = kDefaultStopAfterKnownPages;
    // The postings library every posting read is recorded in; empty: none.
    std::string library;
};

// How a run ended. Failed: an error ended it (RunResult::failure says which); the rows read before stay.
// NothingRead: the board announced postings and its pages came without error, but not one posting could be read
// from them (their layout has changed, most likely); failure says so. It is no success, and the file keeps its
// header alone.
enum class RunEnd { Completed, NothingFound, Cancelled, Quit, Failed, NothingRead };

struct RunResult {
    RunEnd end = RunEnd::Completed;
    std::string failure;                 // UTF-8; may be empty for an error that carried no message
    std::string workbookFailure;         // UTF-8; set when the workbook could not be made
    std::int64_t rows = 0;               // rows written to the file, however the run ended
    std::int64_t rowsWithoutLineId = 0;  // of those, the rows whose LINEID is empty
    bool append = false;                 // an add-mode run: rows are the postings it added
    bool reachedKnown = false;           // add mode ended it at postings already known
};

// The message of a NothingRead end (UTF-8): the board announced this many postings, none could be read, and its
// pages may have changed their layout.
std::string NothingReadMessage(std::int32_t announced);

// "新しい投稿はありませんでした。" for none, otherwise "<added> 件の新しい投稿を追加しました。" (UTF-8): what the end
// of an add-mode run says.
std::string AddedText(std::int64_t added);

// What a run says when add mode cut a torn last row off the list at path (UTF-8): the file and the bytes cut.
std::string TornCutText(const std::string& path, std::int64_t bytes);

// One run of a board reader, as the window and karuvo-cli both make it: the output file, the client's wait hook,
// the pacer, the page source, the reader, the end of the file and the workbook. The front ends show what it
// reports through the contract and what the result says; they decide nothing about the run.
class BoardRun {
public:
    // client is used for every fetch of the run (the window keeps one across runs, with its cookies); boards gives
    // the addresses, the request interval and the extra CA bundle.
    BoardRun(const BoardSettings& boards, HttpClient& client, ReaderContract& contract);
    ~BoardRun();
    BoardRun(const BoardRun&) = delete;
    BoardRun& operator=(const BoardRun&) = delete;

    // Opens the library (when the request names one) and the run's output (OpenRunOutput; for a workbook, after
    // LockWorkbookTarget) and, when both are ready, starts the contract's run (ResetRun). A library that cannot be
    // used, one with a damaged page anywhere in it included (LibraryCheck::EveryPage), is refused (rsLibraryRefused)
    // before the output is touched. On a refusal nothing is open and Collect must
    // not be called.
    RunSetupResult Open(const RunRequest& request);

    // Reads the board into the file, then flushes and closes it. While a fetch or a turn of the pacer waits, the
    // contract's WhileWaiting runs; a stop it reports gives the wait up. A failed request is tried again as
    // boards.RetryCount says (net/RetryPolicy.h), each wait told to the contract (ShowRetryWait, EndRetryWait).
    // Every posting read is recorded in the library, a list page at a time, and how the run ended; a library that
    // fails on the way ends the run as Failed with its message. Never throws.
    RunResult Collect();

    // For a workbook run, makes the workbook from the CSV however the collection ended and lets the workbook's path
    // go; true when there is none to make or it was made. On failure sets result.workbookFailure, and every end but
    // Quit becomes Failed (karuvo-cli's status 1): the result asked for is missing, whatever the board gave.
    bool MakeWorkbook(RunResult& result);

    // After a ready Open: what the front end tells before the run starts (TornCutText when a torn last row was
    // cut); empty when there is nothing to tell.
    std::string OpenNotice() const;

    const std::string& CsvPath() const { return m_csvPath; }
    const RunRequest& Request() const { return m_request; }

private:
    // The output of Open: for a workbook, the hold on the file it replaces first; a workbook in add mode grows the
    // list it was made from, whatever name that list had to take.
    RunSetupResult OpenOutput();
    RunResult CollectBoard();
    void ReadBoard();
    void EndLibraryRun(RunResult& result);

    const BoardSettings& m_boards;
    HttpClient& m_client;
    ReaderContract& m_contract;
    RunRequest m_request;
    IdListFile m_file;
    KnownPostings m_known;
    std::string m_csvPath;
    UniqueFd m_targetLock;  // a workbook run's hold on the file its workbook replaces, until it is made
    std::unique_ptr<Library> m_library;
    std::unique_ptr<LibraryRecorder> m_recorder;
};

}  // namespace karuvo
