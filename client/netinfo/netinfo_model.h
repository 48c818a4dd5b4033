// The viewer's list as a table model. A refresh either fills it from scratch
// (another view) or updates it in place by key: found rows get their changed
// cells, new rows go to the end in the order the system returns them, rows
// whose key is gone are deleted. Rows are never sorted.
#pragma once

#include "client/netinfo/row_builder.h"

#include <QAbstractTableModel>
#include <QHash>
#include <vector>

namespace netinfo {

class NetinfoModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit NetinfoModel(QObject* parent = nullptr);

    int view() const { return view_; }
    bool hasColumns() const { return view_ >= 0; }
    // Shows `rows` as view `view`. `reformat` rewrites the address cells of
    // found connection rows (the name display changed). Returns the index of
    // the first inserted row, -1 when none was inserted.
    int apply(int view, std::vector<Row> rows, bool reformat = false);
    void clear();

    const Row& row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }
    int findRow(const QString& key) const;
    // Sets one cell of the row with `key`; false when that row is gone.
    bool setCell(const QString& key, int column, const QString& text);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void rebuildIndex();
    void reindexFrom(int first);

    int view_ = -1;
    std::vector<Row> rows_;
    QHash<QString, int> index_;
};

} // namespace netinfo
