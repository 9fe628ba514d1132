/*
 * Carries out the commands that work on an existing library of postings instead of fetching a
 * board. RunLibraryCommand has Parse turn the arguments into one LibraryOptions, settles which
 * library file is meant, and opens it only when that file is there. A selection then goes to out
 * as tab-separated cells or to an export file, while the two removals report how many postings
 * went. Errors and counts go to err, so out carries nothing but the list and can be piped. No
 * state is kept between calls.
 */
#include "cli/LibraryCommands.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>

#include "job/PostingsExport.h"
#include "library/Library.h"
#include "library/SearchText.h"
#include "platform/LibrarySettings.h"
#include "run/RunSetup.h"
#include "sys/File.h"

namespace karuvo {
namespace {

// What one command line asks for. The command stays None until an argument names one, and a
// second, different command is refused, so the value never switches from one command to another.
struct LibraryOptions {
    enum class Command { None, List, RemoveUnseen, Empty } command = Command::None;
    std::string library;  // --library FILE; empty: the settings' library
    LibraryQuery query;
    // Meaningful for RemoveUnseen only, where Parse has kept it within 1 to 36500.
    int days = 0;
    std::string out;
    std::optional<OutputFormat> format;
};

// The whole text must be one decimal number. from_chars stops at the first character it cannot
// use, so "12x" leaves ptr short of the end and fails, and a number too big for 64 bits fails
// through ec. Negative numbers pass, which is why callers test the range themselves.
bool ParseNumber(const std::string& text, std::int64_t& value) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

// "YYYY-MM-DD" as the start of that day, local time.
bool ParseDate(const std::string& text, std::time_t& when) {
    int year = 0;
    int month = 0;
    int day = 0;
    char tail = 0;
    // The count must be exactly 3: the %c matches only if something follows the day, so a result
    // of 4 means trailing characters. The length test forces the zero-padded form, so "2024-1-5"
    // is refused.
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3) return false;
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    // A negative value lets mktime work out whether daylight saving time applies on that day.
    local.tm_isdst = -1;
    when = std::mktime(&local);
    // mktime turns a day the month lacks into one of the next month and rewrites local. 2024-02-30
    // passes the range test above but comes back as March 1, so tm_mday is 1 instead of 30 and the
    // date is refused.
    return when != static_cast<std::time_t>(-1) && local.tm_mday == day;
}

// Stops at the first bad argument with error set, and options may then be partly filled. Options
// may come in any order, and for a repeated one the last value wins.
bool Parse(const std::vector<std::string>& args, LibraryOptions& options, std::string& error) {
    using Command = LibraryOptions::Command;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        // Splits at the first '=' only, so "--search=a=b" looks for "a=b". An argument without
        // leading dashes is left whole.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        // Shared by the commands that take no value. Naming the same command twice is accepted;
        // naming two different ones is not.
        const auto flag = [&](Command command) {
            if (hasValue) {
                error = name + " は値をとりません。";
                return false;
            }
            if (options.command != Command::None && options.command != command) {
                error = "--list, --remove-unseen, --empty-library はどれか一つです。";
                return false;
            }
            options.command = command;
            return true;
        };
        if (name == "--list") {
            if (!flag(Command::List)) return false;
            continue;
        }
        if (name == "--empty-library") {
            if (!flag(Command::Empty)) return false;
            continue;
        }
        if (name == "--new") {
            if (hasValue) {
                error = "--new は値をとりません。";
                return false;
            }
            options.query.newInLastRun = true;
            continue;
        }
        const bool takesValue = name == "--library" || name == "--site" || name == "--sex" || name == "--age" ||
                                name == "--region" || name == "--search" || name == "--since" || name == "--limit" ||
                                name == "--out" || name == "--format" || name == "--remove-unseen";
        if (!takesValue) {
            error = "不明な引数です: " + args[i];
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                error = name + " には値が必要です。";
                return false;
            }
            // Advances i so that the loop does not read the value as an option. The next argument
            // is taken whatever it looks like, even if it starts with dashes.
            value = args[++i];
        }
        std::int64_t number = 0;
        if (name == "--library") {
            if (value.empty()) {
                error = "--library にファイル名を指定してください。";
                return false;
            }
            options.library = value;
        } else if (name == "--site") {
            if (value != "0" && value != "1") {
                error = "--site は 0 か 1 です: " + value;
                return false;
            }
            options.query.board = value == "0" ? LibraryBoard::Friends : LibraryBoard::Exchange;
        } else if (name == "--sex") {
            options.query.sex = value;
        } else if (name == "--age") {
            options.query.age = value;
        } else if (name == "--region" || name == "--search") {
            // a text the library cannot look for is the user's to change, not the library's fault
            if (const std::string problem = SearchTextProblem(value); !problem.empty()) {
                error = name + " の文字列は使えません: " + problem + "。";
                return false;
            }
            (name == "--region" ? options.query.region : options.query.text) = value;
        } else if (name == "--since") {
            std::time_t when = 0;
            if (!ParseDate(value, when)) {
                error = "--since は YYYY-MM-DD の日付です: " + value;
                return false;
            }
            options.query.firstSeenSince = when;
        } else if (name == "--limit") {
            if (!ParseNumber(value, number) || number < 1) {
                error = "--limit は 1 以上の数です: " + value;
                return false;
            }
            options.query.limit = number;
        } else if (name == "--out") {
            if (value.empty()) {
                error = "--out にファイル名を指定してください。";
                return false;
            }
            options.out = value;
        } else if (name == "--format") {
            if (value != "csv" && value != "xlsx") {
                error = "--format は csv か xlsx です: " + value;
                return false;
            }
            options.format = value == "csv" ? OutputFormat::Csv : OutputFormat::Xlsx;
        } else {
            // 0 is refused here because a removal for 0 days is how the whole library is emptied,
            // which has its own command. The upper bound also keeps the cast to int below
            // lossless.
            if (!ParseNumber(value, number) || number < 1 || number > 36500) {
                error = "--remove-unseen は 1 から 36500 (日) です: " + value;
                return false;
            }
            // Repeats the conflict test of flag, which cannot serve here because it refuses
            // "--remove-unseen=30" for having a value.
            if (options.command != Command::None && options.command != Command::RemoveUnseen) {
                error = "--list, --remove-unseen, --empty-library はどれか一つです。";
                return false;
            }
            options.command = Command::RemoveUnseen;
            options.days = static_cast<int>(number);
        }
    }
    // Tested after the loop, so "--limit 5 --list" is as good as the other order. An empty text
    // such as "--sex=" counts as no filter, and a negative limit as none given.
    const bool selects = options.query.board || !options.query.sex.empty() || !options.query.age.empty() ||
                         !options.query.region.empty() || !options.query.text.empty() || options.query.newInLastRun ||
                         options.query.firstSeenSince || options.query.limit >= 0 || !options.out.empty() ||
                         options.format;
    if (options.command != Command::List && selects) {
        error = "絞り込みと --out は --list と使います。";
        return false;
    }
    return true;
}

