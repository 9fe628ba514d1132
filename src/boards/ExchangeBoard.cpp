#include <cstdint>
#include <string>
#include <string_view>

#include "boards/BoardReaders.h"
#include "boards/ReaderSupport.h"
#include "text/CodePage.h"
#include "text/TStringList.h"
#include "text/Text.h"
#include "text/Unicommon.h"

namespace karuvo {
namespace {

using detail::HasMarker;

constexpr std::string_view kKen = "\x8c\x8f";  // 件 in code page 932
constexpr std::int32_t kPostingsPerPage = 10;
constexpr std::int64_t kFirstLine = 81;  // lines 0 to 80 are the page's head
// Fields carry over from line to line, so a posting followed by thousands of update-date lines writes its fields
// thousands of times: a page of 1 MiB could make gigabytes. The rows one page makes may hold its bytes and those
// carried into it this many times over (an ordinary page makes a tenth of its size), plus a little for short pages.
constexpr std::int64_t kPageOutputFactor = 4;
constexpr std::int64_t kPageOutputSlack = 64 * 1024;

std::string PageUrl(const ExchangeBoardInput& input, const std::string& ken, std::int32_t page) {
    return input.baseUrl + "p" + IntToStr(page) + "c0s0a" + ken + "a0i0.html";
}

// The count of list pages is the number before "件" on the line after a "li" line; ten postings a page.
std::int32_t ScanTotal(const TStringList& lines) {
    std::string ansi;
    for (std::int64_t i = kFirstLine; i < lines.Count(); ++i) {
        if (!HasMarker(Trim(lines[i]), 2, "li")) continue;
        if (i + 1 >= lines.Count()) break;
        Utf8ToAnsi(Trim(lines[i + 1]), ansi);
        const std::string u = StripTags(ansi);
        if (const std::int32_t q = Pos(kKen, u); q > 0) {
            const std::int32_t pages = StrToIntDef(SubString(u, 1, std::int64_t{q} - 1), 0);
            return detail::CappedTotal(pages, kPostingsPerPage);
        }
    }
    return 0;
}

// A posting is assembled from marker lines; its texts and photo flag carry over between lines and pages until
// the next posting start, and the update-date line writes whatever has been gathered.
class PostingAssembler {
public:
    PostingAssembler(const ExchangeBoardInput& input, ReaderContract& contract, IdListFile& out)
        : m_input(input), m_contract(contract), m_out(out) {}

    // Sets what the rows of this page may add to the file; a row that would pass it is not written.
    void StartPage(std::int32_t page, const TStringList& lines) {
        std::int64_t bytes = 0;
        for (std::int64_t i = 0; i < lines.Count(); ++i) bytes += static_cast<std::int64_t>(lines[i].size());
        for (const std::string* field : m_entry.Fields()) bytes += static_cast<std::int64_t>(field->size());
        m_page = page;
        m_pageWritten = 0;
        m_pageLimit = kPageOutputFactor * bytes + kPageOutputSlack;
    }

    void Examine(std::string_view line) {
        const std::string_view t = Trim(line);
        if (HasMarker(t, 15, "t0")) {
            m_entry.Clear();
            m_text.Clear();
            m_hasPhoto = false;
        } else if (HasMarker(t, 18, "ph")) {
            m_hasPhoto = true;
        } else if (HasMarker(t, 18, "se")) {
            ReadNameLine(t, m_csv, m_entry);
            if (Unicode()) ReadNameLine(t, m_unicode, m_text);
        } else if (HasMarker(t, 2, "in")) {
            ReadIdLine(t, m_csv, m_entry);
            if (Unicode()) ReadIdLine(t, m_unicode, m_text);
        } else if (HasMarker(t, 19, "os")) {
            m_entry.Comment = DecodeAngleEntities(StripTags(m_csv.Ansi(t)));
            if (Unicode()) m_text.Comment = m_unicode.Text(DecodeAngleEntities(StripTags(m_unicode.Ansi(t))));
        } else if (HasMarker(t, 10, "tu")) {
            ReadNumberLine(t, m_entry);
            if (Unicode()) ReadNumberLine(t, m_text);
        } else if (HasMarker(t, 18, "da")) {
            m_entry.Updated = StripTags(m_csv.Ansi(t));
            if (Unicode()) m_text.Updated = m_unicode.Text(StripTags(m_unicode.Ansi(t)));
            Complete();
        }
    }

private:
    bool Unicode() const { return m_input.postings != nullptr; }

