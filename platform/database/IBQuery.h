#pragma once

// The query component: runs the lines of SQL() on its connection, in its transaction, and keeps
// the rows it has fetched so far. Rows are fetched only on demand (FetchMore), so opening costs
// the same whatever the size of the result. Every column reads as text: the bytes as the server
// sends them (the connection has no character set, so WIN1252 texts arrive unchanged), numbers,
// dates and times written out.

#include <QObject>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/database/ClientLibrary.h"
#include "platform/database/IBTransaction.h"

class TIBDatabase;
class TIBQuery;

// One column of the result, read on the query's current row.
class TField
{
public:
    TField(const TIBQuery& query, int index) : FQuery(&query), FIndex(index) {}

    const std::string& FieldName() const;
    int Index() const { return FIndex; }
    // The value as text (bytes); empty when null or when there is no current row.
    std::string AsString() const;
    // True when null or when there is no current row.
    bool IsNull() const;

private:
    const TIBQuery* FQuery;
    int FIndex;
};

// How a column's values are written out; the grid aligns numbers apart from texts.
enum class TFieldKind { Number, Text, Blob, TextBlob, Date, Time, Timestamp, Boolean, Null, Other };

struct TFieldDef
{
    std::string Name;  // the select list's name (the column's name for SELECT *)
    TFieldKind Kind = TFieldKind::Other;
    short SqlType = 0;  // without the nullable bit
    short Scale = 0;
    short SubType = 0;
};

// The fetched rows: per chunk of rows one contiguous byte buffer with every cell's text and one
// 32-bit end offset per cell (its top bit marks a null), so a row costs its bytes and four bytes
// a column.
class TRowStore
{
public:
    void Reset(int fieldCount, int chunkRows);
    int Rows() const { return FRows; }

    // Appending one row: BeginRow, one Append... per field, EndRow; DropRow abandons a row begun.
    void BeginRow();
    std::string& Bytes() { return FChunks.back().Bytes; }
    void EndCell(bool isNull);
    void EndRow();
    void DropRow();
    // Gives back the spare capacity of the last chunk (the end of the result was reached).
    void Trim();

    std::string_view Cell(int row, int field, bool* isNull = nullptr) const;

    // Bytes of the values themselves, and the memory the store holds for them.
    std::size_t ValueBytes() const;
    std::size_t AllocatedBytes() const;

private:
    struct Chunk
    {
        int FirstRow = 0;
        int Rows = 0;
        std::string Bytes;
        std::vector<std::uint32_t> Ends;
    };
    void CloseChunk(Chunk& chunk);

    std::vector<Chunk> FChunks;
    int FFieldCount = 0;
    int FChunkRows = 1000;
    int FRows = 0;
    std::size_t FRowStart = 0;
};

class TIBQuery : public QObject
{
    Q_OBJECT

public:
    // Loads the client library (LoadClientLibrary): raises EIBClientError when it can't be
    // loaded. The main window constructs the query first of its database components.
    TIBQuery();
    // Works through the given table instead (tests); the table must outlive the query.
    explicit TIBQuery(const ClientLibrary& library);
    ~TIBQuery() override;

    const std::string& Name() const { return FName; }
    void SetName(const std::string& name) { FName = name; }

    // Null when none was set or the component no longer exists.
    TIBDatabase* Database() const;
    void SetDatabase(TIBDatabase* database);
    // Without one of its own the query runs in its connection's default transaction.
    TIBTransaction* Transaction() const;
    void SetTransaction(TIBTransaction* transaction);

    int BufferChunks() const { return FBufferChunks; }
    void SetBufferChunks(int rows) { FBufferChunks = rows > 0 ? rows : 1; }

    // The statement's lines, joined by line breaks when the query opens.
    std::vector<std::string>& SQL() { return FSQL; }

    bool Active() const { return FStatement != 0; }
    // Starts the transaction when it isn't active, prepares, describes the columns and executes;
    // fetches no row. Raises EIBInterBaseError with the server's text, the query staying closed.
    void Open();
    // Frees the statement and the rows; never raises.
    void Close();

    int FieldCount() const { return static_cast<int>(FFields.size()); }
    const TFieldDef& FieldDef(int index) const { return FFields.at(index); }
    TField Fields(int index) const;
    // Case-insensitive, as field names are. Raises EDatabaseError "<Name>: Field '<name>' not
    // found" when there is no such field.
    TField FieldByName(const std::string& name) const;
    // Null when there is no such field.
    const TFieldDef* FindField(const std::string& name) const;

    // Fetches up to count further rows; returns how many came (0 at the end). A failing fetch
    // keeps the rows fetched before it, ends fetching for good and raises EIBInterBaseError.
    int FetchMore(int count);
    // True once the last row has been fetched, or fetching failed.
    bool AllFetched() const { return !Active() || FEof; }
    int RecordCount() const { return FRows.Rows(); }
    std::string_view Cell(int row, int field, bool* isNull = nullptr) const;

    // The current record, counted from 1; 0 with no rows. The first fetched row becomes current.
    int RecNo() const { return FRecNo; }
    // Moves to record recNo, fetching up to it when needed; past the end it stops at the last.
    void SetRecNo(int recNo);

    // For the benchmark and the tests: the store's own figures.
    std::size_t ValueBytes() const { return FRows.ValueBytes(); }
    std::size_t AllocatedBytes() const { return FRows.AllocatedBytes(); }

signals:
    // After Open: the fields are known, no row fetched yet.
    void Opened();
    // Around Close (also when the connection detaches or the transaction ends).
    void AboutToClose();
    void Closed();
    // Rows first..last (0-based, inclusive) were appended.
    void RowsAppended(int first, int last);
    void RecNoChanged(int recNo);

private:
    struct Buffers;
    void Describe(isc_stmt_handle* statement, int dialect);
    void StoreRow();
    void AppendBlob(std::string& out, const ISC_QUAD& id);
    [[noreturn]] void RaiseStatus(const ISC_STATUS* status) const;

    const ClientLibrary* FLibrary;
    std::string FName;
    TIBDatabase* FDatabase = nullptr;
    TNotifyLink FDatabaseLink;
    TIBTransaction* FTransaction = nullptr;
    TNotifyLink FTransactionLink;
    // The transaction the open query runs in, told to close the query before it ends.
    TIBTransaction* FRunning = nullptr;
    TNotifyLink FRunningLink;
    int FBufferChunks = 1000;
    std::vector<std::string> FSQL;

    isc_stmt_handle FStatement = 0;
    std::unique_ptr<Buffers> FBuffers;
    std::vector<TFieldDef> FFields;
    TRowStore FRows;
    bool FEof = false;
    int FRecNo = 0;
};
