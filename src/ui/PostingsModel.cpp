#include "ui/PostingsModel.h"

#include <QDateTime>
#include <QFont>
#include <QImageReader>
#include <QPixmap>
#include <QPixmapCache>
#include <array>
#include <utility>

#include "boards/Prefectures.h"

namespace karuvo {
namespace {

constexpr int kThumbnailSide = 32;

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

const std::array<const char*, kPostingsColumnCount> kHeaders = {
    "アイコン", "掲示板", "No.", "LINEID", "地域", "名前", "性別", "年代", "コメント", "更新日", "初回取得", "追加済み",
};

QPixmap Thumbnail(const QString& path) {
    const QString key = QStringLiteral("karuvo-thumbnail:") + path;
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    QImageReader reader(path);
    const QSize size = reader.size();
    if (size.isValid()) reader.setScaledSize(size.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    // A missing or broken file is remembered too, as an empty picture, so it is not read at every paint.
    pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

}  // namespace

PostingsModel::PostingsModel(PostingsView& view, QObject* parent) : QAbstractTableModel(parent), m_view(view) {}

PostingsModel::~PostingsModel() { StopCount(); }

int PostingsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int PostingsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kPostingsColumnCount; }

const PostingRow* PostingsModel::RowAt(int row) const {
    return row >= 0 && static_cast<std::size_t>(row) < m_rows.size() ? &m_rows[static_cast<std::size_t>(row)] : nullptr;
}

int PostingsModel::RowOf(std::int64_t id) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

QVariant PostingsModel::data(const QModelIndex& index, int role) const {
    const PostingRow* row = RowAt(index.row());
    if (row == nullptr || index.column() < 0 || index.column() >= kPostingsColumnCount) return {};
    const auto column = static_cast<PostingsColumn>(index.column());
    const IdEntry& t = row->text;
    if (role == kIdRole) return QVariant::fromValue(static_cast<qlonglong>(row->id));
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        switch (column) {
            case PostingsColumn::Icon:
                // The mark of a new posting, read out as well as seen.
                return row->isNew ? QStringLiteral("新着") : QString();
            case PostingsColumn::Board: {
                const std::string_view site = kSiteItems[row->board == LibraryBoard::Friends ? 0 : 1];
                return QString::fromUtf8(site.data(), static_cast<qsizetype>(site.size()));
            }
            case PostingsColumn::No:
                return Utf8(t.No);
            case PostingsColumn::LineId:
                return Utf8(t.LineId);
            case PostingsColumn::Region:
                return Utf8(t.Region);
            case PostingsColumn::Name:
                return Utf8(t.Name);
            case PostingsColumn::Sex:
                return Utf8(t.Sex);
            case PostingsColumn::Age:
                return Utf8(t.Age);
            case PostingsColumn::Comment:
                // One line in the cell; the whole text in the tool tip.
                return role == Qt::DisplayRole ? Utf8(t.Comment).simplified() : Utf8(t.Comment);
            case PostingsColumn::Updated:
                return Utf8(t.Updated);
            case PostingsColumn::FirstSeen:
                return QDateTime::fromSecsSinceEpoch(row->firstSeen).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
            case PostingsColumn::Added:
                return row->added ? QStringLiteral("追加済み") : QString();
        }
        return {};
    }
    if (role == Qt::ToolTipRole) {
        if (column == PostingsColumn::Comment) return Utf8(t.Comment);
        if (column == PostingsColumn::Icon && !row->iconFile.empty()) return Utf8(row->iconFile);
        return {};
    }
    if (role == Qt::DecorationRole && column == PostingsColumn::Icon && !row->iconFile.empty()) {
        const QPixmap pixmap = Thumbnail(Utf8(row->iconFile));
        if (!pixmap.isNull()) return pixmap;
        return {};
    }
    if (role == Qt::FontRole && row->isNew) {
        QFont font;
        font.setBold(true);
        return font;
    }
    return {};
}

QVariant PostingsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kPostingsColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return QString::fromUtf8(kHeaders[static_cast<std::size_t>(section)]);
    }
    if (role == Qt::ToolTipRole && section == static_cast<int>(PostingsColumn::Icon)) {
        return QStringLiteral("アイコン。最新の取得で初めて見た投稿には「新着」");
    }
    return {};
}

