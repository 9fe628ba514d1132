#include "ui/TFrmPostings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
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
#include <filesystem>
#include <utility>

#include "boards/Prefectures.h"
#include "job/PostingsExport.h"
#include "library/Library.h"
#include "platform/LibrarySettings.h"
#include "platform/ProfileFile.h"
#include "ui/Dialogs.h"
#include "ui/PostingsModel.h"
#include "ui/QrCode.h"

namespace karuvo {
namespace {

constexpr const char* kSection = "Postings";
// Typing waits this long for the next key before the table is read again.
constexpr int kTypingPauseMs = 150;
// How often the window looks whether a run has written; new rows show within about a second.
constexpr int kWatchMs = 500;
constexpr int kQrModule = 5;
constexpr int kLargeQrModule = 12;
// The QR code beside the table fits this square (the largest code at one pixel a module takes 185).
constexpr int kQrSide = 200;
// What the large QR code's window needs of the screen besides the code: the address, the button, the frame.
constexpr int kLargeQrMargin = 160;
// Every column in view on a 1366 x 768 screen, with room for the window's frame and a panel.
constexpr int kDefaultWidth = 1340;
constexpr int kDefaultHeight = 690;
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 40;
// The comment's least width when it gets what the other columns leave.
constexpr int kLeastCommentWidth = 160;
// Shares of the filter row's spare width (the row's end has one).
constexpr int kRegionStretch = 2;
constexpr int kSearchStretch = 3;
constexpr int kMaxSide = 10000;

const char* const kSexes[] = {"女性", "男性"};
const char* const kAges[] = {"10代", "20代", "30代", "40代", "50代", "60代"};

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString CsvFilter() { return QStringLiteral("CSVファイル (*.csv)"); }
QString XlsxFilter() { return QStringLiteral("Excel ブック (*.xlsx)"); }

void Describe(QWidget* widget, const QString& name, const QString& description) {
    widget->setAccessibleName(name);
    widget->setAccessibleDescription(description);
}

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
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
            return QObject::eventFilter(watched, event);
        }
        auto* key = static_cast<QKeyEvent*>(event);
        QAction* action = nullptr;
        if (key->matches(QKeySequence::Copy)) action = m_copy;
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) action = m_mark;
        if (action == nullptr) return QObject::eventFilter(watched, event);
        // Claimed at the override, so the key arrives here as a key press and nothing else takes it.
        event->accept();
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat()) action->trigger();
        return true;
    }

private:
    QAction* m_copy;
    QAction* m_mark;
};

}  // namespace

TFrmPostings* TFrmPostings::Open(Dialogs& dialogs, const std::string& configPath, QWidget* parent) {
    const LibrarySettings settings = ReadLibrarySettings(configPath);
    const QString path = QFile::decodeName(QByteArray::fromStdString(settings.Path));
    if (!settings.Enabled) {
        dialogs.MessageBox(parent, QStringLiteral("ライブラリは設定で無効です ([Library] Enabled=0)。"),
                           ApplicationTitle(), DialogIcon::Information, DialogButtons::Ok, DialogResult::Ok);
        return nullptr;
    }
    std::error_code ec;
    if (!std::filesystem::exists(settings.Path, ec)) {
        dialogs.MessageBox(
            parent,
            QStringLiteral("ライブラリ ") + path + QStringLiteral(" はまだありません。取得を実行すると作られます。"),
            ApplicationTitle(), DialogIcon::Information, DialogButtons::Ok, DialogResult::Ok);
        return nullptr;
    }
    try {
        // Checks the file and brings an older library to this version before the view reads it.
        { const Library library(settings.Path); }
        return new TFrmPostings(dialogs, configPath, settings.Path, parent);
    } catch (const ELibraryError& e) {
        ShowException(dialogs, parent, QString::fromStdString(e.Message()));
    }
    return nullptr;
}

