// The icon step against hostile numbers and servers: it never writes outside the chosen folder and never leaves
// part of a picture behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "boards/BoardReaders.h"
#include "boards/PageSource.h"
#include "server/TestServer.h"
#include "support/Contracts.h"
#include "support/CsvFile.h"
#include "support/Files.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace karuvo {
namespace {

using test::BoardFixture;
using test::CsvOutput;
using test::QuietContract;
using test::ReadBytes;
using test::Request;
using test::Response;
using test::TempDir;
using test::TestServer;
using namespace std::chrono_literals;

// Every file under root, relative to it, folders included.
std::vector<std::string> Tree(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        names.push_back(std::filesystem::relative(item.path(), root).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The chosen folder sits inside a scratch root, so that a write beside it or above it would show.
class IconFolder {
public:
    IconFolder() { std::filesystem::create_directories(m_root.File("parent/chosen")); }
    std::string Chosen() const { return m_root.File("parent/chosen") + "/"; }
    std::string Root() const { return m_root.File(""); }
    // A number that climbs from the chosen folder up to "/" and down again into the scratch root: a picture
    // written through it would land beside "parent".
    std::string ClimbingNumber() const {
        std::string up;
        for (const char c : Chosen()) {
            if (c == '/') up += "../";
        }
        return up + Root().substr(1) + "karuvo-icon";
    }

private:
    TempDir m_root;
};

TEST(HostileIconStep, NumbersThatNameAnotherPlaceAreNeverFetchedOrWritten) {
    const std::string numbers[] = {
        "../x",    "..\\x", "a/b", "/abs", "a\\b", "C:x", ".", "..", "x\r\ny", "x\ty", std::string("x\0y", 3),
        "\x1b[0m", "x\x7f"};
    // One round per number, and a last one for the folder's own climbing number.
    for (std::size_t i = 0; i <= std::size(numbers); ++i) {
        TestServer server([](const Request&) { return Response{.body = "JPEG"}; });
        IconFolder folder;
        const std::string no = i < std::size(numbers) ? numbers[i] : folder.ClimbingNumber();
        SCOPED_TRACE("number [" + no + "]");

        SaveIconImage({server.BaseUrl(), 0, true, folder.Chosen()}, no, true);

        EXPECT_TRUE(server.Targets().empty());
        EXPECT_EQ(Tree(folder.Root()), (std::vector<std::string>{"parent", "parent/chosen"}));
    }
}

// Each answer fails part-way through the picture: no file of that name, no temporary file, and an older picture
// of the same number stays as it was.
TEST(HostileIconStep, APictureCutOffLeavesNothingAndKeepsTheOldOne) {
    const std::string picture(100'000, 'J');
    const struct {
        const char* name;
        Response answer;
    } cases[] = {
        {"closed in the body", Response{.body = picture, .closeAfterBodyBytes = 40'000}},
        {"reset in the body", Response{.body = picture, .closeAfterBodyBytes = 40'000, .resetInsteadOfClose = true}},
        {"chunked, closed in the body",
         Response{.body = picture, .framing = Response::Framing::Chunked, .closeAfterBodyBytes = 40'000}},
        {"huge Content-Length, short body",
         Response{.closeAfterResponse = true,
                  .rawAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\nJJJ"}},
        {"malformed chunk",
         Response{.closeAfterResponse = true,
                  .rawAnswer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nJJJ\r\nzz\r\n"}},
        {"error status with a body", Response{.status = 500, .reason = "Internal Server Error", .body = picture}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server([&c](const Request&) { return c.answer; });
        IconFolder folder;
        test::WriteBytes(folder.Chosen() + "77.jpg", "older picture");

        SaveIconImage({server.BaseUrl(), 0, true, folder.Chosen()}, "77", true);

        EXPECT_EQ(server.Targets(), std::vector<std::string>{"/img_bbs/77.jpg"});
        EXPECT_EQ(Tree(folder.Root()), (std::vector<std::string>{"parent", "parent/chosen", "parent/chosen/77.jpg"}));
        EXPECT_EQ(ReadBytes(folder.Chosen() + "77.jpg"), "older picture");
    }
}

// A whole exchange board run whose every picture is cut off: every row is written and the folder stays empty.
TEST(HostileIconStep, ARunWhosePicturesAllFailKeepsEveryRow) {
    const std::string page1 = BoardFixture("exchange/p1c0s0a0a0i0.html");
    const std::string page2 = BoardFixture("exchange/p2c0s0a0a0i0.html");
    TestServer server([&](const Request& request) {
        if (request.target == "/p1c0s0a0a0i0.html") return Response{.body = page1};
        if (request.target == "/p2c0s0a0a0i0.html") return Response{.body = page2};
        return Response{.body = std::string(20'000, 'J'), .closeAfterBodyBytes = 5'000, .resetInsteadOfClose = true};
    });
    IconFolder folder;
    CsvOutput out;
    HttpClient client;
    HttpPageSource pages(client);
    QuietContract contract;
    contract.ResetRun();

    CollectExchangeBoard({server.BaseUrl(), 0, true, folder.Chosen()}, pages, contract, out.File());

    EXPECT_EQ(out.Bytes(), BoardFixture("exchange_all.csv"));
    std::size_t pictures = 0;
    for (const std::string& target : server.Targets()) pictures += target.starts_with("/img_bbs/") ? 1 : 0;
    EXPECT_GT(pictures, 0u);
    EXPECT_EQ(Tree(folder.Root()), (std::vector<std::string>{"parent", "parent/chosen"}));
}

}  // namespace
}  // namespace karuvo
