/*
 * Checks that the linked third-party libraries offer the features asserted here, by calling their
 * C interfaces directly. Each test stands alone and shares no state with the others, so their
 * order does not matter. libxlsxwriter and minizip are checked together, one writing a file that
 * the other reads. ASSERT guards results that later lines depend on, while EXPECT lets a test go
 * on and report further differences.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libpsl.h>
#include <minizip/unzip.h>
#include <qrencode.h>
#include <sqlite3.h>
#include <xlsxwriter.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace {

TEST(WindowsLibrariesTest, CurlSpeaksHttpsWithOpenSsl) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string_view(info->version), "7.88.1");
    ASSERT_NE(info->ssl_version, nullptr);
    // Compares ten characters, so "OpenSSL/3.0.8" passes as "OpenSSL/3." while another TLS backend
    // fails; curl's own version must match in full.
    EXPECT_EQ(std::string_view(info->ssl_version).substr(0, 10), "OpenSSL/3.");
    EXPECT_NE(info->features & CURL_VERSION_SSL, 0);
    EXPECT_NE(info->features & CURL_VERSION_LIBZ, 0);
    bool https = false;
    for (const char* const* protocol = info->protocols; *protocol != nullptr; ++protocol) {
        https = https || std::string_view(*protocol) == "https";
    }
    EXPECT_TRUE(https);
    // The Windows root store is what every HTTPS fetch will trust.
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    ASSERT_TRUE(curl);
    // The option is read from variadic arguments as a long, hence the cast. Nothing is fetched:
    // this shows only that curl accepts the flag.
    EXPECT_EQ(curl_easy_setopt(curl.get(), CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA)), CURLE_OK);
}

// Without a list file on Windows, the list built into libpsl answers.
TEST(WindowsLibrariesTest, PslKnowsJapaneseRegistries) {
    const psl_ctx_t* psl = psl_latest(nullptr);
    ASSERT_NE(psl, nullptr);
    EXPECT_TRUE(psl_is_public_suffix(psl, "co.jp"));
    EXPECT_TRUE(psl_is_public_suffix(psl, "tokyo.jp"));
    EXPECT_FALSE(psl_is_public_suffix(psl, "example.co.jp"));
    EXPECT_STREQ(psl_registrable_domain(psl, "www.example.co.jp"), "example.co.jp");
}

TEST(WindowsLibrariesTest, SqliteFindsJapaneseTextWithTheTrigramTokenizer) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    // The trigram tokenizer indexes runs of three characters, so 二十代 is just long enough to match.
    // Only the first row contains it: one SQLITE_ROW, then SQLITE_DONE.
    ASSERT_EQ(sqlite3_exec(db.get(),
                           "CREATE VIRTUAL TABLE t USING fts5(comment, tokenize='trigram');"
                           "INSERT INTO t VALUES ('東京都の二十代です'), ('大阪府から');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db.get());
    sqlite3_stmt* raw_statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT comment FROM t WHERE t MATCH '二十代'", -1, &raw_statement, nullptr),
              SQLITE_OK);
    // Declared after db so that it is destroyed first; sqlite3_close refuses a connection that
    // still has unfinalized statements.
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw_statement, &sqlite3_finalize);
    ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)), "東京都の二十代です");
    EXPECT_EQ(sqlite3_step(statement.get()), SQLITE_DONE);
}

// A workbook written by libxlsxwriter (its zip writer, its temporary files) and read back with minizip's unzip.
TEST(WindowsLibrariesTest, WorkbookWrittenIsReadBackWithUnzip) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("karuvo-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "book.xlsx").string();
    lxw_workbook* workbook = workbook_new(path.c_str());
    ASSERT_NE(workbook, nullptr);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    worksheet_write_string(sheet, 0, 0, "東京都", nullptr);
    // Closing writes the file and frees the workbook, so neither workbook nor sheet may be used
    // afterwards.
    ASSERT_EQ(workbook_close(workbook), LXW_NO_ERROR);

    unzFile zip = unzOpen64(path.c_str());
    ASSERT_NE(zip, nullptr);
    // Cell strings are stored in this entry. Finding it also makes it the current file, which
    // unzOpenCurrentFile then opens.
    EXPECT_EQ(unzLocateFile(zip, "xl/sharedStrings.xml", 1), UNZ_OK);
    std::string text(4096, '\0');
    ASSERT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
    const int got = unzReadCurrentFile(zip, text.data(), static_cast<unsigned>(text.size()));
    unzCloseCurrentFile(zip);
    unzClose(zip);
    // Zero means no data and a negative value an error, so this must precede the cast to size_t
    // below.
    ASSERT_GT(got, 0);
    text.resize(static_cast<std::size_t>(got));
    EXPECT_NE(text.find("東京都"), std::string::npos) << text;
    std::filesystem::remove_all(folder);
}

TEST(WindowsLibrariesTest, QrencodeEncodesAnAddress) {
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString("https://line.me/ti/p/~karuvo", 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    ASSERT_TRUE(code);
    // Version 0 lets the library choose the size. A symbol's width is 17 + 4 × version modules, so
    // 21 is the smallest.
    EXPECT_GE(code->width, 21);
}

}  // namespace
