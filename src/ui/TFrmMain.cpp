#include "ui/TFrmMain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "boards/Prefectures.h"
#include "job/BoardRun.h"
#include "library/Library.h"
#include "net/HttpClient.h"
#include "platform/LibrarySettings.h"
#include "platform/ProfileFile.h"
#include "run/RunSetup.h"
#include "ui/AccessibleNames.h"
#include "ui/Dialogs.h"
#include "ui/TFrmPostings.h"

namespace karuvo {

namespace {

constexpr int kClientWidth = 265;
// What the library upkeep asks for, in days.
constexpr int kDefaultUnseenDays = 30;
constexpr int kMaxUnseenDays = 36500;
constexpr int kClientHeight = 197;
constexpr int kStatusRight = 260;
constexpr int kStatusTop = 165;
constexpr int kStatusHeight = 12;
constexpr int kStatusEmptyWidth = 4;
constexpr int kStatusLeftMost = 4;
constexpr std::size_t kImgDirMaxBytes = 1024;

constexpr const char* kSection = "Config";
// How SaveFormat names the format the save dialog starts on.
constexpr const char* kCsvName = "csv";
constexpr const char* kXlsxName = "xlsx";

QString CsvFilter() { return QStringLiteral("CSVファイル (*.csv)"); }
QString XlsxFilter() { return QStringLiteral("Excel ブック (*.xlsx)"); }

QString ErrorCaption() { return QStringLiteral("Error"); }

QFont FontOf(const QStringList& families) {
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(12);
    font.setBold(false);
    font.setItalic(false);
    return font;
}

// The bytes the file system and the core use for a path or folder text.
std::string LocalBytes(const QString& text) { return QFile::encodeName(text).toStdString(); }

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

// An index the list does not hold leaves it without a selection.
void SetListIndex(QComboBox* list, int index) {
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(x, y, w, h);
    return label;
}

// Return and keypad Enter press a focused button as Space does. Auto-default buttons would too, but they change
// how the buttons are drawn; this leaves the look alone.
class EnterPressesButton : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            return QObject::eventFilter(watched, event);
        }
        // A held key does not press again and again.
        if (!key->isAutoRepeat()) static_cast<QPushButton*>(watched)->click();
        return true;
    }
};

QPushButton* MakeButton(QWidget* parent, QObject* enterFilter, const char* name, const QString& text, int x, int y,
                        int w, int h) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, y, w, h);
    button->setAutoDefault(false);
    button->installEventFilter(enterFilter);
    return button;
}

QComboBox* MakeList(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setEditable(false);
    list->setGeometry(x, y, w, h);
    return list;
}

}  // namespace