TFrmPostings::TFrmPostings(Dialogs& dialogs, std::string configPath, std::string libraryPath, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_dialogs(dialogs),
      m_configPath(std::move(configPath)),
      m_libraryPath(std::move(libraryPath)),
      m_view(std::make_unique<PostingsView>(m_libraryPath)) {
    setObjectName(QStringLiteral("FrmPostings"));
    setWindowTitle(QStringLiteral("投稿一覧 - ") + ApplicationTitle());
    setAttribute(Qt::WA_DeleteOnClose);
    m_dataVersion = m_view->DataVersion();
    m_model = new PostingsModel(*m_view, this);
    CreateComponents();
    ReadConfig();
    const QHeaderView* header = tblPostings->horizontalHeader();
    PostingsOrder order;
    if (header->sortIndicatorSection() >= 0 && header->sortIndicatorSection() < kPostingsColumnCount) {
        order.column = static_cast<PostingsColumn>(header->sortIndicatorSection());
        order.descending = header->sortIndicatorOrder() == Qt::DescendingOrder;
    }
    m_model->SetQuery(FilterOfControls(), order);
    m_watch = new QTimer(this);
    m_watch->setInterval(kWatchMs);
    connect(m_watch, &QTimer::timeout, this, &TFrmPostings::CheckForChanges);
    m_watch->start();
}

TFrmPostings::~TFrmPostings() = default;

void TFrmPostings::CreateComponents() {
    auto* filters = new QHBoxLayout;
    const auto label = [this, filters](const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        filters->addWidget(l);
        filters->addWidget(buddy);
    };
    cmbBoard = new QComboBox(this);
    cmbBoard->setObjectName(QStringLiteral("cmbBoard"));
    cmbBoard->addItem(QStringLiteral("すべて"));
    for (const std::string_view site : kSiteItems) {
        cmbBoard->addItem(QString::fromUtf8(site.data(), static_cast<qsizetype>(site.size())));
    }
    label(QStringLiteral("掲示板(&B):"), cmbBoard);
    cmbSex = new QComboBox(this);
    cmbSex->setObjectName(QStringLiteral("cmbSex"));
    cmbSex->addItem(QStringLiteral("すべて"));
    for (const char* sex : kSexes) cmbSex->addItem(QString::fromUtf8(sex));
    label(QStringLiteral("性別(&S):"), cmbSex);
    cmbAge = new QComboBox(this);
    cmbAge->setObjectName(QStringLiteral("cmbAge"));
    cmbAge->addItem(QStringLiteral("すべて"));
    for (const char* age : kAges) cmbAge->addItem(QString::fromUtf8(age));
    label(QStringLiteral("年代(&A):"), cmbAge);
    txtRegion = new QLineEdit(this);
    txtRegion->setObjectName(QStringLiteral("txtRegion"));
    txtRegion->setPlaceholderText(QStringLiteral("都道府県・地域"));
    txtRegion->setClearButtonEnabled(true);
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
    tblPostings->setModel(m_model);
    tblPostings->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblPostings->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tblPostings->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblPostings->setWordWrap(false);
    tblPostings->setIconSize(QSize(32, 32));
    tblPostings->verticalHeader()->setDefaultSectionSize(36);
    tblPostings->verticalHeader()->hide();
    tblPostings->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* header = tblPostings->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSectionsMovable(true);
    header->setStretchLastSection(false);
    // The comment gets what the others leave when the window is first shown (showEvent).
    const int widths[kPostingsColumnCount] = {72, 100, 64, 124, 72, 90, 44, 44, kLeastCommentWidth, 124, 124, 64};
    for (int c = 0; c < kPostingsColumnCount; ++c) header->resizeSection(c, widths[c]);

    lblQr = new QLabel(this);
    lblQr->setObjectName(QStringLiteral("lblQr"));
    lblQr->setAlignment(Qt::AlignCenter);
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
    filters->setStretchFactor(txtSearch, kSearchStretch);
    // The boxes' clear buttons, named for screen readers and in their tool tips.
    for (auto [box, name] :
         {std::pair{txtRegion, QStringLiteral("地域をクリア")}, std::pair{txtSearch, QStringLiteral("検索をクリア")}}) {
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
    tblPostings->installEventFilter(new TableKeys(this, copy, mark));
    connect(copy, &QAction::triggered, this, &TFrmPostings::CopyLineIds);
    connect(mark, &QAction::triggered, this, &TFrmPostings::ToggleAdded);
    connect(qr, &QAction::triggered, this, &TFrmPostings::ShowLargeQr);
    connect(icon, &QAction::triggered, this, &TFrmPostings::OpenIcon);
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
    const auto typed = [this] {
        if (!m_reading) m_typing->start();
    };
    const auto chosen = [this] {
        if (!m_reading) ApplyFilters();
    };
    connect(txtRegion, &QLineEdit::textChanged, this, typed);
    connect(txtSearch, &QLineEdit::textChanged, this, typed);
    for (QComboBox* list : {cmbBoard, cmbSex, cmbAge}) connect(list, &QComboBox::currentIndexChanged, this, chosen);
    for (QCheckBox* check : {checkNewOnly, checkHideAdded}) connect(check, &QCheckBox::toggled, this, chosen);
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
        if (m_reading) return;
        try {
            KeepingView([&] { m_model->sort(section, order); });
        } catch (const ELibraryError& e) {
            // The heading keeps showing the order the rows are in.
            const PostingsOrder& shown = m_model->Order();
            m_reading = true;
            tblPostings->horizontalHeader()->setSortIndicator(
                shown.column ? static_cast<int>(*shown.column) : -1,
                shown.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
            m_reading = false;
            ShowError(QString::fromStdString(e.Message()));
        }
    });
    connect(tblPostings->selectionModel(), &QItemSelectionModel::currentChanged, this, &TFrmPostings::ShowCurrent);
    connect(m_model, &PostingsModel::countsChanged, this, &TFrmPostings::ShowCount);
    connect(m_model, &QAbstractItemModel::modelReset, this, &TFrmPostings::ShowCurrent);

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
    resize(std::min(kDefaultWidth, screen.width() - kFrameWidth),
           std::min(kDefaultHeight, screen.height() - kFrameHeight));
    ShowCurrent();
}

void TFrmPostings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_fitComment) return;
    m_fitComment = false;
    layout()->activate();
    QHeaderView* header = tblPostings->horizontalHeader();
    int others = 0;
    for (int c = 0; c < kPostingsColumnCount; ++c) {
        if (c != static_cast<int>(PostingsColumn::Comment)) others += header->sectionSize(c);
    }
    // Room for the scroll bar whether it shows yet or not.
    const int room =
        tblPostings->maximumViewportSize().width() - tblPostings->verticalScrollBar()->sizeHint().width() - others;
    header->resizeSection(static_cast<int>(PostingsColumn::Comment), std::max(kLeastCommentWidth, room));
}

