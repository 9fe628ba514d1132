#include "BoardFuzz.h"
#include "boards/BoardReaders.h"

// Input: one byte choosing the prefecture, then the pages separated by kPageBreak. Icons stay off: the icon step
// would go to the network, and its number check has tests of its own.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace karuvo;
    using namespace karuvo::fuzz;
    std::string_view input = AsText(data, size);
    ExchangeBoardInput board;
    board.baseUrl = "http://127.0.0.1:9/exchange/";
    if (!input.empty()) {
        board.kenIndex = static_cast<unsigned char>(input.front()) % 48;
        input.remove_prefix(1);
    }
    RunReader(input, board.baseUrl, 10, [&](PageSource& pages, ReaderContract& contract, IdListFile& out) {
        CollectExchangeBoard(board, pages, contract, out);
    });
    return 0;
}
