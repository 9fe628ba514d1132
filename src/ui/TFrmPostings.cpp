/*
 * Shows the postings of a library in a window: a filter row, a sortable table, a QR code panel and
 * a line with the count. The window keeps few decisions of its own. User input goes to
 * PostingsBehaviour, and the methods that read controls or show rows, order, count and current
 * posting form the window's side of that exchange. While such a method sets controls, m_reading
 * keeps their change signals from coming back as user input. A replacement of the rows needs
 * RowsAboutToChange before it and ShowRows after it, or the scroll position is lost. A timer asks
 * the behaviour regularly for changes until it reports the library gone.
 */
#include "ui/TFrmPostings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "boards/Prefectures.h"
#include "ui/Dialogs.h"
#include "ui/PostingsModel.h"
#include "ui/QrCode.h"

namespace karuvo {
namespace {

// Typing waits this long for the next key before the table is read again.
constexpr int kTypingPauseMs = 150;
// How often the window looks whether a run has written; new rows show within about a second.
constexpr int kWatchMs = 500;
// At 5 pixels a module, 40 modules a side, margin included, take exactly kQrSide; a larger code
// cannot keep this size within that square.
constexpr int kQrModule = 5;
constexpr int kLargeQrModule = 12;
// The QR code beside the table fits this square (the largest code at one pixel a module takes 185).
constexpr int kQrSide = 200;
// What the large QR code's window needs of the screen besides the code: the address, the button, the frame.
constexpr int kLargeQrMargin = 160;
// Every column in view on a 1366 x 768 screen, with room for the window's frame and a panel.
constexpr int kDefaultWidth = 1340;
// With kFrameHeight this makes 730, which leaves 38 of 768 pixels for a panel.
constexpr int kDefaultHeight = 690;
// resize() sets the size without the frame, so these two come off the screen's free area before
// the default size is capped: 1280 free pixels give a width of 1264.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 40;
// The comment's least width when it gets what the other columns leave.
constexpr int kLeastCommentWidth = 160;
// Shares of the filter row's spare width (the row's end has one).
constexpr int kRegionStretch = 2;
// With the 1 at the row's end there are six shares: a third goes to the region box and half to the
// search box.
constexpr int kSearchStretch = 3;

// Sets what screen readers announce. Labels whose content changes start with an empty description
// or a plain name, and ShowCurrent and ShowCount fill in the rest.
void Describe(QWidget* widget, const QString& name, const QString& description) {
    widget->setAccessibleName(name);
    widget->setAccessibleDescription(description);
}

// Auto-default matters for a button inside a QDialog, where Enter in a text box would press it;
// switching it off rules that out.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

// Copy (Ctrl+C) and Space reach the window's actions even where the table would use them itself.
class TableKeys : public QObject {
public:
    TableKeys(QObject* parent, QAction* copy, QAction* mark) : QObject(parent), m_copy(copy), m_mark(mark) {}

protected:
    // Qt first offers a key to the focused widget as ShortcutOverride. Accepting that stops the
    // shortcut lookup, and the same key then comes back as KeyPress, where the action is
    // triggered. Handling both types here means one press triggers its action once.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
            return QObject::eventFilter(watched, event);
        }
        // Both event types let through above are delivered as QKeyEvent, which makes this cast
        // valid.
        auto* key = static_cast<QKeyEvent*>(event);
        QAction* action = nullptr;
        if (key->matches(QKeySequence::Copy)) action = m_copy;
        // Space with Ctrl or Shift is not taken, so the table keeps those combinations for its own
        // selection handling.
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) action = m_mark;
        if (action == nullptr) return QObject::eventFilter(watched, event);
        // Claimed at the override, so the key arrives here as a key press and nothing else takes it.
        event->accept();
        // A held key is swallowed but not repeated: with Space, repeats would switch the mark on
        // and off for as long as the key is down.
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat()) action->trigger();
        return true;
    }

private:
    // Not owned: the window is the parent of both actions and of this filter.
    QAction* m_copy;
    QAction* m_mark;
};

}  // namespace

