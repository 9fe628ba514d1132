#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/HttpClient.h"
#include "server/TestServer.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace karuvo {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::Redirect;
using test::Response;
using test::TempDir;
using test::TestServer;
using test::WriteBytes;

const std::string kPicture("\xFF\xD8\xFF\xE0\0\x10JFIF\0\r\n\x1A\nend\xFF\xD9", 20);

class DownloadUrlToFileTest : public testing::Test {
protected:
    std::string Target(const std::string& name = "123.jpg") const { return m_folder.File(name); }

    // Every name in the folder, sorted: a failed download must leave no temporary file behind.
    std::vector<std::string> Names() const { return m_folder.Names(); }

    TestServer m_server;
    TempDir m_folder;
};

TEST_F(DownloadUrlToFileTest, StoresTheBodyOfA2xxAnswer) {
    const struct {
        const char* name;
        Response response;
    } cases[] = {
        {"sized", Response{.body = kPicture}},
        {"chunked", Response{.body = kPicture + std::string(5000, 'p'), .framing = Response::Framing::Chunked}},
        {"close-delimited", Response{.body = kPicture, .framing = Response::Framing::CloseDelimited}},
        {"empty", Response{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.Route("/img_bbs/123.jpg", c.response);
        EXPECT_TRUE(DownloadUrlToFile(m_server.BaseUrl() + "img_bbs/123.jpg", Target()));
        EXPECT_EQ(ReadBytes(Target()), c.response.body);
        EXPECT_EQ(Names(), std::vector<std::string>{"123.jpg"});
    }
    EXPECT_EQ(m_server.Requests().front().raw.substr(0, 31), "GET /img_bbs/123.jpg HTTP/1.1\r\n");
}

TEST_F(DownloadUrlToFileTest, FollowsRedirects) {
    m_server.Route("/img_bbs/7.jpg", Redirect("/cdn/7"));
    m_server.Route("/cdn/7", kPicture);
    EXPECT_TRUE(DownloadUrlToFile(m_server.BaseUrl() + "img_bbs/7.jpg", Target("7.jpg")));
    EXPECT_EQ(ReadBytes(Target("7.jpg")), kPicture);
    EXPECT_EQ(m_server.Targets(), (std::vector<std::string>{"/img_bbs/7.jpg", "/cdn/7"}));
}

TEST_F(DownloadUrlToFileTest, FailuresLeaveNoFileAndKeepAnOldOne) {
    const struct {
        const char* name;
        Response response;
    } cases[] = {
        {"404", Response{.status = 404, .reason = "Not Found", .body = "<html>no picture</html>"}},
        {"500", Response{.status = 500, .reason = "Internal Server Error", .body = "oops"}},
        {"dropped in the body", Response{.body = kPicture, .closeAfterBodyBytes = 8}},
        {"dropped in a chunked body",
         Response{.body = kPicture, .framing = Response::Framing::Chunked, .closeAfterBodyBytes = 12}},
        {"reset in the body", Response{.body = kPicture, .closeAfterBodyBytes = 8, .resetInsteadOfClose = true}},
        {"closed before answering", Response{.closeWithoutAnswer = true}},
        {"redirect to https", Redirect("https://127.0.0.1/x.jpg")},
        {"endless redirects", Redirect("/img_bbs/9.jpg")},
    };
    for (const bool hadOldFile : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (hadOldFile ? ", over an old file" : ""));
            if (hadOldFile) WriteBytes(Target("9.jpg"), "old picture");
            m_server.Route("/img_bbs/9.jpg", c.response);
            EXPECT_FALSE(DownloadUrlToFile(m_server.BaseUrl() + "img_bbs/9.jpg", Target("9.jpg")));
            if (hadOldFile) {
                EXPECT_EQ(ReadBytes(Target("9.jpg")), "old picture");
                EXPECT_EQ(Names(), std::vector<std::string>{"9.jpg"});
            } else {
                EXPECT_EQ(Names(), std::vector<std::string>{});
            }
        }
    }
}

TEST_F(DownloadUrlToFileTest, ACompletePictureReplacesAnOldFile) {
    WriteBytes(Target(), "old picture, longer than the new one " + std::string(100, 'o'));
    m_server.Route("/img_bbs/123.jpg", kPicture);
    EXPECT_TRUE(DownloadUrlToFile(m_server.BaseUrl() + "img_bbs/123.jpg", Target()));
    EXPECT_EQ(ReadBytes(Target()), kPicture);
    EXPECT_EQ(Names(), std::vector<std::string>{"123.jpg"});
}

TEST_F(DownloadUrlToFileTest, ReplacesAPlantedLinkInsteadOfWritingThroughIt) {
    const std::string outside = m_folder.File("outside.txt");
    WriteBytes(outside, "must stay");
    fs::create_symlink(outside, Target());
    m_server.Route("/img_bbs/123.jpg", kPicture);
    EXPECT_TRUE(DownloadUrlToFile(m_server.BaseUrl() + "img_bbs/123.jpg", Target()));
    EXPECT_FALSE(fs::is_symlink(Target()));
    EXPECT_EQ(ReadBytes(Target()), kPicture);
    EXPECT_EQ(ReadBytes(outside), "must stay");
}

TEST_F(DownloadUrlToFileTest, StoredFilesFollowTheUmask) {
    m_server.Route("/img_bbs/123.jpg", kPicture);
    const mode_t previous = umask(027);
    const bool stored = DownloadUrlToFile(m_server.BaseUrl() + "img_bbs/123.jpg", Target());
    umask(previous);
    ASSERT_TRUE(stored);
    EXPECT_EQ(fs::status(Target()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(DownloadUrlToFileTest, UnusableTargetsAndAddressesReportFalse) {
    m_server.Route("/img_bbs/123.jpg", kPicture);
    fs::create_directory(m_folder.File("taken.jpg"));
    const struct {
        const char* name;
        std::string url;
        std::string target;
    } cases[] = {
        {"missing folder", m_server.BaseUrl() + "img_bbs/123.jpg", m_folder.File("no-such-dir/123.jpg")},
        {"target is a folder", m_server.BaseUrl() + "img_bbs/123.jpg", m_folder.File("taken.jpg")},
        {"no file name", m_server.BaseUrl() + "img_bbs/123.jpg", m_folder.Folder()},
        {"https address", "https://127.0.0.1:1/img_bbs/123.jpg", Target()},
        {"not an address", "img_bbs/123.jpg", Target()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DownloadUrlToFile(c.url, c.target));
        EXPECT_EQ(Names(), std::vector<std::string>{"taken.jpg"});
    }
}

}  // namespace
}  // namespace karuvo
