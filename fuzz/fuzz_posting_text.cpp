#include "BoardFuzz.h"
#include "Utf8Reference.h"
#include "boards/BoardReaders.h"
#include "boards/Prefectures.h"
#include "run/PostingObserver.h"
#include "text/CodePage.h"

// Both readers with an observer of the postings' Unicode text. Every field's text is well-formed UTF-8 and either
// converts to exactly the CSV's bytes or is those bytes decoded (bytes that are no code page 932 text, such as the
// exchange board's number taken unconverted, cannot convert back); the observer hears of each row written, in order,
// and of the pages in order; the CSV is byte for byte the one a run without the observer writes. Input: one byte
// choosing the reader (its low bit) and the prefecture, then the pages separated by kPageBreak.
namespace {

using namespace karuvo;

class CheckingObserver : public PostingObserver {
public:
    std::string rows;  // the CSV rows of the postings told, as the file must hold them

    void Posting(const IdEntry& csv, const IdEntry& text, bool written, const std::string& iconFile) override {
        FUZZ_CHECK(written && iconFile.empty());
        const auto csvFields = csv.Fields();
        const auto textFields = text.Fields();
        for (std::size_t i = 0; i < csvFields.size(); ++i) {
            FUZZ_CHECK(Utf8ToAnsi(*textFields[i]) == *csvFields[i] || *textFields[i] == AnsiToUtf8(*csvFields[i]));
            // what the page had in the code page comes back whole
            if (AnsiToUtf8(*csvFields[i]).find("\xef\xbf\xbd") == std::string::npos &&
                Utf8ToAnsi(AnsiToUtf8(*csvFields[i])) == *csvFields[i]) {
                FUZZ_CHECK(Utf8ToAnsi(*textFields[i]) == *csvFields[i]);
            }
            bool valid = false;
            fuzz::DecodeUtf8Reference(*textFields[i], &valid);
            FUZZ_CHECK(valid);
        }
        rows += BuildCsvRow(csv) + "\r\n";
    }
    void PageRead(std::int32_t page) override {
        FUZZ_CHECK(page == m_lastPage + 1);
        m_lastPage = page;
    }

private:
    std::int32_t m_lastPage = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace karuvo::fuzz;
    std::string_view input = AsText(data, size);
    if (input.empty()) return 0;
    const auto choice = static_cast<unsigned char>(input.front());
    input.remove_prefix(1);
    const int ken = (choice >> 1) % 48;

    CheckingObserver observer;
    std::string with;
    std::string without;
    if ((choice & 1) == 0) {
        FriendsBoardInput board{"http://127.0.0.1:9/friends/", ken,
                                std::string(kPrefectureItems[static_cast<std::size_t>(ken)])};
        const auto collect = [&](PageSource& pages, ReaderContract& contract, IdListFile& out) {
            CollectFriendsBoard(board, pages, contract, out);
        };
        without = RunReader(input, board.baseUrl, 5, collect);
        board.postings = &observer;
        with = RunReader(input, board.baseUrl, 5, collect);
    } else {
        ExchangeBoardInput board;
        board.baseUrl = "http://127.0.0.1:9/exchange/";
        board.kenIndex = ken;
        const auto collect = [&](PageSource& pages, ReaderContract& contract, IdListFile& out) {
            CollectExchangeBoard(board, pages, contract, out);
        };
        without = RunReader(input, board.baseUrl, 10, collect);
        board.postings = &observer;
        with = RunReader(input, board.baseUrl, 10, collect);
    }
    FUZZ_CHECK(with == without);
    FUZZ_CHECK(with == BuildCsvHeader() + "\r\n" + observer.rows);
    return 0;
}
