#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "job/BoardRun.h"
#include "platform/BoardSettings.h"
#include "run/ReaderContract.h"
#include "run/RunSetup.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace karuvo {

class Library;

class Dialogs;
class HttpClient;
class TFrmPostings;

// The main window. A whole run happens inside btnActionClick on this thread; the window handles events only
// inside ReportRecord (ProcessMessages), where only btnCancelClick and the close box can run.
class TFrmMain : public QWidget, public ReaderContract {
    Q_OBJECT

public:
    // configPath: the settings file (ConfigFilePath() in the program). Throws when the HTTP client cannot be made.
    TFrmMain(Dialogs& dialogs, std::string configPath, QWidget* parent = nullptr);
    ~TFrmMain() override;
    TFrmMain(const TFrmMain&) = delete;
    TFrmMain& operator=(const TFrmMain&) = delete;

    // The components, in declaration order; each carries its name as objectName.
    QLabel* lblKen = nullptr;
    QComboBox* cmbKen = nullptr;
    QLineEdit* txtDirPath = nullptr;
    QLabel* lblDirPath = nullptr;
    QCheckBox* checkSaveImg = nullptr;
    QCheckBox* checkAppend = nullptr;    // add to the existing list
    QCheckBox* checkAllPages = nullptr;  // with checkAppend: walk every page (resume a broken run)
    QProgressBar* prgBar = nullptr;
    QLabel* lblStatus = nullptr;
    QPushButton* btnDirPath = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnAction = nullptr;
    QLabel* lblSite = nullptr;
    QComboBox* cmbSite = nullptr;
    QPushButton* btnList = nullptr;  // opens the window of the postings library (Ctrl+L)

    // Fills the controls from the settings file; a missing file leaves them as they are.
    void ReadConfig();
    // Stores the controls in one rewrite of the file; throws EIniFileException when the file cannot be written, and
    // the refusal of a folder text the file cannot hold after storing the others.
    void WriteConfig();
    // Ends a run that got its file open: the workbook, then what the end asks of the user. A quit ends the
    // application without saving the settings.
    void FinishRun(RunResult result);

    // The ID list file or workbook of the current or last run, as the save dialog returned it.
    const QString& OutputPath() const { return m_outputPath; }
    OutputFormat Format() const { return m_format; }
    // The CSV the rows are written to: OutputPath() itself, or the one beside the workbook.
    const std::string& CsvPath() const { return m_csvPath; }
    bool HasHttpClient() const { return m_httpClient != nullptr; }
    // The client the next run fetches with, or null after an idle close; tests shorten its time-outs.
    HttpClient* Http() const { return m_httpClient.get(); }
    // The window of the postings library, null while it is not open.
    TFrmPostings* Postings() const;
    // Set once a quit confirmed during a run has asked the application to end.
    bool TerminateRequested() const { return m_terminateRequested; }

public slots:
    void btnActionClick();
    void btnCancelClick();
    void btnDirPathClick();
    void cmbSiteClick();
    void FormShow();
    void WMStartup();
    // The window's context menu: remove from the postings library what was not seen for some days, or everything.
    void actRemoveUnseenClick();
    void actEmptyLibraryClick();
    // Opens the window of the postings library, or brings it to the front.
    void btnListClick();

public:
    // Whether the window may close now. Idle: saves the settings and releases the HTTP client. Running: asks,
    // and on Yes asks the run to quit; the close itself is refused either way.
    void FormCloseQuery(bool& canClose);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    void ShowStatus(const std::string& utf8Text) override;
    void ShowProgressRange(std::int32_t total) override;
    void ShowProgressPosition(std::int32_t position) override;
    void ProcessMessages() override;
    // Keeps the window usable through a slow server or a wait; a cancel or quit confirmed meanwhile ends the wait.
    bool WhileWaiting() override;
    // Asks the application to end once the current handler has returned.
    virtual void Terminate();

private:
    void CreateComponents();
    // Accessible names, descriptions and label ties for assistive technology such as screen readers.
    void DescribeForAssistiveTechnology();
    // The question at the end of a completed run; an add-mode run's says how many postings it added, a workbook
    // run's also names the CSV kept beside the workbook.
    QString CompletedQuestion(const RunResult& result) const;
    void ApplySiteRule();
    void LockWindow();
    void SetStatusText(const QString& text);
    void ShowRefusal(const QString& text);
    // Runs change on the library of the settings, when no run is going on; tells what came of it.
    void ChangeLibrary(const std::function<QString(Library&)>& change);

    Dialogs& m_dialogs;
    std::string m_configPath;
    BoardSettings m_boards;
    std::unique_ptr<HttpClient> m_httpClient;
    QString m_outputPath;
    OutputFormat m_format = OutputFormat::Csv;
    // The format the save dialog starts on: the last run's, kept in the settings as SaveFormat.
    OutputFormat m_lastFormat = OutputFormat::Csv;
    std::string m_csvPath;
    std::unique_ptr<BoardRun> m_run;  // the current or last run
    QPointer<TFrmPostings> m_postings;
    bool m_cursorSaved = false;
    bool m_startupPosted = false;
    bool m_quitting = false;
    bool m_terminateRequested = false;
};

}  // namespace karuvo
