/*
 * Checks the command line's listing of the library against a real database in a temp folder. A
 * test records its postings through a Library in an inner block, so that the Library is closed
 * before anything else opens the file. Run then calls RunLibraryCommand in the same process and
 * returns its exit status, leaving what was printed in m_out and m_err for the checks. The tests
 * cover search texts that are refused or accepted and the columns that tell when a posting was
 * first and last seen.
 */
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
        // The fixed options go in front, so a test passes just what it adds: {"--region", text}
        // becomes --list --library <path> --region <text>.
        args.insert(args.begin(), {"--list", "--library", m_path});
        // One test calls Run several times; without the reset the check of the first error line
        // would read an earlier case's message.
        m_out.str("");
        m_err.str("");
        return RunLibraryCommand(args, CliEnvironment{m_dir.File("line_csv.ini"), false}, m_out, m_err);
    }

    test::TempDir m_dir;
    // Must stay below m_dir: members are initialized in the order of declaration, and this one
    // calls m_dir.
    std::string m_path = m_dir.File("library.sqlite3");
    std::ostringstream m_out;
    std::ostringstream m_err;
};

// A text the library cannot look for is the user's to change: a usage error about that option, never a library
// that fails and ought to be turned off. A text at the bound is looked for.
TEST_F(LibraryCommand, ASearchTextTooLongOrNotUtf8IsAUsageError) {
    // This character takes four bytes in UTF-8 and two units in UTF-16, so a bound counted in
    // either would refuse a text that is exactly kMaxSearchCharacters long.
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
            // rfind with position 0 matches at the start alone, so this asks whether the message
            // begins with the option's name.
            EXPECT_EQ(message.rfind(std::string("karuvo-cli: ") + c.option + " の文字列は使えません", 0), 0u)
                << message;
            EXPECT_EQ(message.find("ライブラリなしで"), std::string::npos) << message;
            EXPECT_EQ(m_out.str(), "");
        } else {
            EXPECT_NE(m_out.str().find(longest), std::string::npos);
        }
    }
}

// The columns of a tab-separated line, split at every tab.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
        cells.push_back(line.substr(from, tab - from));
    }
    // What follows the last tab is a cell too, even when empty: "a\t" gives "a" and "", so a
    // trailing empty column still counts.
    cells.push_back(line.substr(from));
    return cells;
}

TEST_F(LibraryCommand, ListsWhenEachPostingWasFirstAndLastSeen) {
    {
        Library library(m_path);
        library.RecordPage(library.BeginRun(LibraryBoard::Exchange, 0), {Posting("1", "seen twice")});
        // The same posting in a second run must still give one row, now with different first and
        // last times.
        library.RecordPage(library.BeginRun(LibraryBoard::Exchange, 0), {Posting("1", "seen twice")});
    }
    // Fixed start times make the output predictable: run 1 becomes 2026-12-01 and run 2 becomes
    // 2026-12-02. The pattern gives a proper date for one-digit ids.
    test::Sql(m_path, "UPDATE runs SET started = '2026-12-0' || id || 'T09:00:00+09:00'");
    ASSERT_EQ(Run({}), kExitCompleted) << m_err.str();
    std::istringstream lines(m_out.str());
    std::string header;
    std::string row;
    std::getline(lines, header);
    std::getline(lines, row);
    const std::vector<std::string> names = Cells(header);
    const std::vector<std::string> cells = Cells(row);
    ASSERT_EQ(cells.size(), names.size());
    EXPECT_EQ(names[9] + "=" + cells[9], "初回取得=2026-12-01T09:00:00+09:00");
    EXPECT_EQ(names[10] + "=" + cells[10], "最終取得=2026-12-02T09:00:00+09:00");
}

}  // namespace
}  // namespace karuvo
