#pragma once

#include <fcntl.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "boards/BoardReaders.h"
#include "boards/PageSource.h"
#include "run/IdListFile.h"
#include "run/ReaderContract.h"

// The harness both reader targets share: pages cut from the fuzz input, a contract that checks how the reader
// uses it, and the CSV file kept in memory and read back after the run.
namespace karuvo::fuzz {

// Separates the pages in a fuzz input: page 1, the separator, page 2, ...
inline constexpr std::string_view kPageBreak = "\n@@NEXT-PAGE@@\n";

// Thrown by the page source when the reader asks for more pages than the input holds, the way a failed fetch
// ends a reader.
struct EndOfPages {};

class MemoryPageSource : public PageSource {
public:
    MemoryPageSource(std::string_view input, std::string baseUrl) : m_baseUrl(std::move(baseUrl)) {
        for (std::size_t from = 0;;) {
            const std::size_t at = input.find(kPageBreak, from);
            m_pages.push_back(input.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
            if (at == std::string_view::npos) break;
            from = at + kPageBreak.size();
        }
    }

    void PrepareRun() override {
        FUZZ_CHECK(!m_prepared && m_urls.empty());
        m_prepared = true;
    }

    void FetchPageLines(const std::string& url, TStringList& lines) override {
        FUZZ_CHECK(m_prepared);
        FUZZ_CHECK(url.starts_with(m_baseUrl));
        // every page is fetched once: page 1 serves the total and its own postings
        FUZZ_CHECK(m_urls.insert(url).second);
        if (m_next >= m_pages.size()) throw EndOfPages{};
        CutPageLines(m_pages[m_next++], lines);
    }

    std::size_t Fetches() const { return m_urls.size(); }

private:
    std::string m_baseUrl;
    std::vector<std::string_view> m_pages;
    std::size_t m_next = 0;
    bool m_prepared = false;
    std::set<std::string> m_urls;
};

class CheckingContract : public ReaderContract {
public:
    explicit CheckingContract(const MemoryPageSource& pages) : m_pages(pages) {}
    int ranges = 0;

protected:
    void ShowStatus(const std::string& utf8Text) override {
        // the counting status follows the arrival of page 1
        if (utf8Text == CountingStatusText()) FUZZ_CHECK(m_pages.Fetches() == 1 && ranges == 0);
    }
    void ShowProgressRange(std::int32_t total) override { FUZZ_CHECK(total > 0 && ++ranges == 1 && Position() == 0); }
    void ShowProgressPosition(std::int32_t position) override {
        // BeginProgress shows 0 first; after that each row moves the bar by one, never past the total
        if (position != 0) FUZZ_CHECK(ranges == 1 && position == m_lastPosition + 1 && position <= RunTotal());
        m_lastPosition = position;
    }
    void ProcessMessages() override {}

private:
    const MemoryPageSource& m_pages;
    std::int32_t m_lastPosition = 0;
};

// Runs collect (a reader call) on the pages of input; aborts unless only EStringListError, EPageOutputTooLarge or
// the end of the input's pages ended it, and unless the file holds the header and exactly one 8-field row per reported
// row. Returns the file's bytes.
template <typename Collect>
std::string RunReader(std::string_view input, const std::string& baseUrl, std::int32_t postingsPerPage,
                      Collect collect) {
    MemoryPageSource pages(input, baseUrl);
    CheckingContract contract(pages);
    contract.ResetRun();
    MemoryFile csv;
    IdListFile out;
    // The path of an open memfd: Open would refuse it, as it refuses anything already there.
    out.Adopt(UniqueFd(::open(csv.Path().c_str(), O_WRONLY | O_CLOEXEC)), csv.Path());
    FUZZ_CHECK(out.IsOpen());
    out.WriteHeader();
    try {
        collect(pages, contract, out);
    } catch (const EStringListError&) {
    } catch (const EPageOutputTooLarge&) {
    } catch (const EndOfPages&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reader left with %s\n", e.what());
        std::abort();
    } catch (...) {
        std::fprintf(stderr, "reader left with an unknown exception\n");
        std::abort();
    }
    out.Close();

    const std::int32_t total = contract.RunTotal();
    FUZZ_CHECK(total >= 0);
    const std::size_t pagesAllowed = total > 0 ? static_cast<std::size_t>(total / postingsPerPage) : 1;
    FUZZ_CHECK(pages.Fetches() <= std::max<std::size_t>(pagesAllowed, 1));

    const std::string bytes = csv.Read();
    std::size_t pos = 0;
    std::vector<std::string> fields;
    FUZZ_CHECK(ReadCsvRecord(bytes, pos, fields) && fields.size() == 8);
    std::int32_t rows = 0;
    while (pos < bytes.size()) {
        FUZZ_CHECK(ReadCsvRecord(bytes, pos, fields) && fields.size() == 8);
        ++rows;
    }
    FUZZ_CHECK(rows == contract.Position());
    FUZZ_CHECK(rows <= total);
    return bytes;
}

}  // namespace karuvo::fuzz
