#include "platform/BoardSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "support/Files.h"
#include "support/TempDir.h"

namespace karuvo {
namespace {

using test::TempDir;
using test::WriteBytes;

TEST(BoardSettingsTest, MissingFileOrEntriesGiveTheDemoBoards) {
    TempDir dir;
    const std::string ini = dir.File("line_csv.ini");
    BoardSettings settings = ReadBoardSettings(ini);
    EXPECT_EQ(settings.FriendsBoardBaseUrl, "http://127.0.0.1:8930/friends/");
    EXPECT_EQ(settings.ExchangeBoardBaseUrl, "http://127.0.0.1:8930/exchange/");

    WriteBytes(ini, "[Config]\nFriendsBoardBaseUrl=http://x/\n[Boards]\nExchangeBoardBaseUrl=\n");
    settings = ReadBoardSettings(ini);
    EXPECT_EQ(settings.FriendsBoardBaseUrl, kDefaultFriendsBoardBaseUrl) << "another section does not count";
    EXPECT_EQ(settings.ExchangeBoardBaseUrl, kDefaultExchangeBoardBaseUrl) << "an empty entry is no setting";
}

TEST(BoardSettingsTest, EntriesOverrideAsWritten) {
    TempDir dir;
    const std::string ini = dir.File("line_csv.ini");
    WriteBytes(ini,
               "[Config]\r\nItemSite=1\r\n[boards]\r\n friendsboardbaseurl = http://127.0.0.1:9000/f/ \r\n"
               "ExchangeBoardBaseUrl=http://board.example:8080/ex/\r\n");
    const BoardSettings settings = ReadBoardSettings(ini);
    EXPECT_EQ(settings.FriendsBoardBaseUrl, "http://127.0.0.1:9000/f/");
    EXPECT_EQ(settings.ExchangeBoardBaseUrl, "http://board.example:8080/ex/");

    // A refused address is still read as it stands; the run refuses it with the message.
    WriteBytes(ini, "[Boards]\nFriendsBoardBaseUrl=ftp://secure/\n");
    EXPECT_EQ(ReadBoardSettings(ini).FriendsBoardBaseUrl, "ftp://secure/");
}

// RequestIntervalMs: a number from 0 to 60000 as the settings file writes integers; anything else is the default 0.
TEST(BoardSettingsTest, RequestIntervalInRangeOrDefault) {
    struct Case {
        const char* entry;  // the [Boards] line, or empty for none
        int intervalMs;
    };
    const Case cases[] = {
        {"", 0},
        {"RequestIntervalMs=0\n", 0},
        {"RequestIntervalMs=250\n", 250},
        {"requestintervalms = 1000 \n", 1000},
        {"RequestIntervalMs=60000\n", 60000},
        {"RequestIntervalMs=0x64\n", 100},
        {"RequestIntervalMs=60001\n", 0},
        {"RequestIntervalMs=-1\n", 0},
        {"RequestIntervalMs=99999999999\n", 0},
        {"RequestIntervalMs=abc\n", 0},
        {"RequestIntervalMs=15ms\n", 0},
        {"RequestIntervalMs=\n", 0},
    };
    TempDir dir;
    const std::string ini = dir.File("line_csv.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        WriteBytes(ini, std::string("[Config]\nRequestIntervalMs=5\n[Boards]\n") + c.entry);
        EXPECT_EQ(ReadBoardSettings(ini).RequestIntervalMs, c.intervalMs);
    }
}

// RetryCount: 0 to 10; anything else is the default 2.
TEST(BoardSettingsTest, RetryCountInRangeOrDefault) {
    const struct {
        const char* entry;
        int retries;
    } cases[] = {
        {"", 2},
        {"RetryCount=0\n", 0},
        {"RetryCount=5\n", 5},
        {"retrycount = 10 \n", 10},
        {"RetryCount=11\n", 2},
        {"RetryCount=-1\n", 2},
        {"RetryCount=many\n", 2},
        {"RetryCount=\n", 2},
    };
    TempDir dir;
    const std::string ini = dir.File("line_csv.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        WriteBytes(ini, std::string("[Config]\nRetryCount=7\n[Boards]\n") + c.entry);
        EXPECT_EQ(ReadBoardSettings(ini).RetryCount, c.retries);
    }
}

TEST(BoardSettingsTest, CaCertFileIsTakenFromTheSettingsFolder) {
    TempDir dir;
    const std::string ini = dir.File("line_csv.ini");
    EXPECT_EQ(ReadBoardSettings(ini).CaCertFile, "");
    const struct {
        std::string entry;
        std::string path;
    } cases[] = {
        {"", ""},
        {"ca.pem", dir.File("ca.pem")},
        {"certs/ca.pem", dir.File("certs/ca.pem")},
        {"/etc/private/ca.pem", "/etc/private/ca.pem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        WriteBytes(ini, "[Boards]\nCaCertFile=" + c.entry + "\n");
        EXPECT_EQ(ReadBoardSettings(ini).CaCertFile, c.path);
    }
}

TEST(BoardSettingsTest, BoardBaseUrl) {
    struct Case {
        const char* url;
        bool ok;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8930/friends/", true},
        {"http://127.0.0.1/", true},
        {"http://localhost:1/a/b/", true},
        {"http://board-1.example.jp/", true},
        {"http://[::1]:8930/x/", true},
        {"http://[::1]/", true},
        {"http://h/a?b=c/", true},
        {"", false},
        {"http://", false},
        {"http:///", false},
        {"http://127.0.0.1:8930/friends", false},
        {"http://127.0.0.1:8930", false},
        {"https://127.0.0.1/", true},
        {"https://board.example:8443/ex/", true},
        {"https://[::1]/", true},
        {"https://127.0.0.1", false},
        {"https://user@127.0.0.1/", false},
        {"https:///", false},
        {"httpss://127.0.0.1/", false},
        {"HTTP://127.0.0.1/", false},
        {"HTTPS://127.0.0.1/", false},
        {"ftp://127.0.0.1/", false},
        {"127.0.0.1/", false},
        {" http://127.0.0.1/", false},
        {"http://127.0.0.1/a b/", false},
        {"http://127.0.0.1/a\tb/", false},
        {"http://127.0.0.1/\x7f/", false},
        {"http://user:pw@127.0.0.1/", false},
        {"http://127.0.0.1/#frag/", false},
        {"http://127.0.0.1:/", false},
        {"http://127.0.0.1:0/", false},
        {"http://127.0.0.1:65536/", false},
        {"http://127.0.0.1:80a/", false},
        {"http://:80/", false},
        {"http://[::1/", false},
        {"http://[]/", false},
        {"http://[::1]x/", false},
        {"http://exa_mple/", false},
        {"http://ホスト/", false},
        {"http://127.0.0.1/パス/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("url [") + c.url + "]");
        EXPECT_EQ(IsBoardBaseUrl(c.url), c.ok);
    }
    EXPECT_FALSE(IsBoardBaseUrl(std::string("http://127.0.0.1/\0/", 19)));
}

TEST(BoardSettingsTest, RefusalMessageNamesTheEntryAndTheAddress) {
    EXPECT_EQ(BadBoardUrlMessage("ExchangeBoardBaseUrl", "ftp://x/"),
              "掲示板のアドレスが正しくありません: ExchangeBoardBaseUrl=ftp://x/\n"
              "http:// か https:// で始まり / で終わるアドレスを指定してください。");
}

}  // namespace
}  // namespace karuvo
