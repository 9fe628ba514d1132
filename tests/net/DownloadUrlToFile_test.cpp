/*
 * Runs DownloadUrlToFile against a local server and checks what is on disk afterwards: the whole
 * body under the target name on success, and on failure no new file and an older one unchanged.
 * The fixture supplies the server and the folder; a test sets routes, downloads, and compares the
 * full list of names in the folder, which would also show a forgotten temporary file. Descriptors
 * are counted where a removed but still open file could hide. Failures of fchmod and fsync are
 * forced through a global switch that the wrapped calls read, so a test has to set it back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "net/CurlTransfer.h"
#include "net/HttpClient.h"
#include "server/TestServer.h"
#include "support/FileSizeLimit.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

// The commit's fchmod and fsync cannot be made to fail on a folder a test can create, so the test program is
// linked with -Wl,--wrap for both (CMakeLists.txt) and fails them on demand.
namespace {
// Selects which wrapped call fails; None sends both on to the real ones.
enum class FailingCall { None, Fchmod, Fsync };
// Shared by the whole test program. Left on anything but None, it would make the downloads of
// later tests fail as well.
FailingCall g_failingCall = FailingCall::None;
}  // namespace

extern "C" {
// With --wrap=fchmod the linker binds calls of fchmod to __wrap_fchmod and __real_fchmod to the
// library's own function. The names are therefore fixed, and C linkage is needed to keep them
// unmangled.
int __real_fchmod(int fd, mode_t mode);
int __real_fsync(int fd);

// Imitates a failing system call in full, with -1 returned and the reason in errno. The descriptor
// stays open and the file stays where it is, so the cleanup is left to the code under test.
int __wrap_fchmod(int fd, mode_t mode) {
    if (g_failingCall == FailingCall::Fchmod) {
        errno = EPERM;
        return -1;
    }
    return __real_fchmod(fd, mode);
}

int __wrap_fsync(int fd) {
    if (g_failingCall == FailingCall::Fsync) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}
}

namespace karuvo {
namespace {

namespace fs = std::filesystem;
using test::Catch;
using test::FileSizeLimit;
using test::ReadBytes;
using test::Redirect;
using test::Response;
using test::TempDir;
using test::TestServer;
using test::WriteBytes;
using namespace std::chrono_literals;

// Holds zero bytes, so the length 20 has to be given: built from the literal alone, the string
// would end after four bytes. The line ends inside it would show any text conversion on the way to
// the disk.
const std::string kPicture("\xFF\xD8\xFF\xE0\0\x10JFIF\0\r\n\x1A\nend\xFF\xD9", 20);

// googletest builds a new fixture object for each test, so routes and files do not carry over from
// one test to the next. They do carry over between the rows of a table, which is why some loops
// clean up after themselves.
class DownloadUrlToFileTest : public testing::Test {
protected:
    std::string Target(const std::string& name = "123.jpg") const { return m_folder.File(name); }

    // Every name in the folder, sorted: a failed download must leave no temporary file behind.
    std::vector<std::string> Names() const { return m_folder.Names(); }

    // The descriptors of this process open on anything in the folder, a removed temporary file included.
    int OpenInFolder() const {
        // Each entry of /proc/self/fd is a link to what the descriptor has open. For a removed
        // file Linux appends " (deleted)" to the old path, so comparing only the start still finds
        // it. The slash after the folder's path keeps a neighbour out: /tmp/ab/x does not count
        // for /tmp/a.
        int count = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            // A descriptor can be closed between the listing and the read. The overload with an
            // error code lets such an entry be skipped instead of throwing.
            std::error_code ec;
            const fs::path target = fs::read_symlink(entry.path(), ec);
            if (!ec && target.string().rfind(m_folder.Path() + "/", 0) == 0) ++count;
        }
        return count;
    }

    // Knows the temporary file by ".part-" in its name. If the download named it differently, the
    // test that expects to see one while waiting would fail.
    bool HasTempFile() const {
        for (const std::string& name : Names()) {
            if (name.find(".part-") != std::string::npos) return true;
        }
        return false;
    }

    TestServer m_server;
    TempDir m_folder;
};

// The rows share one target, so from the second row on each download also replaces the file of the
// row before. The empty body comes last and has to turn a file of 20 bytes into one of none.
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
    // The request line is 31 bytes long: 4 for the method and its space, 16 for the target, 9 for
    // the protocol with its space and 2 for the line end.
    EXPECT_EQ(m_server.Requests().front().raw.substr(0, 31), "GET /img_bbs/123.jpg HTTP/1.1\r\n");
}

TEST_F(DownloadUrlToFileTest, FollowsRedirects) {
    m_server.Route("/img_bbs/7.jpg", Redirect("/cdn/7"));
    m_server.Route("/cdn/7", kPicture);
    // The file is named by the caller's target, not by the address that finally answered: the body
    // of /cdn/7 is stored as 7.jpg.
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
        {"redirect to https where nothing listens", Redirect("https://127.0.0.1:1/x.jpg")},
        {"endless redirects", Redirect("/img_bbs/9.jpg")},
    };
    // Runs each row twice, first with nothing at the target and then over an old picture. The row
    // of endless redirects points to its own route, so only a limit on redirects can end it.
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
    // Much longer than the new picture. Writing over the old file in place without cutting it
    // would leave a tail of old bytes and fail the comparison.
    WriteBytes(Target(), "old picture, longer than the new one " + std::string(100, 'o'));
    m_server.Route("/img_bbs/123.jpg", kPicture);
    EXPECT_TRUE(DownloadUrlToFile(m_server.BaseUrl() + "img_bbs/123.jpg", Target()));
    EXPECT_EQ(ReadBytes(Target()), kPicture);
    EXPECT_EQ(Names(), std::vector<std::string>{"123.jpg"});
}

TEST_F(DownloadUrlToFileTest, ReplacesAPlantedLinkInsteadOfWritingThroughIt) {
    const std::string outside = m_folder.File("outside.txt");
    WriteBytes(outside, "must stay");
    // Opening the target for writing would follow this link and overwrite outside.txt. Renaming a
    // finished file onto the name replaces the link itself, so the file behind it keeps its text.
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
    // The umask belongs to the whole process, so it goes back before the first assertion, which
    // may leave the test early.
    umask(previous);
    ASSERT_TRUE(stored);
    // A mask of 027 takes write from the group and everything from others, so 0666 becomes 0640. A
    // temporary file's private mode left as it was would lack the group's read bit.
    EXPECT_EQ(fs::status(Target()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(DownloadUrlToFileTest, UnusableTargetsAndAddressesReportFalse) {
    m_server.Route("/img_bbs/123.jpg", kPicture);
    // Stands in the way of the row whose target is a folder. It must also be the one name left
    // after each row, so a failure may neither remove it nor add to it.
    fs::create_directory(m_folder.File("taken.jpg"));
    const struct {
        const char* name;
        std::string url;
        std::string target;
    } cases[] = {
        {"missing folder", m_server.BaseUrl() + "img_bbs/123.jpg", m_folder.File("no-such-dir/123.jpg")},
        {"target is a folder", m_server.BaseUrl() + "img_bbs/123.jpg", m_folder.File("taken.jpg")},
        {"no file name", m_server.BaseUrl() + "img_bbs/123.jpg", m_folder.Folder()},
        {"https where nothing listens", "https://127.0.0.1:1/img_bbs/123.jpg", Target()},
        {"not an address", "img_bbs/123.jpg", Target()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DownloadUrlToFile(c.url, c.target));
        EXPECT_EQ(Names(), std::vector<std::string>{"taken.jpg"});
    }
}

// A slow or silent icon server is waited on through the hook; when the hook gives up, the download ends at once
// with EFetchAbandoned, its temporary file and descriptor gone and an older picture untouched.
TEST_F(DownloadUrlToFileTest, AHookThatGivesUpEndsTheDownloadAndLeavesNoFile) {
    const struct {
        const char* name;
        Response response;
    } cases[] = {
        {"silent", Response{.silent = true}},
        {"headers then silence",
         Response{.rawAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + kPicture.substr(0, 6)}},
        {"drip", Response{.body = kPicture + std::string(2000, 'p'), .dripDelay = 20ms}},
        {"redirect then silence", Response{.status = 302, .reason = "Found", .headers = {{"Location", "/slow/9"}}}},
    };
    // The last row's redirect leads here, so its silence begins only after a first answer has been
    // read.
    m_server.Route("/slow/9", Response{.silent = true});
    for (const bool hadOldFile : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (hadOldFile ? ", over an old file" : ""));
            if (hadOldFile) WriteBytes(Target("9.jpg"), "old picture");
            m_server.Route("/img_bbs/9.jpg", c.response);
            int calls = 0;
            bool tempFileWhileWaiting = false;
            const WaitHook giveUpOnThirdCall = [&] {
                // Keeps what any call has seen, since one sighting proves that the file existed
                // during the wait.
                tempFileWhileWaiting = tempFileWhileWaiting || HasTempFile();
                // True means go on. The first two calls return it (1 < 3, 2 < 3), the third
                // returns false, and the count of 3 checked below shows that the hook is not
                // called again after giving up.
                return ++calls < 3;
            };

            const test::Thrown thrown = Catch(
                [&] { DownloadUrlToFile(m_server.BaseUrl() + "img_bbs/9.jpg", Target("9.jpg"), giveUpOnThirdCall); });

            EXPECT_EQ(thrown.type, "EFetchAbandoned");
            EXPECT_EQ(calls, 3);
            // Gives the checks after it their meaning: there was a temporary file to remove.
            EXPECT_TRUE(tempFileWhileWaiting);
            EXPECT_EQ(Names(), hadOldFile ? std::vector<std::string>{"9.jpg"} : std::vector<std::string>{});
            if (hadOldFile) {
                EXPECT_EQ(ReadBytes(Target("9.jpg")), "old picture");
            }
            // A removed file that is still open no longer shows among the names, so only the
            // descriptors can reveal it.
            EXPECT_EQ(OpenInFolder(), 0);
        }
    }
}

TEST_F(DownloadUrlToFileTest, AHookThatGoesOnKeepsTheDownload) {
    // The delay makes the client wait long enough for the hook to be called before the answer
    // comes.
    m_server.Route("/img_bbs/123.jpg", Response{.body = kPicture, .delayBeforeAnswer = 300ms});
    int calls = 0;
    EXPECT_TRUE(DownloadUrlToFile(m_server.BaseUrl() + "img_bbs/123.jpg", Target(), [&calls] {
        ++calls;
        return true;
    }));
    EXPECT_GT(calls, 0);
    EXPECT_EQ(ReadBytes(Target()), kPicture);
    EXPECT_EQ(Names(), std::vector<std::string>{"123.jpg"});
}

// Whatever step fails, the temporary file's descriptor is closed and the file removed; an older picture stays.
TEST_F(DownloadUrlToFileTest, NoFailureLeavesADescriptorOrATemporaryFile) {
    // At 5020 bytes the body is far over the 16 byte file size limit of one row, so a write has to
    // fail.
    m_server.Route("/img_bbs/9.jpg", kPicture + std::string(5000, 'p'));
    m_server.Route("/img_bbs/404.jpg", Response{.status = 404, .reason = "Not Found", .body = "none"});
    m_server.Route("/img_bbs/cut.jpg", Response{.body = kPicture, .closeAfterBodyBytes = 8});
    fs::create_directory(Target("taken.jpg"));
    const struct {
        const char* name;
        std::string target;
        FailingCall failing;
        rlim_t maxFileBytes;
    } cases[] = {
        {"404", "404.jpg", FailingCall::None, RLIM_INFINITY},
        {"dropped in the body", "cut.jpg", FailingCall::None, RLIM_INFINITY},
        {"write refused (file size limit)", "9.jpg", FailingCall::None, 16},
        {"fchmod fails", "9.jpg", FailingCall::Fchmod, RLIM_INFINITY},
        {"fsync fails", "9.jpg", FailingCall::Fsync, RLIM_INFINITY},
        {"rename fails (target is a folder)", "taken.jpg", FailingCall::None, RLIM_INFINITY},
    };
    for (const bool hadOldFile : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (hadOldFile ? ", over an old file" : ""));
            const bool intoFolder = c.target == "taken.jpg";
            if (hadOldFile && !intoFolder) WriteBytes(Target(c.target), "old picture");
            // The row with the folder as target fetches the good picture instead of a route of its
            // own name, so that everything up to the rename succeeds and the rename is what fails.
            const std::string url = m_server.BaseUrl() + "img_bbs/" + (intoFolder ? "9.jpg" : c.target);
            bool stored = true;
            {
                // The limit and the forced failure span the download alone. The block ends the
                // limit before the checks, and before the next row writes its old picture.
                const FileSizeLimit limit(c.maxFileBytes);
                g_failingCall = c.failing;
                stored = DownloadUrlToFile(url, Target(c.target));
                g_failingCall = FailingCall::None;
            }
            EXPECT_FALSE(stored);
            EXPECT_EQ(OpenInFolder(), 0);
            // A set keeps its names sorted, the order in which Names gives them, so 9.jpg lands
            // before taken.jpg.
            std::set<std::string> expected{"taken.jpg"};
            if (hadOldFile && !intoFolder) {
                expected.insert(c.target);
                EXPECT_EQ(ReadBytes(Target(c.target)), "old picture");
            }
            EXPECT_EQ(Names(), std::vector<std::string>(expected.begin(), expected.end()));
            // Takes the old picture away for the next row. Where there is none, fs::remove just
            // returns false.
            if (!intoFolder) fs::remove(Target(c.target));
        }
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
        // Targets lists every request a server has received, so each row needs its own server for
        // the count of one to mean this download.
        TestServer server;
        server.Route("/img_bbs/5.jpg", c.response);
        EXPECT_EQ(DownloadUrlToFile(server.BaseUrl() + "img_bbs/5.jpg", Target("5.jpg")), c.stored);
        // One request shows that the Location in the trailers was not followed and that an
        // oversized picture was not asked for again.
        EXPECT_EQ(server.Targets().size(), 1u);
        if (c.stored) {
            EXPECT_EQ(ReadBytes(Target("5.jpg")), c.response.body);
            EXPECT_EQ(Names(), std::vector<std::string>{"5.jpg"});
            fs::remove(Target("5.jpg"));
        }
        EXPECT_EQ(Names(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace karuvo