TFrmMain::TFrmMain(Dialogs& dialogs, std::string configPath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_dialogs(dialogs),
      m_configPath(std::move(configPath)),
      m_boards(ReadBoardSettings(m_configPath)) {
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(ApplicationTitle());
    setFont(FontOf({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")}));
    setFixedSize(kClientWidth, kClientHeight);
    move(0, 0);
    InstallAccessibleComboBoxNames();
    CreateComponents();
    m_httpClient = std::make_unique<HttpClient>();
}

TFrmMain::~TFrmMain() {
    if (m_cursorSaved) QApplication::restoreOverrideCursor();
}

void TFrmMain::CreateComponents() {
    lblKen = MakeLabel(this, "lblKen", QStringLiteral("都道府県 :"), 167, 14, 54, 12);

    cmbKen = MakeList(this, "cmbKen", 165, 28, 88, 20);
    for (const std::string_view item : kPrefectureItems) {
        cmbKen->addItem(QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size())));
    }
    cmbKen->setMaxVisibleItems(20);
    cmbKen->setCurrentIndex(0);

    txtDirPath = new QLineEdit(this);
    txtDirPath->setObjectName(QStringLiteral("txtDirPath"));
    txtDirPath->setGeometry(12, 73, 213, 20);
    txtDirPath->setFont(FontOf({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic")}));
    txtDirPath->setMaxLength(std::numeric_limits<int>::max());

    lblDirPath = MakeLabel(this, "lblDirPath", QStringLiteral("画像保存先 :"), 14, 59, 66, 12);

    checkSaveImg = new QCheckBox(QStringLiteral("アイコン画像を保存する"), this);
    checkSaveImg->setObjectName(QStringLiteral("checkSaveImg"));
    checkSaveImg->setGeometry(12, 96, 153, 17);
    checkSaveImg->setChecked(false);

    checkAppend = new QCheckBox(QStringLiteral("既存のリストに追加"), this);
    checkAppend->setObjectName(QStringLiteral("checkAppend"));
    checkAppend->setGeometry(12, 113, 120, 17);
    checkAllPages = new QCheckBox(QStringLiteral("全ページ (再開)"), this);
    checkAllPages->setObjectName(QStringLiteral("checkAllPages"));
    checkAllPages->setGeometry(140, 113, 115, 17);
    checkAllPages->setToolTip(
        QStringLiteral("中断した取得を再開するときは、既知の投稿が続いても最後のページまで読みます"));
    checkAllPages->setEnabled(false);

    prgBar = new QProgressBar(this);
    prgBar->setObjectName(QStringLiteral("prgBar"));
    prgBar->setGeometry(0, 179, kClientWidth, 18);
    prgBar->setTextVisible(false);
    prgBar->setRange(0, 100);
    prgBar->setValue(0);

    lblStatus = MakeLabel(this, "lblStatus", QString(), kStatusRight - kStatusEmptyWidth, kStatusTop, kStatusEmptyWidth,
                          kStatusHeight);
    lblStatus->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblStatus->setTextFormat(Qt::PlainText);

    auto* enterFilter = new EnterPressesButton(this);
    btnDirPath = MakeButton(this, enterFilter, "btnDirPath", QStringLiteral("..."), 226, 74, 25, 20);
    btnCancel = MakeButton(this, enterFilter, "btnCancel", QStringLiteral("キャンセル (&C)"), 134, 130, 100, 25);
    btnAction = MakeButton(this, enterFilter, "btnAction", QStringLiteral("取得開始 (&R)"), 34, 130, 100, 25);

    // Small beside the two big buttons, like the folder button: the window keeps its size.
    btnList = MakeButton(this, enterFilter, "btnList", QString(), 236, 130, 25, 25);
    btnList->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    btnList->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
    btnList->setToolTip(QStringLiteral("投稿一覧 (Ctrl+L)"));

    lblSite = MakeLabel(this, "lblSite", QStringLiteral("サイト名 :"), 14, 14, 48, 12);

    cmbSite = MakeList(this, "cmbSite", 12, 28, 150, 20);
    for (const std::string_view item : kSiteItems) {
        cmbSite->addItem(QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size())));
    }
    cmbSite->setCurrentIndex(0);

    DescribeForAssistiveTechnology();

    // In the order a run is set up: board, prefecture, whether to save icons and where, start, cancel.
    QWidget::setTabOrder(cmbSite, cmbKen);
    QWidget::setTabOrder(cmbKen, checkSaveImg);
    QWidget::setTabOrder(checkSaveImg, txtDirPath);
    QWidget::setTabOrder(txtDirPath, btnDirPath);
    QWidget::setTabOrder(btnDirPath, checkAppend);
    QWidget::setTabOrder(checkAppend, checkAllPages);
    QWidget::setTabOrder(checkAllPages, btnAction);
    QWidget::setTabOrder(btnAction, btnCancel);
    QWidget::setTabOrder(btnCancel, btnList);
    cmbSite->setFocus();

    // "activated" is the user's choice only; setting the index from the program does not apply the rule.
    connect(cmbSite, &QComboBox::activated, this, &TFrmMain::cmbSiteClick);
    connect(btnDirPath, &QPushButton::clicked, this, &TFrmMain::btnDirPathClick);
    connect(btnCancel, &QPushButton::clicked, this, &TFrmMain::btnCancelClick);
    connect(btnAction, &QPushButton::clicked, this, &TFrmMain::btnActionClick);
    connect(btnList, &QPushButton::clicked, this, &TFrmMain::btnListClick);
    // Walking every page is a choice of add mode only.
    connect(checkAppend, &QCheckBox::toggled, this, [this](bool on) {
        checkAllPages->setEnabled(on && btnAction->isEnabled());
        if (!on) checkAllPages->setChecked(false);
    });

    // The library's upkeep is rare: a context menu (right click, or Shift+F10 and the menu key) rather than buttons.
    auto* removeUnseen = new QAction(QStringLiteral("ライブラリから古い投稿を削除..."), this);
    removeUnseen->setObjectName(QStringLiteral("actRemoveUnseen"));
    auto* emptyLibrary = new QAction(QStringLiteral("ライブラリを空にする..."), this);
    emptyLibrary->setObjectName(QStringLiteral("actEmptyLibrary"));
    addAction(removeUnseen);
    addAction(emptyLibrary);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(removeUnseen, &QAction::triggered, this, &TFrmMain::actRemoveUnseenClick);
    connect(emptyLibrary, &QAction::triggered, this, &TFrmMain::actEmptyLibraryClick);

    btnCancel->setEnabled(false);
    ApplySiteRule();
}

void TFrmMain::ChangeLibrary(const std::function<QString(Library&)>& change) {
    // The file is in use by the run; the next upkeep waits for its end.
    if (!btnAction->isEnabled()) return;
    const LibrarySettings settings = ReadLibrarySettings(m_configPath);
    const QString path = QString::fromStdString(settings.Path);
    if (!settings.Enabled) {
        ShowRefusal(QStringLiteral("ライブラリは設定で無効です ([Library] Enabled=0)。"));
        return;
    }
    std::error_code ec;
    if (!std::filesystem::exists(settings.Path, ec)) {
        m_dialogs.MessageBox(this, QStringLiteral("ライブラリ ") + path + QStringLiteral(" はまだありません。"),
                             ApplicationTitle(), DialogIcon::Information, DialogButtons::Ok, DialogResult::Ok);
        return;
    }
    try {
        Library library(settings.Path);
        const QString done = change(library);
        m_dialogs.MessageBox(this, done, ApplicationTitle(), DialogIcon::Information, DialogButtons::Ok,
                             DialogResult::Ok);
    } catch (const ELibraryError& e) {
        ShowException(m_dialogs, this, QString::fromStdString(e.Message()));
    }
}

void TFrmMain::actRemoveUnseenClick() {
    if (!btnAction->isEnabled()) return;
    const std::optional<int> days =
        m_dialogs.AskNumber(this, QStringLiteral("何日以上見ていない投稿をライブラリから削除しますか？"),
                            QStringLiteral("ライブラリの整理"), kDefaultUnseenDays, 1, kMaxUnseenDays);
    if (!days) return;
    ChangeLibrary([days](Library& library) {
        const std::int64_t removed = library.RemoveNotSeenFor(*days);
        return QString::number(*days) + QStringLiteral(" 日以上見ていない投稿 ") + QString::number(removed) +
               QStringLiteral(" 件を削除しました。");
    });
}

void TFrmMain::actEmptyLibraryClick() {
    if (!btnAction->isEnabled()) return;
    if (m_dialogs.MessageBox(this,
                             QStringLiteral("ライブラリのすべての投稿と取得の記録を削除します。\nよろしいですか？"),
                             QStringLiteral("ライブラリを空にする"), DialogIcon::Question, DialogButtons::YesNo,
                             DialogResult::No) != DialogResult::Yes) {
        return;
    }
    ChangeLibrary([](Library& library) {
        return QStringLiteral("ライブラリを空にしました (") + QString::number(library.RemoveNotSeenFor(0)) +
               QStringLiteral(" 件を削除)。");
    });
}

TFrmPostings* TFrmMain::Postings() const { return m_postings; }

void TFrmMain::btnListClick() {
    if (m_postings == nullptr) m_postings = TFrmPostings::Open(m_dialogs, m_configPath, this);
    if (m_postings == nullptr) return;
    m_postings->show();
    m_postings->raise();
    m_postings->activateWindow();
}

void TFrmMain::DescribeForAssistiveTechnology() {
    // A screen reader names a combo box by its current item and a field by nothing unless told; each takes the name
    // of the label beside it, and the label points to it.
    lblSite->setBuddy(cmbSite);
    lblKen->setBuddy(cmbKen);
    lblDirPath->setBuddy(txtDirPath);
    const auto describe = [](QWidget* widget, const QString& name, const QString& description) {
        widget->setAccessibleName(name);
        widget->setAccessibleDescription(description);
    };
    describe(cmbSite, QStringLiteral("サイト名"), QStringLiteral("IDを集める掲示板"));
    describe(cmbKen, QStringLiteral("都道府県"), QStringLiteral("絞り込む都道府県。全国はすべての都道府県"));
    describe(checkSaveImg, QStringLiteral("アイコン画像を保存する"),
             QStringLiteral("各投稿のアイコンを画像保存先に JPEG で保存します。ID交換掲示板のみ"));
    describe(txtDirPath, QStringLiteral("画像保存先"), QStringLiteral("アイコン画像を保存するフォルダ"));
    describe(btnDirPath, QStringLiteral("画像保存先を選択"),
             QStringLiteral("画像保存先のフォルダを選ぶ画面を開きます"));
    describe(checkAppend, QStringLiteral("既存のリストに追加"),
             QStringLiteral("選んだファイルを残し、まだない投稿だけを末尾に書きます"));
    describe(checkAllPages, QStringLiteral("全ページ (再開)"),
             QStringLiteral("既知の投稿が続いても最後のページまで読みます。中断した取得の再開に"));
    describe(btnAction, QStringLiteral("取得開始"), QStringLiteral("保存先を指定して取得を始めます"));
    describe(btnCancel, QStringLiteral("キャンセル"), QStringLiteral("実行中の取得を中断します"));
    describe(btnList, QStringLiteral("投稿一覧"),
             QStringLiteral("集めた投稿を一覧で見て、絞り込み、QRコードで追加します (Ctrl+L)"));
    describe(prgBar, QStringLiteral("進行状況"), QStringLiteral("取得処理の進み具合"));
    // The status line is named by its text, so that each new text is read out as the line's new name.
    lblStatus->setAccessibleDescription(QStringLiteral("取得処理の状況"));
}

void TFrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_startupPosted) {
        m_startupPosted = true;
        FormShow();
    }
}

void TFrmMain::FormShow() {
    // Queued, so the settings are read once the window is on screen with its layout values.
    QMetaObject::invokeMethod(this, &TFrmMain::WMStartup, Qt::QueuedConnection);
}

void TFrmMain::WMStartup() { ReadConfig(); }

void TFrmMain::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (canClose) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TFrmMain::FormCloseQuery(bool& canClose) {
    if (m_quitting) {
        canClose = true;
        return;
    }
    if (btnAction->isEnabled()) {
        // The window of postings saves its own section first; both go to the same file.
        if (m_postings != nullptr) m_postings->close();
        try {
            WriteConfig();
        } catch (const std::exception& e) {
            // A window that can never close is worse than settings that were not saved.
            ShowException(m_dialogs, this, QString::fromUtf8(e.what()));
        }
        m_run.reset();
        m_httpClient.reset();
        canClose = true;
        return;
    }
    if (m_dialogs.MessageBox(this, QStringLiteral("取得処理の実行中ですが終了しますか？"), QStringLiteral("終了確認"),
                             DialogIcon::Question, DialogButtons::YesNo, DialogResult::Yes) == DialogResult::Yes) {
        SetStopRequest(skQuit);
    }
    canClose = false;
}

void TFrmMain::cmbSiteClick() { ApplySiteRule(); }

void TFrmMain::ApplySiteRule() {
    const bool exchange = cmbSite->currentIndex() == 1;
    btnDirPath->setEnabled(exchange);
    txtDirPath->setEnabled(exchange);
    QPalette palette = txtDirPath->palette();
    const QPalette& base = QApplication::palette(txtDirPath);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base,
                         exchange ? base.color(group, QPalette::Base) : base.color(group, QPalette::Window));
    }
    txtDirPath->setPalette(palette);
    checkSaveImg->setEnabled(exchange);
    if (!exchange) checkSaveImg->setChecked(false);
}

