#pragma once

#include <string>
#include <string_view>

#include "platform/BoardSettings.h"
#include "run/IdListFile.h"

namespace karuvo {

enum class OutputFormat { Csv, Xlsx };

// The format the end of path's file name names: ".xlsx" (any case) gives Xlsx, ".csv" (any case) Csv; any other
// name, one without an extension or a bare ".xlsx" included, gives fallback.
OutputFormat FormatOfPath(std::string_view path, OutputFormat fallback);

// Why a run could not start, in the order the checks are made.
enum RunSetupStatus {
    rsReady = 0,
    rsBadBoardUrl,       // the board's address is not a plain http address
    rsImageDirNotGiven,  // icons are to be saved, but the folder text is empty
    rsImageDirMissing,   // icons are to be saved, but the folder does not exist
    rsFileInUse,         // something at the output path could not be deleted (a folder, or no permission)
    rsFileNotOpened,     // the output file could not be created, or something was put at its path meanwhile
    rsFileNotWritten,    // the output file was created, but its header could not be written
    rsNotIdList,         // add mode: the file at the output path is not an ID list this program writes
    rsListBusy,          // another run is writing the list (or the workbook) at the path; nothing was changed
    rsWorkbookOnList,    // add mode: the workbook was asked for under the name of the list it would grow
    rsNamedListMissing,  // add mode: the workbook names a list beside it that is not there
    rsLibraryRefused,    // the postings library cannot be used (job/BoardRun.h); checked before the output
};

struct RunSetupResult {
    RunSetupStatus status = rsReady;
    std::string message;  // UTF-8, as the window and karuvo-cli show it; empty when ready

    bool Ready() const { return status == rsReady; }
};

// The checks made before the output file is chosen: the address of the chosen board, then, only when saveImg,
// the image folder. A non-empty imageDir gets the closing '/' the icon step needs, also when the folder then turns
// out to be missing; an empty one stays empty. Never throws on a file system error.
RunSetupResult CheckRunInputs(const BoardSettings& boards, bool friends, bool saveImg, std::string& imageDir);

// The message of rsListBusy for the file at path (UTF-8).
std::string ListBusyMessage(const std::string& path);

// A run whose workbook will be renamed onto target holds target's lock (LockExclusiveNow) from the start, so that
// no other run writes a list there meanwhile and no run replaces a list another run is adding to. rsListBusy when
// another run holds it; ready, with lock empty, when target is no regular file we can open (nothing there, a link, a
// folder: the later steps judge those). Never throws.
RunSetupResult LockWorkbookTarget(const std::string& target, UniqueFd& lock);

// Replaces whatever is at path with a new ID list file and writes its header. A file or a link at path is deleted
// (a link's target is kept), unless another run holds its lock (rsListBusy, nothing changed); a folder is never
// deleted and gives rsFileInUse. The new file is created only where
// nothing stands, so a file or link put there after the delete gives rsFileNotOpened and is left as it is.
// rsFileNotWritten carries EIdListFileError's message. On failure file stays closed. Never throws on a file system
// error.
RunSetupResult OpenIdListFile(const std::string& path, IdListFile& file);

// The ID list file of a run whose result is a workbook at target: the rows go to a CSV beside it, target's name with
// its extension replaced by ".csv" (added when there is none). When anything stands at that name, or it is target
// itself, a fresh name "<name>-XXXXXX.csv" is made up beside it instead: an existing file is never replaced or
// written through. csvPath gets the name the file was created under. A folder at target gives rsFileInUse, as
// OpenIdListFile does, so that a run is not wasted on a workbook that cannot be put in place. On failure file stays
// closed. Never throws on a file system error.
RunSetupResult OpenSideIdListFile(const std::string& target, IdListFile& file, std::string& csvPath);

// Add mode: keeps the ID list file at path and opens it to add rows at its end (IdListFile::OpenToAdd), with the
// postings it holds in known; a missing file starts a new list as OpenIdListFile does. A file that is not such a list
// gives rsNotIdList and is left byte for byte as it was, as does a list another run is writing (rsListBusy); a folder
// gives rsFileInUse. Never throws on a file system
// error.
RunSetupResult OpenIdListFileToAdd(const std::string& path, IdListFile& file, KnownPostings& known);

// The ID list file of a run whose result goes to target in format: OpenIdListFile on target itself for a CSV
// (csvPath is target), OpenSideIdListFile for a workbook. With known (add mode) the list is kept and grows:
// OpenIdListFileToAdd on target for a CSV, and for a workbook on the list beside it that listName names (the file
// name the workbook at target records, see WorkbookListName), or when listName is empty on the CSV of target's name,
// which a run without add mode would have made first; the file then skips the postings known
// (IdListFile::SkipKnown). A workbook whose target is that CSV itself would replace the list it grows:
// rsWorkbookOnList. A named list that is missing gives rsNamedListMissing rather than a new list under another
// name. Nothing is changed on a refusal.
RunSetupResult OpenRunOutput(const std::string& target, OutputFormat format, IdListFile& file, std::string& csvPath,
                             KnownPostings* known = nullptr, std::string_view listName = {});

// rsWorkbookOnList when an add-mode run would put its workbook at target and target is the CSV of its own name, the
// list the run grows; ready otherwise.
RunSetupResult CheckAddModeTarget(const std::string& target, OutputFormat format, bool append);

// A file name a workbook may name as its list: a plain name ending in ".csv" (any case) with something before it,
// holding no folder separator (nor ':' on Windows, see IsPlainFileName) and no control character. False for an empty
// name and for ".csv" alone.
bool IsListFileName(std::string_view name);

}  // namespace karuvo