    // "name(region age sex)": the last two words are age and sex, the rest splits at its first or second "(".
    void ReadNameLine(std::string_view t, detail::FieldConverter& convert, IdEntry& entry) {
        const std::string s = StripTags(convert.Ansi(t));
        m_pieces.Clear();
        SplitByDelimiter(s, " ", m_pieces);
        const std::int32_t m = m_pieces.Count();
        if (m <= 2) return;

        std::string h;
        for (std::int32_t i = 0; i <= m - 3; ++i) h += m_pieces[i];
        const auto hLength = static_cast<std::int64_t>(h.size());
        if (std::int32_t p = Pos("(", h); p > 0) {
            const std::string_view r = SubString(h, std::int64_t{p} + 1, hLength - p);
            if (const std::int32_t q = Pos("(", r); q > 0) p += q;
            entry.Name = convert.Text(DecodeAngleEntities(SubString(h, 1, std::int64_t{p} - 1)));
            entry.Region = convert.Text(SubString(h, std::int64_t{p} + 1, hLength - p));
        }
        entry.Age = convert.Text(m_pieces[m - 2]);
        entry.Sex = convert.Text(StringReplace(m_pieces[m - 1], ")", ""));
    }

    // The ID sits in an attribute: skip 18 bytes of markup before and 5 after, then take what follows
    // "=" and its opening quote up to the closing quote.
    void ReadIdLine(std::string_view t, detail::FieldConverter& convert, IdEntry& entry) {
        const std::string& converted = convert.Ansi(t);
        std::string_view u = SubString(converted, 19, static_cast<std::int64_t>(converted.size()) - 23);
        const std::int32_t e = Pos("=", u);
        if (e == 0) return;
        u = SubString(u, std::int64_t{e} + 2, static_cast<std::int64_t>(u.size()) - e + 2);
        const std::int32_t d = Pos("\"", u);
        if (d == 0) return;
        entry.LineId = convert.Text(SubString(u, 1, std::int64_t{d} - 1));
    }

    // The number stands between an entity ("&...;" of four bytes before it) and the ">" two bytes after it. It is
    // taken from the page's line as it stands, unconverted.
    static void ReadNumberLine(std::string_view t, IdEntry& entry) {
        const std::int32_t a = Pos("&", t);
        const std::int32_t g = Pos(">", t);
        if (a > 0 && g > 0) entry.No = SubString(t, std::int64_t{a} + 4, std::int64_t{g} - a - 6);
    }

    void Complete() {
        m_pageWritten += static_cast<std::int64_t>(BuildCsvRow(m_entry).size() + 2);
        if (m_pageWritten > m_pageLimit) throw EPageOutputTooLarge(m_page, m_pageLimit);
        // A posting the list already holds (add mode) has its icon from the run that wrote it, unless that run
        // ended or gave up before the icon was saved.
        const bool written = m_out.WriteIdEntry(m_entry);
        const std::string icon =
            written || !IconSaved(m_input, m_entry.No) ? SaveIconImage(m_input, m_entry.No, m_hasPhoto) : std::string();
        if (Unicode()) {
            // the texts carry over to the next posting as they were read, not as the rule mended them
            m_shown = m_text;
            KeepAgreeingText(m_entry, m_shown);
            m_input.postings->Posting(m_entry, m_shown, written, icon);
        }
        m_contract.ReportRecord();
    }

    const ExchangeBoardInput& m_input;
    ReaderContract& m_contract;
    IdListFile& m_out;
    IdEntry m_entry;
    IdEntry m_text;   // m_entry's fields in UTF-8, as the page has them; kept only for an observer
    IdEntry m_shown;  // m_text made to agree with m_entry
    detail::FieldConverter m_csv{false};
    detail::FieldConverter m_unicode{true};
    bool m_hasPhoto = false;
    std::int32_t m_page = 0;
    std::int64_t m_pageWritten = 0;  // bytes of this page's rows, line ends included
    std::int64_t m_pageLimit = 0;
    TStringList m_pieces;
};

}  // namespace

EPageOutputTooLarge::EPageOutputTooLarge(std::int32_t page, std::int64_t limit)
    : Exception("一覧の " + std::to_string(page) + " ページ目から書き出す量が大きすぎます (上限 " +
                std::to_string(limit) + " バイト)") {}

void CollectExchangeBoard(const ExchangeBoardInput& input, PageSource& pages, ReaderContract& contract,
                          IdListFile& out) {
    TStringList lines;
    PostingAssembler assembler(input, contract, out);
    const std::string ken = IntToStr(input.kenIndex);

    pages.PrepareRun();
    pages.FetchPageLines(PageUrl(input, ken, 1), lines);
    contract.ShowCountingStatus();
    const std::int32_t total = ScanTotal(lines);
    if (total <= 0) return;

    contract.BeginProgress(total);
    const std::int32_t lastPage = total / kPostingsPerPage;
    for (std::int32_t page = 1; page <= lastPage; ++page) {
        if (page > 1) pages.FetchPageLines(PageUrl(input, ken, page), lines);
        assembler.StartPage(page, lines);
        // Icons are fetched in posting order between the pages, so the next page is only asked ahead without them.
        if (page < lastPage && !input.saveImg) pages.FetchAhead(PageUrl(input, ken, page + 1));
        for (std::int64_t j = 0; j < lines.Count(); ++j) {
            if (j >= kFirstLine) assembler.Examine(lines[j]);
            if (contract.ShouldStop()) return;
        }
        if (input.postings != nullptr) input.postings->PageRead(page);
        if (contract.ShouldStop()) return;
    }
}

}  // namespace karuvo
