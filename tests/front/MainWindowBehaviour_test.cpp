/*
 * Checks the main window's rules without a toolkit: which controls are enabled, how settings are
 * read and saved, what is refused before a run and what its end asks or tells. Fixture writes a
 * settings file to a temp folder and starts a MainWindowBehaviour on a FakeWindow. A test then
 * changes the window's plain values, queues answers for the dialogs and calls the handler a click
 * would reach. The behaviour reads those values back through the view, and the test compares the
 * recorded boxes, dialogs and control states. Answers must be queued before the handler runs, as
 * the fake dialogs return at once.
 */
#include "front/MainWindowBehaviour.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/BoardSettings.h"
#include "support/Contracts.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace karuvo {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// A window without a toolkit: controls as plain values, dialogs answered from scripts and recorded.
class FakeWindow : public MainWindowView {
public:
    struct Message {
        std::string text, caption;
        DialogIcon icon;
        DialogButtons buttons;
        DialogResult defaultButton;
    };
    struct SaveCall {
        std::string title, filter, proposedName, startFilter;
        bool askToReplace;
    };

    MainWindowValues values;
    MainWindowControls controls;
    std::vector<Message> messages;
    std::vector<SaveCall> saves;
    std::vector<std::string> folderTitles, opened, statuses;
    std::deque<DialogResult> answers;                    // for Yes/No boxes; No when none is left
    std::deque<std::optional<std::string>> saveAnswers;  // cancelled when none is left
    std::deque<std::optional<std::string>> folderAnswers;
    bool busy = false;
    int ends = 0;

