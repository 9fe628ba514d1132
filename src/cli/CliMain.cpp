/*
 * Carries one command line through to an exit code. RunCli passes library commands on first, then
 * parses the options, lays them over the settings from the ini file, checks them, and only then
 * opens the output, collects the postings, makes the workbook and reports. For a board run,
 * progress and messages go to err, and out gets only the help and version texts. A cancel reaches
 * the run through two atomics: the contract of the run in progress, and a flag for a request that
 * finds none.
 */
#include "cli/CliMain.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>

#include "base/Version.h"
#include "boards/Prefectures.h"
#include "cli/LibraryCommands.h"
#include "job/BoardRun.h"
#include "net/HttpClient.h"
#include "net/RequestPacer.h"
#include "net/RetryPolicy.h"
#include "platform/BoardSettings.h"
#include "platform/LibrarySettings.h"
#include "platform/ProfileFile.h"
#include "run/ReaderContract.h"
#include "run/RunSetup.h"
#include "sys/File.h"

namespace karuvo {
namespace {

// The contract that a cancel should reach. ActiveRun sets it for the length of Collect; outside
// that it is null.
std::atomic<ReaderContract*> g_activeContract{nullptr};
// Nonzero when a cancel found no active contract. ActiveRun takes it with an exchange, so one
// request stops one run and is not seen again by a later one.
std::atomic<int> g_pendingCancel{0};

constexpr const char* kNothingFound = "該当する商品情報は見つかりませんでした。";

// Progress on the terminal: the status text and a bar, redrawn in place.
class TerminalContract : public ReaderContract {
public:
    // With live false nothing is redrawn in place, but the one line per retry is still written, so
    // a log keeps it.
    TerminalContract(std::ostream& err, bool live) : m_err(err), m_live(live) {}
    ~TerminalContract() override { EndLine(); }

    // Must come before other text goes to err, or that text would carry on in the live line.
    // m_drawn lets it be called again without leaving empty lines; the destructor covers the early
    // returns.
    void EndLine() {
        if (m_drawn) {
            m_err << '\n' << std::flush;
            m_drawn = false;
        }
    }

protected:
    void ShowStatus(const std::string& utf8Text) override {
        m_status = utf8Text;
        Draw();
    }
    // Range and position are only stored; they show when the next ShowStatus draws the line.
    void ShowProgressRange(std::int32_t total) override { m_total = total; }
    void ShowProgressPosition(std::int32_t position) override { m_position = position; }
    void ProcessMessages() override {}

    // One line a retry, above the live line; the countdown goes to the live line only.
    void ShowRetryWait(const std::string& utf8Text, bool first) override {
        // A wait is reported many times as it counts down. Only its first notice gets a line that
        // stays, and EndLine first moves off the live line so that it is not written over.
        if (first) {
            EndLine();
            m_err << TerminalText(utf8Text) << '\n' << std::flush;
        }
        if (m_live) ShowStatus(TerminalText(utf8Text));
    }

private:
    // The carriage return goes back to the start of the row, so each call writes over the last
    // one. No line feed is written here; that is left to EndLine.
    void Draw() {
        if (!m_live) return;
        std::string line = "\r" + m_status;
        // Until a total is known only the status is shown, which also keeps the division below
        // from dividing by zero.
        if (m_total > 0) {
            constexpr int kWidth = 20;
            // Multiplied in 64 bits because position times 20 leaves the int32 range above
            // 107374182. Position 15 of 40 gives 300 / 40 = 7, so seven '#' and thirteen '.'.
            const auto filled = static_cast<int>(static_cast<std::int64_t>(m_position) * kWidth / m_total);
            line += " [";
            line.append(static_cast<std::size_t>(filled), '#');
            line.append(static_cast<std::size_t>(kWidth - filled), '.');
            line += ']';
        }
        // Erases from the cursor to the end of the row; otherwise a shorter line would leave the
        // tail of a longer one standing.
        line += "\x1b[K";
        m_err << line << std::flush;
        m_drawn = true;
    }

