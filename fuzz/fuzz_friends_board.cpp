/*
 * Drives CollectFriendsBoard through RunReader with fuzzed pages. The first byte, when there is
 * one, picks the prefecture, and the rest becomes the pages.
 */
#include "BoardFuzz.h"
#include "boards/BoardReaders.h"
#include "boards/Prefectures.h"

// Input: one byte choosing the prefecture, then the pages separated by kPageBreak.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace karuvo;
    using namespace karuvo::fuzz;
    std::string_view input = AsText(data, size);
    FriendsBoardInput board;
    board.baseUrl = "http://127.0.0.1:9/friends/";
    if (!input.empty()) {
        // The remainder stays within 0 to 47, so byte 50 picks 2; kenText must come from that same
        // index.
        board.kenIndex = static_cast<unsigned char>(input.front()) % 48;
        board.kenText = std::string(kPrefectureItems[static_cast<std::size_t>(board.kenIndex)]);
        input.remove_prefix(1);
    }
    RunReader(input, board.baseUrl, 5, [&](PageSource& pages, ReaderContract& contract, IdListFile& out) {
        CollectFriendsBoard(board, pages, contract, out);
    });
    return 0;
}
