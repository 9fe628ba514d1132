#include "job/BoardRun.h"

#include <chrono>
#include <exception>
#include <utility>

#include "boards/BoardReaders.h"
#include "boards/PageSource.h"
#include "boards/Prefectures.h"
#include "export/Workbook.h"
#include "library/Library.h"
#include "library/LibraryRecorder.h"
#include "net/HttpClient.h"
#include "net/HttpErrors.h"
#include "net/RequestPacer.h"
#include "net/RetryPolicy.h"

namespace karuvo {
namespace {

// Add mode has met only known postings for as many list pages as asked.
struct KnownPagesReached {};

// The run's pages, watched for add mode: when the reader turns to another page, the page before ended, and a page
// that added no row counts towards the stop. No page is fetched ahead that the stop could make needless.
class KnownPageStop : public PageSource {
public:
    KnownPageStop(PageSource& pages, const IdListFile& file, int stopAfter)
        : m_pages(pages), m_file(file), m_stopAfter(stopAfter) {}

    void PrepareRun() override { m_pages.PrepareRun(); }
    void FetchPageLines(const std::string& url, TStringList& lines) override {
        if (m_fetched > 0) {
            m_knownRun = m_file.Rows() == m_rowsBefore ? m_knownRun + 1 : 0;
            if (m_stopAfter > 0 && m_knownRun >= m_stopAfter) throw KnownPagesReached{};
        }
        m_rowsBefore = m_file.Rows();
        ++m_fetched;
        m_pages.FetchPageLines(url, lines);
    }
    void FetchAhead(const std::string& url) override {
        if (m_stopAfter == 0 || m_knownRun + 1 < m_stopAfter) m_pages.FetchAhead(url);
    }

private:
    PageSource& m_pages;
    const IdListFile& m_file;
    int m_stopAfter;
    std::int64_t m_fetched = 0;
    std::int64_t m_rowsBefore = 0;
    int m_knownRun = 0;  // pages in a row, up to the last one ended, that added nothing
};

}  // namespace

std::string AddedText(std::int64_t added) {
    if (added == 0) return "新しい投稿はありませんでした。";
    return std::to_string(added) + " 件の新しい投稿を追加しました。";
}

std::string NothingReadMessage(std::int32_t announced) {
    return "掲示板は " + std::to_string(announced) + " 件の投稿があるとしていますが、" +
           "1 件も読み取れませんでした。掲示板のページの作りが変わった可能性があります。";
}

std::string TornCutText(const std::string& path, std::int64_t bytes) {
    return path + " の最後の行は書きかけだったため、" + std::to_string(bytes) + " バイトを切り取りました。";
}

std::string BoardRun::OpenNotice() const {
    const std::int64_t cut = m_file.TornBytesCut();
    return cut > 0 ? TornCutText(m_csvPath, cut) : std::string();
}

BoardRun::BoardRun(const BoardSettings& boards, HttpClient& client, ReaderContract& contract)
    : m_boards(boards), m_client(client), m_contract(contract) {}

BoardRun::~BoardRun() {
    // The contract outlives the run; it must not count in a file that is gone.
    if (m_request.append) m_contract.CountNewIn(nullptr);
}

RunSetupResult BoardRun::OpenOutput() {
    if (m_request.format == OutputFormat::Xlsx) {
        RunSetupResult locked = LockWorkbookTarget(m_request.target, m_targetLock);
        if (!locked.Ready()) return locked;
    }
    const std::string listName =
        m_request.append && m_request.format == OutputFormat::Xlsx ? WorkbookListName(m_request.target) : std::string();
    return OpenRunOutput(m_request.target, m_request.format, m_file, m_csvPath, m_request.append ? &m_known : nullptr,
                         listName);
}

RunSetupResult BoardRun::Open(const RunRequest& request) {
    m_request = request;
    m_csvPath.clear();
    m_targetLock.Close();
    m_recorder.reset();
    m_library.reset();
    if (RunSetupResult checked = CheckAddModeTarget(m_request.target, m_request.format, m_request.append);
        !checked.Ready()) {
        return checked;
    }
    if (!m_request.library.empty()) {
        try {
            m_library = std::make_unique<Library>(
                m_request.library, [this] { return m_contract.WhileWaiting(); }, LibraryCheck::EveryPage);
            m_recorder = std::make_unique<LibraryRecorder>(
                *m_library, m_request.friends ? LibraryBoard::Friends : LibraryBoard::Exchange, m_request.ken);
        } catch (const ELibraryError& e) {
            m_recorder.reset();
            m_library.reset();
            return {rsLibraryRefused, e.Message()};
        }
    }
    RunSetupResult opened = OpenOutput();
    if (!opened.Ready()) {
        m_targetLock.Close();
        if (m_recorder) {
            try {
                m_recorder->Forget();
            } catch (const ELibraryError&) {
                // the refusal of the output is what the user needs to hear
            }
            m_recorder.reset();
            m_library.reset();
        }
    }
    if (opened.Ready()) {
        m_contract.ResetRun();
        m_contract.CountNewIn(m_request.append ? &m_file : nullptr);
    }
    return opened;
}

RunResult BoardRun::Collect() {
    RunResult result = CollectBoard();
    EndLibraryRun(result);
    return result;
}

void BoardRun::EndLibraryRun(RunResult& result) {
    if (!m_recorder) return;
    LibraryRunEnd end = LibraryRunEnd::Failed;
    switch (result.end) {
        case RunEnd::Completed:
            end = LibraryRunEnd::Completed;
            break;
        case RunEnd::NothingFound:
            end = LibraryRunEnd::NothingFound;
            break;
        case RunEnd::Cancelled:
        case RunEnd::Quit:
            end = LibraryRunEnd::Cancelled;
            break;
        case RunEnd::Failed:
            end = LibraryRunEnd::Failed;
            break;
        case RunEnd::NothingRead:
            end = LibraryRunEnd::NothingRead;
            break;
    }
    try {
        m_recorder->End(end);
    } catch (const ELibraryWaitAbandoned&) {
        // the stop was confirmed while the library's last pages waited for another writer: the run ends as asked
        if (result.end != RunEnd::Failed && result.end != RunEnd::Cancelled && result.end != RunEnd::Quit) {
            result.end = m_contract.StopRequest() == skQuit ? RunEnd::Quit : RunEnd::Cancelled;
            result.failure.clear();
        }
    } catch (const ELibraryError& e) {
        // Postings the library could not keep make no success, but the first error is the one to tell.
        if (result.end != RunEnd::Failed && result.end != RunEnd::Cancelled && result.end != RunEnd::Quit) {
            result.end = RunEnd::Failed;
            result.failure = e.Message();
        }
    }
    m_recorder.reset();
}

RunResult BoardRun::CollectBoard() {
    RunResult result;
    result.append = m_request.append;
    try {
        try {
            ReadBoard();
        } catch (const KnownPagesReached&) {
            result.reachedKnown = true;
        }
        // A write the disk could not keep shows here at the latest: a run with rows missing is no success.
        m_file.Finish();
    } catch (const EFetchAbandoned&) {
        // only a confirmed cancel or quit gives a fetch or a wait up: the run ends as the stop request says
    } catch (const ELibraryWaitAbandoned&) {
        // the same, while the library was busy with another writer
    } catch (const std::exception& e) {
        result.end = RunEnd::Failed;
        result.failure = e.what();
    } catch (...) {
        result.end = RunEnd::Failed;
    }
    // The client outlives the run; its hook must not call into a run that is gone.
    m_client.WhileWaiting = nullptr;
    m_file.Close();
    result.rows = m_file.Rows();
    result.rowsWithoutLineId = m_file.RowsWithoutLineId();
    m_known.Clear();
    if (result.end == RunEnd::Failed) return result;
    switch (ChooseOutcome(m_contract.StopRequest(), m_contract.RunTotal())) {
        case roCompleted:
            result.end = RunEnd::Completed;
            // Pages that came whole and gave not one posting were not understood: no empty success.
            if (m_contract.Position() == 0) {
                result.end = RunEnd::NothingRead;
                result.failure = NothingReadMessage(m_contract.RunTotal());
            }
            break;
        case roNothingFound:
            result.end = RunEnd::NothingFound;
            break;
        case roCancelled:
            result.end = RunEnd::Cancelled;
            break;
        case roQuit:
            result.end = RunEnd::Quit;
            break;
    }
    return result;
}

void BoardRun::ReadBoard() {
    SetExtraCaBundle(m_boards.CaCertFile);
    // Through a slow or silent server the front end stays usable, and a stop confirmed meanwhile gives the fetch up
    // at once: the reader would stop at the first stop test after it anyway.
    m_client.WhileWaiting = [this] { return m_contract.WhileWaiting(); };
    RequestPacer pacer{std::chrono::milliseconds(m_boards.RequestIntervalMs)};
    const RetryPolicy retry(m_boards.RetryCount);
    const RetryReport retryReport = [this](const RetryNotice& notice) {
        if (notice.left.count() == 0) {
            m_contract.EndRetryWait();
        } else {
            m_contract.ShowRetryWait(RetryStatusText(notice), notice.left == notice.wait);
        }
    };
    HttpPageSource http(m_client, &pacer);
    http.UseRetries(&retry, retryReport);
    KnownPageStop watched(http, m_file, m_request.stopAfterKnownPages);
    PageSource& pages = m_request.append ? static_cast<PageSource&>(watched) : http;
    const int ken = m_request.ken;
    if (m_request.friends) {
        // A list without a selection (an index the settings file made up) names no prefecture, as in the window.
        const bool listed = ken >= 0 && static_cast<std::size_t>(ken) < kPrefectureItems.size();
        const FriendsBoardInput input{m_boards.FriendsBoardBaseUrl, ken,
                                      listed ? std::string(kPrefectureItems[static_cast<std::size_t>(ken)]) : "",
                                      m_recorder.get()};
        CollectFriendsBoard(input, pages, m_contract, m_file);
    } else {
        ExchangeBoardInput input{m_boards.ExchangeBoardBaseUrl, ken,   m_request.saveImg, m_request.imageDir,
                                 m_client.WhileWaiting,         &pacer};
        input.retry = &retry;
        input.retryReport = retryReport;
        input.postings = m_recorder.get();
        CollectExchangeBoard(input, pages, m_contract, m_file);
    }
}

bool BoardRun::MakeWorkbook(RunResult& result) {
    if (m_request.format != OutputFormat::Xlsx) return true;
    // However the run ended, the rows it found go into the workbook; the CSV stays as the record.
    bool made = true;
    try {
        // Each row the library holds takes its Unicode text; a lookup that fails leaves the row to the CSV.
        const LibraryBoard board = m_request.friends ? LibraryBoard::Friends : LibraryBoard::Exchange;
        WorkbookRowText rowText;
        if (m_library) {
            rowText = [this, board](std::int64_t, const IdEntry& csv) -> std::optional<IdEntry> {
                try {
                    return m_library->Find(board, csv);
                } catch (const ELibraryError&) {
                    return std::nullopt;
                }
            };
        }
        WriteWorkbook(m_csvPath, m_request.target, rowText);
    } catch (const EWorkbookError& e) {
        result.workbookFailure = e.Message();
        // The result the user asked for is missing: that is the error the run ends with, whatever the board gave.
        // A quit still ends the program.
        if (result.end != RunEnd::Quit) result.end = RunEnd::Failed;
        made = false;
    }
    m_targetLock.Close();
    return made;
}

}  // namespace karuvo
