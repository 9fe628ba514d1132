#pragma once

#include <string>
#include <vector>

// Small list pages in the layout the two readers expect, for window tests that run a whole board.
namespace karuvo::test {

struct FriendsPosting {
    int no = 1;
    std::string lineId;
};

// A friends board list page: the head (lines 0 to 50), the page-count line "[pages]" when pages > 0, then the
// postings, seven lines each, and a tail.
inline std::string FriendsPage(int pages, const std::vector<FriendsPosting>& postings) {
    std::string page;
    for (int i = 0; i <= 50; ++i) page += "<p>head</p>\n";
    if (pages > 0) page += "<b>[" + std::to_string(pages) + "]</b>\n";
    for (const FriendsPosting& p : postings) {
        page += "<div class=\"blue\">\n";
        page += "<p>posting</p>\n";
        page += "<p class=\"woman\">\n";
        page += "<span>はなこ/No." + std::to_string(p.no) + "</span><br />20代/東京都\n";
        page += "<p>" + p.lineId + "</p>\n";
        page += "<p>よろしく</div>\n";
        page += "<p>2024/01/02</p>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

// Five postings numbered from first, with LINE IDs "id<no>".
inline std::vector<FriendsPosting> FivePostings(int first) {
    std::vector<FriendsPosting> postings;
    for (int no = first; no < first + 5; ++no) postings.push_back({no, "id" + std::to_string(no)});
    return postings;
}

struct ExchangePosting {
    std::string no;
    bool hasPhoto = false;
};

// An exchange board list page: 81 head lines, "<li>" and "<pages>件" when pages > 0, then one posting start,
// photo, number and update-date line per posting.
inline std::string ExchangePage(int pages, const std::vector<ExchangePosting>& postings) {
    std::string page;
    for (int i = 0; i <= 80; ++i) page += "<p>head</p>\n";
    if (pages > 0) page += "<li>\n<span>" + std::to_string(pages) + "件</span>\n";
    for (const ExchangePosting& p : postings) {
        page += "<div class=\"xxt0\">\n";
        if (p.hasPhoto) page += "<div class=\"xxxxxph\">\n";
        page += "<a href=\"tu&No." + p.no + "\"/>\n";
        page += "<div class=\"xxxxxda\">2024/03/04</div>\n";
    }
    page += "</body>\n";
    return page;
}

}  // namespace karuvo::test
