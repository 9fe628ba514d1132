#include "cli/LibraryCommands.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "library/Library.h"
#include "support/Sqlite.h"
#include "support/TempDir.h"

namespace karuvo {
namespace {

Library::Read Posting(const std::string& no, const std::string& comment) {
    Library::Read read;
    read.text = IdEntry{no, "id" + no, "大阪府", "name" + no, "女性", "20代", comment, "2026/12/16"};
    read.csv = read.text;
    return read;
}

std::string Repeat(const std::string& text, std::size_t times) {
    std::string repeated;
    for (std::size_t i = 0; i < times; ++i) repeated += text;
    return repeated;
}

class LibraryCommand : public ::testing::Test {
protected:
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--list", "--library", m_path});
        m_out.str("");
        m_err.str("");
        return RunLibraryCommand(args, CliEnvironment{m_dir.File("line_csv.ini"), false}, m_out, m_err);
    }

    test::TempDir m_dir;
    std::string m_path = m_dir.File("library.sqlite3");
    std::ostringstream m_out;
    std::ostringstream m_err;
};

// A text the library cannot look for is the user's to change: a usage error about that option, never a library
// that fails and ought to be turned off. A text at the bound is looked for.
TEST_F(LibraryCommand, ASearchTextTooLongOrNotUtf8IsAUsageError) {
    const std::string longest = Repeat("🎮", kMaxSearchCharacters);
    {
        Library library(m_path);
        library.RecordPage(library.BeginRun(LibraryBoard::Friends, 0), {Posting("1", longest)});
    }
    struct Case {
        const char* option;
        std::string text;
        int status;
    };
    const Case cases[] = {
        {"--search", Repeat("漢", 20000), kExitBadArguments},
        {"--region", Repeat("漢", 20000), kExitBadArguments},
        {"--search", Repeat("漢", kMaxSearchCharacters + 1), kExitBadArguments},
        {"--search",
         "a\x80\x80"
         "bc",
         kExitBadArguments},
        {"--region", "\xe5\xa4", kExitBadArguments},
        {"--search", longest, kExitCompleted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " of " + std::to_string(c.text.size()) + " bytes");
        EXPECT_EQ(Run({c.option, c.text}), c.status) << m_err.str();
        if (c.status == kExitBadArguments) {
            const std::string message = m_err.str().substr(0, m_err.str().find('\n'));
            EXPECT_EQ(message.rfind(std::string("karuvo-cli: ") + c.option + " の文字列は使えません", 0), 0u)
                << message;
            EXPECT_EQ(message.find("ライブラリなしで"), std::string::npos) << message;
            EXPECT_EQ(m_out.str(), "");
        } else {
            EXPECT_NE(m_out.str().find(longest), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace karuvo