// Returns nullptr after telling the user why, either because no library was found or because
// opening it raised ELibraryError. Other exceptions pass to the caller. The window comes back
// hidden, and it deletes itself when closed, so the caller must not delete it after that.
TFrmPostings* TFrmPostings::Open(Dialogs& dialogs, const std::string& configPath, QWidget* parent) {
    const PostingsLibrary library = FindPostingsLibrary(configPath);
    if (library.path.empty()) {
        dialogs.MessageBox(parent, QString::fromStdString(library.refusal), ApplicationTitle(), DialogIcon::Information,
                           DialogButtons::Ok, DialogResult::Ok);
        return nullptr;
    }
    try {
        // If the constructor throws, the language frees the memory that new took, so the handler
        // has nothing to delete.
        return new TFrmPostings(dialogs, configPath, library.path, parent);
    } catch (const ELibraryError& e) {
        ShowException(dialogs, parent, QString::fromStdString(e.Message()));
    }
    return nullptr;
}

// The order of the steps matters. The behaviour receives this window before any control exists, so
// its constructor must not use them. The model needs the behaviour, the table needs the model, and
// ReadConfig comes after the controls are made.
TFrmPostings::TFrmPostings(Dialogs& dialogs, std::string configPath, std::string libraryPath, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_dialogs(dialogs),
      m_behaviour(std::make_unique<PostingsBehaviour>(*this, std::move(configPath), std::move(libraryPath))) {
    setObjectName(QStringLiteral("FrmPostings"));
    setWindowTitle(QStringLiteral("投稿一覧 - ") + ApplicationTitle());
    // A parent may own this window, yet closing it already deletes it; pointers to it are invalid
    // from then on.
    setAttribute(Qt::WA_DeleteOnClose);
    m_model = new PostingsModel(*m_behaviour, this);
    CreateComponents();
    m_behaviour->ReadConfig();
    const QHeaderView* header = tblPostings->horizontalHeader();
    PostingsOrder order;
    // A header state restored by ShowLayout includes the sort indicator, so the order is taken
    // from the header after ReadConfig. Section -1 means no sorting and leaves the order at its
    // default.
    if (header->sortIndicatorSection() >= 0 && header->sortIndicatorSection() < kPostingsColumnCount) {
        order.column = static_cast<PostingsColumn>(header->sortIndicatorSection());
        order.descending = header->sortIndicatorOrder() == Qt::DescendingOrder;
    }
    m_behaviour->Start(order);
    // Started last, so the first check cannot come before Start has returned.
    m_watch = new QTimer(this);
    m_watch->setInterval(kWatchMs);
    connect(m_watch, &QTimer::timeout, this, &TFrmPostings::CheckForChanges);
    m_watch->start();
}

TFrmPostings::~TFrmPostings() {
    // The table and its model go before the behaviour whose rows they show.
    disconnect();
    // Left to the QWidget base, both would be deleted after the members, and m_behaviour is a
    // member. Deleting a child also takes it off its parent's list, so the base does not delete it
    // again. The table goes first because it still refers to the model.
    delete tblPostings;
    delete m_model;
}

// Needs m_model. Signals are connected near the end, after the lists are filled: the first addItem
// moves a list's index from -1 to 0, which would otherwise count as a choice by the user.
void TFrmPostings::CreateComponents() {
    auto* filters = new QHBoxLayout;
    // Adds the label and its control to the row in the order of the calls. The buddy makes the
    // label's Alt key move the focus to the control.
    const auto label = [this, filters](const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        filters->addWidget(l);
        filters->addWidget(buddy);
    };
    cmbBoard = new QComboBox(this);
    cmbBoard->setObjectName(QStringLiteral("cmbBoard"));
    // The entry for everything has index 0, so the first site is at index 1. Controls() passes
    // these indexes on unchanged, and the lists for sex and age are built the same way.
    cmbBoard->addItem(QStringLiteral("すべて"));
    for (const std::string_view site : kSiteItems) {
        // A string_view need not end in a null character, so its size goes along.
        cmbBoard->addItem(QString::fromUtf8(site.data(), static_cast<qsizetype>(site.size())));
    }
    label(QStringLiteral("掲示板(&B):"), cmbBoard);
    cmbSex = new QComboBox(this);
    cmbSex->setObjectName(QStringLiteral("cmbSex"));
    cmbSex->addItem(QStringLiteral("すべて"));
    for (const char* sex : kPostingsSexes) cmbSex->addItem(QString::fromUtf8(sex));
    label(QStringLiteral("性別(&S):"), cmbSex);
    cmbAge = new QComboBox(this);
    cmbAge->setObjectName(QStringLiteral("cmbAge"));
    cmbAge->addItem(QStringLiteral("すべて"));
    for (const char* age : kPostingsAges) cmbAge->addItem(QString::fromUtf8(age));
    label(QStringLiteral("年代(&A):"), cmbAge);
    txtRegion = new QLineEdit(this);
    txtRegion->setObjectName(QStringLiteral("txtRegion"));
    txtRegion->setPlaceholderText(QStringLiteral("都道府県・地域"));
    txtRegion->setClearButtonEnabled(true);
    // The limit also cuts text that ShowControls sets, not just typing.
    txtRegion->setMaxLength(static_cast<int>(kMaxSearchCharacters));
    label(QStringLiteral("地域(&P):"), txtRegion);
    txtSearch = new QLineEdit(this);
    txtSearch->setObjectName(QStringLiteral("txtSearch"));
    txtSearch->setPlaceholderText(QStringLiteral("名前・コメント・LINE ID"));
    txtSearch->setClearButtonEnabled(true);
    txtSearch->setMaxLength(static_cast<int>(kMaxSearchCharacters));
    label(QStringLiteral("検索(&F):"), txtSearch);
    checkNewOnly = new QCheckBox(QStringLiteral("新着のみ(&N)"), this);
    checkNewOnly->setObjectName(QStringLiteral("checkNewOnly"));
    filters->addWidget(checkNewOnly);
    checkHideAdded = new QCheckBox(QStringLiteral("追加済みを隠す(&H)"), this);
    checkHideAdded->setObjectName(QStringLiteral("checkHideAdded"));
    filters->addWidget(checkHideAdded);
    btnClearFilters = MakeButton(this, "btnClearFilters", QStringLiteral("条件をクリア(&L)"));
    filters->addWidget(btnClearFilters);
    filters->addStretch(1);

    tblPostings = new QTableView(this);
    tblPostings->setObjectName(QStringLiteral("tblPostings"));
    // Setting the model creates the table's selection model, so the connection to selectionModel()
    // further down must come after this.
    tblPostings->setModel(m_model);
    tblPostings->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblPostings->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tblPostings->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblPostings->setWordWrap(false);
    tblPostings->setIconSize(QSize(32, 32));
    // Leaves two pixels above and below the 32 pixel icon.
    tblPostings->verticalHeader()->setDefaultSectionSize(36);
    tblPostings->verticalHeader()->hide();
    tblPostings->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* header = tblPostings->horizontalHeader();
    // The table's own sorting stays off. A click just moves the header's indicator, and that
    // signal, connected below, asks the behaviour for the new order.
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // Moving a column changes its visual place, not its logical index, so the code here can go on
    // using PostingsColumn values as section numbers.
    header->setSectionsMovable(true);
    header->setStretchLastSection(false);
    // The comment gets what the others leave when the window is first shown (showEvent).
    const int widths[kPostingsColumnCount] = {72, 100, 64, 124, 72, 90, 44, 44, kLeastCommentWidth, 124, 124, 64};
    // Widths are listed by logical column and add up to 1082, or 922 without the comment. A column
    // added without a width here would get 0 and be invisible.
    for (int c = 0; c < kPostingsColumnCount; ++c) header->resizeSection(c, widths[c]);

    lblQr = new QLabel(this);
    lblQr->setObjectName(QStringLiteral("lblQr"));
    lblQr->setAlignment(Qt::AlignCenter);
    // Keep this equal to kQrSide: it reserves the square, so the panel does not change size
    // between a code and a text.
    lblQr->setMinimumSize(200, 200);
    lblQrAddress = new QLabel(this);
    lblQrAddress->setObjectName(QStringLiteral("lblQrAddress"));
    lblQrAddress->setTextFormat(Qt::PlainText);
    lblQrAddress->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    lblQrAddress->setWordWrap(true);
    lblQrAddress->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // No wider than the code: a long address does not take room from the table.
    lblQrAddress->setMaximumWidth(kQrSide);
    btnQrLarge = MakeButton(this, "btnQrLarge", QStringLiteral("QRコードを拡大(&Z)"));
    btnCopyId = MakeButton(this, "btnCopyId", QStringLiteral("LINE ID をコピー (Ctrl+C)"));
    btnMarkAdded = MakeButton(this, "btnMarkAdded", QStringLiteral("追加済み / 解除 (Space)"));
    btnOpenIcon = MakeButton(this, "btnOpenIcon", QStringLiteral("アイコンを開く(&O)"));
    auto* side = new QVBoxLayout;
    side->addWidget(lblQr);
    side->addWidget(lblQrAddress);
    side->addWidget(btnQrLarge);
    side->addSpacing(12);
    side->addWidget(btnCopyId);
    side->addWidget(btnMarkAdded);
    side->addWidget(btnOpenIcon);
    side->addStretch(1);

    lblCount = new QLabel(this);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    lblCount->setTextFormat(Qt::PlainText);
    btnExport = MakeButton(this, "btnExport", QStringLiteral("表示中の投稿を書き出す(&E)..."));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblCount);
    bottom->addStretch(1);
    bottom->addWidget(btnExport);

    auto* middle = new QHBoxLayout;
    middle->addWidget(tblPostings, 1);
    middle->addLayout(side);
    // Passing the window installs this as its layout, the one showEvent activates. The layouts
    // added to it become its children and are freed with it.
    auto* all = new QVBoxLayout(this);
    all->addLayout(filters);
    all->addLayout(middle, 1);
    all->addLayout(bottom);

    Describe(cmbBoard, QStringLiteral("掲示板"), QStringLiteral("表示する掲示板"));
    Describe(cmbSex, QStringLiteral("性別"), QStringLiteral("表示する性別"));
    Describe(cmbAge, QStringLiteral("年代"), QStringLiteral("表示する年代"));
    Describe(txtRegion, QStringLiteral("地域"), QStringLiteral("地域に含まれる文字 (都道府県など)"));
    Describe(txtSearch, QStringLiteral("検索"), QStringLiteral("名前・コメント・LINE ID に含まれる文字"));
    // What the filters leave of the row goes to the two boxes.
    filters->setStretchFactor(txtRegion, kRegionStretch);
    // A stretch factor can be set only for a widget already in the row, so this has to follow the
    // label() calls.
    filters->setStretchFactor(txtSearch, kSearchStretch);
    // The boxes' clear buttons, named for screen readers and in their tool tips.
    for (auto [box, name] :
         {std::pair{txtRegion, QStringLiteral("地域をクリア")}, std::pair{txtSearch, QStringLiteral("検索をクリア")}}) {
        // The clear button is an inner child of the box that exists because
        // setClearButtonEnabled(true) was called above; before that the search would find none.
        for (QToolButton* clear : box->findChildren<QToolButton*>()) {
            clear->setAccessibleName(name);
            clear->setToolTip(name);
        }
    }
    Describe(checkNewOnly, QStringLiteral("新着のみ"), QStringLiteral("各掲示板の最新の取得で初めて見た投稿だけ"));
    Describe(checkHideAdded, QStringLiteral("追加済みを隠す"), QStringLiteral("追加済みにした投稿を表示しません"));
    Describe(btnClearFilters, QStringLiteral("条件をクリア"), QStringLiteral("絞り込みの条件をすべて外します"));
    Describe(tblPostings, QStringLiteral("投稿一覧"), QStringLiteral("ライブラリの投稿"));
    Describe(lblQr, QStringLiteral("友だち追加のQRコード"), QString());
    Describe(lblQrAddress, QStringLiteral("友だち追加のアドレス"), QString());
    Describe(btnQrLarge, QStringLiteral("QRコードを拡大"), QStringLiteral("QRコードを大きく表示します"));
    Describe(btnCopyId, QStringLiteral("LINE ID をコピー"),
             QStringLiteral("選んだ投稿の LINE ID を 1 行ずつコピーします"));
    Describe(btnMarkAdded, QStringLiteral("追加済み"), QStringLiteral("選んだ投稿を追加済みにするか、解除します"));
    Describe(btnOpenIcon, QStringLiteral("アイコンを開く"), QStringLiteral("保存したアイコン画像を開きます"));
    Describe(btnExport, QStringLiteral("書き出し"), QStringLiteral("表示中の投稿を CSV か Excel ブックに書き出します"));
    Describe(lblCount, QStringLiteral("件数"), QString());

    // One action each, for the keys, the table's context menu (right click, Shift+F10) and the buttons.
    const auto action = [this](const char* name, const QString& text, const QKeySequence& key) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        }
        tblPostings->addAction(a);
        return a;
    };
    QAction* copy = action("actCopyId", QStringLiteral("LINE ID をコピー"), QKeySequence::Copy);
    QAction* mark = action("actMarkAdded", QStringLiteral("追加済み / 解除"), QKeySequence(Qt::Key_Space));
    QAction* qr = action("actQrLarge", QStringLiteral("QRコードを拡大"), QKeySequence());
    QAction* icon = action("actOpenIcon", QStringLiteral("アイコンを開く"), QKeySequence());
    tblPostings->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Installed on the table because it holds the focus and so receives the keys.
    tblPostings->installEventFilter(new TableKeys(this, copy, mark));
    connect(copy, &QAction::triggered, this, &TFrmPostings::CopyLineIds);
    connect(mark, &QAction::triggered, this, &TFrmPostings::ToggleAdded);
    connect(qr, &QAction::triggered, this, &TFrmPostings::ShowLargeQr);
    connect(icon, &QAction::triggered, this, &TFrmPostings::OpenIcon);
    // The buttons trigger the actions instead of calling the methods, so button, key and menu
    // share one path.
    connect(btnCopyId, &QPushButton::clicked, copy, &QAction::trigger);
    connect(btnMarkAdded, &QPushButton::clicked, mark, &QAction::trigger);
    connect(btnQrLarge, &QPushButton::clicked, qr, &QAction::trigger);
    connect(btnOpenIcon, &QPushButton::clicked, icon, &QAction::trigger);
    connect(btnExport, &QPushButton::clicked, this, &TFrmPostings::Export);
    connect(btnClearFilters, &QPushButton::clicked, this, &TFrmPostings::ClearFilters);

    m_typing = new QTimer(this);
    m_typing->setSingleShot(true);
    m_typing->setInterval(kTypingPauseMs);
    connect(m_typing, &QTimer::timeout, this, &TFrmPostings::ApplyFilters);
    // Starting a running timer restarts it, so a burst of keys leads to one read: keys at 0, 100
    // and 200 ms apply the filters at about 350 ms.
    const auto typed = [this] {
        if (!m_reading) m_typing->start();
    };
    // A choice in a list or a check box is complete at once, so it does not wait. ApplyFilters
    // also picks up text still waiting for the timer.
    const auto chosen = [this] {
        if (!m_reading) ApplyFilters();
    };
    connect(txtRegion, &QLineEdit::textChanged, this, typed);
    connect(txtSearch, &QLineEdit::textChanged, this, typed);
    for (QComboBox* list : {cmbBoard, cmbSex, cmbAge}) connect(list, &QComboBox::currentIndexChanged, this, chosen);
    for (QCheckBox* check : {checkNewOnly, checkHideAdded}) connect(check, &QCheckBox::toggled, this, chosen);
    // Without the m_reading test, ShowOrder and ShowLayout would ask for a new sort just by
    // setting the indicator.
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
        if (!m_reading) m_behaviour->SortBy(section, order == Qt::DescendingOrder);
    });
    connect(tblPostings->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { m_behaviour->CurrentChanged(); });

    // Each call continues from the control the previous one ended with, so a control put in
    // between needs the pairs on both sides of it changed.
    QWidget::setTabOrder(cmbBoard, cmbSex);
    QWidget::setTabOrder(cmbSex, cmbAge);
    QWidget::setTabOrder(cmbAge, txtRegion);
    QWidget::setTabOrder(txtRegion, txtSearch);
    QWidget::setTabOrder(txtSearch, checkNewOnly);
    QWidget::setTabOrder(checkNewOnly, checkHideAdded);
    QWidget::setTabOrder(checkHideAdded, btnClearFilters);
    QWidget::setTabOrder(btnClearFilters, tblPostings);
    QWidget::setTabOrder(tblPostings, btnQrLarge);
    QWidget::setTabOrder(btnQrLarge, btnCopyId);
    QWidget::setTabOrder(btnCopyId, btnMarkAdded);
    QWidget::setTabOrder(btnMarkAdded, btnOpenIcon);
    QWidget::setTabOrder(btnOpenIcon, btnExport);
    const QRect screen = this->screen()->availableGeometry();
    // A size passed to ShowLayout later replaces this one.
    resize(std::min(kDefaultWidth, screen.width() - kFrameWidth),
           std::min(kDefaultHeight, screen.height() - kFrameHeight));
}

