#pragma once

#include <cstdint>
#include <string>

#include "base/Exception.h"
#include "boards/PageSource.h"
#include "net/CurlTransfer.h"
#include "net/RequestPacer.h"
#include "net/RetryPolicy.h"
#include "run/IdListFile.h"
#include "run/PostingObserver.h"
#include "run/ReaderContract.h"

namespace karuvo {

// "一覧の %d ページ目から書き出す量が大きすぎます (上限 %lld バイト)": the rows written while one list page was read
// would pass what a page of its size (and the fields carried into it) can make; the run ends before that row, with
// the rows before it kept.
class EPageOutputTooLarge : public Exception {
public:
    EPageOutputTooLarge(std::int32_t page, std::int64_t limit);
};

struct FriendsBoardInput {
    std::string baseUrl;                  // FriendsBoardBaseUrl: http://...  ending in "/"
    int kenIndex = 0;                     // 0 = all prefectures, 1..47
    std::string kenText;                  // the prefecture item's text, UTF-8
    PostingObserver* postings = nullptr;  // hears of every posting and page read, with its Unicode text; may be null
};

struct ExchangeBoardInput {
    std::string baseUrl;  // ExchangeBoardBaseUrl: http://...  ending in "/"
    int kenIndex = 0;
    bool saveImg = false;  // the icon check box
    std::string imgDir;    // folder text ending in "/"
    // Runs while an icon download waits on the network, as HttpClient::WhileWaiting does for a page; the front
    // ends pass their client's hook, so a slow icon server holds up the window or a stop no longer than a page.
    WaitHook whileWaiting = nullptr;
    // The run's pacer, shared with its page source; null downloads at once.
    RequestPacer* pacer = nullptr;
    // How a failed icon is tried again (null: once only), and who hears of each retry's wait.
    const RetryPolicy* retry = nullptr;
    RetryReport retryReport = nullptr;
    PostingObserver* postings = nullptr;  // hears of every posting and page read, with its Unicode text; may be null
};

// The readers. They talk to the run only through contract and out; failures (fetch errors, EStringListError)
// leave them unchanged, with every row written before kept in out.
void CollectFriendsBoard(const FriendsBoardInput& input, PageSource& pages, ReaderContract& contract, IdListFile& out);
void CollectExchangeBoard(const ExchangeBoardInput& input, PageSource& pages, ReaderContract& contract,
                          IdListFile& out);

// The icon step of the exchange board: nothing unless saveImg, hasPhoto and a plain, safe number; then the pacer's
// turn, then DownloadUrlToFile(baseUrl + "img_bbs/" + no + ".jpg", imgDir + no + ".jpg", whileWaiting), tried again
// as retry says. Returns the file written, empty when none was: an icon that still fails is skipped. A wait or
// download that whileWaiting gave up throws EFetchAbandoned, which ends the reader as a given-up page does, and so
// does a board's refusal (ERetryAfterTooLong).
std::string SaveIconImage(const ExchangeBoardInput& input, const std::string& no, bool hasPhoto);
// Whether the icon of posting no stands in input.imgDir (anything at its name counts); true when icons are not
// asked for or no is no safe file name, so that nothing is fetched for it.
bool IconSaved(const ExchangeBoardInput& input, const std::string& no);

}  // namespace karuvo
