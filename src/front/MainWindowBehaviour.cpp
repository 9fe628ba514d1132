#include "front/MainWindowBehaviour.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "boards/Prefectures.h"
#include "library/Library.h"
#include "net/HttpClient.h"
#include "platform/LibrarySettings.h"
#include "platform/ProfileFile.h"

namespace karuvo {

namespace {

constexpr std::size_t kImgDirMaxBytes = 1024;
// What the library upkeep asks for, in days.
constexpr int kDefaultUnseenDays = 30;
constexpr int kMaxUnseenDays = 36500;

constexpr const char* kSection = "Config";
// How SaveFormat names the format the save dialog starts on.
constexpr const char* kCsvName = "csv";
constexpr const char* kXlsxName = "xlsx";

constexpr const char* kCsvFilter = "CSVファイル (*.csv)";
constexpr const char* kXlsxFilter = "Excel ブック (*.xlsx)";
constexpr const char* kRefusalCaption = "Error";

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
}

// The first maxBytes bytes of text, without the start of a UTF-8 character cut in two.
std::string CutToBytes(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t cut = maxBytes;
    for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
    return text.substr(0, cut);
}

// The index when the list of count items holds it, else -1 (no selection).
template <std::size_t N>
int IndexIn(const std::array<std::string_view, N>& items, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < items.size() ? index : -1;
}

// The site list's text at index; empty without a selection.
std::string SiteText(int site) {
    return IndexIn(kSiteItems, site) < 0 ? std::string() : std::string(kSiteItems[static_cast<std::size_t>(site)]);
}

}  // namespace

MainWindowControls ControlsFor(MainPhase phase, const MainWindowValues& values) {
    MainWindowControls controls;
    if (phase != MainPhase::Idle) {
        controls.cancel = true;
        controls.action = phase == MainPhase::Quitting;
        return controls;
    }
    const bool exchange = values.site == 1;
    controls.site = true;
    controls.ken = true;
    controls.imageDir = exchange;
    controls.dirButton = exchange;
    controls.saveImg = exchange;
    controls.append = true;
    controls.allPages = values.append;
    controls.action = true;
    return controls;
}

MainWindowBehaviour::MainWindowBehaviour(MainWindowView& view, ReaderContract& contract, std::string configPath)
    : m_view(view),
      m_contract(contract),
      m_configPath(std::move(configPath)),
      m_boards(ReadBoardSettings(m_configPath)),
      m_httpClient(std::make_unique<HttpClient>()) {}

MainWindowBehaviour::~MainWindowBehaviour() = default;

void MainWindowBehaviour::Start() { ShowControls(); }

void MainWindowBehaviour::ShowControls() { m_view.EnableControls(ControlsFor(m_phase, m_view.Values())); }

void MainWindowBehaviour::ShowRefusal(const std::string& text) {
    m_view.ShowMessage(text, kRefusalCaption, DialogIcon::Information, DialogButtons::Ok, DialogResult::Ok);
}

void MainWindowBehaviour::ShowError(const std::string& message) {
    m_view.ShowMessage(WithFullStopUtf8(message), ApplicationCaption(), DialogIcon::Error, DialogButtons::Ok,
                       DialogResult::Ok);
}

void MainWindowBehaviour::ReadConfig() {
    // Told once here; the board addresses read from it earlier fell back to their defaults the same way.
    const std::string setAside = ProfileFile(m_configPath).SetAsideMessage();
    if (!setAside.empty()) {
        ShowRefusal(setAside);
        return;
    }
    std::error_code ec;
    if (!std::filesystem::exists(m_configPath, ec) || std::filesystem::is_directory(m_configPath, ec)) return;
    const ProfileFile file(m_configPath);
    MainWindowSettings settings;
    settings.site = IndexIn(kSiteItems, file.ReadInteger(kSection, "ItemSite", 0));
    settings.ken = IndexIn(kPrefectureItems, file.ReadInteger(kSection, "ItemKen", 0));
    settings.saveImg = file.ReadBool(kSection, "SaveImg", false);
    settings.append = file.ReadBool(kSection, "Append", false);
    // Anything but the workbook's name reads as CSV, the format of a first run.
    m_lastFormat = file.ReadString(kSection, "SaveFormat", "") == kXlsxName ? OutputFormat::Xlsx : OutputFormat::Csv;
    const std::string folder = file.ReadString(kSection, "ImgDir", "");
    if (!folder.empty()) settings.imageDir = CutToBytes(folder, kImgDirMaxBytes);
    m_view.ShowSettings(settings);
    SiteChosen();
}