// Gives the comment column the spare width, once, at the first show. It is skipped when ShowLayout
// has restored column widths, which would otherwise be overwritten.
void TFrmPostings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_fitComment) return;
    m_fitComment = false;
    // Runs the layout now; otherwise the table might not have its final size when its viewport is
    // measured below.
    layout()->activate();
    QHeaderView* header = tblPostings->horizontalHeader();
    int others = 0;
    for (int c = 0; c < kPostingsColumnCount; ++c) {
        if (c != static_cast<int>(PostingsColumn::Comment)) others += header->sectionSize(c);
    }
    // Room for the scroll bar whether it shows yet or not.
    const int room =
        tblPostings->maximumViewportSize().width() - tblPostings->verticalScrollBar()->sizeHint().width() - others;
    // With a viewport of 1110, a scroll bar of 16 and other columns of 922, the comment gets 172.
    // In a narrow window the room may be small or negative, and the least width applies; the table
    // then scrolls sideways.
    header->resizeSection(static_cast<int>(PostingsColumn::Comment), std::max(kLeastCommentWidth, room));
}

// Takes a snapshot of the filter row: list positions as plain indexes, 0 for no restriction, and
// text as UTF-8.
PostingsControls TFrmPostings::Controls() const {
    PostingsControls values;
    values.board = cmbBoard->currentIndex();
    values.sex = cmbSex->currentIndex();
    values.age = cmbAge->currentIndex();
    values.region = txtRegion->text().toStdString();
    values.search = txtSearch->text().toStdString();
    values.newOnly = checkNewOnly->isChecked();
    values.hideAdded = checkHideAdded->isChecked();
    return values;
}