void TFrmMain::btnDirPathClick() {
    const std::optional<QString> folder = m_dialogs.BrowseFolder(this, QStringLiteral("フォルダを指定して下さい。"));
    if (!folder) return;
    txtDirPath->setText(folder->endsWith(QLatin1Char('/')) ? *folder : *folder + QLatin1Char('/'));
}

void TFrmMain::ReadConfig() {
    // Told once here; the board addresses read from it earlier fell back to their defaults the same way.
    const std::string setAside = ProfileFile(m_configPath).SetAsideMessage();
    if (!setAside.empty()) {
        ShowRefusal(QString::fromStdString(setAside));
        return;
    }
    std::error_code ec;
    if (!std::filesystem::exists(m_configPath, ec) || std::filesystem::is_directory(m_configPath, ec)) return;
    const ProfileFile file(m_configPath);
    SetListIndex(cmbSite, file.ReadInteger(kSection, "ItemSite", 0));
    SetListIndex(cmbKen, file.ReadInteger(kSection, "ItemKen", 0));
    checkSaveImg->setChecked(file.ReadBool(kSection, "SaveImg", false));
    checkAppend->setChecked(file.ReadBool(kSection, "Append", false));
    // Anything but the workbook's name reads as CSV, the format of a first run.
    m_lastFormat = file.ReadString(kSection, "SaveFormat", "") == kXlsxName ? OutputFormat::Xlsx : OutputFormat::Csv;
    const std::string folder = file.ReadString(kSection, "ImgDir", "");
    if (!folder.empty()) txtDirPath->setText(QString::fromStdString(CutToBytes(folder, kImgDirMaxBytes)));
    ApplySiteRule();
}

