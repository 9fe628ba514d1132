#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "front/MainWindowBehaviour.h"
#include "front/MainWindowView.h"
#include "job/BoardRun.h"
#include "run/ReaderContract.h"
#include "run/RunSetup.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace karuvo {

class Dialogs;
class HttpClient;
class TFrmPostings;

// The main window in Qt Widgets: its controls, their layout and look, and its events forwarded to
// MainWindowBehaviour, which decides. A whole run happens inside btnActionClick on this thread; the window handles
// events only inside ReportRecord (ProcessMessages), where only btnCancelClick and the close box can run.
class TFrmMain : public QWidget, public ReaderContract, private MainWindowView {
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
    void ReadConfig() { m_behaviour.ReadConfig(); }
    // Stores the controls in one rewrite of the file; throws EIniFileException when the file cannot be written, and
    // the refusal of a folder text the file cannot hold after storing the others.
    void WriteConfig() { m_behaviour.WriteConfig(); }
    // Ends a run that got its file open: the workbook, then what the end asks of the user. A quit ends the
    // application without saving the settings.
    void FinishRun(RunResult result) { m_behaviour.FinishRun(std::move(result)); }

    // The ID list file or workbook of the current or last run, as the save dialog returned it.
    QString OutputPath() const { return QString::fromStdString(m_behaviour.OutputPath()); }
    OutputFormat Format() const { return m_behaviour.Format(); }
    // The CSV the rows are written to: OutputPath() itself, or the one beside the workbook.
    const std::string& CsvPath() const { return m_behaviour.CsvPath(); }
    bool HasHttpClient() const { return m_behaviour.Http() != nullptr; }
    // The client the next run fetches with, or null after an idle close; tests shorten its time-outs.
    HttpClient* Http() const { return m_behaviour.Http(); }
    // The window of the postings library, null while it is not open.
    TFrmPostings* Postings() const;
    // Set once a quit confirmed during a run has asked the application to end.
    bool TerminateRequested() const { return m_behaviour.TerminateRequested(); }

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
    void SetStatusText(const QString& text);

    MainWindowValues Values() const override;
    void ShowSettings(const MainWindowSettings& settings) override;
    void ShowFolderText(const std::string& text) override;
    void Uncheck(MainCheck box) override;
    void EnableControls(const MainWindowControls& controls) override;
    void ShowStatusText(const std::string& text) override;
    void ResetProgress() override;
    void ShowBusy(bool busy) override;
    void EndApplication() override;
    DialogResult ShowMessage(const std::string& text, const std::string& caption, DialogIcon icon,
                             DialogButtons buttons, DialogResult defaultButton) override;
    std::optional<std::string> AskSaveFile(const std::string& title, const std::string& filter,
                                           const std::string& proposedName, std::string* selectedFilter,
                                           bool askToReplace) override;
    std::optional<std::string> AskFolder(const std::string& title) override;
    std::optional<int> AskNumber(const std::string& text, const std::string& caption, int value, int minimum,
                                 int maximum) override;
    void OpenDocument(const std::string& path) override;

    Dialogs& m_dialogs;
    std::string m_configPath;
    MainWindowBehaviour m_behaviour;
    QPointer<TFrmPostings> m_postings;
    bool m_cursorSaved = false;
    bool m_startupPosted = false;
};

}  // namespace karuvo