// The setters emit the same signals as a user's input. With m_reading set, the whole group causes
// no read of the table, so the caller has to see to the rows itself. The flag is a plain bool, so
// methods that set it must not be nested.
void TFrmPostings::ShowControls(const PostingsControls& values) {
    m_reading = true;
    // An index outside the list, such as 9 in a list of five, falls back to 0, which shows
    // everything.
    const auto index = [](QComboBox* list, int i) { list->setCurrentIndex(i >= 0 && i < list->count() ? i : 0); };
    index(cmbBoard, values.board);
    index(cmbSex, values.sex);
    index(cmbAge, values.age);
    txtRegion->setText(QString::fromStdString(values.region));
    txtSearch->setText(QString::fromStdString(values.search));
    checkNewOnly->setChecked(values.newOnly);
    checkHideAdded->setChecked(values.hideAdded);
    m_reading = false;
}

// The header state is binary and covers widths, column order and sort indicator; Base64 turns it
// into text that ShowLayout can read back.
PostingsLayout TFrmPostings::Layout() const {
    return {width(), height(), tblPostings->horizontalHeader()->saveState().toBase64().toStdString()};
}

// Width or height of 0 or less keeps the present size.
void TFrmPostings::ShowLayout(const PostingsLayout& layout) {
    if (layout.width > 0 && layout.height > 0) resize(layout.width, layout.height);
    const QByteArray header = QByteArray::fromBase64(QByteArray::fromStdString(layout.columns));
    m_reading = true;
    // The comment's fitting is given up only if the state was accepted. With an empty or rejected
    // state the first show still fits the column.
    if (!header.isEmpty() && tblPostings->horizontalHeader()->restoreState(header)) m_fitComment = false;
    m_reading = false;
}

