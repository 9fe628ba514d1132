#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Exception.h"
#include "library/SearchText.h"
#include "run/IdEntry.h"

struct sqlite3;

namespace karuvo {

// A library that cannot be opened, read or written. The message names the file, says what is wrong and how to run
// without it (karuvo-cli --no-library, [Library] Enabled=0).
class ELibraryError : public Exception {
public:
    ELibraryError(const std::string& path, const std::string& what);
};

// The wait for a busy library was given up (a confirmed cancel or quit).
class ELibraryWaitAbandoned : public ELibraryError {
public:
    explicit ELibraryWaitAbandoned(const std::string& path) : ELibraryError(path, "待つのをやめました") {}
};

// The boards, as the library stores them.
enum class LibraryBoard { Friends = 0, Exchange = 1 };

// How a run ended, as the runs table says it.
enum class LibraryRunEnd { Completed, NothingFound, Cancelled, Failed, NothingRead };

// One posting as the library holds it: its fields in UTF-8, the icon saved for it, when it was first and last seen.
struct LibraryPosting {
    LibraryBoard board = LibraryBoard::Friends;
    IdEntry text;
    std::string iconFile;
    std::int64_t firstRun = 0;
    std::int64_t lastRun = 0;
    std::string firstSeen;  // local time with its offset, "2026-12-16T21:16:21+09:00"
    std::string lastSeen;
};

// What --list selects. Empty texts and unset values select everything. region and text are well-formed UTF-8 of at
// most kMaxSearchCharacters characters (SearchTextProblem).
struct LibraryQuery {
    std::optional<LibraryBoard> board{};
    std::string sex{};          // the whole 性別 text
    std::string age{};          // the whole 年代 text
    std::string region{};       // a part of 地域
    std::string text{};         // a part of 名前 or コメント
    bool newInLastRun = false;  // first seen in the library's last run (of board, when given)
    std::optional<std::time_t> firstSeenSince{};
    std::int64_t limit = -1;  // -1: no limit
};

// How much opening a library reads. Schema: the header and the schema, enough to read from it. EveryPage: also
// every page of the file (SQLite's quick_check), for a run, which must not start on a file that would fail half-way
// and leave it a failed run in a damaged file; about 0.5 to 0.8 s for a million postings.
enum class LibraryCheck { Schema, EveryPage };

// The postings library: one SQLite file (WAL) holding every posting the runs read, with its Unicode text, and the
// runs. Used by one thread at a time (a run hands it to its writer); two processes may use one file at once.
class Library {
public:
    // Runs while the file is busy with another writer; returns false to give up (a cancel).
    using WaitHook = std::function<bool()>;

    // Opens the library at path, creating it (0600, in a folder made 0700 when missing) when nothing is there, and
    // migrating an older schema in one transaction. Throws ELibraryError, leaving the file as it was, for a file
    // that is not our library or is a newer version, corrupt (where check looks) or read-only.
    explicit Library(const std::string& path, WaitHook whileBusy = nullptr, LibraryCheck check = LibraryCheck::Schema);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const std::string& Path() const { return m_path; }
    // Puts hook in place of the wait hook, for a thread other than the one that opened the library; returns the one
    // it replaces.
    WaitHook ReplaceWaitHook(WaitHook hook) { return std::exchange(m_whileBusy, std::move(hook)); }

    // Records the start of a run (committed at once) and returns its number.
    std::int64_t BeginRun(LibraryBoard board, int ken);
    // Writes postings read in run (csv: the CSV's fields that key them; text: their Unicode text; icon: the file
    // saved, empty for none) in one transaction: a known posting (same board and key) gets the newer text and is
    // last seen in run, a new one first seen there too.
    struct Read {
        IdEntry csv;
        IdEntry text;
        std::string iconFile;
    };
    void RecordPage(std::int64_t run, const std::vector<Read>& postings);
    // Records how run ended, with the postings read and how many of them the library did not hold before.
    void EndRun(std::int64_t run, LibraryRunEnd end, std::int64_t read);
    // Removes run when it recorded no posting: a run that never started.
    void ForgetRun(std::int64_t run);
    std::int64_t NewInRun(std::int64_t run);
    // Adds kIndexBatch postings to the trigram index, in a transaction of its own, when at least that many wait for
    // it: work for a pause in a run. Returns whether it did.
    bool IndexBatch();
    static constexpr std::int64_t kIndexBatch = 1000;
    // A run that leaves more postings than this outside the trigram index adds them at its end, so that a search
    // never compares more than about this many row by row (some milliseconds).
    static constexpr std::int64_t kMostUnindexed = 50000;

    // The postings query selects, most recently seen first (in board order within a run).
    std::vector<LibraryPosting> List(const LibraryQuery& query);
    // The posting board holds under the key of csv (No. + LINEID, or LINEID + 更新日 without a number); nullopt when
    // it holds none.
    std::optional<IdEntry> Find(LibraryBoard board, const IdEntry& csv);
    // Removes the postings not seen for days days (0: all of them) and the ended runs no posting names any more;
    // returns how many postings went. A run that has not ended keeps its row, so a run recording meanwhile goes on
    // (a run a crash ended keeps it too).
    std::int64_t RemoveNotSeenFor(int days);

    // The schema this build writes.
    static constexpr int kSchemaVersion = 3;
    static constexpr std::int32_t kApplicationId = 0x4b52564c;  // "KRVL"

private:
    struct Statement;
    struct RecordStatements;
    class Transaction;

    void Exec(const char* sql);
    [[noreturn]] void Fail(const std::string& what);
    // Fails with what SQLite says of the last call, in the user's words where we have them.
    [[noreturn]] void FailSql();
    // Refuses a file that is not our library, is newer, or (EveryPage) has a damaged page; makes or migrates the
    // schema in one transaction.
    void CheckAndMigrate(LibraryCheck check);
    static int OnBusy(void* self, int count);
    static int OnProgress(void* stepsLeft);
    // Appends the postings query selects to postings, through the trigram index when indexed; with steps > 0 gives up
    // after that many periods of the virtual machine and returns false.
    bool ListRows(const LibraryQuery& query, bool indexed, std::int64_t steps, std::vector<LibraryPosting>& postings);
    // Periods (kProgressPeriod steps of SQLite's virtual machine) a search with a limit looks at the rows, newest
    // first, before it takes the index: some tens of milliseconds.
    static constexpr std::int64_t kScanSteps = 500;
    // Adds up to most (-1: all) of the postings not yet in the trigram index to it, oldest first, inside the caller's
    // transaction; returns how many were added. Until then a search compares them row by row.
    std::int64_t IndexText(std::int64_t most);
    // The postings not yet in the trigram index.
    std::int64_t Unindexed();

    std::string m_path;
    WaitHook m_whileBusy;
    sqlite3* m_db = nullptr;
    std::int64_t m_busySince = 0;  // steady milliseconds when the current wait began
    bool m_gaveUp = false;         // the wait hook gave the last wait up
    std::unique_ptr<RecordStatements> m_record;
};

// Local time with its offset, as the library stores times: "2026-12-16T21:16:21+09:00".
std::string LibraryTimeText(std::time_t when);

}  // namespace karuvo