    MainWindowValues Values() const override { return values; }
    // The folder text is replaced just when the settings carry one; without it the earlier text
    // stays. The box for all pages is not touched here.
    void ShowSettings(const MainWindowSettings& s) override {
        values.site = s.site;
        values.ken = s.ken;
        values.saveImg = s.saveImg;
        values.append = s.append;
        if (s.imageDir) values.imageDir = *s.imageDir;
    }
    void ShowFolderText(const std::string& text) override { values.imageDir = text; }
    void Uncheck(MainCheck box) override { (box == MainCheck::SaveImg ? values.saveImg : values.allPages) = false; }
    void EnableControls(const MainWindowControls& c) override { controls = c; }
    void ShowStatusText(const std::string& text) override { statuses.push_back(text); }
    void ResetProgress() override {}
    void ShowBusy(bool on) override { busy = on; }
    void EndApplication() override { ++ends; }
    DialogResult ShowMessage(const std::string& text, const std::string& caption, DialogIcon icon,
                             DialogButtons buttons, DialogResult defaultButton) override {
        messages.push_back({text, caption, icon, buttons, defaultButton});
        // A box with a lone OK button uses up no scripted answer, so answers holds replies to real
        // questions and a notice in between does not shift them.
        if (buttons == DialogButtons::Ok) return DialogResult::Ok;
        if (answers.empty()) return DialogResult::No;
        const DialogResult answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<std::string> AskSaveFile(const std::string& title, const std::string& filter,
                                           const std::string& proposedName, std::string* selectedFilter,
                                           bool askToReplace) override {
        // The filter is recorded as it was on entry and never changed, as if the user had left the
        // proposed file type alone. The pointer may be null, which is recorded as an empty text.
        saves.push_back({title, filter, proposedName, selectedFilter ? *selectedFilter : "", askToReplace});
        if (saveAnswers.empty()) return std::nullopt;
        auto answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    std::optional<std::string> AskFolder(const std::string& title) override {
        folderTitles.push_back(title);
        if (folderAnswers.empty()) return std::nullopt;
        auto answer = folderAnswers.front();
        folderAnswers.pop_front();
        return answer;
    }
    std::optional<int> AskNumber(const std::string&, const std::string&, int, int, int) override {
        return std::nullopt;
    }
    void OpenDocument(const std::string& path) override { opened.push_back(path); }
};

// A settings file in a temp folder, the behaviour over a fake window, and the board addresses on a closed port.
struct Fixture {
    TempDir dir;
    FakeWindow window;
    test::QuietContract contract;
    // Optional because the settings file has to be written before the behaviour is built on it.
    // Declared last, so it is destroyed before the window and the contract it was given.
    std::optional<MainWindowBehaviour> behaviour;

    std::string Ini() const { return dir.File("line_csv.ini"); }
    // Also used as the expected tail of the saved file, so a test can show that closing leaves
    // this section as it was.
    static std::string Boards() {
        return "[Boards]\nFriendsBoardBaseUrl=http://127.0.0.1:1/friends/\n"
               "ExchangeBoardBaseUrl=http://127.0.0.1:1/exchange/\nRetryCount=0\n";
    }
    // Writes the settings ([Config] with config, when given, then boards) and starts the window on them.
    MainWindowBehaviour& Open(const std::string& config, const std::string& boards = Boards()) {
        // An empty config leaves out the [Config] heading altogether. A config that is given must
        // end in a line break, or the [Boards] heading would be joined to its last value.
        WriteBytes(Ini(), (config.empty() ? "" : "[Config]\n" + config) + boards);
        behaviour.emplace(window, contract, Ini());
        behaviour->Start();
        behaviour->ReadConfig();
        return *behaviour;
    }
};

// Turns a row such as "110001010" into the struct: site, ken, append and action enabled, the other
// five disabled. The text must have nine characters, as they are read by index without a check.
MainWindowControls Controls(const char* enabled) {
    // Nine flags in the order of the struct: site ken imageDir dirButton saveImg append allPages action cancel.
    const std::string flags = enabled;
    return {flags[0] == '1', flags[1] == '1', flags[2] == '1', flags[3] == '1', flags[4] == '1',
            flags[5] == '1', flags[6] == '1', flags[7] == '1', flags[8] == '1'};
}

TEST(MainWindowBehaviour, ControlsInEachPhase) {
    struct Case {
        const char* name;
        MainPhase phase;
        int site;
        bool append;
        const char* enabled;
    };
    // The running and quitting rows have the exchange board and add mode set, values that enable
    // more controls while idle. They show that the phase overrides what is chosen in the window.
    const Case cases[] = {
        {"friends board", MainPhase::Idle, 0, false, "110001010"},
        {"exchange board: folder and icons", MainPhase::Idle, 1, false, "111111010"},
        {"no site selected is no exchange board", MainPhase::Idle, -1, false, "110001010"},
        {"add mode offers every page", MainPhase::Idle, 0, true, "110001110"},
        // Cancelling and a retry's countdown are the run's phase: only キャンセル, so a quit can still be asked.
        {"running", MainPhase::Running, 1, true, "000000001"},
        {"quitting keeps 取得開始 for the close", MainPhase::Quitting, 1, true, "000000011"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindowValues values;
        values.site = c.site;
        values.append = c.append;
        EXPECT_EQ(ControlsFor(c.phase, values), Controls(c.enabled));
    }
}

TEST(MainWindowBehaviour, ReadsTheSettings) {
    struct Case {
        const char* name;
        std::string config;
        int site, ken;
        bool saveImg, append;
        std::string folder;
        std::string proposedName;  // the save dialog's, which follows SaveFormat and the site
    };
    // The slash and the letters fill 1023 bytes and あ needs three more. The folder expected below
    // ends right before あ, so a cut that falls inside a character drops that character whole.
    const std::string longFolder = "/" + std::string(1022, 'b') + "あい";
    // The rows also fix how values are read: 0x0D is 13, SaveImg=2 counts as on, and a missing key
    // gives 0, off or an empty text. SaveFormat is compared with its case, so "XLSX" proposes a
    // CSV while "xlsx" proposes a workbook. Site 2 and ken 48 are out of range and become -1,
    // nothing selected.
    const Case cases[] = {
        {"no Config section", "", 0, 0, false, false, "", "友達募集掲示板IDリスト.csv"},
        {"exchange board, workbook last", "ItemSite=1\nItemKen=0x0D\nSaveImg=2\nSaveFormat=xlsx\nImgDir=/p/\n", 1, 13,
         true, false, "/p/", "ID交換掲示板IDリスト.xlsx"},
        {"friends board clears the icons", "ItemSite=0\nSaveImg=1\nAppend=1\nSaveFormat=XLSX\n", 0, 0, false, true, "",
         "友達募集掲示板IDリスト.csv"},
        {"indexes the lists do not hold", "ItemSite=2\nItemKen=48\n", -1, -1, false, false, "", "IDリスト.csv"},
        {"a folder is cut before a split character", "ItemSite=1\nImgDir=" + longFolder + "\n", 1, 0, false, false,
         "/" + std::string(1022, 'b'), "ID交換掲示板IDリスト.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        MainWindowBehaviour& b = fx.Open(c.config);
        const MainWindowValues& v = fx.window.values;
        EXPECT_EQ(v.site, c.site);
        EXPECT_EQ(v.ken, c.ken);
        EXPECT_EQ(v.saveImg, c.saveImg);
        EXPECT_EQ(v.append, c.append);
        EXPECT_EQ(v.imageDir, c.folder);
        EXPECT_EQ(fx.window.controls, ControlsFor(MainPhase::Idle, v));
        // With the icons on, the check of the image folder would stop the click before the save
        // dialog. This comes after the comparisons above because v refers to these same values.
        fx.window.values.saveImg = false;
        b.ActionClicked();
        ASSERT_EQ(fx.window.saves.size(), 1u);
        EXPECT_EQ(fx.window.saves[0].proposedName, c.proposedName);
        // Add mode keeps what the chosen file holds, so the dialog must not ask whether to replace
        // it.
        EXPECT_EQ(fx.window.saves[0].askToReplace, !c.append);
        EXPECT_TRUE(fx.window.messages.empty());
    }
}

TEST(MainWindowBehaviour, SettingsFileSetAsideIsToldAndLeavesTheControls) {
    Fixture fx;
    // A folder in the place of the settings file cannot be read as one. Open is not used here
    // because it would try to write a file at that path.
    std::filesystem::create_directory(fx.Ini());
    fx.behaviour.emplace(fx.window, fx.contract, fx.Ini());
    // Set beforehand to something other than 0, the site that missing settings give, so that
    // applying the defaults to the window would show up below.
    fx.window.values.site = 1;
    fx.behaviour->ReadConfig();
    ASSERT_EQ(fx.window.messages.size(), 1u);
    EXPECT_EQ(fx.window.messages[0].caption, "Error");
    EXPECT_EQ(fx.window.messages[0].text,
              "設定ファイルが通常のファイルではないため読み込みませんでした。既定の設定を使います: " + fx.Ini());
    EXPECT_EQ(fx.window.values.site, 1);
}

TEST(MainWindowBehaviour, CloseWritesTheSettingsAndReleasesTheClient) {
    Fixture fx;
    MainWindowBehaviour& b = fx.Open("ItemSite=0\nExtra=keep\n");
    fx.window.values = {1, 13, "/ピクチャ/", true, true, true};
    EXPECT_TRUE(b.CloseQuery());
    EXPECT_EQ(b.Http(), nullptr);
    EXPECT_TRUE(fx.window.messages.empty());
    // ItemSite is changed in place and the unknown key Extra keeps its position; the keys that
    // were missing are added at the end of [Config], before [Boards]. The choice of all pages is
    // not saved, though it was on.
    EXPECT_EQ(ReadBytes(fx.Ini()),
              "[Config]\nItemSite=1\nExtra=keep\nItemKen=13\nImgDir=/ピクチャ/\nSaveImg=1\nSaveFormat=csv\nAppend=1\n" +
                  Fixture::Boards());

    // A folder text the file cannot hold: the error box, the others saved, and the window closes all the same.
    fx.window.values.imageDir = "two\nlines";
    fx.window.values.ken = 2;
    EXPECT_TRUE(b.CloseQuery());
    ASSERT_EQ(fx.window.messages.size(), 1u);
    EXPECT_EQ(fx.window.messages[0].text, "改行を含む値は設定ファイルに保存できません: [Config] ImgDir.");
    EXPECT_EQ(fx.window.messages[0].caption, "Karuvo");
    EXPECT_EQ(fx.window.messages[0].icon, DialogIcon::Error);
    // The refused folder leaves the old ImgDir line standing while ItemKen goes from 13 to 2, so
    // one bad value does not hold back the rest.
    EXPECT_NE(ReadBytes(fx.Ini()).find("ItemKen=2\nImgDir=/ピクチャ/\n"), std::string::npos);
}

TEST(MainWindowBehaviour, ChecksBeforeARun) {
    struct Case {
        const char* name;
        int site;
        bool saveImg;
        std::string folder;  // {tmp} is the temp folder
        std::string save;    // the save dialog's answer; empty: cancelled
        std::string boards;  // empty: the closed port's
        bool saveDialog;
        std::string message;  // the refusal; empty: none
        std::string folderAfter;
    };
    // The order of the checks shows in saveDialog: a bad folder or board address is refused before
    // the user is asked for a file, while a file that cannot be created is found out after the
    // dialog. The slash is added to the folder text even when the folder is then refused.
    const Case cases[] = {
        {"folder not given", 1, true, "", "", "", false, "画像保存先フォルダが指定されていません。", ""},
        {"missing folder gets its slash", 1, true, "{tmp}/nothere", "", "", false,
         "指定された画像保存先フォルダが存在しません。", "{tmp}/nothere/"},
        {"existing folder gets its slash", 1, true, "{tmp}", "", "", true, "", "{tmp}/"},
        {"folder unchecked is not looked at", 1, false, "", "", "", true, "", ""},
        {"board address neither http nor https", 0, false, "", "", "[Boards]\nFriendsBoardBaseUrl=ftp://127.0.0.1/f/\n",
         false, BadBoardUrlMessage("FriendsBoardBaseUrl", "ftp://127.0.0.1/f/"), ""},
        {"file cannot be created", 0, false, "", "{tmp}/missing/out.csv", "", true,
         "選択されたファイルを開くことができませんでした。", ""},
    };
    const auto fill = [](std::string text, const std::string& tmp) {
        if (const auto at = text.find("{tmp}"); at != std::string::npos) text.replace(at, 5, tmp);
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        MainWindowBehaviour& b =
            fx.Open("ItemSite=" + std::to_string(c.site) + "\n", c.boards.empty() ? Fixture::Boards() : c.boards);
        // Set after Open, since reading the settings overwrites both values.
        fx.window.values.saveImg = c.saveImg;
        fx.window.values.imageDir = fill(c.folder, fx.dir.Path());
        // With no answer queued the save dialog counts as cancelled, which ends the attempt
        // without a message.
        if (!c.save.empty()) fx.window.saveAnswers.push_back(fill(c.save, fx.dir.Path()));

        b.ActionClicked();

        ASSERT_EQ(fx.window.saves.size(), c.saveDialog ? 1u : 0u);
        if (c.saveDialog) {
            EXPECT_EQ(fx.window.saves[0].title, "取得情報の保存先を指定してください");
            EXPECT_EQ(fx.window.saves[0].filter, "CSVファイル (*.csv);;Excel ブック (*.xlsx)");
            EXPECT_EQ(fx.window.saves[0].startFilter, "CSVファイル (*.csv)");
        }
        ASSERT_EQ(fx.window.messages.size(), c.message.empty() ? 0u : 1u);
        if (!c.message.empty()) {
            EXPECT_EQ(fx.window.messages[0].text, c.message);
            EXPECT_EQ(fx.window.messages[0].caption, "Error");
            EXPECT_EQ(fx.window.messages[0].icon, DialogIcon::Information);
        }
        EXPECT_EQ(fx.window.values.imageDir, fill(c.folderAfter, fx.dir.Path()));
        // Whether refused or cancelled, the attempt must leave the window idle with its controls
        // usable, so that the user can correct the input and click again.
        EXPECT_EQ(b.Phase(), MainPhase::Idle);
        EXPECT_FALSE(fx.window.busy);
        EXPECT_EQ(fx.window.controls, ControlsFor(MainPhase::Idle, fx.window.values));
    }
}

TEST(MainWindowBehaviour, FolderBrowserGivesTheFolderItsSlash) {
    Fixture fx;
    MainWindowBehaviour& b = fx.Open("ItemSite=1\nImgDir=/before/\n");
    // The rows build on one another: the cancelled dialog comes last and must leave the "/" of the
    // row before it. That row also shows that a folder already ending in a slash gets no second
    // one.
    for (const auto& [answer, after] : std::vector<std::pair<std::optional<std::string>, std::string>>{
             {"/data/pics", "/data/pics/"}, {"/", "/"}, {std::nullopt, "/"}}) {
        fx.window.folderAnswers.push_back(answer);
        b.DirPathClicked();
        EXPECT_EQ(fx.window.values.imageDir, after);
    }
    EXPECT_EQ(fx.window.folderTitles, std::vector<std::string>(3, "フォルダを指定して下さい。"));
}

TEST(MainWindowBehaviour, SiteAndAddModeRules) {
    Fixture fx;
    MainWindowBehaviour& b = fx.Open("ItemSite=1\nSaveImg=1\nAppend=1\n");
    fx.window.values.allPages = true;
    // The fake raises no events, so the value is changed first and the handler called after it, as
    // a toolkit would do.
    fx.window.values.site = 0;
    b.SiteChosen();
    EXPECT_FALSE(fx.window.values.saveImg);
    EXPECT_EQ(fx.window.controls, Controls("110001110"));
    fx.window.values.append = false;
    // Turning add mode off also clears the box for all pages, which is offered in add mode alone;
    // otherwise a disabled box would stay checked.
    b.AppendToggled(false);
    EXPECT_FALSE(fx.window.values.allPages);
    EXPECT_EQ(fx.window.controls, Controls("110001010"));
}

// What the end of a run asks or tells, and where it leaves the window.
TEST(MainWindowBehaviour, EndOfARun) {
    struct Case {
        const char* name;
        RunEnd end;
        bool append;
        bool fileThere;
        DialogResult answer;
        std::vector<std::string> texts;  // the boxes shown, in order
        bool opened;
        bool ends;
    };
    const std::string done = "情報の取得処理が完了しました。";
    const std::string ask = "保存したファイルを開きますか？";
    // A missing file is noticed after the user says yes to opening it, so that row expects the
    // question and then a second box. The number of new postings appears in add mode alone; the
    // other completed rows leave it out though rows is 3 for them too.
    const Case cases[] = {
        {"completed, opened", RunEnd::Completed, false, true, DialogResult::Yes, {done + "\n" + ask}, true, false},
        {"completed, not opened", RunEnd::Completed, false, true, DialogResult::No, {done + "\n" + ask}, false, false},
        {"completed add mode, file gone",
         RunEnd::Completed,
         true,
         false,
         DialogResult::Yes,
         {done + "3 件の新しい投稿を追加しました。\n" + ask, "該当するファイルが見つかりませんでした。"},
         false,
         false},
        {"nothing found",
         RunEnd::NothingFound,
         false,
         true,
         DialogResult::No,
         {"該当する商品情報は見つかりませんでした。"},
         false,
         false},
        {"cancelled asks nothing", RunEnd::Cancelled, false, true, DialogResult::Yes, {}, false, false},
        {"failed asks nothing", RunEnd::Failed, false, true, DialogResult::Yes, {}, false, false},
        {"quit ends the application", RunEnd::Quit, false, true, DialogResult::Yes, {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        MainWindowBehaviour& b = fx.Open("");
        const std::string out = fx.dir.File("ids.csv");
        // The path answered here is the one FinishRun later offers to open, so the click below is
        // needed even though its run gets nowhere.
        fx.window.saveAnswers.push_back(out);
        b.ActionClicked();  // the run's file is opened, and the run refused once it fails to reach the board
        // Drops what the refused run showed, so that the comparisons below see the boxes and
        // status texts of FinishRun alone.
        fx.window.messages.clear();
        fx.window.statuses.clear();
        if (!c.fileThere) std::filesystem::remove(out);
        fx.window.answers = {c.answer};
        RunResult result;
        result.end = c.end;
        result.append = c.append;
        result.rows = 3;

        // The result is made by hand and passed in directly, so each kind of ending can be tried
        // without a board that answers.
        b.FinishRun(result);

        std::vector<std::string> texts;
        for (const auto& m : fx.window.messages) texts.push_back(m.text);
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(fx.window.opened, c.opened ? std::vector<std::string>{out} : std::vector<std::string>{});
        EXPECT_EQ(fx.window.ends, c.ends ? 1 : 0);
        EXPECT_FALSE(fx.window.busy);
        // These three go together: a quit sets the request to terminate, releases the client and
        // leaves the window in the Quitting phase. The other endings keep the client and return to
        // Idle, ready for another run.
        EXPECT_EQ(b.TerminateRequested(), c.ends);
        EXPECT_EQ(b.Http() == nullptr, c.ends);
        EXPECT_EQ(fx.window.controls, ControlsFor(c.ends ? MainPhase::Quitting : MainPhase::Idle, fx.window.values));
        // A quit ends as it is: the close that follows neither asks nor saves.
        if (c.ends) {
            const std::string before = ReadBytes(fx.Ini());
            EXPECT_TRUE(b.CloseQuery());
            EXPECT_EQ(ReadBytes(fx.Ini()), before);
        } else {
            // One empty status text is expected, which clears the line the run had written to.
            EXPECT_EQ(fx.window.statuses, std::vector<std::string>{""});
        }
    }
}

}  // namespace
}  // namespace karuvo
