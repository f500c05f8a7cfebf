#pragma once

// The data grid: a read-only table view over a data source. Its current row is the query's
// current record, both ways: moving in the grid moves the record (the one a print job prints),
// and the first fetched row becomes current when the query opens. Usable as a promoted widget.

#include <QPointer>
#include <QTableView>

#include "platform/view/DataSource.h"

class TDBGrid : public QTableView
{
    Q_OBJECT

public:
    explicit TDBGrid(QWidget* parent = nullptr);

    TDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource* source);

private:
    // Makes the record's row current in the view (-1: none).
    void FollowCurrentRow(int row);
    // Each column as wide as its title and first rows need, up to 40 average characters.
    void FitColumns();

    QPointer<TDataSource> FDataSource;
    QMetaObject::Connection FSourceConnection;
    QMetaObject::Connection FSelectionConnection;
    QMetaObject::Connection FResetConnection;
    QMetaObject::Connection FFirstRowsConnection;
};
