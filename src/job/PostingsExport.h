#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "library/PostingsView.h"
#include "run/RunSetup.h"

namespace karuvo {

// The export could not be made; the message says why and names the file.
class EPostingsExportError : public Exception {
public:
    using Exception::Exception;
};

// One posting to export: a number that finds it again among the rows, and its fields in UTF-8.
struct ExportRow {
    std::int64_t id = 0;
    IdEntry text;
};

// Rows offset .. offset + limit - 1 of what is exported, in its order; fewer at its end. May be called again for
// rows already given (the workbook reads them a second time); a row whose id has changed is then left to the CSV.
using ExportRows = std::function<std::vector<ExportRow>(std::int64_t offset, std::int64_t limit)>;

// Writes the rows, in order, to path: an ID list in code page 932 (our header and quoting), or a workbook made from
// such a list beside it with the Unicode text. An existing file is replaced as a run replaces it, and like a run the
// export holds path's lock until the file stands: a file another run is writing (or will put its workbook over) is
// refused with ListBusyMessage and left as it was. Returns the rows written. Throws EPostingsExportError when the
// file is busy or cannot be opened or written; what rows throws passes through (ELibraryError).
std::int64_t ExportPostings(const ExportRows& rows, const std::string& path, OutputFormat format);

// The postings filter selects, in order, read from view a page at a time.
std::int64_t ExportPostings(PostingsView& view, const PostingsFilter& filter, const PostingsOrder& order,
                            const std::string& path, OutputFormat format);

}  // namespace karuvo
