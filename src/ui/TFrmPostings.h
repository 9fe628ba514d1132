#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "front/PostingsBehaviour.h"
#include "front/PostingsWindowView.h"
#include "library/PostingsView.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class QAction;

namespace karuvo {

class Dialogs;
class PostingsModel;

// The window of the postings library: the table with its filters, and what a row offers (copy the LINE ID, its
// add-friend QR code, the "added" mark, the saved icon), the export of what is shown, and live rows while a run
// writes. Its size, columns and filters are kept in the section "Postings" of the settings file. What it does lives in
// PostingsBehaviour; the window lays out its controls, forwards their events and shows what it is told.
class TFrmPostings : public QWidget, public PostingsWindowView {
    Q_OBJECT

public:
    // Opens the library of the settings at configPath. Null when there is none to show (turned off, not made yet,
    // or refused): the reason has been shown through dialogs.
    static TFrmPostings* Open(Dialogs& dialogs, const std::string& configPath, QWidget* parent = nullptr);
    ~TFrmPostings() override;
    TFrmPostings(const TFrmPostings&) = delete;
    TFrmPostings& operator=(const TFrmPostings&) = delete;

    // The controls; each carries its name as objectName.
    QComboBox* cmbBoard = nullptr;
    QComboBox* cmbSex = nullptr;
    QComboBox* cmbAge = nullptr;
    QLineEdit* txtRegion = nullptr;
    QLineEdit* txtSearch = nullptr;
    QCheckBox* checkNewOnly = nullptr;
    QCheckBox* checkHideAdded = nullptr;
    QPushButton* btnClearFilters = nullptr;
    QTableView* tblPostings = nullptr;
    QLabel* lblQr = nullptr;
    QLabel* lblQrAddress = nullptr;
    QPushButton* btnQrLarge = nullptr;
    QPushButton* btnCopyId = nullptr;
    QPushButton* btnMarkAdded = nullptr;
    QPushButton* btnOpenIcon = nullptr;
    QPushButton* btnExport = nullptr;
    QLabel* lblCount = nullptr;

    PostingsModel& Model() const { return *m_model; }
    PostingsBehaviour& Behaviour() const { return *m_behaviour; }
    // The filter the controls make now.
    PostingsFilter FilterOfControls() const { return FilterOf(Controls()); }
    // The add-friend address of the current row; empty without one or without a LINE ID.
    QString CurrentAddress() const;
    // The large QR code window, null until asked for.
    QWidget* LargeQr() const { return m_largeQr; }

    // Stores size, columns and filters in one rewrite of the settings file; throws EIniFileException when it
    // cannot be written.
    void WriteConfig() { m_behaviour->WriteConfig(); }

    // PostingsWindowView
    PostingsControls Controls() const override;
    void ShowControls(const PostingsControls& values) override;
    PostingsLayout Layout() const override;
    void ShowLayout(const PostingsLayout& layout) override;
    void ShowOrder(const PostingsOrder& order) override;
    std::vector<int> SelectedRows() const override;
    int CurrentRow() const override;
    void RowsAboutToChange() override;
    void ShowRows(const std::vector<int>& selected, int current) override;
    void ShowMoreRows(int first, int count) override;
    void ShowCount(const std::string& text) override;
    void ShowCurrent(const PostingsCurrent& current) override;
    void PostToWindow(std::function<void()> task) override;
    DialogResult ShowMessage(const std::string& text, const std::string& caption, DialogIcon icon,
                             DialogButtons buttons, DialogResult defaultButton) override;
    std::optional<std::string> AskSaveFile(const std::string& title, const std::string& filter,
                                           const std::string& proposedName, std::string* selectedFilter,
                                           bool askToReplace) override;
    void SetClipboardText(const std::string& text) override;
    void ShowBusy(bool busy) override;
    void OpenDocument(const std::string& path) override;

public slots:
    void ApplyFilters();
    void ClearFilters();
    void CopyLineIds();
    void ToggleAdded();
    void OpenIcon();
    void ShowLargeQr();
    void Export();
    // Reads the rows again when a run or another program has written the library since the last look, keeping the
    // selection, the current row and what is scrolled into view.
    void CheckForChanges();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TFrmPostings(Dialogs& dialogs, std::string configPath, std::string libraryPath, QWidget* parent);
    void CreateComponents();

    Dialogs& m_dialogs;
    std::unique_ptr<PostingsBehaviour> m_behaviour;
    PostingsModel* m_model = nullptr;
    QTimer* m_typing = nullptr;
    QTimer* m_watch = nullptr;
    QWidget* m_largeQr = nullptr;
    // What was in view before the rows were read anew, by posting.
    struct Scrolled {
        int vertical = 0;
        std::int64_t topId = 0;
        int topOffset = 0;
        int horizontal = 0;
        int currentColumn = 0;
    } m_scrolled;
    bool m_reading = false;    // the controls are being filled by the behaviour
    bool m_fitComment = true;  // no widths kept from before: the comment gets what the other columns leave
};

}  // namespace karuvo
