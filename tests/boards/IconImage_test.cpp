/*
 * Checks how the picture of a posting is fetched and stored: which postings lead to a request,
 * which bytes reach the folder, and what happens on a missing picture, a dead server, a slow or
 * silent answer and temporary failures. The tests pair a local TestServer with a fresh TempDir and
 * call SaveIconImage, or CollectExchangeBoard for the whole reader. They then judge the result by
 * the targets the server logged and the names and bytes left in the folder. Two outcomes are
 * expected to throw: a hook that gives up, and a wait that is too long.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boards/BoardReaders.h"
#include "boards/BoardTestSupport.h"
#include "boards/PageSource.h"
#include "net/HttpClient.h"
#include "server/TestServer.h"
#include "support/BoardPages.h"
#include "support/Contracts.h"
#include "support/CsvFile.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

namespace karuvo {
namespace {

using test::Catch;
using test::CsvOutput;
using test::ExchangePage;
using test::ReadBytes;
using test::RecordingContract;
using test::Request;
using test::Response;
using test::TempDir;
using test::TestServer;

TEST(IconImageTest, OnlyAPlainNumberOfAPostingWithAPhotoIsFetched) {
    struct Case {
        const char* what;
        bool saveImg;
        bool hasPhoto;
        std::string no;
        bool fetched;
        std::string subfolder = "";  // made in the folder beforehand, so that only the number check can refuse
    };
    // The number becomes both a URL part and a file name, so separators, control bytes, a lone "."
    // or ".." and an empty text are refused. Dots are harmless inside a longer name: "1.2.." is
    // stored as "1.2...jpg", a single name within the folder.
    const Case cases[] = {
        {"a number", true, true, "1234", true},
        {"dots inside the name", true, true, "1.2..", true},
        {"box unchecked", false, true, "1234", false},
        {"no photo line", true, false, "1234", false},
        {"empty number", true, true, "", false},
        {"slash", true, true, "12/34", false, "12"},
        {"backslash", true, true, "12\\34", false},
        {"drive colon", true, true, "c:12", false},
        {"dot", true, true, ".", false},
        {"dot dot", true, true, "..", false},
        {"control byte", true, true, "12\x01", false},
        {"tab", true, true, "1\t2", false},
        {"line feed", true, true, "12\n", false},
        {"delete", true, true, "12\x7f", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The body repeats the requested target, so the saved bytes show which request they came
        // from.
        TestServer server([](const Request& request) {
            Response response;
            response.body = "JPEG " + request.target;
            return response;
        });
        TempDir folder;
        std::vector<std::string> before;
        if (!c.subfolder.empty()) {
            std::filesystem::create_directory(folder.File(c.subfolder));
            before.push_back(c.subfolder);
        }

        SaveIconImage({server.BaseUrl() + "exchange/", 0, c.saveImg, folder.Folder()}, c.no, c.hasPhoto);

        if (c.fetched) {
            // The number goes into the target unchanged and after the path of the base URL: "1234"
            // gives /exchange/img_bbs/1234.jpg, stored as 1234.jpg.
            const std::string target = "/exchange/img_bbs/" + c.no + ".jpg";
            EXPECT_EQ(server.Targets(), std::vector<std::string>{target});
            EXPECT_EQ(folder.Names(), std::vector<std::string>{c.no + ".jpg"});
            EXPECT_EQ(ReadBytes(folder.File(c.no + ".jpg")), "JPEG " + target);
        } else {
            // A refusal must come before any network traffic, so an empty folder alone would not
            // be enough.
            EXPECT_TRUE(server.Targets().empty());
            EXPECT_EQ(folder.Names(), before);
            if (!c.subfolder.empty()) {
                // With "12/34" the folder 12 already exists, so a write to 12/34.jpg would have
                // succeeded; the top-level names alone might not show it.
                EXPECT_TRUE(std::filesystem::is_empty(folder.File(c.subfolder)));
            }
        }
    }
}

TEST(IconImageTest, AMissingPictureLeavesNoFile) {
    TestServer server;  // every target answers 404
    TempDir folder;

    // The call has to return normally: nothing here catches, so an exception for the 404 would
    // fail the test.
    SaveIconImage({server.BaseUrl(), 0, true, folder.Folder()}, "404", true);

    EXPECT_EQ(server.Targets(), std::vector<std::string>{"/img_bbs/404.jpg"});
    EXPECT_TRUE(folder.Names().empty());
}

TEST(IconImageTest, AnUnreachableServerIsNotReported) {
    TempDir folder;
    int port = 0;
    {
        // The server lives only inside this block. Its port is read before it goes, which gives an
        // address that was listening a moment ago and no longer answers.
        TestServer gone;
        port = gone.Port();
    }
    SaveIconImage({"http://127.0.0.1:" + std::to_string(port) + "/", 0, true, folder.Folder()}, "1", true);
    EXPECT_TRUE(folder.Names().empty());
}

TEST(IconImageTest, TheSameNumberAgainReplacesThePicture) {
    std::atomic<int> count{0};
    TestServer server([&count](const Request&) {
        Response response;
        // Numbered answers tell the second picture from the first, and both from the bytes that
        // were in the file beforehand.
        response.body = "picture " + std::to_string(++count);
        return response;
    });
    TempDir folder;
    test::WriteBytes(folder.File("5.jpg"), "from an earlier run");
    const ExchangeBoardInput input{server.BaseUrl(), 0, true, folder.Folder()};

    SaveIconImage(input, "5", true);
    EXPECT_EQ(ReadBytes(folder.File("5.jpg")), "picture 1");
    SaveIconImage(input, "5", true);
    EXPECT_EQ(ReadBytes(folder.File("5.jpg")), "picture 2");
    // One name after two saves means that neither a numbered copy nor a temporary file stays
    // beside the picture.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"5.jpg"});
}

TEST(IconImageTest, TheHookRunsWhileAnIconIsSlow) {
    TestServer server;
    // The delay gives the client a stretch of waiting in which the hook can run.
    server.Route("/img_bbs/8.jpg", Response{.body = "JPEG", .delayBeforeAnswer = std::chrono::milliseconds(300)});
    TempDir folder;
    int calls = 0;
    const ExchangeBoardInput input{server.BaseUrl(), 0, true, folder.Folder(), [&calls] {
                                       ++calls;
                                       return true;
                                   }};

    SaveIconImage(input, "8", true);

    // How often the hook runs depends on timing, so only a count above zero is required. It
    // returns true each time, which lets the fetch go on to its end.
    EXPECT_GT(calls, 0);
    EXPECT_EQ(ReadBytes(folder.File("8.jpg")), "JPEG");
}

// A stop confirmed while an icon server says nothing ends the reader at once, as a given-up page fetch does: the
// posting's row is kept, no progress is reported for it, nothing more is fetched and no temporary file is left.
TEST(IconImageTest, AGivenUpIconEndsTheReader) {
    TestServer server;
    // Both postings have a photo, so a reader that carried on after the first icon would show up
    // as a request for /img_bbs/2.jpg.
    server.Route("/p1c0s0a0a0i0.html", ExchangePage(1, {{"1", true}, {"2", true}}));
    server.Route("/img_bbs/1.jpg", Response{.silent = true});
    TempDir folder;
    CsvOutput csv;
    RecordingContract contract;
    HttpClient client;
    HttpPageSource pages(client);
    // Cancels, as the button would, once the server holds the icon request.
    const ExchangeBoardInput input{server.BaseUrl(), 0, true, folder.Folder(), [&] {
                                       // The board page is target one and the icon target two, so
                                       // the stop cannot fall before the icon request. From then
                                       // on the hook returns false, which abandons the fetch.
                                       if (server.Targets().size() == 2) contract.SetStopRequest(skCancel);
                                       return contract.StopRequest() == skNone;
                                   }};
    contract.ResetRun();

    const test::Thrown thrown = Catch([&] { CollectExchangeBoard(input, pages, contract, csv.File()); });

    EXPECT_EQ(thrown.type, "EFetchAbandoned");
    // The exception only unwinds the reader; the outcome is worked out from the stop request that
    // the contract still holds.
    EXPECT_EQ(ChooseOutcome(contract.StopRequest(), contract.RunTotal()), roCancelled);
    EXPECT_EQ(contract.reports, 0);
    const std::string rows = csv.Bytes().substr(test::kCsvHeader.size());
    // rfind with position 0 matches only at the very start, so this asks whether the first row
    // after the header belongs to posting 1. The count of line feeds below then rules out a second
    // row.
    EXPECT_EQ(rows.rfind("\"1\",", 0), 0U) << rows;
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1) << rows;
    EXPECT_EQ(server.Targets(), (std::vector<std::string>{"/p1c0s0a0a0i0.html", "/img_bbs/1.jpg"}));
    EXPECT_TRUE(folder.Names().empty());
}

// An icon that fails for a while is tried again; one that still fails is skipped, and a board asking for a wait
// over 300 s ends the run.
TEST(IconImageTest, AFailedIconIsTriedAgainThenSkipped) {
    // The policy below allows two retries, so at most three requests go out. Two failures leave
    // the third request to succeed; five failures use up all three and no file is saved, yet
    // nothing is thrown. A wait of 3600 s is over the limit, so that case throws after its first
    // request. An empty thrown stands for no exception.
    const struct {
        const char* name;
        int failures;
        std::string retryAfter;
        bool saved;
        std::size_t requests;
        const char* thrown;
    } cases[] = {
        {"fails twice", 2, "", true, 3, ""},
        {"fails for good", 5, "", false, 3, ""},
        {"asks for an hour", 1, "3600", false, 1, "ERetryAfterTooLong"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.Route("/img_bbs/7.jpg", "JPEG");
        // The route above still holds the picture; the failures are served first, and the picture
        // only once they are used up.
        server.FailNext("/img_bbs/7.jpg", c.failures, test::TryLater(503, "Service Unavailable", c.retryAfter));
        TempDir folder;
        // The clock is a plain variable that moves only when the pacer sleeps, so the waits
        // between tries cost no real time.
        RequestPacer::Clock::time_point now{};
        RequestPacer pacer{std::chrono::milliseconds(0), [&now] { return now; },
                           [&now](RequestPacer::Clock::duration span) { now += span; }};
        const RetryPolicy policy(2);
        int notices = 0;
        ExchangeBoardInput input{server.BaseUrl(), 0, true, folder.Folder()};
        // The input holds plain pointers to the pacer and the policy, so both must outlive the
        // call.
        input.pacer = &pacer;
        input.retry = &policy;
        input.retryReport = [&notices](const RetryNotice&) { ++notices; };

        EXPECT_EQ(Catch([&] { SaveIconImage(input, "7", true); }).type, c.thrown);

        EXPECT_EQ(folder.Names(), c.saved ? std::vector<std::string>{"7.jpg"} : std::vector<std::string>{});
        EXPECT_EQ(server.Targets().size(), c.requests);
        // Notices belong to waits before a retry. The case that throws has one request and no
        // retry, so it must report none.
        EXPECT_EQ(notices > 0, c.requests > 1);
    }
}

}  // namespace
}  // namespace karuvo
