#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>

#include "front/PostingsBehaviour.h"

namespace karuvo {

// The rows of the window of postings' behaviour as a Qt table: the behaviour reads them a page at a time, the model
// only says what a cell shows. The window tells the model when the behaviour's rows changed (Reset, Appended).
class PostingsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int kPageRows = PostingsBehaviour::kPageRows;
    // The posting's number in the library, for selections that outlive a reload.
    static constexpr int kIdRole = Qt::UserRole + 1;

    // behaviour outlives the model. Shows the rows the behaviour has now.
    explicit PostingsModel(PostingsBehaviour& behaviour, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    // Asks the behaviour for the next page; it tells the window, which calls Appended. Throws ELibraryError when the
    // library cannot be read.
    void fetchMore(const QModelIndex& parent) override;
    // column -1: the library's own order. A refusal is told by the behaviour.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The behaviour's rows were read anew.
    void Reset();
    // The behaviour's rows from first on were added.
    void Appended(int first, int count);

    const PostingRow* RowAt(int row) const { return row < m_shown ? m_behaviour.RowAt(row) : nullptr; }
    int RowOf(std::int64_t id) const { return m_behaviour.RowOf(id); }
    std::int64_t Matching() const { return m_behaviour.Matching(); }
    std::int64_t Total() const { return m_behaviour.Total(); }
    QString CountText() const { return QString::fromStdString(m_behaviour.CountText()); }

private:
    PostingsBehaviour& m_behaviour;
    int m_shown = 0;  // the rows the view knows of, which the behaviour may have outgrown for a moment
};

}  // namespace karuvo
