#include <cstdint>
#include <string>
#include <string_view>

#include "boards/BoardReaders.h"
#include "boards/ReaderSupport.h"
#include "text/CodePage.h"
#include "text/TRegexp.h"
#include "text/TStringList.h"
#include "text/Text.h"
#include "text/Unicommon.h"

namespace karuvo {
namespace {

using detail::HasMarker;

constexpr std::string_view kFemale = "\x8f\x97\x90\xab";  // 女性 in code page 932
constexpr std::string_view kMale = "\x92\x6a\x90\xab";    // 男性
constexpr std::int32_t kPostingsPerPage = 5;
constexpr std::int64_t kFirstLine = 51;  // lines 0 to 50 are the page's head
constexpr std::int64_t kCommentLineLimit = 31;

// The search text the board expects: the item without its last double-byte character (県, 都, 府), except for
// 北海道, form-encoded as UTF-8.
std::string QueryValue(int kenIndex, std::string_view kenText) {
    std::string query = Utf8ToAnsi(kenText);
    if (kenIndex >= 2) query.resize(query.size() >= 2 ? query.size() - 2 : 0);
    return HTTPEncode(AnsiToUtf8(query));
}

std::string PageUrl(const FriendsBoardInput& input, const std::string& query, std::int32_t page) {
    if (input.kenIndex < 1) return input.baseUrl + "page/" + IntToStr(page) + ".html";
    if (page == 1) return input.baseUrl + "search.php?q=" + query + "&shori=3&mod=top";
    return input.baseUrl + "search.php?q=" + query + "&pageID=" + IntToStr(page) + "&shori=3";
}

// The page count stands in brackets at the end of the first bold line after the head; five postings a page.
std::int32_t ScanTotal(const TStringList& lines) {
    for (std::int64_t i = kFirstLine; i < lines.Count(); ++i) {
        const std::string_view t = Trim(lines[i]);
        if (!HasMarker(t, 2, "b>")) continue;
        const std::int64_t length = static_cast<std::int64_t>(t.size());
        const std::string_view tail = SubString(t, length - 15, 16);
        const std::int32_t a = Pos("[", tail);
        const std::int32_t b = Pos("]", tail);
        if (a == 0 || b == 0) continue;
        const std::int32_t pages = StrToIntDef(SubString(tail, a + 1, std::int64_t{b} - a - 1), 0);
        return detail::CappedTotal(pages, kPostingsPerPage);
    }
    return 0;
}

// "di" at bytes 2-3 and "ue" followed by exactly two more bytes: the opening line of a posting's block.
bool IsPostingStart(std::string_view line) {
    const std::string_view t = Trim(line);
    return HasMarker(t, 2, "di") && HasMarker(t, static_cast<std::int64_t>(t.size()) - 3, "ue");
}

class PostingReader {
public:
    // unicode: the fields come out in UTF-8, as the page has them (MarkedAnsi), instead of in code page 932.
    PostingReader(const TStringList& lines, bool unicode) : m_lines(lines), m_convert(unicode) {}

    // Fills entry from the posting whose start line is r; returns the index of its update-date line.
    // A posting cut off by the end of the page throws EStringListError.
    std::int64_t Read(std::int64_t r, IdEntry& entry) {
        entry.Clear();

        entry.Sex = m_convert.Text(Pos("woman", Trim(m_lines[r + 2])) > 0 ? kFemale : kMale);

        ReadNameLine(m_lines[r + 3], entry);

        const std::int64_t s = SubString(Trim(m_lines[r + 4]), 1, 2) == "</" ? 1 : 0;
        entry.LineId = m_convert.Text(StripTags(Ansi(m_lines[r + 4 + s])));

        std::int64_t k = kCommentLineLimit - 1;
        for (std::int64_t j = 0; j < kCommentLineLimit; ++j) {
            const std::string& c = Ansi(m_lines[r + 5 + s + j]);
            entry.Comment += m_convert.Text(StripTags(c));
            if (c.ends_with("v>")) {
                k = j;
                break;
            }
        }

        entry.Updated = m_convert.Text(StripTags(Ansi(m_lines[r + 6 + s + k])));
        return r + 6 + s + k;
    }

private:
    // The trimmed line in code page 932, in a buffer reused from line to line.
    const std::string& Ansi(std::string_view line) { return m_convert.Ansi(Trim(line)); }