// An order without a column shows no indicator, which the header expresses as section -1.
void TFrmPostings::ShowOrder(const PostingsOrder& order) {
    m_reading = true;
    tblPostings->horizontalHeader()->setSortIndicator(order.column ? static_cast<int>(*order.column) : -1,
                                                      order.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    m_reading = false;
}

// A row counts when all its columns are selected. The rows come in the selection's order, which
// need not be top to bottom.
std::vector<int> TFrmPostings::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : tblPostings->selectionModel()->selectedRows()) rows.push_back(index.row());
    return rows;
}

// Without a current posting the index is invalid and this gives -1, the value ShowRows takes for
// none.
int TFrmPostings::CurrentRow() const { return tblPostings->currentIndex().row(); }

// Must run while the model still has the old rows. It remembers the top row by id, because its row
// number may differ afterwards, with 0 standing for no row.
void TFrmPostings::RowsAboutToChange() {
    const PostingRow* top = m_model->RowAt(tblPostings->rowAt(0));
    m_scrolled.vertical = tblPostings->verticalScrollBar()->value();
    m_scrolled.topId = top != nullptr ? top->id : 0;
    // Zero or negative, as scrolling goes by pixels: with rows of 36 and the bar at 100, the top
    // row is row 2, starting at 72, and its offset is -28.
    m_scrolled.topOffset = top != nullptr ? tblPostings->rowViewportPosition(tblPostings->rowAt(0)) : 0;
    m_scrolled.horizontal = tblPostings->horizontalScrollBar()->value();
    // No current index gives column -1; column 0 is then used when ShowRows sets a current row.
    m_scrolled.currentColumn = std::max(0, tblPostings->currentIndex().column());
}