void TFrmMain::WriteConfig() {
    // One rewrite for all: a folder text the file cannot hold keeps only itself from being saved.
    ProfileFile(m_configPath, ProfileFile::MissingFolder::Create)
        .WriteStrings(kSection, {{"ItemSite", std::to_string(cmbSite->currentIndex())},
                                 {"ItemKen", std::to_string(cmbKen->currentIndex())},
                                 {"ImgDir", txtDirPath->text().toStdString()},
                                 {"SaveImg", checkSaveImg->isChecked() ? "1" : "0"},
                                 {"SaveFormat", m_lastFormat == OutputFormat::Xlsx ? kXlsxName : kCsvName},
                                 {"Append", checkAppend->isChecked() ? "1" : "0"}});
}

void TFrmMain::ShowRefusal(const QString& text) {
    m_dialogs.MessageBox(this, text, ErrorCaption(), DialogIcon::Information, DialogButtons::Ok, DialogResult::Ok);
}

void TFrmMain::btnActionClick() {
    const QString folder = txtDirPath->text();
    std::string imageDir = LocalBytes(folder);
    const std::size_t givenSize = imageDir.size();
    const RunSetupResult checked =
        CheckRunInputs(m_boards, cmbSite->currentIndex() == 0, checkSaveImg->isChecked(), imageDir);
    // The check adds nothing but the folder's closing slash, shown here too, even when the folder is missing.
    if (imageDir.size() != givenSize) txtDirPath->setText(folder + QLatin1Char('/'));
    if (!checked.Ready()) {
        ShowRefusal(QString::fromStdString(checked.message));
        return;
    }

    // The dialog starts on the format of the last run, the name with its extension.
    const bool lastXlsx = m_lastFormat == OutputFormat::Xlsx;
    QString filter = lastXlsx ? XlsxFilter() : CsvFilter();
    const std::optional<QString> chosen = m_dialogs.SaveFileName(
        this, QStringLiteral("取得情報の保存先を指定してください"), CsvFilter() + QStringLiteral(";;") + XlsxFilter(),
        cmbSite->currentText() + QStringLiteral("IDリスト") +
            (lastXlsx ? QStringLiteral(".xlsx") : QStringLiteral(".csv")),
        &filter, !checkAppend->isChecked());
    if (!chosen) return;
    m_outputPath = *chosen;

    // A window that survived an earlier close (the tests' case) gets a fresh client.
    if (!m_httpClient) m_httpClient = std::make_unique<HttpClient>();
    m_run = std::make_unique<BoardRun>(m_boards, *m_httpClient, *this);
    RunRequest request;
    request.friends = cmbSite->currentIndex() == 0;
    request.ken = cmbKen->currentIndex();
    request.saveImg = checkSaveImg->isChecked();
    request.imageDir = imageDir;
    request.target = LocalBytes(m_outputPath);
    // A typed ".csv" or ".xlsx" decides; a name without either takes the filter's format.
    request.format = FormatOfPath(request.target, filter == XlsxFilter() ? OutputFormat::Xlsx : OutputFormat::Csv);
    request.append = checkAppend->isChecked();
    request.stopAfterKnownPages = checkAllPages->isChecked() ? 0 : m_boards.StopAfterKnownPages;
    const LibrarySettings library = ReadLibrarySettings(m_configPath);
    request.library = library.Enabled ? library.Path : "";
    m_format = request.format;
    m_lastFormat = m_format;
    const RunSetupResult opened = m_run->Open(request);
    m_csvPath = m_run->CsvPath();
    if (!opened.Ready()) {
        ShowRefusal(QString::fromStdString(opened.message));
        return;
    }
    if (const std::string notice = m_run->OpenNotice(); !notice.empty()) {
        m_dialogs.MessageBox(this, QString::fromStdString(notice), QStringLiteral("確認"), DialogIcon::Information,
                             DialogButtons::Ok, DialogResult::Ok);
    }

    LockWindow();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    m_cursorSaved = true;
    repaint();

    RunResult result = m_run->Collect();
    if (result.end == RunEnd::Failed || result.end == RunEnd::NothingRead) {
        ShowException(m_dialogs, this, QString::fromStdString(result.failure));
    }
    FinishRun(result);
}

