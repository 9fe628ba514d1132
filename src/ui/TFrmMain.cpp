/*
 * Builds the main window at fixed pixel positions and hands each user action to
 * MainWindowBehaviour, which answers by calling back into the methods here that read, fill, enable
 * and recolour the controls or ask through Dialogs. The constructor creates and connects
 * everything before it starts the behaviour, and the first show queues the reading of the
 * settings. While a run occupies this thread, it reports through the status and progress methods
 * and lets events in through ProcessMessages and WhileWaiting. Texts cross the border to the
 * behaviour as UTF-8 strings and are QString on this side.
 */
#include "ui/TFrmMain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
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
#include <limits>
#include <optional>
#include <utility>

#include "boards/Prefectures.h"
#include "ui/AccessibleNames.h"
#include "ui/Dialogs.h"
#include "ui/TFrmPostings.h"

namespace karuvo {

namespace {

constexpr int kClientWidth = 265;
constexpr int kClientHeight = 197;
// The status line ends at x 260 and may grow left as far as x 4, which leaves its text 256 pixels.
constexpr int kStatusRight = 260;
constexpr int kStatusTop = 165;
constexpr int kStatusHeight = 12;
constexpr int kStatusEmptyWidth = 4;
constexpr int kStatusLeftMost = 4;

// The size is in pixels rather than points, so the text keeps its proportion to the fixed pixel
// layout whatever the screen's DPI setting. The families are tried in the order given.
QFont FontOf(const QStringList& families) {
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(12);
    font.setBold(false);
    font.setItalic(false);
    return font;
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
    // Must be installed on QPushButton objects only, since the cast below is not checked;
    // MakeButton sees to that.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        // Keypad Enter arrives with KeypadModifier set, so that one is masked out. Enter together
        // with Ctrl, Shift or Alt is left to Qt.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            return QObject::eventFilter(watched, event);
        }
        // A held key does not press again and again.
        if (!key->isAutoRepeat()) static_cast<QPushButton*>(watched)->click();
        // A repeated key is swallowed as well, so holding Enter does not pass the key on to the
        // window.
        return true;
    }
};

// Auto-default is off, so Enter reaches the button through enterFilter alone. The filter is not
// owned here and has to live as long as the button is used.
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

