#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "boards/BoardReaders.h"
#include "server/TestServer.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace karuvo {
namespace {

using test::ReadBytes;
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
            const std::string target = "/exchange/img_bbs/" + c.no + ".jpg";
            EXPECT_EQ(server.Targets(), std::vector<std::string>{target});
            EXPECT_EQ(folder.Names(), std::vector<std::string>{c.no + ".jpg"});
            EXPECT_EQ(ReadBytes(folder.File(c.no + ".jpg")), "JPEG " + target);
        } else {
            EXPECT_TRUE(server.Targets().empty());
            EXPECT_EQ(folder.Names(), before);
            if (!c.subfolder.empty()) {
                EXPECT_TRUE(std::filesystem::is_empty(folder.File(c.subfolder)));
            }
        }
    }
}

TEST(IconImageTest, AMissingPictureLeavesNoFile) {
    TestServer server;  // every target answers 404
    TempDir folder;

    SaveIconImage({server.BaseUrl(), 0, true, folder.Folder()}, "404", true);

    EXPECT_EQ(server.Targets(), std::vector<std::string>{"/img_bbs/404.jpg"});
    EXPECT_TRUE(folder.Names().empty());
}

TEST(IconImageTest, AnUnreachableServerIsNotReported) {
    TempDir folder;
    int port = 0;
    {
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
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"5.jpg"});
}

}  // namespace
}  // namespace karuvo