    std::ostream& m_err;
    bool m_live;
    // True while the cursor stands on a live line that has not been ended.
    bool m_drawn = false;
    std::string m_status;
    std::int32_t m_total = 0;
    std::int32_t m_position = 0;
};

// The whole text must be one decimal number: "12x" fails because ptr stops at the x, and a leading
// space or plus sign is refused by from_chars. A number too large for int fails through ec. A
// minus sign is accepted, so callers check the range themselves.
bool ParseInt(const std::string& text, int& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    auto [ptr, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && ptr == last && !text.empty();
}

// The length of the valid UTF-8 sequence at the start of text (RFC 3629: no overlong form, no surrogate, nothing
// past U+10FFFF); 0 when it does not start with one.
std::size_t Utf8SequenceLength(std::string_view text) {
    // The first byte is read without a check, so text must not be empty; the loop in TerminalText
    // sees to that.
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the first continuation byte
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms. Bytes 80 to BF, which
    // only continue a sequence, end in the last branch with 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 followed by less than A0 would be an overlong form of something below U+0800, and ED
        // followed by A0 or more would be a surrogate, from U+D800.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // In the same way F0 needs 90 or more to reach U+10000, and F4 may not go past 8F: F4 90
        // would already be U+110000.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size is tested first, so a sequence cut off by the end of text gives 0 before byte(1) is
    // read.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// Writes each byte as a backslash, an x and two lower-case digits: byte 0x1B becomes \x1b. The
// cast to unsigned matters where char is signed, since a byte from 0x80 up would otherwise give a
// negative index into kHex.
void AppendEscaped(std::string& out, std::string_view bytes) {
    constexpr char kHex[] = "0123456789abcdef";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
}

// Every line the run's outcome writes to the terminal; only its line break is ours.
void PrintLine(std::ostream& err, std::string_view text) { err << TerminalText(text) << '\n'; }

// Resets the global pointer however the run ends.
class ActiveRun {
public:
    explicit ActiveRun(ReaderContract& contract) {
        // The pointer is stored before the flag is taken. The other way round, a request falling
        // between the two steps would find no contract, set the flag after it had been looked at,
        // and be missed.
        g_activeContract.store(&contract);
        if (g_pendingCancel.exchange(0) != 0) contract.SetStopRequest(skCancel);
    }
    ~ActiveRun() { g_activeContract.store(nullptr); }
    ActiveRun(const ActiveRun&) = delete;
    ActiveRun& operator=(const ActiveRun&) = delete;
};

}  // namespace

// Takes one piece off the front per turn: a line break or a valid UTF-8 character is copied,
// anything else is escaped. A tab is escaped too, being below 0x20. The text "\x1b[2J" comes out
// with its escape byte spelled as four visible characters, so the terminal does not act on it.
std::string TerminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t length = 1;
        bool shown = true;
        // The pair is taken as a whole because a carriage return by itself counts as a control
        // character below and is escaped; on a terminal it would let later text cover what came
        // before.
        if (text.starts_with("\r\n")) {
            length = 2;
        } else if (text.front() != '\n') {
            length = Utf8SequenceLength(text);
            const auto lead = static_cast<unsigned char>(text.front());
            const bool control = length == 1 && (lead < 0x20 || lead == 0x7F);
            // C2 80 to C2 9F are U+0080 to U+009F, control characters that are valid UTF-8 and so
            // pass the length check; some terminals obey them.
            const bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
            shown = length != 0 && !control && !c1;
            // An invalid byte has length 0. Taking it as one byte keeps the loop moving, and
            // decoding starts afresh at the next byte.
            length = std::max<std::size_t>(length, 1);
        }
        if (shown) {
            out += text.substr(0, length);
        } else {
            AppendEscaped(out, text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

// Goes straight to the active contract, or leaves the request in g_pendingCancel for the next
// ActiveRun to take.
void RequestCliCancel() noexcept {
    if (ReaderContract* contract = g_activeContract.load()) {
        contract->SetStopRequest(skCancel);
    } else {
        g_pendingCancel.store(1);
    }
}

// The limits and defaults are written out in this text, while the parser checks against constants
// such as kMaxRetryCount; a change to one has to be made in the other as well.
std::string CliUsage() {
    return "使い方: karuvo-cli --site {0|1} [--ken N] --out FILE [--format {csv|xlsx}] [--image-dir DIR]\n"
           "                  [--friends-url URL] [--exchange-url URL] [--interval MS] [--cacert FILE]\n"
           "                  [--retries N] [--summary] [--append [--stop-after-known N]]\n"
           "                  [--library FILE | --no-library]\n"
           "       karuvo-cli --list [--site 0|1] [--sex TEXT] [--age TEXT] [--region TEXT] [--search TEXT]\n"
           "                  [--new] [--since YYYY-MM-DD] [--limit N] [--out FILE [--format csv|xlsx]]\n"
           "                  [--library FILE]\n"
           "       karuvo-cli --remove-unseen DAYS [--library FILE]\n"
           "       karuvo-cli --empty-library [--library FILE]\n"
           "\n"
           "  --site 0|1          0 = " +
           std::string(kSiteItems[0]) + ", 1 = " + std::string(kSiteItems[1]) +
           "\n"
           "  --ken N             都道府県 0-47 (0 = 指定なし, 13 = 東京都)\n"
           "  --out FILE          保存するファイル (--append なしでは既存のファイルを置き換えます)\n"
           "  --format csv|xlsx   保存形式 (省略時は --out の拡張子: .xlsx ならブック, それ以外は CSV)\n"
           "                      xlsx では行を --out と同じ名前の .csv にも記録し, 最後にブックを作る\n"
           "  --append            既存のリストに追加する: --out (xlsx ではブックが記録しているリスト, 新しいブック\n"
           "                      では同じ名前の .csv) を残し, まだない投稿だけを末尾に書く\n"
           "                      別の実行が書き込み中のリストは使わない (終了コード 1)\n"
           "  --stop-after-known N  --append で, 新しい投稿のない一覧ページが N ページ続いたら終える (0-100,\n"
           "                      0 = 全ページを読む: 中断した取得の再開; StopAfterKnownPages を上書きする)\n"
           "  --image-dir DIR     アイコン画像を DIR に保存する (--site 1 のみ)\n"
           "  --friends-url URL   FriendsBoardBaseUrl を上書きする\n"
           "  --exchange-url URL  ExchangeBoardBaseUrl を上書きする\n"
           "  --interval MS       要求の開始から次の要求の開始まで MS ミリ秒以上あける (0-60000,\n"
           "                      ページもアイコンも; RequestIntervalMs を上書きする)\n"
           "  --cacert FILE       https の掲示板の証明書を FILE の CA でも検証する (CaCertFile を上書きする)\n"
           "  --retries N         失敗した要求を N 回まで再試行する (0-10, RetryCount を上書きする; 既定 2)\n"
           "                      接続できない・切れた・時間切れ, 408 429 500 502 503 504 の応答が対象\n"
           "                      待ち時間は 1, 2, 4 ... 秒 (最大 60 秒), Retry-After が長ければそれに従う\n"
           "                      (300 秒を超える Retry-After は再試行せずにエラー)\n"
           "  --library FILE      取得したすべての投稿をこのライブラリ (SQLite) に記録する ([Library] Path を\n"
           "                      上書きする; 既定は設定ファイルがプログラムの隣ならその隣, ほかは\n"
           "                      ~/.local/share/karuvo/ (Windows では %LOCALAPPDATA%\\Karuvo\\) の library.sqlite3)\n"
           "  --no-library        ライブラリに記録しない ([Library] Enabled=0 と同じ)\n"
           "  --list              ライブラリの投稿を新しく見た順に UTF-8 のタブ区切り (見出し行つき) で表示する\n"
           "    --site 0|1          掲示板で絞る\n"
           "    --sex TEXT          性別 (例: 女性) で絞る\n"
           "    --age TEXT          年代 (例: 20代) で絞る\n"
           "    --region TEXT       地域に TEXT を含む投稿\n"
           "    --search TEXT       名前かコメントに TEXT を含む投稿 (3 文字以上は全文検索)\n"
           "    --new               最後の取得で初めて見た投稿だけ\n"
           "    --since YYYY-MM-DD  その日以降に初めて見た投稿だけ\n"
           "    --limit N           最初の N 件だけ\n"
           "    --out FILE          表示せず ID リスト (CSV, .xlsx ならブック) に保存する\n"
           "  --remove-unseen DAYS  DAYS 日以上見ていない投稿をライブラリから削除する\n"
           "  --empty-library     ライブラリを空にする\n"
           "  --summary           端末でなくても最後に保存した行数と LINEID が空の行数を表示する\n"
           "  --help              この説明を表示する\n"
           "  --version           バージョンを表示する\n"
           "\n"
           "終了コード: 0 完了, 1 エラー, 2 引数の誤り (xlsx の --append で --out が .csv など), 3 該当なし,\n"
           "            4 投稿が読み取れない (総件数があるのに 1 件も読めない), 130 中断 (Ctrl-C)\n";
}

// Accepts both "--name value" and "--name=value"; of a repeated option the last one counts. On
// false, error holds the message and options may be partly filled. Rules that tie options together
// wait until after the loop, so the order of the arguments does not matter.
bool ParseCliArguments(const std::vector<std::string>& args, CliOptions& options, std::string& error) {
    bool haveSite = false;
    bool haveOut = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        // Cut at the first '=' only, so a URL given as a value keeps any '=' of its own. args[i]
        // stays whole for the error messages.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        if (name == "--version") {
            options.version = true;
            continue;
        }
        // With a value attached this does not match, and the argument ends up refused as unknown
        // further down.
        if (name == "--summary" && !hasValue) {
            options.summary = true;
            continue;
        }
        if (name == "--no-library") {
            if (hasValue) {
                error = "--no-library は値をとりません: " + args[i];
                return false;
            }
            options.noLibrary = true;
            continue;
        }
        if (name == "--append") {
            if (hasValue) {
                error = "--append は値をとりません: " + args[i];
                return false;
            }
            options.append = true;
            continue;
        }
        // A new option with a value has to be added here and also get its own branch below: the
        // last else takes whatever name is left to be --exchange-url.
        const bool takesValue = name == "--site" || name == "--ken" || name == "--out" || name == "--image-dir" ||
                                name == "--friends-url" || name == "--exchange-url" || name == "--interval" ||
                                name == "--cacert" || name == "--format" || name == "--retries" ||
                                name == "--stop-after-known" || name == "--library";
        if (!takesValue) {
            error = "不明な引数です: " + args[i];
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                error = name + " には値が必要です。";
                return false;
            }
            // The next argument is the value whatever it looks like, so "--ken -1" gets the range
            // message. The increment keeps the loop from reading it again as an option.
            value = args[++i];
        }
        if (name == "--site") {
            if (!ParseInt(value, options.site) || options.site < 0 || options.site > 1) {
                error = "--site は 0 か 1 です: " + value;
                return false;
            }
            haveSite = true;
        } else if (name == "--ken") {
            if (!ParseInt(value, options.ken) || options.ken < 0 || options.ken > 47) {
                error = "--ken は 0 から 47 です: " + value;
                return false;
            }
        } else if (name == "--out") {
            // An empty value can come from "--out=" or from an empty argument.
            if (value.empty()) {
                error = "--out にファイル名を指定してください。";
                return false;
            }
            options.out = value;
            haveOut = true;
        } else if (name == "--format") {
            if (value == "csv") {
                options.format = OutputFormat::Csv;
            } else if (value == "xlsx") {
                options.format = OutputFormat::Xlsx;
            } else {
                error = "--format は csv か xlsx です: " + value;
                return false;
            }
        } else if (name == "--image-dir") {
            // An empty directory still counts as given, since RunCli goes by has_value().
            options.imageDir = value;
        } else if (name == "--interval") {
            // Parsed into a local, so the option is set only once the number has passed its range
            // check. Unset stays distinct from 0, which is a valid choice here.
            int ms = 0;
            if (!ParseInt(value, ms) || ms < 0 || ms > kMaxRequestIntervalMs) {
                error = "--interval は 0 から " + std::to_string(kMaxRequestIntervalMs) + " です: " + value;
                return false;
            }
            options.intervalMs = ms;
        } else if (name == "--stop-after-known") {
            int pages = 0;
            if (!ParseInt(value, pages) || pages < 0 || pages > kMaxStopAfterKnownPages) {
                error = "--stop-after-known は 0 から " + std::to_string(kMaxStopAfterKnownPages) + " です: " + value;
                return false;
            }
            options.stopAfterKnown = pages;
        } else if (name == "--retries") {
            int retries = 0;
            if (!ParseInt(value, retries) || retries < 0 || retries > kMaxRetryCount) {
                error = "--retries は 0 から " + std::to_string(kMaxRetryCount) + " です: " + value;
                return false;
            }
            options.retries = retries;
        } else if (name == "--library") {
            // Refused here because an empty options.library means "not given" to the check after
            // the loop and to RunCli.
            if (value.empty()) {
                error = "--library にファイル名を指定してください。";
                return false;
            }
            options.library = value;
        } else if (name == "--friends-url") {
            options.friendsUrl = value;
        } else if (name == "--cacert") {
            if (value.empty()) {
                error = "--cacert にファイル名を指定してください。";
                return false;
            }
            options.caCertFile = value;
        } else {
            options.exchangeUrl = value;
        }
    }
    // Help and version need neither --site nor --out. A wrong argument anywhere on the line has
    // already returned false by now, even next to --help.
    if (options.help || options.version) return true;
    if (!haveSite) {
        error = "--site を指定してください。";
        return false;
    }
    if (!haveOut) {
        error = "--out を指定してください。";
        return false;
    }
    if (options.noLibrary && !options.library.empty()) {
        error = "--library と --no-library は一緒に使えません。";
        return false;
    }
    // Tests whether the option was given, not its number: --stop-after-known 0 needs --append too.
    if (options.stopAfterKnown && !options.append) {
        error = "--stop-after-known は --append と使います。";
        return false;
    }
    return true;
}

int RunCli(const std::vector<std::string>& args, const CliEnvironment& env, std::ostream& out, std::ostream& err) {
    // Has to come before the parser, which would refuse --list as an unknown argument.
    if (IsLibraryCommand(args)) return RunLibraryCommand(args, env, out, err);
    CliOptions options;
    std::string error;
    if (!ParseCliArguments(args, options, error)) {
        err << "karuvo-cli: " << error << "\n\n" << CliUsage();
        return kExitBadArguments;
    }
    if (options.help) {
        out << CliUsage();
        return kExitCompleted;
    }
    if (options.version) {
        out << "karuvo-cli " << kKaruvoVersion << '\n';
        return kExitCompleted;
    }

    const std::string setAside = ProfileFile(env.iniPath).SetAsideMessage();
    if (!setAside.empty()) PrintLine(err, setAside);
    BoardSettings boards = ReadBoardSettings(env.iniPath);
    // An empty text leaves the setting from the ini file alone. The numbers are optionals instead,
    // so that --interval 0 or --retries 0 still overrides it.
    if (!options.friendsUrl.empty()) boards.FriendsBoardBaseUrl = options.friendsUrl;
    if (!options.exchangeUrl.empty()) boards.ExchangeBoardBaseUrl = options.exchangeUrl;
    if (options.intervalMs) boards.RequestIntervalMs = *options.intervalMs;
    if (options.retries) boards.RetryCount = *options.retries;
    if (!options.caCertFile.empty()) boards.CaCertFile = options.caCertFile;
    const bool friends = options.site == 0;

    // The friends board has no icons: the window clears the check box there, and so do we.
    const bool saveImg = options.imageDir.has_value() && !friends;
    std::string imageDir = options.imageDir.value_or("");
    // Runs after the overrides, so that what is checked is what the run will use.
    const RunSetupResult checked = CheckRunInputs(boards, friends, saveImg, imageDir);
    if (!checked.Ready()) {
        PrintLine(err, checked.message);
        return kExitBadArguments;
    }

    // A bundle that cannot be read is the caller's mistake, told before the output file is touched.
    if (!options.caCertFile.empty() && !OpenExisting(options.caCertFile, FileAccess::Read, Links::Follow).IsOpen()) {
        PrintLine(err, "CA 証明書ファイルを読めません: " + options.caCertFile);
        return kExitBadArguments;
    }

    TerminalContract contract(err, env.progressToTerminal);
    // An optional lets the construction stand inside the try while the client lives on to the end
    // of the function.
    std::optional<HttpClient> client;
    try {
        client.emplace();
    } catch (const std::exception& e) {
        PrintLine(err, e.what());
        return kExitError;
    }
    BoardRun run(boards, *client, contract);
    RunRequest request;
    request.friends = friends;
    request.ken = options.ken;
    request.saveImg = saveImg;
    request.imageDir = imageDir;
    request.target = options.out;
    // --format wins over the file name; without it the path decides, with CSV as the fallback.
    request.format = options.format.value_or(FormatOfPath(options.out, OutputFormat::Csv));
    request.append = options.append;
    request.stopAfterKnownPages = options.stopAfterKnown.value_or(boards.StopAfterKnownPages);
    if (!options.noLibrary) {
        const LibrarySettings library = ReadLibrarySettings(env.iniPath);
        // A file named on the command line is used even where the settings switch the library off.
        // Otherwise the configured path counts only when enabled, and an empty path stands for no
        // library.
        request.library = !options.library.empty() ? options.library : library.Enabled ? library.Path : "";
    }
    const RunSetupResult opened = run.Open(request);
    if (!opened.Ready()) {
        PrintLine(err, opened.message);
        // A workbook/list mix-up is a mistake in the arguments and gets their exit code; other
        // failures to open count as errors of the run.
        return opened.status == rsWorkbookOnList ? kExitBadArguments : kExitError;
    }
    if (const std::string notice = run.OpenNotice(); !notice.empty()) PrintLine(err, notice);

    RunResult result;
    {
        // Registered only around Collect: when the block ends the pointer is null again, so a
        // cancel during the steps below no longer reaches the contract.
        ActiveRun active(contract);
        result = run.Collect();
    }
    // Leaves the live line before the messages below are written.
    contract.EndLine();
    // Printed before MakeWorkbook, which may itself turn the end into Failed; that case is told by
    // workbookFailure alone.
    if (result.end == RunEnd::Failed || result.end == RunEnd::NothingRead) PrintLine(err, result.failure);
    const bool workbookMade = run.MakeWorkbook(result);
    if (!workbookMade) PrintLine(err, result.workbookFailure);
    if (result.end == RunEnd::NothingFound) err << kNothingFound << '\n';
    if (result.append && result.end == RunEnd::Completed) PrintLine(err, AddedText(result.rows));
    // The last line, for whoever checks a day's run: what was kept, and how much of it lacks the one field that
    // matters.
    if (result.rows > 0 && (env.progressToTerminal || options.summary)) {
        // Names the workbook only if it was really made; otherwise the line points to the CSV.
        const bool workbook = request.format == OutputFormat::Xlsx && workbookMade;
        std::string saved =
            std::to_string(result.rows) + " 件を " + (workbook ? options.out : run.CsvPath()) + " に保存しました";
        saved += workbook ? " (記録の CSV: " + run.CsvPath() + ")。" : "。";
        PrintLine(err, saved + "LINEID が空の行: " + std::to_string(result.rowsWithoutLineId) + " 件。");
    }
    // A workbook that could not be made has turned the end into Failed.
    switch (result.end) {
        // There is no default case, so a compiler can warn when a new RunEnd value is not handled
        // here.
        case RunEnd::Failed:
            return kExitError;
        case RunEnd::NothingRead:
            return kExitNothingRead;
        case RunEnd::Cancelled:
        case RunEnd::Quit:
            return kExitCancelled;
        case RunEnd::NothingFound:
            return kExitNothingFound;
        case RunEnd::Completed:
            break;
    }
    return kExitCompleted;
}

}  // namespace karuvo
