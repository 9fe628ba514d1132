#include "cli/CliMain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Version.h"
#include "server/TestServer.h"
#include "support/BoardPages.h"
#include "support/CsvFile.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace karuvo {
namespace {

namespace fs = std::filesystem;
using test::kCsvHeader;
using test::ReadBytes;
using test::WriteBytes;

struct ParseCase {
    std::vector<std::string> args;
    bool ok;
    int site;
    int ken;
    std::string out;
    std::optional<std::string> imageDir;
    std::string errorPart;
};

TEST(CliArguments, ParsesAndRefuses) {
    const ParseCase cases[] = {
        {{"--site", "0", "--out", "a.csv"}, true, 0, 0, "a.csv", std::nullopt, ""},
        {{"--site=1", "--ken=13", "--out=b.csv", "--image-dir", "/tmp"}, true, 1, 13, "b.csv", "/tmp", ""},
        {{"--site", "1", "--out", "b.csv", "--image-dir="}, true, 1, 0, "b.csv", "", ""},
        {{"--out", "a.csv", "--site", "1", "--ken", "47"}, true, 1, 47, "a.csv", std::nullopt, ""},
        {{"--site", "2", "--out", "a.csv"}, false, 0, 0, "", std::nullopt, "--site"},
        {{"--site", "x", "--out", "a.csv"}, false, 0, 0, "", std::nullopt, "--site"},
        {{"--site", "0", "--ken", "48", "--out", "a.csv"}, false, 0, 0, "", std::nullopt, "--ken"},
        {{"--site", "0", "--ken", "-1", "--out", "a.csv"}, false, 0, 0, "", std::nullopt, "--ken"},
        {{"--site", "0", "--ken", "1x", "--out", "a.csv"}, false, 0, 0, "", std::nullopt, "--ken"},
        {{"--site", "0"}, false, 0, 0, "", std::nullopt, "--out"},
        {{"--out", "a.csv"}, false, 0, 0, "", std::nullopt, "--site"},
        {{"--site", "0", "--out"}, false, 0, 0, "", std::nullopt, "--out"},
        {{"--site", "0", "--out", "a.csv", "extra"}, false, 0, 0, "", std::nullopt, "extra"},
        {{"--site", "0", "--out", "a.csv", "--verbose"}, false, 0, 0, "", std::nullopt, "--verbose"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        CliOptions options;
        std::string error;
        ASSERT_EQ(ParseCliArguments(c.args, options, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(options.site, c.site);
            EXPECT_EQ(options.ken, c.ken);
            EXPECT_EQ(options.out, c.out);
            EXPECT_EQ(options.imageDir, c.imageDir);
        } else {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        }
    }
}

// --format names the format; without it the extension of --out does, at run time.
TEST(CliArguments, FormatIsCsvOrXlsx) {
    struct Case {
        std::vector<std::string> extra;
        bool ok;
        std::optional<OutputFormat> format;
    };
    const Case cases[] = {
        {{}, true, std::nullopt},
        {{"--format", "xlsx"}, true, OutputFormat::Xlsx},
        {{"--format=csv"}, true, OutputFormat::Csv},
        {{"--format", "csv", "--format", "xlsx"}, true, OutputFormat::Xlsx},
        {{"--format", "xls"}, false, std::nullopt},
        {{"--format", "XLSX"}, false, std::nullopt},
        {{"--format="}, false, std::nullopt},
        {{"--format"}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--site", "0", "--out", "a.csv"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::string joined;
        for (const auto& a : c.extra) joined += a + " ";
        SCOPED_TRACE(joined);
        CliOptions options;
        std::string error;
        ASSERT_EQ(ParseCliArguments(args, options, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(options.format, c.format);
        } else {
            EXPECT_NE(error.find("--format"), std::string::npos) << error;
        }
    }
}

// --interval: a whole number of milliseconds, 0 to 60000; anything else is refused like the other options.
TEST(CliArguments, IntervalInRangeOrRefused) {
    struct Case {
        std::string value;
        std::optional<int> intervalMs;  // nullopt: refused
    };
    const Case cases[] = {
        {"0", 0},
        {"150", 150},
        {"60000", 60000},
        {"60001", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("--interval " + c.value);
        for (const bool joined : {false, true}) {
            std::vector<std::string> args{"--site", "0", "--out", "a.csv"};
            if (joined) {
                args.push_back("--interval=" + c.value);
            } else {
                args.insert(args.end(), {"--interval", c.value});
            }
            CliOptions options;
            std::string error;
            ASSERT_EQ(ParseCliArguments(args, options, error), c.intervalMs.has_value()) << error;
            if (c.intervalMs) {
                EXPECT_EQ(options.intervalMs, c.intervalMs);
            } else {
                EXPECT_NE(error.find("--interval"), std::string::npos) << error;
            }
        }
    }
    CliOptions options;
    std::string error;
    ASSERT_TRUE(ParseCliArguments({"--site", "0", "--out", "a.csv"}, options, error));
    EXPECT_EQ(options.intervalMs, std::nullopt) << "not given: the settings file decides";
    EXPECT_FALSE(ParseCliArguments({"--site", "0", "--out", "a.csv", "--interval"}, options, error));
}

// --append takes no value; --stop-after-known N, 0 to 100, only with it.
TEST(CliArguments, AppendAndStopAfterKnown) {
    struct Case {
        std::vector<std::string> extra;
        bool accepted;
        bool append;
        std::optional<int> stopAfterKnown;
    };
    const Case cases[] = {
        {{}, true, false, std::nullopt},
        {{"--append"}, true, true, std::nullopt},
        {{"--append", "--stop-after-known", "0"}, true, true, 0},
        {{"--stop-after-known=100", "--append"}, true, true, 100},
        {{"--append", "--stop-after-known", "101"}, false, false, std::nullopt},
        {{"--append", "--stop-after-known", "-1"}, false, false, std::nullopt},
        {{"--append", "--stop-after-known", "x"}, false, false, std::nullopt},
        {{"--stop-after-known", "3"}, false, false, std::nullopt},
        {{"--append=1"}, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--site", "1", "--out", "a.csv"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::string joined;
        for (const std::string& a : c.extra) joined += a + " ";
        SCOPED_TRACE(joined);
        CliOptions options;
        std::string error;
        ASSERT_EQ(ParseCliArguments(args, options, error), c.accepted) << error;
        if (!c.accepted) continue;
        EXPECT_EQ(options.append, c.append);
        EXPECT_EQ(options.stopAfterKnown, c.stopAfterKnown);
    }
}

TEST(CliTerminalText, EscapesEveryControlAndInvalidByteButLineBreaks) {
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain ASCII", "HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found"},
        {"Japanese", "接続が閉じられました。", "接続が閉じられました。"},
        {"line breaks of our own messages", "Socket エラー # 10060\r\n接続がタイムアウトしました。\nx",
         "Socket エラー # 10060\r\n接続がタイムアウトしました。\nx"},
        {"a colour", "HTTP/1.1 404 \x1b[31mNot Found\x1b[0m", "HTTP/1.1 404 \\x1b[31mNot Found\\x1b[0m"},
        {"a title and a bell", "\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},
        {"a lone CR would overwrite the line", "ok\rFAKE", "ok\\x0dFAKE"},
        {"CR at the end", "ok\r", "ok\\x0d"},
        {"tab, NUL, backspace, DEL", std::string("a\tb\0c\bd\x7f", 8), "a\\x09b\\x00c\\x08d\\x7f"},
        {"C1 CSI (U+009B)",
         "a\xc2\x9b"
         "31mb",
         "a\\xc2\\x9b31mb"},
        {"U+00A0 is printable",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
        {"code page 932 bytes", "\x83\x52\x83\x81", "\\x83R\\x83\\x81"},
        {"a cut sequence at the end", "a\xe3\x81", "a\\xe3\\x81"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"a backslash stays", "C:\\x1b", "C:\\x1b"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TerminalText(c.text), c.shown);
    }
}

class CliRun : public ::testing::Test {
protected:
    void SetUp() override { m_env.iniPath = Path("line_csv.ini"); }

    int Run(const std::vector<std::string>& args) {
        m_out.str("");
        m_err.str("");
        return RunCli(args, m_env, m_out, m_err);
    }
    std::string Path(const std::string& name) const { return m_dir.File(name); }

    test::TempDir m_dir;
    CliEnvironment m_env;
    std::ostringstream m_out;
    std::ostringstream m_err;
};

TEST_F(CliRun, HelpAndBadArgumentsGiveUsage) {
    EXPECT_EQ(Run({"--help"}), kExitCompleted);
    EXPECT_NE(m_out.str().find("--site"), std::string::npos);
    EXPECT_NE(m_out.str().find("0 = 友達募集掲示板, 1 = ID交換掲示板"), std::string::npos) << m_out.str();
    EXPECT_EQ(Run({"--site", "9", "--out", Path("a.csv")}), kExitBadArguments);
    EXPECT_NE(m_err.str().find("--exchange-url"), std::string::npos);
    EXPECT_NE(m_err.str().find("--cacert FILE"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("a.csv")));
    EXPECT_NE(m_err.str().find("--format csv|xlsx"), std::string::npos);
    EXPECT_EQ(Run({"--site", "0", "--out", Path("a.xlsx"), "--format", "xls"}), kExitBadArguments);
    EXPECT_EQ(m_err.str().rfind("karuvo-cli: --format は csv か xlsx です: xls\n\n使い方: ", 0), 0U) << m_err.str();
    EXPECT_TRUE(m_dir.Names().empty());
}

// --version answers alone, like --help, and does not excuse a bad argument.
TEST_F(CliRun, VersionIsOneLineOnStdout) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"--site", "0", "--version"}}) {
        SCOPED_TRACE(args.back());
        EXPECT_EQ(Run(args), kExitCompleted);
        EXPECT_EQ(m_out.str(), std::string("karuvo-cli ") + kKaruvoVersion + "\n");
        EXPECT_EQ(m_err.str(), "");
    }
    EXPECT_EQ(Run({"--version", "--bogus"}), kExitBadArguments);
    EXPECT_EQ(m_out.str(), "");
    EXPECT_NE(m_err.str().find("--version"), std::string::npos);
}

TEST_F(CliRun, ImageFolderChecksComeBeforeTheFile) {
    const std::string out = Path("a.csv");
    WriteBytes(out, "old");
    EXPECT_EQ(Run({"--site", "1", "--out", out, "--image-dir", ""}), kExitBadArguments);
    EXPECT_EQ(m_err.str(), "画像保存先フォルダが指定されていません。\n");
    EXPECT_EQ(Run({"--site", "1", "--out", out, "--image-dir", Path("nowhere")}), kExitBadArguments);
    EXPECT_EQ(m_err.str(), "指定された画像保存先フォルダが存在しません。\n");
    EXPECT_EQ(ReadBytes(out), "old");
}

TEST_F(CliRun, RefusesABoardAddressThatIsNeitherHttpNorHttps) {
    const char* bad[] = {"https://127.0.0.1/x", "ftp://h/", "http://127.0.0.1:1/no-slash", "javascript:alert(1)"};
    for (const char* url : bad) {
        SCOPED_TRACE(url);
        EXPECT_EQ(Run({"--site", "1", "--out", Path("a.csv"), "--exchange-url", url}), kExitBadArguments);
        EXPECT_NE(m_err.str().find(url), std::string::npos) << m_err.str();
    }
    WriteBytes(m_env.iniPath, "[Boards]\nFriendsBoardBaseUrl=ftp://nope/\n");
    EXPECT_EQ(Run({"--site", "0", "--out", Path("a.csv")}), kExitBadArguments);
    EXPECT_FALSE(fs::exists(Path("a.csv")));
}

TEST_F(CliRun, ACaBundleThatCannotBeReadIsAUsageError) {
    const std::string out = Path("a.csv");
    WriteBytes(out, "old");
    EXPECT_EQ(Run({"--site", "0", "--out", out, "--cacert", ""}), kExitBadArguments);
    EXPECT_NE(m_err.str().find("--cacert にファイル名を指定してください。"), std::string::npos) << m_err.str();
    EXPECT_EQ(Run({"--site", "0", "--out", out, "--cacert", Path("missing.pem")}), kExitBadArguments);
    EXPECT_EQ(m_err.str(), "CA 証明書ファイルを読めません: " + Path("missing.pem") + "\n");
    EXPECT_EQ(ReadBytes(out), "old");
}

TEST_F(CliRun, AnOldFileThatCannotBeDeletedIsLeftAlone) {
    // unlink refuses a folder, as it refuses a file another program holds: the folder and its content stay.
    const fs::path folder = Path("taken.csv");
    fs::create_directories(folder);
    WriteBytes((folder / "inside").string(), "keep");
    EXPECT_EQ(Run({"--site", "0", "--out", folder.string()}), kExitError);
    EXPECT_EQ(m_err.str(), "選択されたファイルが他のアプリケーションで使用中の為\n開くことができませんでした。\n");
    EXPECT_EQ(ReadBytes((folder / "inside").string()), "keep");

    fs::create_directories(Path("empty.csv"));
    EXPECT_EQ(Run({"--site", "0", "--out", Path("empty.csv")}), kExitError);
    EXPECT_TRUE(fs::is_directory(Path("empty.csv")));
}

TEST_F(CliRun, AFileThatCannotBeCreated) {
    EXPECT_EQ(Run({"--site", "0", "--out", Path("no-such-folder/a.csv")}), kExitError);
    EXPECT_EQ(m_err.str(), "選択されたファイルを開くことができませんでした。\n");
}

TEST_F(CliRun, ASettingsFileSetAsideIsToldOnceBeforeTheRun) {
    fs::create_directory(m_env.iniPath);
    EXPECT_EQ(Run({"--site", "0", "--out", Path("no-such-folder/a.csv")}), kExitError);
    EXPECT_EQ(m_err.str(), "設定ファイルが通常のファイルではないため読み込みませんでした。既定の設定を使います: " +
                               m_env.iniPath + "\n選択されたファイルを開くことができませんでした。\n");
    EXPECT_TRUE(fs::is_directory(m_env.iniPath));
}

TEST_F(CliRun, NothingFoundKeepsTheHeaderAndSaysSo) {
    test::TestServer server;
    server.Route("/page/1.html", "<html>\n<body>\nno total here\n</body>\n</html>\n");
    const std::string out = Path("a.csv");
    EXPECT_EQ(Run({"--site", "0", "--out", out, "--friends-url", server.BaseUrl()}), kExitNothingFound);
    EXPECT_EQ(m_err.str(), "該当する商品情報は見つかりませんでした。\n");
    EXPECT_EQ(ReadBytes(out), kCsvHeader);
    EXPECT_EQ(server.Targets(), std::vector<std::string>{"/page/1.html"});
}

TEST_F(CliRun, AFetchErrorEndsTheRunWithItsMessage) {
    test::TestServer server;  // no route: every page answers 404
    const std::string out = Path("a.csv");
    EXPECT_EQ(Run({"--site", "1", "--ken", "13", "--out", out, "--exchange-url", server.BaseUrl()}), kExitError);
    EXPECT_EQ(m_err.str(), "HTTP/1.1 404 Not Found\n");
    EXPECT_EQ(ReadBytes(out), kCsvHeader);
    EXPECT_EQ(server.Targets(), std::vector<std::string>{"/p1c0s0a13a0i0.html"});
}

// A board's status line reaches the terminal with its escape sequences shown, not obeyed, in the line of its
// retry too; when the retries run out the last failure's own message ends the run.
TEST_F(CliRun, AStatusLineWithEscapeSequencesIsShownEscaped) {
    test::TestServer server;
    server.Route("/p1c0s0a0a0i0.html", test::Response{.status = 503, .reason = "\x1b]0;owned\x07\x1b[2J\rBusy"});
    const std::string out = Path("a.csv");
    EXPECT_EQ(Run({"--site", "1", "--out", out, "--exchange-url", server.BaseUrl(), "--retries", "1"}), kExitError);
    EXPECT_EQ(m_err.str(),
              "再試行まで 1 秒 (1/1): HTTP/1.1 503 \\x1b]0;owned\\x07\\x1b[2J\\x0dBusy\n"
              "HTTP/1.1 503 \\x1b]0;owned\\x07\\x1b[2J\\x0dBusy\n");
    EXPECT_EQ(server.Targets().size(), 2u);
}

TEST_F(CliRun, RetriesAreFromZeroToTen) {
    for (const char* bad : {"11", "-1", "x", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Run({"--site", "0", "--out", Path("a.csv"), "--retries", bad}), kExitBadArguments);
        EXPECT_NE(m_err.str().find("--retries"), std::string::npos) << m_err.str();
        EXPECT_FALSE(fs::exists(Path("a.csv")));
    }
    CliOptions options;
    std::string error;
    ASSERT_TRUE(ParseCliArguments({"--site", "0", "--out", "a.csv", "--retries=10", "--summary"}, options, error));
    EXPECT_EQ(options.retries, 10);
    EXPECT_TRUE(options.summary);
}

// A page that fails for a while costs one line a retry and nothing else: the run completes with every row, and the
// setting's count holds unless --retries says otherwise.
TEST_F(CliRun, AFailedPageIsTriedAgainWithOneLineARetry) {
    test::TestServer server;
    server.Route("/page/1.html", test::FriendsPage(1, test::FivePostings(1)));
    server.FailNext("/page/1.html", 1, test::TryLater(503, "Service Unavailable", "1"));
    WriteBytes(m_env.iniPath, "[Boards]\nRetryCount=0\n");
    EXPECT_EQ(Run({"--site", "0", "--out", Path("a.csv"), "--friends-url", server.BaseUrl()}), kExitError);
    EXPECT_EQ(m_err.str(), "HTTP/1.1 503 Service Unavailable\n");

    server.FailNext("/page/1.html", 1, test::TryLater(503, "Service Unavailable", "1"));
    EXPECT_EQ(
        Run({"--site", "0", "--out", Path("a.csv"), "--friends-url", server.BaseUrl(), "--retries", "2", "--summary"}),
        kExitCompleted);
    EXPECT_EQ(m_err.str(), "再試行まで 1 秒 (1/2): HTTP/1.1 503 Service Unavailable\n5 件を " + Path("a.csv") +
                               " に保存しました。LINEID が空の行: 0 件。\n");
    const std::string csv = ReadBytes(Path("a.csv"));
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6) << csv;
}

// Ctrl-C during a retry's wait ends the run at once with status 130, not after the minute the board asked for.
TEST_F(CliRun, CancelDuringARetryWaitEndsItAtOnce) {
    // Tells when a line has been written: the retry's line is the first, flushed as the wait starts.
    struct FlushCounter : std::stringbuf {
        std::atomic<int> flushes{0};
        int sync() override {
            ++flushes;
            return std::stringbuf::sync();
        }
    };
    test::TestServer server;
    server.Route("/page/1.html", test::TryLater(503, "Service Unavailable", "60"));
    FlushCounter buffer;
    std::ostream err(&buffer);
    std::atomic<bool> finished{false};
    std::thread presser([&] {
        while (!finished && buffer.flushes == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        RequestCliCancel();
    });
    const auto start = std::chrono::steady_clock::now();
    const int status =
        RunCli({"--site", "0", "--out", Path("a.csv"), "--friends-url", server.BaseUrl()}, m_env, m_out, err);
    finished = true;
    presser.join();
    EXPECT_EQ(status, kExitCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(buffer.str(), "再試行まで 60 秒 (1/2): HTTP/1.1 503 Service Unavailable\n");
    EXPECT_EQ(server.Targets().size(), 1u);
    EXPECT_EQ(ReadBytes(Path("a.csv")), kCsvHeader);
}

// Pages that came whole but gave not one posting are no success: status 4, the header-only file stays.
TEST_F(CliRun, AnnouncedPostingsNoneReadIsStatusFour) {
    test::TestServer server;
    server.Route("/page/1.html", test::FriendsPage(2, {}));
    server.Route("/page/2.html", test::FriendsPage(2, {}));
    const std::string out = Path("a.csv");
    EXPECT_EQ(Run({"--site", "0", "--out", out, "--friends-url", server.BaseUrl(), "--summary"}), kExitNothingRead);
    EXPECT_EQ(m_err.str(),
              "掲示板は 10 件の投稿があるとしていますが、1 件も読み取れませんでした。"
              "掲示板のページの作りが変わった可能性があります。\n");
    EXPECT_EQ(ReadBytes(out), kCsvHeader);
}

TEST_F(CliRun, TheSummaryLineIsForATerminalOrAskedFor) {
    test::TestServer server;
    server.Route("/page/1.html", test::FriendsPage(1, {{1, "id1"}, {2, ""}, {3, "id3"}, {4, ""}, {5, "id5"}}));
    const std::vector<std::string> args{"--site", "0", "--out", Path("a.csv"), "--friends-url", server.BaseUrl()};
    EXPECT_EQ(Run(args), kExitCompleted);
    EXPECT_EQ(m_err.str(), "");
    std::vector<std::string> asked = args;
    asked.push_back("--summary");
    EXPECT_EQ(Run(asked), kExitCompleted);
    EXPECT_EQ(m_err.str(), "5 件を " + Path("a.csv") + " に保存しました。LINEID が空の行: 2 件。\n");
}

TEST_F(CliRun, SettingsFileSuppliesTheBoardAddress) {
    test::TestServer server;
    WriteBytes(m_env.iniPath, "[Config]\nItemSite=1\n[Boards]\nExchangeBoardBaseUrl=" + server.BaseUrl() + "ex/\n");
    EXPECT_EQ(Run({"--site", "1", "--out", Path("a.csv")}), kExitError);
    EXPECT_EQ(server.Targets(), std::vector<std::string>{"/ex/p1c0s0a0a0i0.html"});
}

TEST_F(CliRun, CancelBeforeTheFirstRowStopsTheRun) {
    test::TestServer server;
    std::string page;
    for (int i = 0; i < 60; ++i) page += "<p>filler</p>\n";
    page += "<b>pages [3]</b>\n";
    server.Route("/page/1.html", page);
    RequestCliCancel();  // as if Ctrl-C came during the first fetch: it is given up, no second page is asked for
    EXPECT_EQ(Run({"--site", "0", "--out", Path("a.csv"), "--friends-url", server.BaseUrl()}), kExitCancelled);
    EXPECT_EQ(ReadBytes(Path("a.csv")), kCsvHeader);
    EXPECT_LE(server.Targets().size(), 1U);
}

// Ctrl-C while the server says nothing ends the run at once with status 130 and the rows of the pages before,
// instead of waiting out the minute of the idle limit.
TEST_F(CliRun, CancelDuringASilentFetchGivesItUp) {
    test::TestServer server;
    server.Route("/page/1.html", test::FriendsPage(2, test::FivePostings(1)));
    server.Route("/page/2.html", test::Response{.silent = true});
    std::atomic<bool> finished{false};
    std::thread presser([&] {
        while (!finished) {
            // Page 2 may be asked for while page 1 is read: its rows written too means the run waits for page 2.
            // The file is only read once a request shows it is there.
            const auto targets = server.Targets();
            if (std::find(targets.begin(), targets.end(), "/page/2.html") == targets.end()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const std::string written = ReadBytes(Path("a.csv"));
            if (std::count(written.begin(), written.end(), '\n') == 6) {
                RequestCliCancel();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const int status = Run({"--site", "0", "--out", Path("a.csv"), "--friends-url", server.BaseUrl()});
    finished = true;
    presser.join();
    EXPECT_EQ(status, kExitCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    const std::string csv = ReadBytes(Path("a.csv"));
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6) << csv;
}

// Ctrl-C while an icon server says nothing gives the download up as it gives up a page: status 130, the rows so
// far, no further request and no temporary file among the icons. No progress is drawn for the posting, which an
// icon download that ran into its time-out would have.
TEST_F(CliRun, CancelDuringASilentIconGivesItUp) {
    m_env.progressToTerminal = true;
    test::TestServer server;
    server.Route("/p1c0s0a0a0i0.html", test::ExchangePage(1, {{"5", true}, {"6", true}}));
    server.Route("/img_bbs/5.jpg", test::Response{.silent = true});
    fs::create_directory(Path("icons"));
    std::atomic<bool> finished{false};
    std::thread presser([&] {
        while (!finished) {
            const auto targets = server.Targets();
            if (std::find(targets.begin(), targets.end(), "/img_bbs/5.jpg") != targets.end()) {
                RequestCliCancel();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const int status =
        Run({"--site", "1", "--out", Path("a.csv"), "--image-dir", Path("icons"), "--exchange-url", server.BaseUrl()});
    finished = true;
    presser.join();
    EXPECT_EQ(status, kExitCancelled);
    EXPECT_EQ(m_err.str(),
              "\r総件数の取得中...\x1b[K\n1 件を " + Path("a.csv") + " に保存しました。LINEID が空の行: 1 件。\n");
    const std::string csv = ReadBytes(Path("a.csv"));
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;
    EXPECT_EQ(server.Targets(), (std::vector<std::string>{"/p1c0s0a0a0i0.html", "/img_bbs/5.jpg"}));
    EXPECT_TRUE(fs::is_empty(Path("icons")));
}

TEST_F(CliRun, AnIntervalOutOfRangeIsAUsageError) {
    EXPECT_EQ(Run({"--site", "0", "--out", Path("a.csv"), "--interval", "60001"}), kExitBadArguments);
    EXPECT_NE(m_err.str().find("--interval"), std::string::npos) << m_err.str();
    EXPECT_NE(m_err.str().find("使い方"), std::string::npos) << m_err.str();
    EXPECT_FALSE(fs::exists(Path("a.csv")));
}

// The least interval holds from the start of one request to the start of the next, pages and icons alike, as the
// server sees them. Each arrival may come later after its start than the next one does (an icon opens a connection
// of its own), so a gap may fall short of the interval by that delivery time; the span of the whole run may not.
TEST_F(CliRun, RequestsStartAtLeastTheIntervalApart) {
    using std::chrono::milliseconds;
    constexpr milliseconds kInterval{150};
    constexpr milliseconds kDelivery{50};
    test::TestServer server;
    server.Route("/p1c0s0a0a0i0.html", test::ExchangePage(2, {{"5", true}, {"6", true}}));
    server.Route("/p2c0s0a0a0i0.html", test::ExchangePage(2, {{"7", true}}));
    for (const char* no : {"5", "6", "7"}) server.Route(std::string("/img_bbs/") + no + ".jpg", "jpeg");
    fs::create_directory(Path("icons"));
    // The setting is overridden by the option.
    WriteBytes(m_env.iniPath, "[Boards]\nRequestIntervalMs=0\n");
    EXPECT_EQ(Run({"--site", "1", "--out", Path("a.csv"), "--image-dir", Path("icons"), "--exchange-url",
                   server.BaseUrl(), "--interval", std::to_string(kInterval.count())}),
              kExitCompleted)
        << m_err.str();
    const std::vector<test::Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 5U) << testing::PrintToString(server.Targets());
    for (std::size_t i = 1; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i].target);
        EXPECT_GE(requests[i].received - requests[i - 1].received, kInterval - kDelivery);
    }
    const auto span = requests.back().received - requests.front().received;
    EXPECT_GE(span, static_cast<long>(requests.size() - 1) * kInterval - kDelivery);
}

// The same from the settings file: RequestIntervalMs reaches the run when no option overrides it.
TEST_F(CliRun, SettingsFileSuppliesTheInterval) {
    using std::chrono::milliseconds;
    test::TestServer server;
    server.Route("/page/1.html", test::FriendsPage(2, test::FivePostings(1)));
    server.Route("/page/2.html", test::FriendsPage(2, test::FivePostings(6)));
    WriteBytes(m_env.iniPath, "[Boards]\nRequestIntervalMs=150\n");
    EXPECT_EQ(Run({"--site", "0", "--out", Path("a.csv"), "--friends-url", server.BaseUrl()}), kExitCompleted);
    const std::vector<test::Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2U);
    // The first page's arrival also waited for its connection to open: the same allowance as above.
    EXPECT_GE(requests[1].received - requests[0].received, milliseconds(150) - milliseconds(50));
}

// Ctrl-C while the run waits out a long interval ends it at once with status 130; the next page is never asked for.
TEST_F(CliRun, CancelDuringALongIntervalEndsTheWait) {
    test::TestServer server;
    server.Route("/page/1.html", test::FriendsPage(2, test::FivePostings(1)));
    server.Route("/page/2.html", test::FriendsPage(2, test::FivePostings(6)));
    std::atomic<bool> finished{false};
    std::thread presser([&] {
        while (!finished) {
            if (!server.Targets().empty()) {
                // Page 1 is answered at once; by now the run is most likely waiting for its next turn.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                RequestCliCancel();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const int status =
        Run({"--site", "0", "--out", Path("a.csv"), "--friends-url", server.BaseUrl(), "--interval", "60000"});
    finished = true;
    presser.join();
    EXPECT_EQ(status, kExitCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(server.Targets(), std::vector<std::string>{"/page/1.html"});
}

// A workbook run writes its workbook however the run ends, from the CSV beside it, which stays.
TEST_F(CliRun, AWorkbookIsWrittenHoweverTheRunEnds) {
    struct Case {
        const char* what;
        std::string page;  // page 1 of the friends board; empty: 404
        bool cancel;
        int status;
    };
    std::string slow;
    for (int i = 0; i < 60; ++i) slow += "<p>filler</p>\n";
    const Case cases[] = {
        {"a fetch error", "", false, kExitError},
        {"nothing found", "<html>\n<body>\nno total here\n</body>\n</html>\n", false, kExitNothingFound},
        {"cancelled", slow + "<b>pages [3]</b>\n", true, kExitCancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        test::TestServer server;
        if (!c.page.empty()) server.Route("/page/1.html", c.page);
        if (c.cancel) RequestCliCancel();
        EXPECT_EQ(Run({"--site", "0", "--out", dir.File("ids.XLSX"), "--friends-url", server.BaseUrl()}), c.status);
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"ids.XLSX", "ids.csv"}));
        EXPECT_EQ(ReadBytes(dir.File("ids.XLSX")).substr(0, 4), "PK\x03\x04");
        EXPECT_EQ(ReadBytes(dir.File("ids.csv")), kCsvHeader);
    }
}

TEST_F(CliRun, TheFormatOptionWinsOverTheExtension) {
    test::TestServer server;  // every page answers 404: the run ends at once with the header written
    EXPECT_EQ(Run({"--site", "0", "--out", Path("a.xlsx"), "--format", "csv", "--friends-url", server.BaseUrl()}),
              kExitError);
    EXPECT_EQ(ReadBytes(Path("a.xlsx")), kCsvHeader);
    WriteBytes(Path("b.csv"), "the user's own");
    EXPECT_EQ(Run({"--site", "0", "--out", Path("b.csv"), "--format", "xlsx", "--friends-url", server.BaseUrl()}),
              kExitError);
    // The workbook took the name given; the rows went to a made-up name beside it, which the error names.
    EXPECT_EQ(ReadBytes(Path("b.csv")).substr(0, 4), "PK\x03\x04");
    const std::vector<std::string> names = m_dir.Names();
    ASSERT_EQ(names.size(), 3U);
    EXPECT_TRUE(names[1].starts_with("b-") && names[1].ends_with(".csv")) << names[1];
    EXPECT_EQ(ReadBytes(Path(names[1])), kCsvHeader);
}

// The workbook asked for is missing: status 1 whatever the board gave, and no word of nothing found.
TEST_F(CliRun, AWorkbookThatCannotBeMadeIsStatusOneHoweverTheRunEnded) {
    std::string slow;
    for (int i = 0; i < 60; ++i) slow += "<p>filler</p>\n";
    struct Case {
        const char* what;
        std::string page;  // every page of the friends board
        bool cancel;
    };
    const Case cases[] = {
        {"nothing found", "<html>\n<body>\nno total here\n</body>\n</html>\n", false},
        {"nothing read", test::FriendsPage(2, {}), false},
        {"cancelled", slow + "<b>pages [3]</b>\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string book = dir.File("ids.xlsx");
        // A folder appears at the workbook's name while the run goes on.
        // Only the first request cancels: the run waits for its answer, so the cancel meets the run. A later one
        // may be answered after the run gave up on it, and would leave a cancel pending for the next run.
        std::atomic<bool> cancelled{false};
        test::TestServer server([&](const test::Request&) {
            fs::create_directories(book + "/inside");
            if (c.cancel && !cancelled.exchange(true)) RequestCliCancel();
            return test::Response{.body = c.page};
        });
        EXPECT_EQ(Run({"--site", "0", "--out", book, "--friends-url", server.BaseUrl()}), kExitError);
        EXPECT_NE(m_err.str().find("ブック " + book + " を保存できませんでした: "), std::string::npos) << m_err.str();
        EXPECT_EQ(m_err.str().find("該当する商品情報は見つかりませんでした。"), std::string::npos) << m_err.str();
    }
}

TEST_F(CliRun, AWorkbookThatCannotBePutInPlaceIsAnError) {
    const std::string book = Path("ids.xlsx");
    // A folder appears at the workbook's name while the run goes on.
    test::TestServer server([&book](const test::Request&) {
        fs::create_directories(book + "/inside");
        return test::Response{.status = 404, .reason = "Not Found"};
    });
    EXPECT_EQ(Run({"--site", "0", "--out", book, "--friends-url", server.BaseUrl()}), kExitError);
    EXPECT_EQ(m_err.str().rfind("HTTP/1.1 404 Not Found\nブック " + book + " を保存できませんでした: ", 0), 0U)
        << m_err.str();
    EXPECT_NE(m_err.str().find("\nID リストは " + Path("ids.csv") + " に残っています\n"), std::string::npos);
    EXPECT_EQ(ReadBytes(Path("ids.csv")), kCsvHeader);
    EXPECT_TRUE(fs::is_directory(book + "/inside"));
}

}  // namespace
}  // namespace karuvo
