#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "net/CurlTransfer.h"
#include "net/HttpClient.h"
#include "server/TestServer.h"

namespace karuvo {
namespace {

namespace fs = std::filesystem;
using test::Response;
using test::TestServer;

const std::string kPicture("\xFF\xD8\xFF\xE0\0\x10JFIF\0\r\n\x1A\nend\xFF\xD9", 20);

class DownloadUrlToFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "karuvo-download-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string Target(const std::string& name = "123.jpg") const { return (m_folder / name).string(); }

    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static void Write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Every name in the folder: a failed download must leave no temporary file behind.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder)) names.insert(entry.path().filename().string());
        return names;
    }

    TestServer m_server;
    fs::path m_folder;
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
        EXPECT_EQ(Read(Target()), c.response.body);
        EXPECT_EQ(Names(), std::set<std::string>{"123.jpg"});
    }
    EXPECT_EQ(m_server.Requests().front().raw.substr(0, 31), "GET /img_bbs/123.jpg HTTP/1.1\r\n");
}

TEST_F(DownloadUrlToFileTest, FollowsRedirects) {
    m_server.Route("/img_bbs/7.jpg", Response{.status = 302, .reason = "Found", .headers = {{"Location", "/cdn/7"}}});
    m_server.Route("/cdn/7", kPicture);
    EXPECT_TRUE(DownloadUrlToFile(m_server.BaseUrl() + "img_bbs/7.jpg", Target("7.jpg")));
    EXPECT_EQ(Read(Target("7.jpg")), kPicture);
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
        {"redirect to https",
         Response{.status = 302, .reason = "Found", .headers = {{"Location", "https://127.0.0.1/x.jpg"}}}},
        {"endless redirects", Response{.status = 302, .reason = "Found", .headers = {{"Location", "/img_bbs/9.jpg"}}}},
    };
    for (const bool hadOldFile : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (hadOldFile ? ", over an old file" : ""));
            if (hadOldFile) Write(Target("9.jpg"), "old picture");
            m_server.Route("/img_bbs/9.jpg", c.response);
            EXPECT_FALSE(DownloadUrlToFile(m_server.BaseUrl() + "img_bbs/9.jpg", Target("9.jpg")));
            if (hadOldFile) {
                EXPECT_EQ(Read(Target("9.jpg")), "old picture");
                EXPECT_EQ(Names(), std::set<std::string>{"9.jpg"});
            } else {
                EXPECT_EQ(Names(), std::set<std::string>{});
            }
        }
    }
}

TEST_F(DownloadUrlToFileTest, ACompletePictureReplacesAnOldFile) {
    Write(Target(), "old picture, longer than the new one " + std::string(100, 'o'));
    m_server.Route("/img_bbs/123.jpg", kPicture);
    EXPECT_TRUE(DownloadUrlToFile(m_server.BaseUrl() + "img_bbs/123.jpg", Target()));
    EXPECT_EQ(Read(Target()), kPicture);
    EXPECT_EQ(Names(), std::set<std::string>{"123.jpg"});
}

TEST_F(DownloadUrlToFileTest, ReplacesAPlantedLinkInsteadOfWritingThroughIt) {
    const fs::path outside = m_folder / "outside.txt";
    Write(outside, "must stay");
    fs::create_symlink(outside, Target());
    m_server.Route("/img_bbs/123.jpg", kPicture);
    EXPECT_TRUE(DownloadUrlToFile(m_server.BaseUrl() + "img_bbs/123.jpg", Target()));
    EXPECT_FALSE(fs::is_symlink(Target()));
    EXPECT_EQ(Read(Target()), kPicture);
    EXPECT_EQ(Read(outside), "must stay");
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
    fs::create_directory(m_folder / "taken.jpg");
    const struct {
        const char* name;
        std::string url;
        std::string target;
    } cases[] = {
        {"missing folder", m_server.BaseUrl() + "img_bbs/123.jpg", (m_folder / "no-such-dir" / "123.jpg").string()},
        {"target is a folder", m_server.BaseUrl() + "img_bbs/123.jpg", (m_folder / "taken.jpg").string()},
        {"no file name", m_server.BaseUrl() + "img_bbs/123.jpg", m_folder.string() + "/"},
        {"https address", "https://127.0.0.1:1/img_bbs/123.jpg", Target()},
        {"not an address", "img_bbs/123.jpg", Target()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DownloadUrlToFile(c.url, c.target));
        EXPECT_EQ(Names(), std::set<std::string>{"taken.jpg"});
    }
}

TEST_F(DownloadUrlToFileTest, OneFetchStoresAtMostOnePictureOfTheIconCap) {
    const std::string atCap(kMaxIconBytes, 'p');
    const struct {
        const char* name;
        Response response;
        bool stored;
    } cases[] = {
        {"at the cap", Response{.body = atCap}, true},
        {"one byte over the cap", Response{.body = atCap + "p"}, false},
        {"trailers claiming a redirect",
         Response{.body = kPicture,
                  .framing = Response::Framing::Chunked,
                  .trailers = "HTTP/1.1 302 Found: x\r\nLocation: /img_bbs/5.jpg\r\n"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.Route("/img_bbs/5.jpg", c.response);
        EXPECT_EQ(DownloadUrlToFile(server.BaseUrl() + "img_bbs/5.jpg", Target("5.jpg")), c.stored);
        EXPECT_EQ(server.Targets().size(), 1u);
        if (c.stored) {
            EXPECT_EQ(Read(Target("5.jpg")), c.response.body);
            EXPECT_EQ(Names(), std::set<std::string>{"5.jpg"});
            fs::remove(Target("5.jpg"));
        }
        EXPECT_EQ(Names(), std::set<std::string>{});
    }
}

}  // namespace
}  // namespace karuvo
