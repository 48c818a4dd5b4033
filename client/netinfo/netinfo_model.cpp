/*
 * Keeps the list's rows in a vector beside a hash from each row's key to its position, and every
 * change to the rows (reset, cell update, deletes, appends) also updates that hash so findRow
 * stays a lookup. apply either resets the model for a new view or merges a refresh in place,
 * sending Qt's row and cell signals for only what changed. data and headerData take captions and
 * alignment from viewInfo of the current view, and with no view set there are no columns.
 */
#include "client/netinfo/netinfo_model.h"

#include "client/netinfo/netinfo_views.h"

namespace netinfo {

namespace {

// Rows reused between refreshes share their texts: equal pointers first.
bool sameText(const QString& a, const QString& b) {
    // When both share one buffer the text compare is skipped; otherwise the contents decide, so
    // the result is the same either way.
    return a.constData() == b.constData() || a == b;
}

} // namespace

NetinfoModel::NetinfoModel(QObject* parent) : QAbstractTableModel(parent) {}

void NetinfoModel::clear() {
    beginResetModel();
    // With view_ at -1, columnCount gives 0 and the next apply of any view takes the reset branch.
    view_ = -1;
    rows_.clear();
    index_.clear();
    endResetModel();
}

void NetinfoModel::rebuildIndex() {
    index_.clear();
    index_.reserve(static_cast<qsizetype>(rows_.size()));
    for (std::size_t i = 0; i < rows_.size(); ++i)
        index_.insert(rows_[i].key, static_cast<int>(i));
}

// apply passes the lowest deleted position, since it removes blocks from the end down.
void NetinfoModel::reindexFrom(int first) {
    // Rows after a deleted one moved up; those before it keep their place.
    for (std::size_t i = static_cast<std::size_t>(first); i < rows_.size(); ++i)
        index_[rows_[i].key] = static_cast<int>(i);
    // Rows with the same key (two sockets on one port in one process): the
    // index names one of them; start again from the rows.
    if (static_cast<std::size_t>(index_.size()) != rows_.size())
        rebuildIndex();
}

int NetinfoModel::findRow(const QString& key) const {
    // -1 for an absent key; with duplicate keys, only the row the hash holds.
    return index_.value(key, -1);
}

bool NetinfoModel::setCell(const QString& key, int column, const QString& text) {
    const int r = findRow(key);
    // False for a gone key or a column outside that row's cells.
    if (r < 0 || column < 0 || column >= rows_[static_cast<std::size_t>(r)].cells.size())
        return false;
    rows_[static_cast<std::size_t>(r)].cells[column] = text;
    emit dataChanged(index(r, column), index(r, column));
    return true;
}

int NetinfoModel::apply(int view, std::vector<Row> rows, bool reformat) {
    // Another view, or the first apply after clear, replaces every row; the return is 0 as if all
    // were inserted, or -1 when the new view is empty.
    if (view != view_) {
        beginResetModel();
        view_ = view;
        rows_ = std::move(rows);
        rebuildIndex();
        endResetModel();
        return rows_.empty() ? -1 : 0;
    }
    // Only these columns are compared, so other cells of a found row keep their old text.
    std::vector<int> columns = viewInfo(view).updatedColumns;
    if (reformat && view == stConnections)
        columns.insert(columns.end(), {1, 2});
    // Old rows not marked here by the end of the loop are deleted below.
    std::vector<bool> seen(rows_.size(), false);
    std::vector<Row> added;
    // The system returns its entries mostly in the order of the last refresh:
    // the row after the last one found is tried before the index.
    std::size_t next = 0;
    for (auto& r : rows) {
        // Example: old keys A,B,C and new A,B,X,C: A and B match in order, X misses both and is
        // added, C is still at next 2 and matches without a hash lookup.
        const bool inOrder = next < rows_.size() && sameText(rows_[next].key, r.key);
        const int found = inOrder ? static_cast<int>(next) : findRow(r.key);
        if (found < 0) {
            added.push_back(std::move(r));
            continue;
        }
        next = static_cast<std::size_t>(found) + 1;
        Row& old = rows_[static_cast<std::size_t>(found)];
        seen[static_cast<std::size_t>(found)] = true;
        // Equal cell buffers mean the row was passed on unchanged, so no column needs comparing.
        if (old.cells.constData() == r.cells.constData())
            continue; // the same cells, shared: nothing changed
        int first = -1, last = -1;
        for (const int c : columns) {
            if (c < r.cells.size() && c < old.cells.size() && old.cells[c] != r.cells[c]) {
                old.cells[c] = r.cells[c];
                first = first < 0 ? c : std::min(first, c);
                last = std::max(last, c);
            }
        }
        // One signal covers the changed span: with columns 2 and 5 changed it spans 2 to 5.
        if (first >= 0)
            emit dataChanged(index(found, first), index(found, last));
    }
    // Delete the rows whose key is gone, from the end, a block at a time.
    bool removed = false;
    int firstRemoved = 0;
    // Example: seen T,F,F,T,F removes row 4, then rows 1 to 2; firstRemoved ends as 1. Going from
    // the end keeps the lower positions in seen and rows_ valid.
    for (int i = static_cast<int>(rows_.size()) - 1; i >= 0;) {
        if (seen[static_cast<std::size_t>(i)]) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !seen[static_cast<std::size_t>(first - 1)])
            --first;
        beginRemoveRows({}, first, i);
        for (int k = first; k <= i; ++k) {
            const auto it = index_.constFind(rows_[static_cast<std::size_t>(k)].key);
            // A duplicate key's entry may name a kept row outside the block; that entry must stay.
            if (it != index_.cend() && it.value() >= first && it.value() <= i)
                index_.erase(it);
        }
        rows_.erase(rows_.begin() + first, rows_.begin() + i + 1);
        firstRemoved = first;
        endRemoveRows();
        removed = true;
        i = first - 1;
    }
    if (removed)
        reindexFrom(firstRemoved);
    if (added.empty())
        return -1;
    // New rows go after all kept ones, in the order the refresh listed them.
    const int start = static_cast<int>(rows_.size());
    beginInsertRows({}, start, start + static_cast<int>(added.size()) - 1);
    for (auto& r : added) {
        index_.insert(r.key, static_cast<int>(rows_.size()));
        rows_.push_back(std::move(r));
    }
    endInsertRows();
    return start;
}

int NetinfoModel::rowCount(const QModelIndex& parent) const {
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int NetinfoModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || view_ < 0 ? 0 : static_cast<int>(viewInfo(view_).columns.size());
}

QVariant NetinfoModel::data(const QModelIndex& idx, int role) const {
    if (!idx.isValid() || idx.row() >= rowCount() || idx.column() >= columnCount())
        return {};
    if (role == Qt::DisplayRole) {
        const QStringList& cells = rows_[static_cast<std::size_t>(idx.row())].cells;
        // A row with fewer cells than the view has columns shows empty text there.
        return idx.column() < cells.size() ? cells.at(idx.column()) : QString();
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue((viewInfo(view_).columns.at(static_cast<std::size_t>(idx.column())).right
                                        ? Qt::AlignRight
                                        : Qt::AlignLeft) |
                                   Qt::AlignVCenter);
    return {};
}

QVariant NetinfoModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and other roles get nothing.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
        return {};
    return QString::fromLatin1(viewInfo(view_).columns.at(static_cast<std::size_t>(section)).caption);
}

} // namespace netinfo