// The same digits that --site accepts, so a printed value can be used to filter the next list.
const char* BoardName(LibraryBoard board) { return board == LibraryBoard::Friends ? "0" : "1"; }

void PrintList(const std::vector<LibraryPosting>& postings, std::ostream& out) {
    out << "掲示板\tNo.\tLINEID\t地域\t名前\t性別\t年代\tコメント\t更新日\t初回取得\t最終取得\tアイコン\n";
    for (const LibraryPosting& p : postings) {
        out << BoardName(p.board);
        // Fields() has to yield the texts in the order of the header above, from No. to 更新日; a
        // change to either needs the same change in the other.
        for (const std::string* field : p.text.Fields()) out << '\t' << TabCell(*field);
        out << '\t' << p.firstSeen << '\t' << p.lastSeen << '\t' << TabCell(p.iconFile) << '\n';
    }
    out << std::flush;
}

// The selection as an ID list at path (code page 932, our header and quoting), or as a workbook made from such a
// list beside it with the Unicode text, as the window's export writes it.
int WriteList(const std::vector<LibraryPosting>& postings, const std::string& path, OutputFormat format,
              std::ostream& err) {
    // Hands out the selection in pages. With 5 postings, offset 4 and limit 2 give one row, and an
    // offset past the end gives an empty page. A row carries its zero-based place in the whole
    // selection, not in the page.
    const auto rows = [&postings](std::int64_t offset, std::int64_t limit) {
        std::vector<ExportRow> page;
        const auto size = static_cast<std::int64_t>(postings.size());
        for (std::int64_t i = offset; i < size && i < offset + limit; ++i) {
            page.push_back({i, postings[static_cast<std::size_t>(i)].text});
        }
        return page;
    };
    try {
        const std::int64_t written = ExportPostings(rows, path, format);
        err << written << " 件を " << path << " に保存しました。\n";
    } catch (const EPostingsExportError& e) {
        err << "karuvo-cli: " << e.Message() << '\n';
        return kExitError;
    }
    return kExitCompleted;
}

}  // namespace