// Resets the model, then restores selection, current row and scroll position from the given rows
// and from what RowsAboutToChange stored. Row numbers here refer to the new rows.
void TFrmPostings::ShowRows(const std::vector<int>& selected, int current) {
    m_model->Reset();
    QItemSelection selection;
    for (const int row : selected)
        selection.select(m_model->index(row, 0), m_model->index(row, kPostingsColumnCount - 1));
    QItemSelectionModel* model = tblPostings->selectionModel();
    // NoUpdate moves the current index without touching the selection, which the next step
    // replaces as a whole. The move can emit currentChanged, so the behaviour's CurrentChanged may
    // run before this method ends.
    if (current >= 0)
        model->setCurrentIndex(m_model->index(current, m_scrolled.currentColumn), QItemSelectionModel::NoUpdate);
    model->select(selection, QItemSelectionModel::ClearAndSelect);
    // At the very top the newest rows come into view; elsewhere the row at the top stays where it was.
    const int topRow = m_scrolled.vertical > 0 && m_scrolled.topId != 0 ? m_model->RowOf(m_scrolled.topId) : -1;
    if (topRow >= 0) {
        // Viewport position plus bar value is the row's place in the full table, whatever the bar
        // shows now. If three rows arrived above the row with offset -28, it now starts at 180,
        // the bar goes to 180 + 28 = 208, and the row again sits at -28.
        tblPostings->verticalScrollBar()->setValue(tblPostings->rowViewportPosition(topRow) +
                                                   tblPostings->verticalScrollBar()->value() - m_scrolled.topOffset);
    } else if (m_scrolled.vertical == 0) {
        tblPostings->verticalScrollBar()->setValue(0);
    }
    tblPostings->horizontalScrollBar()->setValue(m_scrolled.horizontal);
}