bool PostingsModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && !m_atEnd; }

void PostingsModel::fetchMore(const QModelIndex& parent) {
    if (parent.isValid() || m_atEnd) return;
    std::vector<PostingRow> more =
        m_view.Rows(m_filter, m_order, static_cast<std::int64_t>(m_rows.size()), std::int64_t{kPageRows});
    m_atEnd = more.size() < static_cast<std::size_t>(kPageRows);
    if (more.empty()) return;
    const int first = static_cast<int>(m_rows.size());
    beginInsertRows({}, first, first + static_cast<int>(more.size()) - 1);
    for (PostingRow& row : more) m_rows.push_back(std::move(row));
    endInsertRows();
}

void PostingsModel::sort(int column, Qt::SortOrder order) {
    PostingsOrder next;
    if (column >= 0 && column < kPostingsColumnCount) {
        next.column = static_cast<PostingsColumn>(column);
        next.descending = order == Qt::DescendingOrder;
    }
    Load(m_filter, next, kPageRows);
}

void PostingsModel::SetQuery(const PostingsFilter& filter, const PostingsOrder& order) {
    Load(filter, order, kPageRows);
    StartCount();
}

void PostingsModel::Reload() {
    Load(m_filter, m_order, std::max<std::int64_t>(kPageRows, static_cast<std::int64_t>(m_rows.size())));
    StartCount();
}

void PostingsModel::Load(const PostingsFilter& filter, const PostingsOrder& order, std::int64_t rows) {
    std::vector<PostingRow> loaded = m_view.Rows(filter, order, 0, rows);
    beginResetModel();
    m_filter = filter;
    m_order = order;
    m_atEnd = static_cast<std::int64_t>(loaded.size()) < rows;
    m_rows = std::move(loaded);
    endResetModel();
}

QString PostingsModel::CountText() const {
    if (m_total < 0) return QString();
    return QString::number(m_total) + QStringLiteral(" 件中 ") + QString::number(m_matching) +
           QStringLiteral(" 件を表示");
}

void PostingsModel::StartCount() {
    StopCount();
    const std::uint64_t generation = ++m_countGeneration;
    // Opened here, where the view is used, so that it is the file the rows come from.
    std::unique_ptr<PostingsView> companion = m_view.Companion();
    m_countThread = std::thread([this, generation, filter = m_filter, counter = std::move(companion)] {
        try {
            {
                const std::lock_guard<std::mutex> lock(m_counterMutex);
                if (m_stopCount) return;
                m_counter = counter.get();
            }
            const std::int64_t matching = counter->Count(filter);
            const std::int64_t total = filter == PostingsFilter{} ? matching : counter->Total();
            {
                const std::lock_guard<std::mutex> lock(m_counterMutex);
                m_counter = nullptr;
            }
            QMetaObject::invokeMethod(
                this,
                [this, generation, matching, total] {
                    if (generation != m_countGeneration) return;
                    m_matching = matching;
                    m_total = total;
                    emit countsChanged();
                },
                Qt::QueuedConnection);
        } catch (...) {
            // Interrupted, or the file went away: the next count tells.
            const std::lock_guard<std::mutex> lock(m_counterMutex);
            m_counter = nullptr;
        }
    });
}

void PostingsModel::StopCount() {
    if (!m_countThread.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(m_counterMutex);
        m_stopCount = true;
        if (m_counter != nullptr) m_counter->Interrupt();
    }
    m_countThread.join();
    m_stopCount = false;
}

}  // namespace karuvo
