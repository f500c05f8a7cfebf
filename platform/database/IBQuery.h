#pragma once

// The query component: runs the lines of SQL() on its connection, in its transaction, and keeps
// the rows it has fetched so far. Rows are fetched only on demand (FetchMore), so opening costs
// the same whatever the size of the result. Every column reads as text: the bytes as the server
// sends them (the connection has no character set, so WIN1252 texts arrive unchanged), numbers,
// dates and times written out. A BLOB's row keeps only its id: the text is read when it is asked
// for, and what was read is kept while the query stays open, within a bound of memory.

#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
    // The value as text (bytes), a BLOB read whole; empty when null or when there is no current
    // row. Raises EIBInterBaseError when a BLOB can't be read.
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

// The text BLOBs read so far: the beginnings the grid shows, kept per block of rows (one read
// each), and whole texts. Each has a budget of bytes; past it the one used longest ago goes.
class TBlobCache
{
public:
    struct Shown
    {
        std::string_view Text;
        bool Cut = false;  // the text goes on past Text
    };

    // rowsPerBlock rows of blobsPerRow text BLOBs make one block.
    void Reset(int rowsPerBlock, int blobsPerRow);
    int RowsPerBlock() const { return FRowsPerBlock; }

    // The shown beginning of the slot-th text BLOB of row; null when its block wasn't read.
    std::optional<Shown> Find(int row, int slot);
    // A block read: from firstRow on, rows × blobsPerRow texts in row order, each its beginning
    // and whether it was cut. Valid views returned before may go.
    void AddBlock(int firstRow, int rows, const std::vector<std::string>& texts,
                  const std::vector<bool>& cut);

    // What was read of a cell's BLOB, keyed by the cell's row and field: its first bytes, all of
    // them when Complete.
    struct Text
    {
        std::string Bytes;
        bool Complete = false;
        std::uint64_t Used = 0;
    };
    const Text* FindText(int row, int field);
    void AddText(int row, int field, std::string bytes, bool complete);

    std::size_t AllocatedBytes() const { return FShownBytes + FTextBytes; }

private:
    struct Block
    {
        int Rows = 0;
        std::string Bytes;
        std::vector<std::uint32_t> Ends;  // top bit: cut
        std::uint64_t Used = 0;
    };
    static std::size_t Size(const Block& block);
    static std::size_t Size(const Text& text);
    // Lets the entries used longest ago go until bytes fit budget; the newest stays.
    template <typename Map>
    void Evict(Map& map, std::size_t& bytes, std::size_t budget);

    int FRowsPerBlock = 1;
    int FBlobsPerRow = 0;
    std::uint64_t FClock = 0;
    std::unordered_map<int, Block> FBlocks;  // by first row
    std::unordered_map<std::int64_t, Text> FTexts;
    std::size_t FShownBytes = 0;
    std::size_t FTextBytes = 0;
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
    // keeps the rows fetched before it, ends reading from the server for good (rows and BLOBs)
    // and raises EIBInterBaseError.
    int FetchMore(int count);
    // True once the last row has been fetched, or reading failed.
    bool AllFetched() const { return !Active() || FEof; }
    int RecordCount() const { return FRows.Rows(); }

    // What a grid cell shows: the value, a text BLOB's first kShownBytes bytes (read together
    // with those of the rows about it), nothing for other BLOBs. cut tells that a text goes on.
    // The view lasts until the next read. The first failure to read raises EIBInterBaseError and
    // ends reading from the server, as a failing fetch does; afterwards what wasn't read is empty.
    std::string_view Cell(int row, int field, bool* isNull = nullptr, bool* cut = nullptr) const;
    // A cell's whole value, BLOBs read whole; or its first limit bytes, cut telling that it goes
    // on. Raises EIBInterBaseError when a BLOB can't be read (also every time after reading
    // ended, for BLOBs not read before).
    std::string Value(int row, int field, bool* isNull = nullptr, std::size_t limit = std::string::npos,
                      bool* cut = nullptr) const;
    // Reads nothing.
    bool CellIsNull(int row, int field) const;
    static constexpr std::size_t kShownBytes = 512;
    // True once a failure ended reading from the server.
    bool ReadingEnded() const { return !FLost.empty(); }

    // The current record, counted from 1; 0 with no rows. The first fetched row becomes current.
    int RecNo() const { return FRecNo; }
    // Moves to record recNo, fetching up to it when needed; past the end it stops at the last.
    void SetRecNo(int recNo);

    // For the benchmark and the tests: the bytes of the rows as fetched, and the memory held for
    // them, the BLOB texts read included.
    std::size_t ValueBytes() const { return FRows.ValueBytes(); }
    std::size_t AllocatedBytes() const { return FRows.AllocatedBytes() + FBlobs.AllocatedBytes(); }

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
    struct BlobBatch;
    void StoreRow();
    ISC_QUAD BlobId(std::string_view cell) const;
    // Reads up to limit bytes of a BLOB (all of it by default) onto out.
    void ReadBlob(const ISC_QUAD& id, std::string& out, std::size_t limit = std::string::npos) const;
    // Reads the shown beginnings of the text BLOBs of the block of rows holding row.
    void ReadShownBlock(int row) const;
    bool PrepareBatch() const;
    // Reading from the server ends for good with this message; Lose raises it too.
    void MarkLost(const std::string& message) const;
    [[noreturn]] void Lose(const std::string& message) const;
    void CheckReading() const;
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
    // Per field its place among the text BLOB fields, -1 for the others.
    std::vector<int> FTextBlobSlots;
    int FTextBlobCount = 0;
    TRowStore FRows;
    mutable std::unique_ptr<BlobBatch> FBatch;
    mutable TBlobCache FBlobs;
    // Why reading from the server ended; empty while it goes on.
    mutable std::string FLost;
    mutable bool FEof = false;
    int FRecNo = 0;
};