void MainWindowBehaviour::WriteConfig() {
    const MainWindowValues values = m_view.Values();
    // One rewrite for all: a folder text the file cannot hold keeps only itself from being saved.
    ProfileFile(m_configPath, ProfileFile::MissingFolder::Create)
        .WriteStrings(kSection, {{"ItemSite", std::to_string(values.site)},
                                 {"ItemKen", std::to_string(values.ken)},
                                 {"ImgDir", values.imageDir},
                                 {"SaveImg", values.saveImg ? "1" : "0"},
                                 {"SaveFormat", m_lastFormat == OutputFormat::Xlsx ? kXlsxName : kCsvName},
                                 {"Append", values.append ? "1" : "0"}});
}

void MainWindowBehaviour::SiteChosen() {
    if (m_phase != MainPhase::Idle) return;
    if (m_view.Values().site != 1) m_view.Uncheck(MainCheck::SaveImg);
    ShowControls();
}

void MainWindowBehaviour::AppendToggled(bool on) {
    // Walking every page is a choice of add mode only.
    if (!on) m_view.Uncheck(MainCheck::AllPages);
    if (m_phase == MainPhase::Idle) ShowControls();
}

void MainWindowBehaviour::DirPathClicked() {
    const std::optional<std::string> folder = m_view.AskFolder("フォルダを指定して下さい。");
    if (!folder) return;
    m_view.ShowFolderText(!folder->empty() && folder->back() == '/' ? *folder : *folder + '/');
}

void MainWindowBehaviour::ActionClicked() {
    if (m_phase != MainPhase::Idle) return;
    const MainWindowValues values = m_view.Values();
    std::string imageDir = values.imageDir;
    const RunSetupResult checked = CheckRunInputs(m_boards, values.site == 0, values.saveImg, imageDir);
    // The check adds nothing but the folder's closing slash, shown here too, even when the folder is missing.
    if (imageDir.size() != values.imageDir.size()) m_view.ShowFolderText(imageDir);
    if (!checked.Ready()) {
        ShowRefusal(checked.message);
        return;
    }

    // The dialog starts on the format of the last run, the name with its extension.
    const bool lastXlsx = m_lastFormat == OutputFormat::Xlsx;
    std::string filter = lastXlsx ? kXlsxFilter : kCsvFilter;
    const std::optional<std::string> chosen =
        m_view.AskSaveFile("取得情報の保存先を指定してください", std::string(kCsvFilter) + ";;" + kXlsxFilter,
                           SiteText(values.site) + "IDリスト" + (lastXlsx ? ".xlsx" : ".csv"), &filter, !values.append);
    if (!chosen) return;
    m_outputPath = *chosen;

    // A window that survived an earlier close (the tests' case) gets a fresh client.
    if (!m_httpClient) m_httpClient = std::make_unique<HttpClient>();
    m_run = std::make_unique<BoardRun>(m_boards, *m_httpClient, m_contract);
    RunRequest request;
    request.friends = values.site == 0;
    request.ken = values.ken;
    request.saveImg = values.saveImg;
    request.imageDir = imageDir;
    request.target = m_outputPath;
    // A typed ".csv" or ".xlsx" decides; a name without either takes the filter's format.
    request.format = FormatOfPath(request.target, filter == kXlsxFilter ? OutputFormat::Xlsx : OutputFormat::Csv);
    request.append = values.append;
    request.stopAfterKnownPages = values.allPages ? 0 : m_boards.StopAfterKnownPages;
    const LibrarySettings library = ReadLibrarySettings(m_configPath);
    request.library = library.Enabled ? library.Path : "";
    m_format = request.format;
    m_lastFormat = m_format;
    const RunSetupResult opened = m_run->Open(request);
    m_csvPath = m_run->CsvPath();
    if (!opened.Ready()) {
        ShowRefusal(opened.message);
        return;
    }
    if (const std::string notice = m_run->OpenNotice(); !notice.empty()) {
        m_view.ShowMessage(notice, "確認", DialogIcon::Information, DialogButtons::Ok, DialogResult::Ok);
    }

    m_phase = MainPhase::Running;
    ShowControls();
    m_view.ShowBusy(true);

    RunResult result = m_run->Collect();
    if (result.end == RunEnd::Failed || result.end == RunEnd::NothingRead) ShowError(result.failure);
    FinishRun(std::move(result));
}

void MainWindowBehaviour::CancelClicked() {
    if (m_view.ShowMessage("取得処理を中断します。\nよろしいですか？", "中断確認", DialogIcon::Question,
                           DialogButtons::YesNo, DialogResult::Yes) == DialogResult::Yes) {
        m_contract.SetStopRequest(skCancel);
    }
}

bool MainWindowBehaviour::CloseQuery() {
    if (m_phase == MainPhase::Quitting) return true;
    if (m_phase == MainPhase::Idle) {
        try {
            WriteConfig();
        } catch (const std::exception& e) {
            // A window that can never close is worse than settings that were not saved.
            ShowError(e.what());
        }
        m_run.reset();
        m_httpClient.reset();
        return true;
    }
    if (m_view.ShowMessage("取得処理の実行中ですが終了しますか？", "終了確認", DialogIcon::Question,
                           DialogButtons::YesNo, DialogResult::Yes) == DialogResult::Yes) {
        m_contract.SetStopRequest(skQuit);
    }
    return false;
}