std::string TabCell(const std::string& utf8) {
    std::string cell;
    cell.reserve(utf8.size());
    for (const char c : utf8) {
        // Without the unsigned cast, a signed char would make the bytes of multi-byte UTF-8
        // negative, and they would be escaped as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            // Doubling the backslash keeps the escapes unambiguous: a real tab becomes \t, while a
            // backslash followed by the letter t becomes \\t.
            cell += "\\\\";
        } else if (c == '\t') {
            cell += "\\t";
        } else if (c == '\n') {
            cell += "\\n";
        } else if (c == '\r') {
            cell += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            constexpr char kHex[] = "0123456789abcdef";
            cell += "\\x";
            // High digit first: 0x1B gives 1 and then 11, written as \x1b.
            cell += kHex[byte >> 4];
            cell += kHex[byte & 0x0F];
        } else {
            cell += c;
        }
    }
    return cell;
}

bool IsLibraryCommand(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        // Without a '=', find returns npos and the whole argument is compared. "--list=x" is
        // therefore also claimed here, and Parse then refuses it for its value.
        const std::string name = arg.substr(0, arg.find('='));
        if (name == "--list" || name == "--remove-unseen" || name == "--empty-library") return true;
    }
    return false;
}

int RunLibraryCommand(const std::vector<std::string>& args, const CliEnvironment& env, std::ostream& out,
                      std::ostream& err) {
    LibraryOptions options;
    std::string error;
    if (!Parse(args, options, error)) {
        err << "karuvo-cli: " << error << "\n\n" << CliUsage();
        return kExitBadArguments;
    }
    std::string path = options.library;
    // A library named on the command line skips the settings altogether, so it works even where
    // they disable the library.
    if (path.empty()) {
        const LibrarySettings settings = ReadLibrarySettings(env.iniPath);
        if (!settings.Enabled) {
            err << "karuvo-cli: ライブラリは設定で無効です ([Library] Enabled=0)。--library FILE で指定できます。\n";
            return kExitError;
        }
        path = settings.Path;
    }
    // Reading or clearing what is not there makes nothing.
    FileStatus status;
    if (!StatPath(path, status, true)) {
        // A missing library is an error for a list, which has nothing to read, but a success for a
        // removal, since the postings are already gone.
        if (options.command == LibraryOptions::Command::List) {
            err << "karuvo-cli: ライブラリ " << path << " はまだありません (取得を実行すると作られます)。\n";
            return kExitError;
        }
        err << "ライブラリ " << path << " はありません。\n";
        return kExitCompleted;
    }
    try {
        Library library(path);
        switch (options.command) {
            case LibraryOptions::Command::List: {
                const std::vector<LibraryPosting> postings = library.List(options.query);
                if (options.out.empty()) {
                    PrintList(postings, out);
                    // PrintList has flushed out, so a failed write shows in the stream's state
                    // before the status is chosen.
                    return out ? kExitCompleted : kExitError;
                }
                return WriteList(postings, options.out,
                                 options.format.value_or(FormatOfPath(options.out, OutputFormat::Csv)), err);
            }
            case LibraryOptions::Command::RemoveUnseen:
                // The call inside the message does the removal itself; its result is the count
                // shown.
                err << options.days << " 日以上見ていない投稿 " << library.RemoveNotSeenFor(options.days) << " 件を "
                    << path << " から削除しました。\n";
                return kExitCompleted;
            case LibraryOptions::Command::Empty:
                // Emptying is the same removal with an age of 0 days.
                err << "ライブラリ " << path << " を空にしました (" << library.RemoveNotSeenFor(0) << " 件を削除)。\n";
                return kExitCompleted;
            case LibraryOptions::Command::None:
                break;
        }
    } catch (const ELibraryError& e) {
        err << "karuvo-cli: " << e.Message() << '\n';
        return kExitError;
    }
    // Reached only with Command::None, as the other cases and the catch return on their own.
    return kExitBadArguments;
}

}  // namespace karuvo