void TFrmPostings::ShowMoreRows(int first, int count) { m_model->Appended(first, count); }

// The text also becomes the accessible name, so a screen reader announces the count itself and not
// a fixed title.
void TFrmPostings::ShowCount(const std::string& text) {
    lblCount->setText(QString::fromStdString(text));
    lblCount->setAccessibleName(lblCount->text());
}

// A null image means there is no code to show: the label then carries noCodeText, and the address
// and the large view are switched off.
void TFrmPostings::ShowCurrent(const PostingsCurrent& current) {
    const QString address = QString::fromStdString(current.address);
    const QImage image = QrCodeImage(address, kQrModule, kQrSide);
    if (image.isNull()) {
        lblQr->setPixmap(QPixmap());
        lblQr->setText(QString::fromStdString(current.noCodeText));
        lblQrAddress->clear();
        lblQr->setAccessibleDescription(QString());
    } else {
        lblQr->setPixmap(QPixmap::fromImage(image));
        lblQrAddress->setText(address);
        lblQr->setAccessibleDescription(address);
    }
    btnQrLarge->setEnabled(!image.isNull());
    // These flags reach the buttons alone. The actions stay enabled, so a key or the context menu
    // still calls the behaviour.
    btnCopyId->setEnabled(current.canCopy);
    btnMarkAdded->setEnabled(current.canMark);
    btnOpenIcon->setEnabled(current.canOpenIcon);
    // An open large view follows the current posting. It takes the address from the behaviour, not
    // from the argument, so the behaviour's own state must be up to date before this call.
    if (m_largeQr != nullptr && m_largeQr->isVisible()) ShowLargeQr();
}