void MainWindowBehaviour::FinishRun(RunResult result) {
    // Made under the busy cursor. One that could not be made is told, and the run is then not offered as a success.
    if (m_run && m_format == OutputFormat::Xlsx) {
        m_view.ShowStatusText("ブックを作成中...");
        if (!m_run->MakeWorkbook(result)) ShowError(result.workbookFailure);
    }
    m_view.ShowBusy(false);

    RunOutcome outcome = roCancelled;
    switch (result.end) {
        case RunEnd::Completed:
            outcome = roCompleted;
            break;
        case RunEnd::NothingFound:
            outcome = roNothingFound;
            break;
        case RunEnd::Quit:
            outcome = roQuit;
            break;
        case RunEnd::Cancelled:
            break;
        case RunEnd::Failed:
        case RunEnd::NothingRead:
            // A quit confirmed before the failure still ends the program.
            if (m_contract.StopRequest() == skQuit) outcome = roQuit;
            break;
    }
    switch (outcome) {
        case roCompleted:
            if (m_view.ShowMessage(CompletedQuestion(result), "処理確認", DialogIcon::Question, DialogButtons::YesNo,
                                   DialogResult::No) == DialogResult::Yes) {
                if (FileExists(m_outputPath)) {
                    m_view.OpenDocument(m_outputPath);
                } else {
                    ShowRefusal("該当するファイルが見つかりませんでした。");
                }
            }
            break;
        case roNothingFound:
            m_view.ShowMessage("該当する商品情報は見つかりませんでした。", "検索終了", DialogIcon::Information,
                               DialogButtons::Ok, DialogResult::Ok);
            break;
        case roCancelled:
            break;
        case roQuit:
            m_run.reset();
            m_httpClient.reset();
            m_phase = MainPhase::Quitting;
            ShowControls();
            m_view.EndApplication();
            return;
    }

    m_view.ShowStatusText("");
    m_view.ResetProgress();
    m_phase = MainPhase::Idle;
    ShowControls();
}

std::string MainWindowBehaviour::CompletedQuestion(const RunResult& result) const {
    const std::string done =
        std::string("情報の取得処理が完了しました。") + (result.append ? AddedText(result.rows) : std::string()) + '\n';
    const std::string question = "保存したファイルを開きますか？";
    if (m_format != OutputFormat::Xlsx) return done + question;
    // The CSV kept beside the workbook may have a name of its own (another file had the workbook's); say which.
    return done + "ブックの元の CSV ファイルも残してあります:\n" + m_csvPath + '\n' + question;
}

void MainWindowBehaviour::ChangeLibrary(const std::function<std::string(Library&)>& change) {
    // The file is in use by the run; the next upkeep waits for its end.
    if (m_phase != MainPhase::Idle) return;
    const LibrarySettings settings = ReadLibrarySettings(m_configPath);
    if (!settings.Enabled) {
        ShowRefusal("ライブラリは設定で無効です ([Library] Enabled=0)。");
        return;
    }
    std::error_code ec;
    if (!std::filesystem::exists(settings.Path, ec)) {
        m_view.ShowMessage("ライブラリ " + settings.Path + " はまだありません。", ApplicationCaption(),
                           DialogIcon::Information, DialogButtons::Ok, DialogResult::Ok);
        return;
    }
    try {
        Library library(settings.Path);
        const std::string done = change(library);
        m_view.ShowMessage(done, ApplicationCaption(), DialogIcon::Information, DialogButtons::Ok, DialogResult::Ok);
    } catch (const ELibraryError& e) {
        ShowError(e.Message());
    }
}

void MainWindowBehaviour::RemoveUnseenClicked() {
    if (m_phase != MainPhase::Idle) return;
    const std::optional<int> days = m_view.AskNumber("何日以上見ていない投稿をライブラリから削除しますか？",
                                                     "ライブラリの整理", kDefaultUnseenDays, 1, kMaxUnseenDays);
    if (!days) return;
    ChangeLibrary([days](Library& library) {
        const std::int64_t removed = library.RemoveNotSeenFor(*days);
        return std::to_string(*days) + " 日以上見ていない投稿 " + std::to_string(removed) + " 件を削除しました。";
    });
}

void MainWindowBehaviour::EmptyLibraryClicked() {
    if (m_phase != MainPhase::Idle) return;
    if (m_view.ShowMessage("ライブラリのすべての投稿と取得の記録を削除します。\nよろしいですか？",
                           "ライブラリを空にする", DialogIcon::Question, DialogButtons::YesNo,
                           DialogResult::No) != DialogResult::Yes) {
        return;
    }
    ChangeLibrary([](Library& library) {
        return "ライブラリを空にしました (" + std::to_string(library.RemoveNotSeenFor(0)) + " 件を削除)。";
    });
}

}  // namespace karuvo
