#pragma once

#include <cstdint>
#include <string>

#include "base/Exception.h"
#include "library/PostingsView.h"
#include "run/RunSetup.h"

namespace karuvo {

// The export could not be made; the message says why and names the file.
class EPostingsExportError : public Exception {
public:
    using Exception::Exception;
};

// Writes the postings filter selects, in order, to path: an ID list in code page 932 (our header and quoting), or a
// workbook made from such a list beside it with the Unicode text. Reads the library a page at a time. Returns the
// rows written. Throws EPostingsExportError when the file cannot be opened or written (an existing file is replaced
// as a run replaces it), ELibraryError when the library cannot be read.
std::int64_t ExportPostings(PostingsView& view, const PostingsFilter& filter, const PostingsOrder& order,
                            const std::string& path, OutputFormat format);

}  // namespace karuvo