// The window flags leave out a maximize button, in keeping with the fixed size. m_behaviour gets
// the window while all control pointers are still null, so the view methods can be used only from
// Start on, which CreateComponents calls last. m_configPath has to stay declared before
// m_behaviour, which is built from it.
TFrmMain::TFrmMain(Dialogs& dialogs, std::string configPath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_dialogs(dialogs),
      m_configPath(std::move(configPath)),
      m_behaviour(*this, *this, m_configPath) {
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(ApplicationTitle());
    setFont(FontOf({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")}));
    setFixedSize(kClientWidth, kClientHeight);
    move(0, 0);
    InstallAccessibleComboBoxNames();
    CreateComponents();
}

// The override cursor belongs to the whole application, so a window destroyed while busy would
// leave the busy cursor behind.
TFrmMain::~TFrmMain() {
    if (m_cursorSaved) QApplication::restoreOverrideCursor();
}

// Children are created first, then described, put in tab order and connected, because each of
// these steps needs the pointers set before it.
void TFrmMain::CreateComponents() {
    lblKen = MakeLabel(this, "lblKen", QStringLiteral("都道府県 :"), 167, 14, 54, 12);

    cmbKen = MakeList(this, "cmbKen", 165, 28, 88, 20);
    // Values and ShowSettings exchange the bare list index, so the order of the items is part of
    // what the behaviour relies on. The same holds for the site list.
    for (const std::string_view item : kPrefectureItems) {
        cmbKen->addItem(QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size())));
    }
    cmbKen->setMaxVisibleItems(20);
    cmbKen->setCurrentIndex(0);

    txtDirPath = new QLineEdit(this);
    txtDirPath->setObjectName(QStringLiteral("txtDirPath"));
    txtDirPath->setGeometry(12, 73, 213, 20);
    txtDirPath->setFont(FontOf({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic")}));
    // QLineEdit would otherwise cut a text at its default limit of 32767 characters.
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
    // Starts disabled; EnableControls turns it on when the behaviour says so.
    checkAllPages->setEnabled(false);

    prgBar = new QProgressBar(this);
    prgBar->setObjectName(QStringLiteral("prgBar"));
    prgBar->setGeometry(0, 179, kClientWidth, 18);
    prgBar->setTextVisible(false);
    prgBar->setRange(0, 100);
    prgBar->setValue(0);

    // Empty, the label is 4 pixels wide at x 256; SetStatusText moves it for each text.
    lblStatus = MakeLabel(this, "lblStatus", QString(), kStatusRight - kStatusEmptyWidth, kStatusTop, kStatusEmptyWidth,
                          kStatusHeight);
    lblStatus->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Status texts may carry words from a server, and plain text keeps anything that looks like
    // markup from being interpreted.
    lblStatus->setTextFormat(Qt::PlainText);

    // One filter serves all the buttons; as a child of the window it is deleted with it.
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
    // Unlike "activated" above, "toggled" also comes when the program changes the box, so
    // ShowSettings reaches AppendToggled too if it changes the tick.
    connect(checkAppend, &QCheckBox::toggled, this, [this](bool on) { m_behaviour.AppendToggled(on); });

    // The library's upkeep is rare: a context menu (right click, or Shift+F10 and the menu key) rather than buttons.
    auto* removeUnseen = new QAction(QStringLiteral("ライブラリから古い投稿を削除..."), this);
    removeUnseen->setObjectName(QStringLiteral("actRemoveUnseen"));
    auto* emptyLibrary = new QAction(QStringLiteral("ライブラリを空にする..."), this);
    emptyLibrary->setObjectName(QStringLiteral("actEmptyLibrary"));
    addAction(removeUnseen);
    addAction(emptyLibrary);
    // With this policy Qt builds the menu from the actions added to the window, in the order they
    // were added.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(removeUnseen, &QAction::triggered, this, &TFrmMain::actRemoveUnseenClick);
    connect(emptyLibrary, &QAction::triggered, this, &TFrmMain::actEmptyLibraryClick);

    // Comes last because the behaviour may call back into any control from here on.
    m_behaviour.Start();
}

void TFrmMain::actRemoveUnseenClick() { m_behaviour.RemoveUnseenClicked(); }

void TFrmMain::actEmptyLibraryClick() { m_behaviour.EmptyLibraryClicked(); }

TFrmPostings* TFrmMain::Postings() const { return m_postings; }

// m_postings is a QPointer and turns null by itself when that window is deleted, so the next click
// opens a new one. While the window exists, the same one is brought forward. Open may give null,
// and then nothing is shown.
void TFrmMain::btnListClick() {
    if (m_postings == nullptr) m_postings = TFrmPostings::Open(m_dialogs, m_configPath, this);
    if (m_postings == nullptr) return;
    m_postings->show();
    m_postings->raise();
    m_postings->activateWindow();
}

// Needs every control to exist already, so it is called after the last one is created.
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
    // A window can be shown more than once; the flag keeps a later show from reading the settings
    // again over what the user has since chosen.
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

// The event is answered solely from what FormCloseQuery leaves in canClose; ignoring it keeps the
// window open.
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
    // The window of postings saves its own section first; both go to the same file.
    if (m_behaviour.Phase() == MainPhase::Idle && m_postings != nullptr) m_postings->close();
    canClose = m_behaviour.CloseQuery();
}

void TFrmMain::cmbSiteClick() { m_behaviour.SiteChosen(); }

void TFrmMain::btnDirPathClick() { m_behaviour.DirPathClicked(); }

void TFrmMain::btnActionClick() { m_behaviour.ActionClicked(); }

void TFrmMain::btnCancelClick() { m_behaviour.CancelClicked(); }

// A snapshot of the controls at the moment of the call; later changes by the user do not reach a
// copy already taken.
MainWindowValues TFrmMain::Values() const {
    MainWindowValues values;
    values.site = cmbSite->currentIndex();
    values.ken = cmbKen->currentIndex();
    values.imageDir = txtDirPath->text().toStdString();
    values.saveImg = checkSaveImg->isChecked();
    values.append = checkAppend->isChecked();
    values.allPages = checkAllPages->isChecked();
    return values;
}

void TFrmMain::ShowSettings(const MainWindowSettings& settings) {
    // Setting the index here does not emit "activated", so the rule behind cmbSiteClick is not
    // applied by this call.
    cmbSite->setCurrentIndex(settings.site);
    cmbKen->setCurrentIndex(settings.ken);
    checkSaveImg->setChecked(settings.saveImg);
    checkAppend->setChecked(settings.append);
    // Without a stored folder the text already in the field stays, whereas a stored empty one
    // clears it.
    if (settings.imageDir) txtDirPath->setText(QString::fromStdString(*settings.imageDir));
}

void TFrmMain::ShowFolderText(const std::string& text) { txtDirPath->setText(QString::fromStdString(text)); }

// Any value but SaveImg clears checkAllPages; checkAppend cannot be cleared through here.
void TFrmMain::Uncheck(MainCheck box) { (box == MainCheck::SaveImg ? checkSaveImg : checkAllPages)->setChecked(false); }

// Works in the order enable, move focus, disable: a control can take the focus only once enabled,
// and must have lost it before being disabled. When a run starts, btnCancel is enabled and
// focused, and only then is btnAction disabled; at the end the roles are swapped, provided the
// focus is still on btnCancel.
void TFrmMain::EnableControls(const MainWindowControls& controls) {
    const std::pair<QWidget*, bool> states[] = {
        {cmbSite, controls.site},           {cmbKen, controls.ken},           {txtDirPath, controls.imageDir},
        {btnDirPath, controls.dirButton},   {checkSaveImg, controls.saveImg}, {checkAppend, controls.append},
        {checkAllPages, controls.allPages}, {btnAction, controls.action},     {btnCancel, controls.cancel}};
    for (const auto& [widget, enabled] : states) {
        if (enabled) widget->setEnabled(true);
    }
    // Disabling the control under the focus would leave the keyboard nowhere.
    if (controls.cancel && !controls.action) {
        btnCancel->setFocus(Qt::OtherFocusReason);
    } else if (controls.action && !controls.cancel && focusWidget() == btnCancel) {
        // The next run starts at 取得開始, not round at the first control.
        btnAction->setFocus(Qt::OtherFocusReason);
    }
    for (const auto& [widget, enabled] : states) {
        if (!enabled) widget->setEnabled(false);
    }
    // A run leaves the folder box in the colour its board gave it.
    if (!controls.site) return;
    QPalette palette = txtDirPath->palette();
    // Taken from the application, not from the field, whose own palette may still hold the colour
    // set by an earlier call.
    const QPalette& base = QApplication::palette(txtDirPath);
    // All three groups are set because a disabled field paints with its own group. The window's
    // colour makes the field look unavailable, and the usual base colour brings it back.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base,
                         controls.imageDir ? base.color(group, QPalette::Base) : base.color(group, QPalette::Window));
    }
    txtDirPath->setPalette(palette);
}

// The behaviour's texts and the run's reports meet in ShowStatus, so both are fitted and painted
// in the same way.
void TFrmMain::ShowStatusText(const std::string& text) { ShowStatus(text); }

void TFrmMain::ResetProgress() { prgBar->setValue(0); }

// Qt stacks override cursors, so the flag makes repeated calls count once: busy twice and then not
// busy still restores the normal cursor.
void TFrmMain::ShowBusy(bool busy) {
    if (busy && !m_cursorSaved) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        m_cursorSaved = true;
        // Paints at once, because the work that follows may keep the event loop from doing so.
        repaint();
    } else if (!busy && m_cursorSaved) {
        QApplication::restoreOverrideCursor();
        m_cursorSaved = false;
    }
}

// Goes through the virtual Terminate, so a derived class can replace the actual ending.
void TFrmMain::EndApplication() { Terminate(); }

DialogResult TFrmMain::ShowMessage(const std::string& text, const std::string& caption, DialogIcon icon,
                                   DialogButtons buttons, DialogResult defaultButton) {
    return m_dialogs.MessageBox(this, QString::fromStdString(text), QString::fromStdString(caption), icon, buttons,
                                defaultButton);
}

// selectedFilter goes both ways: it carries the preselected name filter in and the one chosen at
// the end out. Null means the caller wants neither.
std::optional<std::string> TFrmMain::AskSaveFile(const std::string& title, const std::string& filter,
                                                 const std::string& proposedName, std::string* selectedFilter,
                                                 bool askToReplace) {
    QString chosenFilter = selectedFilter != nullptr ? QString::fromStdString(*selectedFilter) : QString();
    const std::optional<QString> chosen =
        m_dialogs.SaveFileName(this, QString::fromStdString(title), QString::fromStdString(filter),
                               QString::fromStdString(proposedName), &chosenFilter, askToReplace);
    // Copied back before the cancel check, so the caller's filter is updated even when no file was
    // chosen.
    if (selectedFilter != nullptr) *selectedFilter = chosenFilter.toStdString();
    if (!chosen) return std::nullopt;
    return chosen->toStdString();
}

std::optional<std::string> TFrmMain::AskFolder(const std::string& title) {
    const std::optional<QString> folder = m_dialogs.BrowseFolder(this, QString::fromStdString(title));
    if (!folder) return std::nullopt;
    return folder->toStdString();
}

std::optional<int> TFrmMain::AskNumber(const std::string& text, const std::string& caption, int value, int minimum,
                                       int maximum) {
    return m_dialogs.AskNumber(this, QString::fromStdString(text), QString::fromStdString(caption), value, minimum,
                               maximum);
}

void TFrmMain::OpenDocument(const std::string& path) { m_dialogs.OpenFile(QString::fromStdString(path)); }

// exit only tells the event loop to leave and then returns, so the handler now running still
// finishes.
void TFrmMain::Terminate() { QCoreApplication::exit(0); }

void TFrmMain::SetStatusText(const QString& text) {
    // A text wider than the window (a retry's wait with the board's status line) is cut at its end, whole in the
    // tool tip: the count comes first.
    const QFontMetrics metrics = lblStatus->fontMetrics();
    const int room = kStatusRight - kStatusLeftMost;
    // A text of 300 pixels is shortened with an ellipsis to fit in 256; one of exactly 256 is
    // shown whole.
    const QString shown =
        metrics.horizontalAdvance(text) > room ? metrics.elidedText(text, Qt::ElideRight, room) : text;
    lblStatus->setText(shown);
    // Cleared for a text that fits, so the tip of an earlier long text does not linger.
    lblStatus->setToolTip(shown == text ? QString() : text);
    // Sized to its text with the right edge fixed: longer texts grow to the left.
    const int width = text.isEmpty() ? kStatusEmptyWidth : std::max(kStatusEmptyWidth, lblStatus->sizeHint().width());
    // A label 100 pixels wide is placed at x 160, so that it still ends at 260.
    lblStatus->setGeometry(kStatusRight - width, kStatusTop, width, kStatusHeight);
}

void TFrmMain::ShowStatus(const std::string& utf8Text) {
    SetStatusText(QString::fromStdString(utf8Text));
    // Painted right away, since a run on this thread may not return to the event loop for a while.
    lblStatus->repaint();
}

// Sets the bar back to its start for a new total. With a total of 0, QProgressBar shows its busy
// indicator instead of a share done.
void TFrmMain::ShowProgressRange(std::int32_t total) {
    prgBar->setRange(0, total);
    prgBar->setValue(0);
}

void TFrmMain::ShowProgressPosition(std::int32_t position) { prgBar->setValue(position); }

// Handles what is pending and returns. Handlers run nested inside the caller, so the caller's
// state may have changed afterwards; a control disabled by EnableControls takes no clicks here.
void TFrmMain::ProcessMessages() { QCoreApplication::processEvents(); }

bool TFrmMain::WhileWaiting() {
    QCoreApplication::processEvents();
    // Read after the events, so a cancel confirmed during this very call already ends the wait.
    // True means go on waiting.
    return StopRequest() == skNone;
}

}  // namespace karuvo
