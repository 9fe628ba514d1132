/*
 * Answers a Qt view's questions about the table of postings straight from the rows
 * PostingsBehaviour holds, keeping just the row count last announced to the view. When the view
 * wants more, fetchMore passes the wish on, and the new rows enter the table once Appended is
 * called; Reset does the same after a full reread. Between those calls the behaviour may hold more
 * rows than m_shown, and rowCount and data go by m_shown so that the view sees no row it was not
 * told about.
 */
#include "ui/PostingsModel.h"

#include <QFont>
#include <QImageReader>
#include <QPixmap>
#include <QPixmapCache>

namespace karuvo {
namespace {

constexpr int kThumbnailSide = 32;

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The cache is shared by the whole application, so the prefix keeps these keys apart from other
// users' keys.
QPixmap Thumbnail(const QString& path) {
    const QString key = QStringLiteral("karuvo-thumbnail:") + path;
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    QImageReader reader(path);
    const QSize size = reader.size();
    // Asked before reading, so the picture arrives already scaled with its proportions kept:
    // 128x64 becomes 32x16, and 16x16 grows to 32x32. When the size cannot be told beforehand, the
    // picture keeps its own size.
    if (size.isValid()) reader.setScaledSize(size.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    // A missing or broken file is remembered too, as an empty picture, so it is not read at every paint.
    pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

}  // namespace

PostingsModel::PostingsModel(PostingsBehaviour& behaviour, QObject* parent)
    : QAbstractTableModel(parent), m_behaviour(behaviour), m_shown(static_cast<int>(behaviour.RowCount())) {}

int PostingsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_shown; }

int PostingsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kPostingsColumnCount; }

QVariant PostingsModel::data(const QModelIndex& index, int role) const {
    const PostingRow* row = RowAt(index.row());
    // The column is checked before the cast below, which would otherwise make a PostingsColumn out
    // of a number that names none.
    if (row == nullptr || index.column() < 0 || index.column() >= kPostingsColumnCount) return {};
    const auto column = static_cast<PostingsColumn>(index.column());
    if (role == kIdRole) return QVariant::fromValue(static_cast<qlonglong>(row->id));
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        // One line in the cell; the whole comment in the tool tip and for screen readers.
        return Utf8(CellText(*row, column, role == Qt::AccessibleTextRole));
    }
    if (role == Qt::ToolTipRole) {
        if (column == PostingsColumn::Comment) return Utf8(row->text.Comment);
        if (column == PostingsColumn::Icon && !row->iconFile.empty()) return Utf8(row->iconFile);
        return {};
    }
    if (role == Qt::DecorationRole && column == PostingsColumn::Icon && !row->iconFile.empty()) {
        const QPixmap pixmap = Thumbnail(Utf8(row->iconFile));
        if (!pixmap.isNull()) return pixmap;
        return {};
    }
    // The column is not asked, so the whole row of a new posting is bold.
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
        return Utf8(ColumnHeading(static_cast<PostingsColumn>(section)));
    }
    if (role == Qt::ToolTipRole && section == static_cast<int>(PostingsColumn::Icon)) {
        return QStringLiteral("アイコン。最新の取得で初めて見た投稿には「新着」");
    }
    return {};
}

bool PostingsModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && m_behaviour.CanFetchMore();
}

void PostingsModel::fetchMore(const QModelIndex& parent) {
    if (!parent.isValid()) m_behaviour.FetchMore();
}

// Nothing is signalled to the view from here; it learns of the new order when Reset is called.
void PostingsModel::sort(int column, Qt::SortOrder order) { m_behaviour.SortBy(column, order == Qt::DescendingOrder); }

// The count changes between begin and end, as Qt requires, and the view drops its selection and
// indexes.
void PostingsModel::Reset() {
    beginResetModel();
    m_shown = static_cast<int>(m_behaviour.RowCount());
    endResetModel();
}

void PostingsModel::Appended(int first, int count) {
    if (count <= 0) return;
    // Qt wants the last row inclusive: first 100 and count 50 announce rows 100 to 149 and leave
    // m_shown at 150. A count of 0 would put the last row before the first, hence the return
    // above.
    beginInsertRows({}, first, first + count - 1);
    m_shown = first + count;
    endInsertRows();
}

}  // namespace karuvo