PostingsFilter TFrmPostings::FilterOfControls() const {
    PostingsFilter filter;
    if (cmbBoard->currentIndex() == 1) filter.board = LibraryBoard::Friends;
    if (cmbBoard->currentIndex() == 2) filter.board = LibraryBoard::Exchange;
    if (cmbSex->currentIndex() > 0) filter.sex = cmbSex->currentText().toStdString();
    if (cmbAge->currentIndex() > 0) filter.age = cmbAge->currentText().toStdString();
    filter.region = txtRegion->text().trimmed().toStdString();
    filter.text = txtSearch->text().trimmed().toStdString();
    filter.newOnly = checkNewOnly->isChecked();
    filter.hideAdded = checkHideAdded->isChecked();
    return filter;
}

void TFrmPostings::ApplyFilters() {
    m_typing->stop();
    const PostingsFilter filter = FilterOfControls();
    try {
        KeepingView([&] { m_model->SetFilter(filter); });
    } catch (const ELibraryError& e) {
        ShowError(QString::fromStdString(e.Message()));
    }
}

void TFrmPostings::ClearFilters() {
    m_reading = true;
    cmbBoard->setCurrentIndex(0);
    cmbSex->setCurrentIndex(0);
    cmbAge->setCurrentIndex(0);
    txtRegion->clear();
    txtSearch->clear();
    checkNewOnly->setChecked(false);
    checkHideAdded->setChecked(false);
    m_reading = false;
    ApplyFilters();
}

