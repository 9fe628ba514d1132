#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
// writes. Its size, columns and filters are kept in the section "Postings" of the settings file.
class TFrmPostings : public QWidget {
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
    // The filter the controls make now.
    PostingsFilter FilterOfControls() const;
    // The add-friend address of the current row; empty without one or without a LINE ID.
    QString CurrentAddress() const;
    // The large QR code window, null until asked for.
    QWidget* LargeQr() const { return m_largeQr; }

    // Stores size, columns and filters in one rewrite of the settings file; throws EIniFileException when it
    // cannot be written.
    void WriteConfig();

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
    void ReadConfig();
    void ShowCurrent();
    void ShowCount();
    // The postings of the selected rows in table order; with orCurrent, the current row's when none is selected.
    std::vector<std::int64_t> SelectedIds(bool orCurrent) const;
    // Reloads through f (which changes the rows) with the selection, current row and scroll kept.
    template <typename F>
    void KeepingView(F f);
    void ShowError(const QString& text);

    Dialogs& m_dialogs;
    std::string m_configPath;
    std::string m_libraryPath;
    QString m_addFriendPattern;
    std::unique_ptr<PostingsView> m_view;
    PostingsModel* m_model = nullptr;
    QTimer* m_typing = nullptr;
    QTimer* m_watch = nullptr;
    QWidget* m_largeQr = nullptr;
    std::int64_t m_dataVersion = 0;
    bool m_reading = false;    // the controls are being filled from the settings
    bool m_fitComment = true;  // no widths kept from before: the comment gets what the other columns leave
    bool m_gone = false;       // the library file was replaced or deleted: the count line says so
};

}  // namespace karuvo
