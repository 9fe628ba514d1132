#pragma once

#include <functional>
#include <memory>
#include <string>

#include "front/MainWindowView.h"
#include "job/BoardRun.h"
#include "platform/BoardSettings.h"
#include "run/ReaderContract.h"
#include "run/RunSetup.h"

namespace karuvo {

class HttpClient;
class Library;

// Idle: waiting for a run. Running: a run holds the window, cancelling or counting down to a retry included; only
// キャンセル and the close box take input. Quitting: a quit confirmed during a run has ended it and the application
// is ending.
enum class MainPhase { Idle, Running, Quitting };

// Which controls take input in phase, with the values the controls hold: the folder, its button and the icon check
// belong to the exchange board (site 1), 全ページ to add mode. Quitting keeps the run's controls but 取得開始.
MainWindowControls ControlsFor(MainPhase phase, const MainWindowValues& values);

// The main window's behaviour: its state, the checks before a run and their messages, the settings, the run's
// start and what its end asks. A window forwards its events here and shows what it is told through view. A run
// happens inside ActionClicked on the caller's thread; the window handles events only through contract, which
// reports the run's progress and carries the stop request.
class MainWindowBehaviour {
public:
    // configPath: the settings file. Throws when the HTTP client cannot be made.
    MainWindowBehaviour(MainWindowView& view, ReaderContract& contract, std::string configPath);
    ~MainWindowBehaviour();
    MainWindowBehaviour(const MainWindowBehaviour&) = delete;
    MainWindowBehaviour& operator=(const MainWindowBehaviour&) = delete;

    // The controls of a new window: idle, with the values it was laid out with.
    void Start();
    // Fills the controls from the settings file; a missing file leaves them as they are, one set aside is told.
    void ReadConfig();
    // Stores the controls in one rewrite of the file; throws EIniFileException when the file cannot be written, and
    // the refusal of a folder text the file cannot hold after storing the others.
    void WriteConfig();

    void SiteChosen();
    void AppendToggled(bool on);
    void DirPathClicked();
    // Checks the inputs, asks for the output file, opens it and runs the board to its end.
    void ActionClicked();
    void CancelClicked();
    // Whether the window may close now. Idle: saves the settings (a failure is told, and the window closes all the
    // same) and releases the HTTP client. Running: asks, and on Yes asks the run to quit; refused either way.
    bool CloseQuery();
    // Ends a run that got its file open: the workbook, then what the end asks of the user. A quit ends the
    // application without saving the settings.
    void FinishRun(RunResult result);

    // The library's upkeep, when no run is going on: posts not seen for some days, or everything.
    void RemoveUnseenClicked();
    void EmptyLibraryClicked();

    MainPhase Phase() const { return m_phase; }
    const std::string& ConfigPath() const { return m_configPath; }
    // The ID list file or workbook of the current or last run, as the save dialog returned it.
    const std::string& OutputPath() const { return m_outputPath; }
    OutputFormat Format() const { return m_format; }
    // The CSV the rows are written to: OutputPath() itself, or the one beside the workbook.
    const std::string& CsvPath() const { return m_csvPath; }
    // The client the next run fetches with, or null after an idle close.
    HttpClient* Http() const { return m_httpClient.get(); }
    bool TerminateRequested() const { return m_phase == MainPhase::Quitting; }

private:
    void ShowControls();
    void ShowRefusal(const std::string& text);
    void ShowError(const std::string& message);
    std::string CompletedQuestion(const RunResult& result) const;
    void ChangeLibrary(const std::function<std::string(Library&)>& change);

    MainWindowView& m_view;
    ReaderContract& m_contract;
    std::string m_configPath;
    BoardSettings m_boards;
    std::unique_ptr<HttpClient> m_httpClient;
    MainPhase m_phase = MainPhase::Idle;
    std::string m_outputPath;
    OutputFormat m_format = OutputFormat::Csv;
    // The format the save dialog starts on: the last run's, kept in the settings as SaveFormat.
    OutputFormat m_lastFormat = OutputFormat::Csv;
    std::string m_csvPath;
    std::unique_ptr<BoardRun> m_run;  // the current or last run
};

}  // namespace karuvo