    // "name / No.<br />age / region": the first two pieces between "<br />" give four fields.
    void ReadNameLine(std::string_view line, IdEntry& entry) {
        const std::string& p = Ansi(line);
        m_pieces.Clear();
        SplitByDelimiter(p, "<br />", m_pieces);
        if (m_pieces.Count() <= 1) return;

        const std::string_view first = m_pieces[0];
        entry.Name = m_convert.Text(StripTags(first));
        if (const std::int32_t slash = Pos("/", first); slash > 0) {
            const std::string_view rest =
                SubString(first, std::int64_t{slash} + 1, static_cast<std::int64_t>(first.size()) - slash);
            const TRegexp::Match digits = m_digitRun.Search(rest, 0);
            if (digits.offset >= 0) entry.No = m_convert.Text(SubString(rest, digits.offset + 1, digits.length));
        }

        const std::string a = StripTags(m_pieces[1]);
        if (const std::int32_t slash = Pos("/", a); slash > 0) {
            entry.Age = m_convert.Text(Trim(SubString(a, 1, std::int64_t{slash} - 1)));
            entry.Region = m_convert.Text(
                Trim(SubString(a, std::int64_t{slash} + 1, static_cast<std::int64_t>(a.size()) - slash)));
        }
    }

    const TStringList& m_lines;
    detail::FieldConverter m_convert;
    TStringList m_pieces;
    const TRegexp m_digitRun{TRegexp::Pattern::DigitRun};
};

// The Unicode text of the posting just read into csv, for the observer: a second reading of the same lines, which
// reports nothing and, should it fail where the first did not, leaves the text to the rule's fallback.
void TellPosting(PostingReader& unicodeReader, std::int64_t r, const IdEntry& csv, bool written, IdEntry& text,
                 PostingObserver& observer) {
    try {
        unicodeReader.Read(r, text);
    } catch (const EStringListError&) {
        text.Clear();
    }
    KeepAgreeingText(csv, text);
    observer.Posting(csv, text, written, std::string());
}

}  // namespace

void CollectFriendsBoard(const FriendsBoardInput& input, PageSource& pages, ReaderContract& contract, IdListFile& out) {
    TStringList lines;
    PostingReader reader(lines, false);
    PostingReader unicodeReader(lines, true);
    IdEntry entry;
    IdEntry text;

    pages.PrepareRun();
    const std::string query = input.kenIndex >= 1 ? QueryValue(input.kenIndex, input.kenText) : std::string();

    pages.FetchPageLines(PageUrl(input, query, 1), lines);
    contract.ShowCountingStatus();
    const std::int32_t total = ScanTotal(lines);
    if (total <= 0) return;

    contract.BeginProgress(total);
    const std::int32_t lastPage = total / kPostingsPerPage;
    for (std::int32_t page = 1; page <= lastPage; ++page) {
        if (page > 1) pages.FetchPageLines(PageUrl(input, query, page), lines);
        if (page < lastPage) pages.FetchAhead(PageUrl(input, query, page + 1));
        for (std::int64_t i = 0; i < lines.Count(); ++i) {
            if (i >= kFirstLine && IsPostingStart(lines[i])) {
                const std::int64_t start = i;
                i = reader.Read(i, entry);
                const bool written = out.WriteIdEntry(entry);
                if (input.postings != nullptr) TellPosting(unicodeReader, start, entry, written, text, *input.postings);
                contract.ReportRecord();
            }
            if (contract.ShouldStop()) return;
        }
        if (input.postings != nullptr) input.postings->PageRead(page);
        if (contract.ShouldStop()) return;
    }
}

}  // namespace karuvo
