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

// Replaces whatever is at path with a new ID list file and writes its header. A file or a link at path is deleted
// (a link's target is kept); a folder is never deleted and gives rsFileInUse. The new file is created only where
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
// gives rsNotIdList and is left byte for byte as it was; a folder gives rsFileInUse. Never throws on a file system
// error.
RunSetupResult OpenIdListFileToAdd(const std::string& path, IdListFile& file, KnownPostings& known);

// The ID list file of a run whose result goes to target in format: OpenIdListFile on target itself for a CSV
// (csvPath is target), OpenSideIdListFile for a workbook. With known (add mode) the list is kept and grows:
// OpenIdListFileToAdd on target for a CSV, and for a workbook on the CSV of target's name beside it, which a run
// without add mode would have made first (a new side file as OpenSideIdListFile makes when that name is target);
// the file then skips the postings known (IdListFile::SkipKnown).
RunSetupResult OpenRunOutput(const std::string& target, OutputFormat format, IdListFile& file, std::string& csvPath,
                             KnownPostings* known = nullptr);

}  // namespace karuvo
