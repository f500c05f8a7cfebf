#include "platform/view/DataSource.h"

#include <QTimer>

#include "platform/core/Cp1252.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/Dialogs.h"

namespace {

// Twice the longest VARCHAR. A longer tooltip holds up the window while it is laid out (a
// megabyte takes over a second), and no screen shows that much.
constexpr std::size_t kToolTipBytes = 65536;

}  // namespace

TDataSource::TDataSource(QObject* parent) : QAbstractTableModel(parent) {}

void TDataSource::SetDataSet(TIBQuery* dataSet)
{
    for (QMetaObject::Connection& connection : FConnections)
        disconnect(connection);
    FDataSet = dataSet;
    if (dataSet != nullptr) {
        FConnections[0] = connect(dataSet, &TIBQuery::Opened, this, &TDataSource::Reset);
        FConnections[1] = connect(dataSet, &TIBQuery::AboutToClose, this, [this] { beginResetModel(); });
        FConnections[2] = connect(dataSet, &TIBQuery::Closed, this, [this] {
            FRows = 0;
            FColumns = 0;
            FCurrentRow = -1;
            endResetModel();
        });
        FConnections[3] = connect(dataSet, &TIBQuery::RowsAppended, this, &TDataSource::RowsAppended);
        FConnections[4] = connect(dataSet, &TIBQuery::RecNoChanged, this, &TDataSource::RecNoChanged);
    }
    Reset();
}

void TDataSource::Reset()
{
    beginResetModel();
    bool active = FDataSet != nullptr && FDataSet->Active();
    FRows = active ? FDataSet->RecordCount() : 0;
    FColumns = active ? FDataSet->FieldCount() : 0;
    FCurrentRow = active ? FDataSet->RecNo() - 1 : -1;
    endResetModel();
}

void TDataSource::RowsAppended(int first, int last)
{
    Q_UNUSED(first);
    beginInsertRows(QModelIndex(), FRows, last);
    FRows = last + 1;
    endInsertRows();
}

void TDataSource::RecNoChanged(int recNo)
{
    int previous = FCurrentRow;
    FCurrentRow = recNo - 1;
    if (previous >= 0 && previous < FRows)
        emit headerDataChanged(Qt::Vertical, previous, previous);
    if (FCurrentRow >= 0)
        emit headerDataChanged(Qt::Vertical, FCurrentRow, FCurrentRow);
    emit CurrentRowChanged(FCurrentRow);
}

int TDataSource::CurrentRow() const
{
    return FCurrentRow;
}

void TDataSource::SetCurrentRow(int row)
{
    if (FDataSet == nullptr || !FDataSet->Active() || row == FCurrentRow)
        return;
    try {
        FDataSet->SetRecNo(row + 1);
    } catch (const std::exception& error) {
        FetchFailed(error.what());
    }
}

int TDataSource::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : FRows;
}

int TDataSource::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : FColumns;
}

QVariant TDataSource::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= FRows || index.column() >= FColumns || FDataSet == nullptr)
        return {};
    const TFieldKind kind = FDataSet->FieldDef(index.column()).Kind;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(kind == TFieldKind::Number ? Qt::AlignRight | Qt::AlignVCenter
                                                              : Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    bool isNull = false;
    bool cut = false;
    QString text;
    // Once reading has ended, the one box about it has been shown.
    const bool ended = FDataSet->ReadingEnded();
    try {
        if (kind == TFieldKind::Blob)
            return FDataSet->CellIsNull(index.row(), index.column()) ? QVariant() : QStringLiteral("(BLOB)");
        // The grid shows a text's beginning, the tooltip the whole text up to what a tooltip can
        // show in good time (a BLOB read once and kept).
        if (role == Qt::ToolTipRole)
            text = QString::fromStdU16String(
                DecodeCp1252(FDataSet->Value(index.row(), index.column(), &isNull, kToolTipBytes, &cut)));
        else
            text = QString::fromStdU16String(
                DecodeCp1252(FDataSet->Cell(index.row(), index.column(), &isNull, &cut)));
    } catch (const std::exception& error) {
        if (!ended)
            FetchFailed(error.what());
        return {};
    }
    if (isNull)
        return {};
    // A label is many lines: the grid shows it on one, the tooltip as it is.
    if (role == Qt::DisplayRole)
        for (QChar& c : text)
            if (c == u'\r' || c == u'\n' || c == u'\t')
                c = u' ';
    if (cut)
        text += u'\u2026';
    return text;
}

QVariant TDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section == FCurrentRow ? QStringLiteral("\u25B6") : QString();
    if (FDataSet == nullptr || section < 0 || section >= FColumns)
        return {};
    return QString::fromStdU16String(DecodeCp1252(FDataSet->FieldDef(section).Name));
}

Qt::ItemFlags TDataSource::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

bool TDataSource::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && FDataSet != nullptr && !FDataSet->AllFetched();
}

void TDataSource::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    try {
        FDataSet->FetchMore(FDataSet->BufferChunks());
    } catch (const std::exception& error) {
        FetchFailed(error.what());
    }
}

void TDataSource::FetchFailed(const std::string& message) const
{
    // Views fetch and paint from inside layout and scrolling: the box waits for the event loop.
    // The query reads no more after a failure, so this comes once per opening.
    QTimer::singleShot(0, this, [message] { ShowErrorBox(message); });
}
