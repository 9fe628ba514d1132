#include "job/PostingsExport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "run/KnownPostings.h"
#include "support/CsvFile.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace karuvo {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

const std::vector<ExportRow> kRows = {{7, {"2", "b", "東京都", "ゆい", "女性", "20代", "よろしく", "2026/12/16"}},
                                      {3, {"1", "a", "大阪府", "はな", "女性", "30代", "🎮", "2026/12/15"}}};

std::vector<ExportRow> Page(std::int64_t offset, std::int64_t limit) {
    std::vector<ExportRow> page;
    for (auto i = offset; i < offset + limit && i < static_cast<std::int64_t>(kRows.size()); ++i) {
        page.push_back(kRows[static_cast<std::size_t>(i)]);
    }
    return page;
}

// A run writing the file an export is asked to replace: flock() locks an open file, so a second open in this process
// stands for another process (cli_append_test runs karuvo-cli against a running one). The export is refused with the
// run's own message and leaves the file as it was; the run keeps its hold, so a third run is refused as well.
TEST(PostingsExportTest, AFileARunIsWritingIsRefusedUntouched) {
    struct Holder {
        IdListFile file;
        KnownPostings known;
        UniqueFd targetLock;
    };
    using Hold = std::function<bool(const TempDir&, Holder&)>;
    const Hold addingToList = [](const TempDir& d, Holder& h) {
        return OpenIdListFileToAdd(d.File("ids.csv"), h.file, h.known).Ready();
    };
    const Hold writingBook = [](const TempDir& d, Holder& h) {
        std::string csvPath;
        return LockWorkbookTarget(d.File("ids.xlsx"), h.targetLock).Ready() &&
               OpenRunOutput(d.File("ids.xlsx"), OutputFormat::Xlsx, h.file, csvPath).Ready();
    };
    struct Case {
        const char* what;
        const Hold& hold;
        const char* target;
        OutputFormat format;
    };
    const Case cases[] = {
        {"a list over a list being added to", addingToList, "ids.csv", OutputFormat::Csv},
        {"a workbook over a list being added to", addingToList, "ids.csv", OutputFormat::Xlsx},
        {"a workbook over one a run will replace", writingBook, "ids.xlsx", OutputFormat::Xlsx},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string target = dir.File(c.target);
        test::WriteIdList(dir.File("ids.csv"), {test::EntryWithId("old")});
        if (c.format == OutputFormat::Xlsx && target != dir.File("ids.csv")) WriteBytes(target, "yesterday's book");
        const std::string before = ReadBytes(target);
        auto run = std::make_unique<Holder>();
        ASSERT_TRUE(c.hold(dir, *run));
        const std::vector<std::string> namesBefore = dir.Names();

        try {
            ExportPostings(Page, target, c.format);
            ADD_FAILURE() << "exported over a file in use";
        } catch (const EPostingsExportError& e) {
            EXPECT_EQ(e.Message(), ListBusyMessage(target));
        }
        EXPECT_EQ(ReadBytes(target), before);
        EXPECT_EQ(dir.Names(), namesBefore);
        Holder third;
        EXPECT_FALSE(c.hold(dir, third)) << "the run still holds the file";

        run.reset();
        EXPECT_EQ(ExportPostings(Page, target, c.format), 2) << "free once the run has let it go";
    }
}

}  // namespace
}  // namespace karuvo