std::vector<std::int64_t> TFrmPostings::SelectedIds(bool orCurrent) const {
    std::vector<std::int64_t> ids;
    QModelIndexList rows = tblPostings->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows) {
        if (const PostingRow* row = m_model->RowAt(index.row())) ids.push_back(row->id);
    }
    // Without a selection the current row is what the keys act on.
    if (ids.empty() && orCurrent) {
        if (const PostingRow* row = m_model->RowAt(tblPostings->currentIndex().row())) ids.push_back(row->id);
    }
    return ids;
}

template <typename F>
void TFrmPostings::KeepingView(F f) {
    const std::vector<std::int64_t> selected = SelectedIds(false);
    const PostingRow* current = m_model->RowAt(tblPostings->currentIndex().row());
    const std::int64_t currentId = current != nullptr ? current->id : 0;
    const int currentColumn = std::max(0, tblPostings->currentIndex().column());
    const int scrolled = tblPostings->verticalScrollBar()->value();
    const PostingRow* top = m_model->RowAt(tblPostings->rowAt(0));
    const std::int64_t topId = top != nullptr ? top->id : 0;
    const int topOffset = top != nullptr ? tblPostings->rowViewportPosition(tblPostings->rowAt(0)) : 0;
    const int horizontal = tblPostings->horizontalScrollBar()->value();

    f();

    QItemSelection selection;
    for (const std::int64_t id : selected) {
        const int row = m_model->RowOf(id);
        if (row >= 0) selection.select(m_model->index(row, 0), m_model->index(row, kPostingsColumnCount - 1));
    }
    QItemSelectionModel* model = tblPostings->selectionModel();
    const int currentRow = currentId != 0 ? m_model->RowOf(currentId) : -1;
    if (currentRow >= 0)
        model->setCurrentIndex(m_model->index(currentRow, currentColumn), QItemSelectionModel::NoUpdate);
    model->select(selection, QItemSelectionModel::ClearAndSelect);
    // At the very top the newest rows come into view; elsewhere the row at the top stays where it was.
    const int topRow = scrolled > 0 && topId != 0 ? m_model->RowOf(topId) : -1;
    if (topRow >= 0) {
        tblPostings->verticalScrollBar()->setValue(tblPostings->rowViewportPosition(topRow) +
                                                   tblPostings->verticalScrollBar()->value() - topOffset);
    } else if (scrolled == 0) {
        tblPostings->verticalScrollBar()->setValue(0);
    }
    tblPostings->horizontalScrollBar()->setValue(horizontal);
    ShowCurrent();
}

QString TFrmPostings::CurrentAddress() const {
    const PostingRow* row = m_model->RowAt(tblPostings->currentIndex().row());
    if (row == nullptr) return {};
    return AddFriendAddress(m_addFriendPattern, Utf8(row->text.LineId));
}

