#pragma once

// The data source: the grid's table model over a query. One column per field, titled with the
// field's name; the rows the query has fetched, more of them fetched BufferChunks at a time as the
// view scrolls towards the end; cells decoded from Windows-1252, a text BLOB's beginning read as a
// row is painted, its whole text for the tooltip (up to 64 KiB). It follows the query's opening
// and closing, and its current record (shown in the row indicator).

#include <QAbstractTableModel>
#include <QPointer>

#include "platform/database/IBQuery.h"

class TDataSource : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit TDataSource(QObject* parent = nullptr);

    TIBQuery* DataSet() const { return FDataSet; }
    void SetDataSet(TIBQuery* dataSet);

    // The query's current record as a row (-1 with none), and moving it.
    int CurrentRow() const;
    void SetCurrentRow(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

signals:
    void CurrentRowChanged(int row);

private:
    void Reset();
    void RowsAppended(int first, int last);
    void RecNoChanged(int recNo);
    // Fetching rows or reading a BLOB failed: the query keeps its rows and reads no more; the
    // operator is told from the event loop.
    void FetchFailed(const std::string& message) const;

    QPointer<TIBQuery> FDataSet;
    QMetaObject::Connection FConnections[5];
    int FRows = 0;
    int FColumns = 0;
    int FCurrentRow = -1;
};