// The task runs later from the event loop of the window's thread, even if called from that same
// thread. Qt drops queued calls when their receiver is destroyed, so a task still waiting then
// does not run.
void TFrmPostings::PostToWindow(std::function<void()> task) {
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

DialogResult TFrmPostings::ShowMessage(const std::string& text, const std::string& caption, DialogIcon icon,
                                       DialogButtons buttons, DialogResult defaultButton) {
    return m_dialogs.MessageBox(this, QString::fromStdString(text), QString::fromStdString(caption), icon, buttons,
                                defaultButton);
}

// selectedFilter may be null; otherwise it gives the filter to start with and receives the
// dialog's value, also when the user cancels. Cancelling returns nullopt.
std::optional<std::string> TFrmPostings::AskSaveFile(const std::string& title, const std::string& filter,
                                                     const std::string& proposedName, std::string* selectedFilter,
                                                     bool askToReplace) {
    QString chosenFilter = selectedFilter != nullptr ? QString::fromStdString(*selectedFilter) : QString();
    const std::optional<QString> chosen =
        m_dialogs.SaveFileName(this, QString::fromStdString(title), QString::fromStdString(filter),
                               QString::fromStdString(proposedName), &chosenFilter, askToReplace);
    if (selectedFilter != nullptr) *selectedFilter = chosenFilter.toStdString();
    if (!chosen) return std::nullopt;
    // The path is returned in the encoding for file names, not as UTF-8 like the other strings;
    // OpenDocument decodes it the same way.
    return QFile::encodeName(*chosen).toStdString();
}

void TFrmPostings::SetClipboardText(const std::string& text) {
    QApplication::clipboard()->setText(QString::fromStdString(text));
}

// Qt stacks override cursors, so each call with true needs exactly one with false, on failure
// paths too.
void TFrmPostings::ShowBusy(bool busy) {
    if (busy) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void TFrmPostings::OpenDocument(const std::string& path) {
    m_dialogs.OpenFile(QFile::decodeName(QByteArray::fromStdString(path)));
}

// Stops the typing timer first, so a choice made within the pause after a key does not cause a
// second read for the same text.
void TFrmPostings::ApplyFilters() {
    m_typing->stop();
    m_behaviour->FiltersChanged();
}

void TFrmPostings::ClearFilters() {
    // A pending typing pause would otherwise run out afterwards and apply the filters once more.
    m_typing->stop();
    m_behaviour->ClearFilters();
}

void TFrmPostings::CopyLineIds() { m_behaviour->CopyClicked(); }

void TFrmPostings::ToggleAdded() { m_behaviour->MarkClicked(); }

void TFrmPostings::OpenIcon() { m_behaviour->OpenIconClicked(); }

void TFrmPostings::Export() { m_behaviour->ExportClicked(); }

void TFrmPostings::CheckForChanges() {
    m_behaviour->CheckForChanges();
    // Nothing here starts the timer again, so a window whose library is gone stays as it is until
    // it is closed.
    if (m_behaviour->Gone()) m_watch->stop();
}

QString TFrmPostings::CurrentAddress() const { return QString::fromStdString(m_behaviour->CurrentAddress()); }

// Opens the large view or refreshes it if it is already there. The limit is the screen's shorter
// side less the margin: 1366 x 728 free pixels allow 568.
void TFrmPostings::ShowLargeQr() {
    const QString address = CurrentAddress();
    const QRect screen = this->screen()->availableGeometry();
    const QImage image =
        QrCodeImage(address, kLargeQrModule, std::min(screen.width(), screen.height()) - kLargeQrMargin);
    if (image.isNull()) return;
    // Built once and then kept: closing it only hides it, as it lacks the delete-on-close
    // attribute, so the pointer stays valid while this window lives.
    if (m_largeQr == nullptr) {
        m_largeQr = new QWidget(this, Qt::Window);
        m_largeQr->setObjectName(QStringLiteral("FrmLargeQr"));
        m_largeQr->setWindowTitle(QStringLiteral("QRコード - ") + ApplicationTitle());
        auto* picture = new QLabel(m_largeQr);
        picture->setObjectName(QStringLiteral("lblLargeQr"));
        picture->setAlignment(Qt::AlignCenter);
        auto* text = new QLabel(m_largeQr);
        text->setObjectName(QStringLiteral("lblLargeQrAddress"));
        text->setTextFormat(Qt::PlainText);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setAlignment(Qt::AlignCenter);
        auto* close = new QPushButton(QStringLiteral("閉じる"), m_largeQr);
        close->setObjectName(QStringLiteral("btnLargeQrClose"));
        connect(close, &QPushButton::clicked, m_largeQr, &QWidget::close);
        auto* layout = new QVBoxLayout(m_largeQr);
        layout->addWidget(picture, 1);
        layout->addWidget(text);
        layout->addWidget(close, 0, Qt::AlignCenter);
    }
    // The labels are found by the object names given above, so a name must be changed in both
    // places.
    auto* picture = m_largeQr->findChild<QLabel*>(QStringLiteral("lblLargeQr"));
    auto* text = m_largeQr->findChild<QLabel*>(QStringLiteral("lblLargeQrAddress"));
    picture->setPixmap(QPixmap::fromImage(image));
    Describe(picture, QStringLiteral("友だち追加のQRコード"), address);
    text->setText(address);
    m_largeQr->show();
    // Brings the view to the front if it was already open behind another window.
    m_largeQr->raise();
}

// The behaviour is told first, while the controls still exist and can be read. The large view is a
// window of its own and is closed explicitly. The event is accepted in every case, so the
// behaviour cannot keep the window open, and deletion follows.
void TFrmPostings::closeEvent(QCloseEvent* event) {
    m_behaviour->Closing();
    if (m_largeQr != nullptr) m_largeQr->close();
    event->accept();
}

}  // namespace karuvo