void TFrmPostings::ShowCurrent() {
    const PostingRow* row = m_model->RowAt(tblPostings->currentIndex().row());
    const QString address = CurrentAddress();
    const QImage image = QrCodeImage(address, kQrModule, kQrSide);
    if (image.isNull()) {
        lblQr->setPixmap(QPixmap());
        lblQr->setText(row == nullptr             ? QStringLiteral("投稿を選ぶと\nQRコードが出ます")
                       : row->text.LineId.empty() ? QStringLiteral("LINE ID がありません")
                                                  : QStringLiteral("LINE ID が長すぎて\nQRコードにできません"));
        lblQrAddress->clear();
        lblQr->setAccessibleDescription(QString());
    } else {
        lblQr->setPixmap(QPixmap::fromImage(image));
        lblQrAddress->setText(address);
        lblQr->setAccessibleDescription(address);
    }
    btnQrLarge->setEnabled(!image.isNull());
    btnCopyId->setEnabled(row != nullptr);
    btnMarkAdded->setEnabled(row != nullptr);
    btnOpenIcon->setEnabled(row != nullptr && !row->iconFile.empty());
    if (m_largeQr != nullptr && m_largeQr->isVisible()) ShowLargeQr();
}

void TFrmPostings::ShowCount() {
    if (m_gone) return;
    lblCount->setText(m_model->CountText());
    lblCount->setAccessibleName(m_model->CountText());
}

void TFrmPostings::CopyLineIds() {
    QStringList ids;
    for (const std::int64_t id : SelectedIds(true)) ids << Utf8(m_model->RowAt(m_model->RowOf(id))->text.LineId);
    if (ids.isEmpty()) return;
    QApplication::clipboard()->setText(ids.join(QLatin1Char('\n')));
}

void TFrmPostings::ToggleAdded() {
    std::vector<std::int64_t> ids = SelectedIds(true);
    if (ids.empty()) return;
    // Marks all when any is unmarked; a selection that is all marked is unmarked.
    bool allAdded = true;
    for (const std::int64_t id : ids) {
        const PostingRow* row = m_model->RowAt(m_model->RowOf(id));
        if (row != nullptr && !row->added) allAdded = false;
    }
    try {
        m_view->SetAdded(ids, !allAdded);
        KeepingView([this] { m_model->Reload(); });
    } catch (const ELibraryError& e) {
        ShowError(QString::fromStdString(e.Message()));
    }
}

void TFrmPostings::OpenIcon() {
    const PostingRow* row = m_model->RowAt(tblPostings->currentIndex().row());
    if (row == nullptr || row->iconFile.empty()) return;
    const QString path = QFile::decodeName(QByteArray::fromStdString(row->iconFile));
    if (!QFileInfo(path).isFile()) {
        m_dialogs.MessageBox(this, QStringLiteral("アイコン画像が見つかりませんでした。\n") + path, ApplicationTitle(),
                             DialogIcon::Information, DialogButtons::Ok, DialogResult::Ok);
        return;
    }
    m_dialogs.OpenFile(path);
}

void TFrmPostings::ShowLargeQr() {
    const QString address = CurrentAddress();
    const QRect screen = this->screen()->availableGeometry();
    const QImage image =
        QrCodeImage(address, kLargeQrModule, std::min(screen.width(), screen.height()) - kLargeQrMargin);
    if (image.isNull()) return;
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
    auto* picture = m_largeQr->findChild<QLabel*>(QStringLiteral("lblLargeQr"));
    auto* text = m_largeQr->findChild<QLabel*>(QStringLiteral("lblLargeQrAddress"));
    picture->setPixmap(QPixmap::fromImage(image));
    Describe(picture, QStringLiteral("友だち追加のQRコード"), address);
    text->setText(address);
    m_largeQr->show();
    m_largeQr->raise();
}

void TFrmPostings::Export() {
    QString filter = CsvFilter();
    const std::optional<QString> chosen = m_dialogs.SaveFileName(
        this, QStringLiteral("表示中の投稿の保存先を指定してください"),
        CsvFilter() + QStringLiteral(";;") + XlsxFilter(), QStringLiteral("投稿一覧.csv"), &filter);
    if (!chosen) return;
    const std::string path = QFile::encodeName(*chosen).toStdString();
    const OutputFormat format = FormatOfPath(path, filter == XlsxFilter() ? OutputFormat::Xlsx : OutputFormat::Csv);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    try {
        const std::int64_t rows = ExportPostings(*m_view, m_model->Filter(), m_model->Order(), path, format);
        QApplication::restoreOverrideCursor();
        m_dialogs.MessageBox(
            this, QString::number(rows) + QStringLiteral(" 件を ") + *chosen + QStringLiteral(" に書き出しました。"),
            ApplicationTitle(), DialogIcon::Information, DialogButtons::Ok, DialogResult::Ok);
    } catch (const std::exception& e) {
        QApplication::restoreOverrideCursor();
        ShowError(QString::fromUtf8(e.what()));
    }
}

