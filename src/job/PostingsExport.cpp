/*
 * Writes postings to a file in two passes over a paged row source. The first pass puts every row
 * into a CSV; for a workbook, the second asks the source again, by row number, for the Unicode
 * text that the CSV's code page may not hold. That number ties the passes together: it indexes the
 * ids kept from the first and picks the page to fetch in the second. The overload for a view only
 * adapts it to such a source.
 */
#include "job/PostingsExport.h"

#include <exception>
#include <optional>

#include "export/Workbook.h"
#include "run/IdListFile.h"
#include "text/CodePage.h"

namespace karuvo {
namespace {

// Both passes page by this size, and the first takes a shorter page for the end, so a source must
// fill each page but its last.
constexpr std::int64_t kExportPage = 2000;

// The targets are paired with Fields() by index, so both must keep the same order and length.
IdEntry CsvFields(const IdEntry& text) {
    IdEntry csv;
    const auto from = text.Fields();
    std::string* to[] = {&csv.No, &csv.LineId, &csv.Region, &csv.Name, &csv.Sex, &csv.Age, &csv.Comment, &csv.Updated};
    for (std::size_t i = 0; i < from.size(); ++i) *to[i] = Utf8ToAnsi(*from[i]);
    return csv;
}

}  // namespace

std::int64_t ExportPostings(const ExportRows& rows, const std::string& path, OutputFormat format) {
    // Held until the workbook is renamed into place; a CSV's own lock is the new file's, held until it is closed.
    UniqueFd targetLock;
    // Taken before the CSV is opened, so that a busy workbook is refused with nothing written.
    if (format == OutputFormat::Xlsx) {
        const RunSetupResult locked = LockWorkbookTarget(path, targetLock);
        if (!locked.Ready()) throw EPostingsExportError(locked.message);
    }
    IdListFile file;
    std::string csvPath;
    const RunSetupResult opened = OpenRunOutput(path, format, file, csvPath);
    if (!opened.Ready()) throw EPostingsExportError(opened.message);
    // The workbook takes each row's Unicode text; only the ids are kept meanwhile, and the rows read again.
    std::vector<std::int64_t> ids;
    std::int64_t written = 0;
    try {
        for (std::int64_t offset = 0;; offset += kExportPage) {
            const std::vector<ExportRow> page = rows(offset, kExportPage);
            for (const ExportRow& row : page) {
                file.WriteIdEntry(CsvFields(row.text));
                if (format == OutputFormat::Xlsx) ids.push_back(row.id);
                ++written;
            }
            // With exactly 4000 rows, the third call, at offset 4000, gets an empty page and ends
            // the loop.
            if (static_cast<std::int64_t>(page.size()) < kExportPage) break;
        }
        file.Finish();
    } catch (const EIdListFileError& e) {
        file.Close();
        throw EPostingsExportError(e.Message());
    } catch (...) {
        file.Close();
        throw;
    }
    file.Close();
    if (format == OutputFormat::Xlsx) {
        std::vector<ExportRow> page;
        std::int64_t pageStart = 0;
        try {
            WriteWorkbook(csvPath, path, [&](std::int64_t row, const IdEntry&) -> std::optional<IdEntry> {
                if (row < 0 || row >= written) return std::nullopt;
                // The page starts empty, so the first row asked for fetches one. Row 4500 gives
                // pageStart 4500 - 500 = 4000 and at 500.
                if (row < pageStart || row >= pageStart + static_cast<std::int64_t>(page.size())) {
                    pageStart = row - row % kExportPage;
                    page = rows(pageStart, kExportPage);
                }
                const auto at = static_cast<std::size_t>(row - pageStart);
                // A run that wrote meanwhile may have moved the rows; the CSV's own characters are then safe.
                if (at >= page.size() || page[at].id != ids[static_cast<std::size_t>(row)]) return std::nullopt;
                return page[at].text;
            });
        } catch (const std::exception& e) {
            throw EPostingsExportError(e.what());
        }
    }
    return written;
}

std::int64_t ExportPostings(PostingsView& view, const PostingsFilter& filter, const PostingsOrder& order,
                            const std::string& path, OutputFormat format) {
    return ExportPostings(
        [&](std::int64_t offset, std::int64_t limit) {
            std::vector<ExportRow> page;
            for (PostingRow& row : view.Rows(filter, order, offset, limit)) {
                page.push_back({row.id, std::move(row.text)});
            }
            return page;
        },
        path, format);
}

}  // namespace karuvo
