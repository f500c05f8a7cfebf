/*
 * A table view without edit triggers, kept on the same row as its data source. SetDataSource makes
 * the source the view's model and ties the two both ways: a row change in the source reaches
 * FollowCurrentRow, and a row picked in the grid goes back through SetCurrentRow. FitColumns sets
 * the widths again after a model reset or when rows arrive at the top.
 */
#include "platform/view/DBGrid.h"

#include <QHeaderView>
#include <algorithm>

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the grid for the next control instead of moving between cells.
    setTabKeyNavigation(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setShowGrid(true);
    setWordWrap(false);
    horizontalHeader()->setVisible(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    // The row indicator; rows keep one height, so a long result costs nothing to lay out.
    verticalHeader()->setVisible(true);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("\u25B6")) + 8);
    verticalHeader()->setHighlightSections(false);
}

void TDBGrid::SetDataSource(TDataSource* source)
{
    // The old links go before the new source comes in, so that a replaced source no longer moves
    // this grid.
    disconnect(FSourceConnection);
    disconnect(FSelectionConnection);
    disconnect(FResetConnection);
    disconnect(FFirstRowsConnection);
    FDataSource = source;
    // setModel gives the view a new selection model, so the selection signal can be connected only
    // after it.
    setModel(source);
    if (source == nullptr)
        return;
    FSourceConnection = connect(source, &TDataSource::CurrentRowChanged, this, &TDBGrid::FollowCurrentRow);
    FSelectionConnection = connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                                   [this](const QModelIndex& current) {
                                       if (FDataSource != nullptr && current.isValid())
                                           FDataSource->SetCurrentRow(current.row());
                                   });
    FResetConnection = connect(source, &QAbstractItemModel::modelReset, this, &TDBGrid::FitColumns);
    FFirstRowsConnection =
        connect(source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int) {
            // Rows added further down leave the widths alone, including those the user has
            // dragged.
            if (first == 0)
                FitColumns();
        });
    FollowCurrentRow(source->CurrentRow());
}

void TDBGrid::FitColumns()
{
    const int widest = fontMetrics().averageCharWidth() * 40;
    // A text BLOB is read as its row is painted: only the rows on screen size its column.
    const int first = std::max(rowAt(0), 0);
    // With first 10, a viewport 400 high and rows of 20, last is 30, or the final row if that
    // comes sooner. Without a model it is -1 and the row loop below does not run.
    const int last =
        std::min(first + viewport()->height() / std::max(verticalHeader()->defaultSectionSize(), 1),
                 model() != nullptr ? model()->rowCount() - 1 : -1);
    TIBQuery* query = FDataSource != nullptr ? FDataSource->DataSet() : nullptr;
    for (int column = 0; column < horizontalHeader()->count(); ++column) {
        if (query == nullptr || column >= query->FieldCount() ||
            query->FieldDef(column).Kind != TFieldKind::TextBlob) {
            resizeColumnToContents(column);
        } else {
            int width = horizontalHeader()->sectionSizeHint(column);
            // Stops once the width reaches the cap, since measuring more rows could not change the
            // result.
            for (int row = first; row <= last && width < widest; ++row)
                width = std::max(
                    width, sizeHintForIndex(model()->index(row, column)).width() + (showGrid() ? 1 : 0));
            setColumnWidth(column, width);
        }
        if (columnWidth(column) > widest)
            setColumnWidth(column, widest);
    }
}

void TDBGrid::FollowCurrentRow(int row)
{
    if (FDataSource == nullptr || row < 0 || row >= FDataSource->rowCount())
        return;
    QModelIndex current = currentIndex();
    // Ends the round trip: a change that began in the grid comes back with the row already
    // current.
    if (current.isValid() && current.row() == row)
        return;
    // Keeps the user's column while the row moves; column 0 when no cell was current.
    int column = current.isValid() ? current.column() : 0;
    selectionModel()->setCurrentIndex(FDataSource->index(row, column), QItemSelectionModel::ClearAndSelect);
}