void TFrmPostings::CheckForChanges() {
    try {
        const std::int64_t version = m_view->DataVersion();
        if (version == m_dataVersion) return;
        m_dataVersion = version;
        KeepingView([this] { m_model->Reload(); });
    } catch (const ELibraryGone& e) {
        // Said where the count was, once, without a box that would come up by itself.
        m_watch->stop();
        m_gone = true;
        lblCount->setText(QString::fromStdString(e.Message()));
        lblCount->setAccessibleName(lblCount->text());
    } catch (const ELibraryError&) {
        // A run holding the file for a moment; the next look tries again.
    }
}

void TFrmPostings::ShowError(const QString& text) { ShowException(m_dialogs, this, text); }

void TFrmPostings::ReadConfig() {
    m_addFriendPattern = QString::fromStdString(kDefaultAddFriendUrl);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(m_configPath, ec)) return;
    const ProfileFile file(m_configPath);
    const std::string pattern = file.ReadString("Library", "AddFriendUrl", "");
    if (!pattern.empty()) m_addFriendPattern = QString::fromStdString(pattern);
    const int width = file.ReadInteger(kSection, "Width", kDefaultWidth);
    const int height = file.ReadInteger(kSection, "Height", kDefaultHeight);
    if (width > 0 && height > 0) resize(std::min(width, kMaxSide), std::min(height, kMaxSide));
    const QByteArray header =
        QByteArray::fromBase64(QByteArray::fromStdString(file.ReadString(kSection, "Columns", "")));
    m_reading = true;
    if (!header.isEmpty() && tblPostings->horizontalHeader()->restoreState(header)) m_fitComment = false;
    const auto index = [&file](QComboBox* list, const char* entry) {
        const int i = file.ReadInteger(kSection, entry, 0);
        list->setCurrentIndex(i >= 0 && i < list->count() ? i : 0);
    };
    index(cmbBoard, "Board");
    index(cmbSex, "Sex");
    index(cmbAge, "Age");
    txtRegion->setText(QString::fromStdString(file.ReadString(kSection, "Region", "")));
    txtSearch->setText(QString::fromStdString(file.ReadString(kSection, "Search", "")));
    checkNewOnly->setChecked(file.ReadBool(kSection, "NewOnly", false));
    checkHideAdded->setChecked(file.ReadBool(kSection, "HideAdded", false));
    m_reading = false;
}

void TFrmPostings::WriteConfig() {
    ProfileFile(m_configPath, ProfileFile::MissingFolder::Create)
        .WriteStrings(kSection, {{"Width", std::to_string(width())},
                                 {"Height", std::to_string(height())},
                                 {"Columns", tblPostings->horizontalHeader()->saveState().toBase64().toStdString()},
                                 {"Board", std::to_string(cmbBoard->currentIndex())},
                                 {"Sex", std::to_string(cmbSex->currentIndex())},
                                 {"Age", std::to_string(cmbAge->currentIndex())},
                                 {"Region", txtRegion->text().toStdString()},
                                 {"Search", txtSearch->text().toStdString()},
                                 {"NewOnly", checkNewOnly->isChecked() ? "1" : "0"},
                                 {"HideAdded", checkHideAdded->isChecked() ? "1" : "0"}});
}

void TFrmPostings::closeEvent(QCloseEvent* event) {
    try {
        WriteConfig();
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    }
    if (m_largeQr != nullptr) m_largeQr->close();
    event->accept();
}

}  // namespace karuvo
