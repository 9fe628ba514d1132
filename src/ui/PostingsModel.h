#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/PostingsView.h"

namespace karuvo {

// The postings of the library as a table, read lazily: a page when the filter or order changes, the next page as
// the view scrolls to the end (fetchMore), never the whole table. The counts come from a thread of its own with
// a companion of the view (the same file), so a slow count never holds up the first rows.
class PostingsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int kPageRows = 200;
    // The posting's number in the library, for selections that outlive a reload.
    static constexpr int kIdRole = Qt::UserRole + 1;

    // view outlives the model. Empty until SetQuery.
    explicit PostingsModel(PostingsView& view, QObject* parent = nullptr);
    ~PostingsModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    // column -1: the library's own order, most recently seen first. Throws ELibraryError, keeping the rows and order
    // shown, when the library cannot be read.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Shows what filter selects in order, from its first page, and counts it anew. Throws ELibraryError, keeping what
    // was shown, when the library cannot be read.
    void SetQuery(const PostingsFilter& filter, const PostingsOrder& order);
    void SetFilter(const PostingsFilter& filter) { SetQuery(filter, m_order); }
    const PostingsFilter& Filter() const { return m_filter; }
    const PostingsOrder& Order() const { return m_order; }
    // Reads the rows shown again (after a run wrote or a mark changed), as many as were loaded, and the counts.
    void Reload();
    // The row at row, null outside the rows loaded.
    const PostingRow* RowAt(int row) const;
    // The row of the posting id among those loaded, -1 when it is not.
    int RowOf(std::int64_t id) const;
    // The counts of the last finished count: rows selected and postings in the library; -1 before the first.
    std::int64_t Matching() const { return m_matching; }
    std::int64_t Total() const { return m_total; }
    // The count text of the window: "N 件中 M 件を表示".
    QString CountText() const;

signals:
    void countsChanged();

private:
    // Shows the first rows rows filter selects in order.
    void Load(const PostingsFilter& filter, const PostingsOrder& order, std::int64_t rows);
    void StartCount();
    void StopCount();

    PostingsView& m_view;
    PostingsFilter m_filter;
    PostingsOrder m_order;
    std::vector<PostingRow> m_rows;
    bool m_atEnd = true;
    std::int64_t m_matching = -1;
    std::int64_t m_total = -1;

    // The counting thread; m_counter is its own view while it counts, for Interrupt.
    std::thread m_countThread;
    std::mutex m_counterMutex;
    PostingsView* m_counter = nullptr;
    bool m_stopCount = false;
    std::uint64_t m_countGeneration = 0;
};

}  // namespace karuvo