void TFrmMain::btnCancelClick() {
    if (m_dialogs.MessageBox(this, QStringLiteral("取得処理を中断します。\nよろしいですか？"),
                             QStringLiteral("中断確認"), DialogIcon::Question, DialogButtons::YesNo,
                             DialogResult::Yes) == DialogResult::Yes) {
        SetStopRequest(skCancel);
    }
}

void TFrmMain::LockWindow() {
    // キャンセル first and with the focus: disabling 取得開始 under the focus would leave the keyboard nowhere.
    btnCancel->setEnabled(true);
    btnCancel->setFocus(Qt::OtherFocusReason);
    cmbSite->setEnabled(false);
    cmbKen->setEnabled(false);
    txtDirPath->setEnabled(false);
    checkSaveImg->setEnabled(false);
    btnDirPath->setEnabled(false);
    checkAppend->setEnabled(false);
    checkAllPages->setEnabled(false);
    btnAction->setEnabled(false);
}

void TFrmMain::FinishRun(RunResult result) {
    // Made under the busy cursor. One that could not be made is told, and the run is then not offered as a success.
    if (m_run && m_format == OutputFormat::Xlsx) {
        SetStatusText(QStringLiteral("ブックを作成中..."));
        lblStatus->repaint();
        if (!m_run->MakeWorkbook(result))
            ShowException(m_dialogs, this, QString::fromStdString(result.workbookFailure));
    }
    if (m_cursorSaved) {
        QApplication::restoreOverrideCursor();
        m_cursorSaved = false;
    }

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
            if (StopRequest() == skQuit) outcome = roQuit;
            break;
    }
    switch (outcome) {
        case roCompleted:
            if (m_dialogs.MessageBox(this, CompletedQuestion(result), QStringLiteral("処理確認"), DialogIcon::Question,
                                     DialogButtons::YesNo, DialogResult::No) == DialogResult::Yes) {
                if (FileExists(LocalBytes(m_outputPath))) {
                    m_dialogs.OpenFile(m_outputPath);
                } else {
                    ShowRefusal(QStringLiteral("該当するファイルが見つかりませんでした。"));
                }
            }
            break;
        case roNothingFound:
            m_dialogs.MessageBox(this, QStringLiteral("該当する商品情報は見つかりませんでした。"),
                                 QStringLiteral("検索終了"), DialogIcon::Information, DialogButtons::Ok,
                                 DialogResult::Ok);
            break;
        case roCancelled:
            break;
        case roQuit:
            m_run.reset();
            m_httpClient.reset();
            btnAction->setEnabled(true);
            m_quitting = true;
            m_terminateRequested = true;
            Terminate();
            return;
    }

    SetStatusText(QString());
    prgBar->setValue(0);
    cmbSite->setEnabled(true);
    cmbKen->setEnabled(true);
    btnAction->setEnabled(true);
    // The keyboard goes back to 取得開始, where the next run starts, not round to the first control.
    if (focusWidget() == btnCancel) btnAction->setFocus(Qt::OtherFocusReason);
    btnCancel->setEnabled(false);
    checkAppend->setEnabled(true);
    checkAllPages->setEnabled(checkAppend->isChecked());
    if (cmbSite->currentIndex() == 1) {
        checkSaveImg->setEnabled(true);
        txtDirPath->setEnabled(true);
        btnDirPath->setEnabled(true);
    }
}

QString TFrmMain::CompletedQuestion(const RunResult& result) const {
    const QString done = QStringLiteral("情報の取得処理が完了しました。") +
                         (result.append ? QString::fromStdString(AddedText(result.rows)) : QString()) +
                         QLatin1Char('\n');
    const QString question = QStringLiteral("保存したファイルを開きますか？");
    if (m_format != OutputFormat::Xlsx) return done + question;
    // The CSV kept beside the workbook may have a name of its own (another file had the workbook's); say which.
    return done + QStringLiteral("ブックの元の CSV ファイルも残してあります:\n") +
           QFile::decodeName(QByteArray::fromStdString(m_csvPath)) + QLatin1Char('\n') + question;
}

void TFrmMain::Terminate() { QCoreApplication::exit(0); }

void TFrmMain::SetStatusText(const QString& text) {
    // A text wider than the window (a retry's wait with the board's status line) is cut at its end, whole in the
    // tool tip: the count comes first.
    const QFontMetrics metrics = lblStatus->fontMetrics();
    const int room = kStatusRight - kStatusLeftMost;
    const QString shown =
        metrics.horizontalAdvance(text) > room ? metrics.elidedText(text, Qt::ElideRight, room) : text;
    lblStatus->setText(shown);
    lblStatus->setToolTip(shown == text ? QString() : text);
    // Sized to its text with the right edge fixed: longer texts grow to the left.
    const int width = text.isEmpty() ? kStatusEmptyWidth : std::max(kStatusEmptyWidth, lblStatus->sizeHint().width());
    lblStatus->setGeometry(kStatusRight - width, kStatusTop, width, kStatusHeight);
}

void TFrmMain::ShowStatus(const std::string& utf8Text) {
    SetStatusText(QString::fromStdString(utf8Text));
    lblStatus->repaint();
}

void TFrmMain::ShowProgressRange(std::int32_t total) {
    prgBar->setRange(0, total);
    prgBar->setValue(0);
}

void TFrmMain::ShowProgressPosition(std::int32_t position) { prgBar->setValue(position); }

void TFrmMain::ProcessMessages() { QCoreApplication::processEvents(); }

bool TFrmMain::WhileWaiting() {
    QCoreApplication::processEvents();
    return StopRequest() == skNone;
}

}  // namespace karuvo
