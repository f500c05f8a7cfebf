/*
 * Runs one SELECT through the Firebird client and keeps its rows as text for a grid to show. Open
 * prepares and executes the statement, FetchMore pulls rows through StoreRow into TRowStore, and
 * Cell and Value read them back by row and column. BLOB columns are stored as bare ids; the text
 * behind them is read on demand, in blocks or singly, and kept in TBlobCache. Those ids belong to
 * the running transaction, so the query closes before that transaction ends or the connection
 * detaches. A failed fetch or BLOB read is remembered in FLost, after which stored cells stay
 * readable but the server is not asked again until the query is reopened.
 */
#include "platform/database/IBQuery.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/core/Exceptions.h"
#include "platform/core/Text.h"
#include "platform/database/IBDatabase.h"

namespace {

// The top bit of a cell's end offset marks a null and the other 31 bits hold the offset, so each
// cell costs four bytes beyond its text.
constexpr std::uint32_t kNullBit = 0x80000000u;
constexpr std::uint32_t kOffsetMask = 0x7fffffffu;
// A chunk's offsets are 31 bits: a chunk that has grown past this closes early.
constexpr std::size_t kChunkByteLimit = std::size_t{1} << 30;
// Has to fit the unsigned short in which isc_get_segment takes its buffer length.
constexpr unsigned short kSegmentSize = 32768;
// BLOBs whose beginnings one batch statement reads: one round trip for a screen of rows.
constexpr int kBatchBlobs = 64;
// Memory for the shown beginnings and for texts read further: thousands of rows' beginnings,
// whole labels of a megabyte and more.
constexpr std::size_t kShownBudget = std::size_t{4} << 20;
constexpr std::size_t kTextBudget = std::size_t{16} << 20;
// Plays the part in a cached block's end offsets that kNullBit plays in a chunk's: it says that
// the text goes on beyond what is kept.
constexpr std::uint32_t kCutBit = 0x80000000u;
// The overhead of a map entry beyond its value.
constexpr std::size_t kNodeBytes = 4 * sizeof(void*);

// Writes a scaled integer without going through floating point, so no digit is lost. With scale
// -2, 12345 becomes 123.45 and -5 becomes -0.05; with scale 2, 7 becomes 700.
void AppendInteger(std::string& out, std::int64_t value, int scale)
{
    char digits[24];
    // Negating in unsigned arithmetic also covers the smallest 64-bit value, whose magnitude does
    // not fit a signed one.
    std::uint64_t magnitude =
        value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    char* end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    int length = static_cast<int>(end - digits);
    if (value < 0)
        out += '-';
    if (scale >= 0) {
        out.append(digits, length);
        out.append(scale, '0');
        return;
    }
    int decimals = -scale;
    // Too few digits to reach the point: 5 with two decimals gets "0.", then one padding zero,
    // then the 5.
    if (length <= decimals) {
        out += "0.";
        out.append(decimals - length, '0');
        out.append(digits, length);
    } else {
        out.append(digits, length - decimals);
        out += '.';
        out.append(digits + length - decimals, decimals);
    }
}

// std::to_chars gives the shortest text that reads back as the same value of that type. Keeping
// float as its own instantiation matters: a float 0.1 prints as 0.1, while widened to double it
// would show the digits of its rounding error.
template <typename Float>
void AppendFloat(std::string& out, Float value)
{
    char text[64];
    char* end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

void AppendDate(std::string& out, const std::tm& date)
{
    // std::tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 2 print as
    // 2024-03.
    char text[16];
    int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.tm_year + 1900, date.tm_mon + 1,
                               date.tm_mday);
    out.append(text, length);
}

// Seconds keep their ten-thousandths only when there are any: 14:03:05, 14:03:05.25.
void AppendTime(std::string& out, const std::tm& time, ISC_TIME fraction)
{
    char text[24];
    int length = std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.tm_hour, time.tm_min, time.tm_sec);
    // The value counts ten-thousandths of a second from midnight, and std::tm has no room for
    // them, so the part below a second is taken from here. A remainder of 2500 prints as .2500 and
    // is trimmed to .25; a remainder other than zero has a nonzero digit, which stops the trimming
    // before the point.
    fraction %= ISC_TIME_SECONDS_PRECISION;
    if (fraction != 0) {
        length += std::snprintf(text + length, sizeof text - length, ".%04u", fraction);
        while (text[length - 1] == '0')
            --length;
    }
    out.append(text, length);
}

// Expects the type with its nullable bit already cleared, as Open passes it; an odd value would
// fall through to Other.
TFieldKind KindOf(short type, short subType)
{
    switch (type) {
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64:
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return TFieldKind::Number;
        case SQL_TEXT:
        case SQL_VARYING:
            return TFieldKind::Text;
        case SQL_BLOB:
            return subType == 1 ? TFieldKind::TextBlob : TFieldKind::Blob;
        case SQL_TYPE_DATE:
            return TFieldKind::Date;
        case SQL_TYPE_TIME:
            return TFieldKind::Time;
        case SQL_TIMESTAMP:
            return TFieldKind::Timestamp;
        case SQL_BOOLEAN:
            return TFieldKind::Boolean;
        case SQL_NULL:
            return TFieldKind::Null;
        default:
            return TFieldKind::Other;
    }
}

// Copies instead of casting the pointer, so the data needs no particular alignment and no aliasing
// rule is broken.
template <typename T>
T Load(const char* data)
{
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

}  // namespace

// ---- TField ----

const std::string& TField::FieldName() const
{
    return FQuery->FieldDef(FIndex).Name;
}

// Record numbers start at 1 and stored rows at 0, so record 3 reads row 2. Record 0 means that
// there is no current row, which reads as empty here and as null in IsNull.
std::string TField::AsString() const
{
    if (FQuery->RecNo() == 0)
        return {};
    return FQuery->Value(FQuery->RecNo() - 1, FIndex);
}

bool TField::IsNull() const
{
    return FQuery->RecNo() == 0 || FQuery->CellIsNull(FQuery->RecNo() - 1, FIndex);
}

// ---- TRowStore ----

void TRowStore::Reset(int fieldCount, int chunkRows)
{
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity
    // of the list.
    std::vector<Chunk>().swap(FChunks);
    FFieldCount = fieldCount;
    FChunkRows = chunkRows;
    FRows = 0;
    FRowStart = 0;
}

// Starts a row at the end of the last chunk, or in a new chunk when that one is full by rows or by
// bytes. The caller then appends each cell's text to the chunk's bytes and calls EndCell after it,
// and finishes with EndRow or DropRow.
void TRowStore::BeginRow()
{
    if (FChunks.empty() || FChunks.back().Rows == FChunkRows ||
        FChunks.back().Bytes.size() > kChunkByteLimit) {
        std::size_t hint = 0;
        if (!FChunks.empty()) {
            CloseChunk(FChunks.back());
            // The next chunk is likely the size of the last one.
            hint = std::min<std::size_t>(FChunks.back().Bytes.size(), std::size_t{64} << 20);
            // A sixteenth of headroom lets a slightly larger chunk fill without reallocating:
            // after 16 MB the next one reserves 17 MB. CloseChunk tolerates the same slack, so a
            // good guess is not copied again just to shrink it.
            hint += hint / 16;
        }
        Chunk chunk;
        chunk.FirstRow = FRows;
        chunk.Ends.reserve(static_cast<std::size_t>(FChunkRows) * FFieldCount);
        chunk.Bytes.reserve(hint);
        FChunks.push_back(std::move(chunk));
    }
    // Remembered so that DropRow can cut the bytes back to where this row began.
    FRowStart = FChunks.back().Bytes.size();
}

// Stores where the cell ends; it begins where the one before it ended. The cells "ab", null and
// "xyz" give the ends 2, 2 with the null bit, and 5. A null cell needs its entry too, since Cell
// finds its place by counting entries.
void TRowStore::EndCell(bool isNull)
{
    Chunk& chunk = FChunks.back();
    std::size_t end = chunk.Bytes.size();
    // The byte limit is checked between rows, so a single huge row can still run past 31 bits;
    // without this check the offset would spill into the null bit.
    if (end > kOffsetMask)
        throw EDatabaseError("Row too large");
    chunk.Ends.push_back(static_cast<std::uint32_t>(end) | (isNull ? kNullBit : 0));
}

// The row counts from here on; until then its bytes and ends lie beyond the counted rows.
void TRowStore::EndRow()
{
    ++FChunks.back().Rows;
    ++FRows;
}

// Undoes an unfinished row. The chunk's row count does not include it yet, so rows times fields is
// exactly the number of ends to keep.
void TRowStore::DropRow()
{
    if (FChunks.empty())
        return;
    Chunk& chunk = FChunks.back();
    chunk.Bytes.resize(FRowStart);
    chunk.Ends.resize(static_cast<std::size_t>(chunk.Rows) * FFieldCount);
}

void TRowStore::Trim()
{
    if (!FChunks.empty())
        CloseChunk(FChunks.back());
}

// Shrinking copies the whole buffer, so the bytes are shrunk only when more than a sixteenth is
// unused. The ends are reserved for a full chunk and are shrunk whenever the chunk closed with
// fewer.
void TRowStore::CloseChunk(Chunk& chunk)
{
    if (chunk.Bytes.capacity() > chunk.Bytes.size() + chunk.Bytes.size() / 16)
        chunk.Bytes.shrink_to_fit();
    if (chunk.Ends.capacity() > chunk.Ends.size())
        chunk.Ends.shrink_to_fit();
}

// The row must be one that is stored, since neither index is checked. The view points into the
// chunk's own bytes and must not be kept across a Reset or the storing of further rows.
std::string_view TRowStore::Cell(int row, int field, bool* isNull) const
{
    // Chunks can close early by size, so the chunk can't be had by dividing and is searched for.
    // With first rows 0, 1000 and 2000, row 1500 finds the chunk at 2000 and steps back to the one
    // at 1000.
    auto after = std::upper_bound(FChunks.begin(), FChunks.end(), row,
                                  [](int value, const Chunk& chunk) { return value < chunk.FirstRow; });
    const Chunk& chunk = *(after - 1);
    std::size_t index = static_cast<std::size_t>(row - chunk.FirstRow) * FFieldCount + field;
    std::uint32_t end = chunk.Ends[index];
    // The previous cell may be a null, so its flag is masked off before its end serves as this
    // cell's beginning.
    std::uint32_t begin = index == 0 ? 0 : chunk.Ends[index - 1] & kOffsetMask;
    if (isNull != nullptr)
        *isNull = (end & kNullBit) != 0;
    return std::string_view(chunk.Bytes.data() + begin, (end & kOffsetMask) - begin);
}

std::size_t TRowStore::ValueBytes() const
{
    std::size_t bytes = 0;
    for (const Chunk& chunk : FChunks)
        bytes += chunk.Bytes.size();
    return bytes;
}

std::size_t TRowStore::AllocatedBytes() const
{
    std::size_t bytes = FChunks.capacity() * sizeof(Chunk);
    for (const Chunk& chunk : FChunks)
        bytes += chunk.Bytes.capacity() + chunk.Ends.capacity() * sizeof(std::uint32_t);
    return bytes;
}

// ---- TBlobCache ----

void TBlobCache::Reset(int rowsPerBlock, int blobsPerRow)
{
    // At least one row per block, because Find divides by this; a row with more text BLOBs than a
    // batch holds arrives here as 0.
    FRowsPerBlock = std::max(rowsPerBlock, 1);
    FBlobsPerRow = blobsPerRow;
    FClock = 0;
    std::unordered_map<int, Block>().swap(FBlocks);
    std::unordered_map<std::int64_t, Text>().swap(FTexts);
    FShownBytes = 0;
    FTextBytes = 0;
}

// Counts capacity, not length, as that is what the memory budget is about. The running totals stay
// right as long as an entry is subtracted before it is replaced or erased and added again
// afterwards.
std::size_t TBlobCache::Size(const Block& block)
{
    return sizeof(Block) + kNodeBytes + block.Bytes.capacity() +
           block.Ends.capacity() * sizeof(std::uint32_t);
}

std::size_t TBlobCache::Size(const Text& text)
{
    return sizeof(Text) + kNodeBytes + text.Bytes.capacity();
}

// Drops the least recently used entries until the total fits the budget. The last entry stays even
// when it is over budget, and the one just added has the highest clock value, so it survives and a
// caller can find it right after adding it.
template <typename Map>
void TBlobCache::Evict(Map& map, std::size_t& bytes, std::size_t budget)
{
    while (bytes > budget && map.size() > 1) {
        auto oldest = std::min_element(map.begin(), map.end(), [](const auto& a, const auto& b) {
            return a.second.Used < b.second.Used;
        });
        bytes -= Size(oldest->second);
        map.erase(oldest);
    }
}

// Looks up the beginning of one text BLOB, where slot counts the text BLOB columns and not all
// columns. The returned view points into the block and lasts until that block is replaced or
// evicted.
std::optional<TBlobCache::Shown> TBlobCache::Find(int row, int slot)
{
    const int first = row - row % FRowsPerBlock;
    auto found = FBlocks.find(first);
    // A block read while fewer rows were fetched may stop short of this row. That counts as a
    // miss, and the block read next replaces the short one.
    if (found == FBlocks.end() || row - first >= found->second.Rows)
        return std::nullopt;
    Block& block = found->second;
    block.Used = ++FClock;
    const std::size_t index = static_cast<std::size_t>(row - first) * FBlobsPerRow + slot;
    const std::uint32_t begin = index == 0 ? 0 : block.Ends[index - 1] & ~kCutBit;
    const std::uint32_t end = block.Ends[index];
    return Shown{std::string_view(block.Bytes).substr(begin, (end & ~kCutBit) - begin), (end & kCutBit) != 0};
}

// Takes the texts row by row, and within a row by slot, which is the order Find computes its index
// in. An existing block for the same first row is replaced.
void TBlobCache::AddBlock(int firstRow, int rows, const std::vector<std::string>& texts,
                          const std::vector<bool>& cut)
{
    Block block;
    block.Rows = rows;
    block.Used = ++FClock;
    std::size_t total = 0;
    for (const std::string& text : texts)
        total += text.size();
    block.Bytes.reserve(total);
    block.Ends.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        block.Bytes += texts[i];
        block.Ends.push_back(static_cast<std::uint32_t>(block.Bytes.size()) | (cut[i] ? kCutBit : 0));
    }
    auto [place, added] = FBlocks.try_emplace(firstRow);
    // The old block's size has to come off the total before the move below overwrites it.
    if (!added)
        FShownBytes -= Size(place->second);
    place->second = std::move(block);
    FShownBytes += Size(place->second);
    Evict(FBlocks, FShownBytes, kShownBudget);
}

const TBlobCache::Text* TBlobCache::FindText(int row, int field)
{
    // Row and column share one key, with the column in the low 16 bits: row 2, column 5 is 131077.
    auto found = FTexts.find(static_cast<std::int64_t>(row) << 16 | field);
    if (found == FTexts.end())
        return nullptr;
    found->second.Used = ++FClock;
    return &found->second;
}

void TBlobCache::AddText(int row, int field, std::string bytes, bool complete)
{
    // Too large to keep: it is read again when asked for again.
    if (bytes.size() > kTextBudget)
        return;
    // A longer reading of the same cell replaces the shorter one under the same key.
    auto [place, added] = FTexts.try_emplace(static_cast<std::int64_t>(row) << 16 | field);
    if (!added)
        FTextBytes -= Size(place->second);
    place->second = Text{std::move(bytes), complete, ++FClock};
    FTextBytes += Size(place->second);
    Evict(FTexts, FTextBytes, kTextBudget);
}

// ---- TIBQuery ----

// The output descriptor and the buffers it points into, for one open statement.
struct TIBQuery::Buffers
{
    // Both blocks are held as 64-bit words to give the descriptor and the column values 8-byte
    // alignment; the sizes are rounded up to whole words.
    std::vector<std::uint64_t> SqldaStorage;
    std::vector<std::uint64_t> Data;
    std::vector<short> Indicators;
    std::vector<char> Segment;

    XSQLDA* Sqlda() { return reinterpret_cast<XSQLDA*>(SqldaStorage.data()); }

    // Sets sqln, the number of columns there is room for. Prepare and describe report the number
    // the statement really has in sqld, and this discards whatever the descriptor held before.
    void Allocate(int count)
    {
        SqldaStorage.assign((XSQLDA_LENGTH(count) + 7) / 8, 0);
        Sqlda()->version = SQLDA_VERSION1;
        Sqlda()->sqln = static_cast<ISC_SHORT>(count);
    }

    // Points every column at its own 8-byte aligned place in Data.
    void Bind()
    {
        // Runs after the column types and lengths are known, and takes pointers into Data and
        // Indicators, so neither may be resized afterwards without binding again.
        XSQLDA* sqlda = Sqlda();
        std::vector<std::size_t> offsets(sqlda->sqld);
        std::size_t total = 0;
        for (int i = 0; i < sqlda->sqld; ++i) {
            const XSQLVAR& var = sqlda->sqlvar[i];
            // The length field is a signed short, so lengths above 32767 would come out negative
            // without the cast.
            std::size_t size = static_cast<unsigned short>(var.sqllen);
            // The low bit of the type says that the column can be null and is masked off to
            // compare. A VARCHAR has a two-byte length before its text: one of 10 bytes needs 12
            // and gets 16.
            if ((var.sqltype & ~1) == SQL_VARYING)
                size += sizeof(short);
            offsets[i] = total;
            total += (std::max<std::size_t>(size, 8) + 7) / 8 * 8;
        }
        Data.assign(total / 8, 0);
        Indicators.assign(sqlda->sqld, 0);
        char* base = reinterpret_cast<char*>(Data.data());
        for (int i = 0; i < sqlda->sqld; ++i) {
            sqlda->sqlvar[i].sqldata = base + offsets[i];
            sqlda->sqlvar[i].sqlind = &Indicators[i];
        }
    }
};

// The statement that reads the shown beginnings of kBatchBlobs BLOBs at once, their ids as its
// parameters: one round trip where reading them one by one takes three each.
struct TIBQuery::BlobBatch
{
    isc_stmt_handle Statement = 0;
    // Not preparable here (a server without SUBSTRING on BLOBs): each BLOB is read alone.
    bool Unusable = false;
    Buffers Input;
    Buffers Output;
};

TIBQuery::TIBQuery() : TIBQuery(LoadClientLibrary()) {}

TIBQuery::TIBQuery(const ClientLibrary& library) : FLibrary(&library) {}

TIBQuery::~TIBQuery()
{
    Close();
}

// The stored pointer is handed out only while the link to the connection stands, so a connection
// that is gone reads as none assigned.
TIBDatabase* TIBQuery::Database() const
{
    return FDatabaseLink.Connected() ? FDatabase : nullptr;
}

void TIBQuery::SetDatabase(TIBDatabase* database)
{
    if (database == Database())
        return;
    // Closing comes before the link is reset, because Close drops the statement on the server only
    // while the link is connected.
    Close();
    FDatabaseLink.Reset();
    FDatabase = database;
    if (database == nullptr)
        return;
    // The notice arrives before the connection detaches, so the statement can still be dropped
    // through its handle.
    FDatabaseLink.Connect(database->BeforeDisconnect(), [this] { Close(); });
}

// The transaction set on the query wins; without one, the connection's default is used.
TIBTransaction* TIBQuery::Transaction() const
{
    if (FTransactionLink.Connected())
        return FTransaction;
    TIBDatabase* database = Database();
    return database != nullptr ? database->DefaultTransaction() : nullptr;
}

void TIBQuery::SetTransaction(TIBTransaction* transaction)
{
    // Comparing the pointer alone would not do: a new transaction may lie at the address of one
    // that is gone.
    if (FTransactionLink.Connected() && transaction == FTransaction)
        return;
    Close();
    FTransactionLink.Reset();
    FTransaction = transaction;
    if (transaction == nullptr)
        return;
    // Only to learn when the component goes; the running transaction has its own link.
    FTransactionLink.Connect(transaction->BeforeEnd(), [] {});
}

void TIBQuery::RaiseStatus(const ISC_STATUS* status) const
{
    throw EIBInterBaseError(StatusText(*FLibrary, status));
}

// Builds everything in locals and moves it into the members after execute has succeeded, so a
// failure leaves the query closed. A transaction started here stays started even then.
void TIBQuery::Open()
{
    if (Active())
        return;
    TIBDatabase* database = Database();
    if (database == nullptr)
        throw EIBClientError("Database not assigned");
    if (!database->Connected())
        throw EIBClientError("Cannot perform operation -- DB is not open");
    TIBTransaction* transaction = Transaction();
    if (transaction == nullptr)
        throw EIBClientError("Transaction not assigned");
    if (!transaction->Active())
        transaction->StartTransaction();

    std::string text;
    for (const std::string& line : FSQL) {
        if (!text.empty())
            text += '\n';
        text += line;
    }
    const unsigned short dialect = static_cast<unsigned short>(database->SQLDialect());
    auto buffers = std::make_unique<Buffers>();
    // Room for 32 columns spares most statements the second call. With 40 columns, prepare reports
    // sqld 40 against sqln 32, and the descriptor is enlarged and described again below.
    buffers->Allocate(32);
    ISC_STATUS_ARRAY status{};
    isc_stmt_handle statement = 0;
    if (FLibrary->isc_dsql_allocate_statement(status, database->Handle(), &statement) != 0)
        RaiseStatus(status);
    try {
        if (FLibrary->isc_dsql_prepare(status, transaction->Handle(), &statement, 0, text.c_str(), dialect,
                                       buffers->Sqlda()) != 0)
            RaiseStatus(status);
        int columns = buffers->Sqlda()->sqld;
        if (columns > buffers->Sqlda()->sqln) {
            buffers->Allocate(columns);
            if (FLibrary->isc_dsql_describe(status, &statement, dialect, buffers->Sqlda()) != 0)
                RaiseStatus(status);
        }
        // A statement without output columns returns no rows; it is refused before it is executed,
        // so it changes nothing.
        if (columns == 0)
            throw EIBClientError("Cannot open a non-select statement");
        buffers->Bind();
        if (FLibrary->isc_dsql_execute(status, transaction->Handle(), &statement, dialect, nullptr) != 0)
            RaiseStatus(status);
    } catch (...) {
        // A separate status array keeps the cleanup apart from the error being raised.
        ISC_STATUS_ARRAY ignored{};
        FLibrary->isc_dsql_free_statement(ignored, &statement, DSQL_drop);
        throw;
    }

    std::vector<TFieldDef> fields;
    const XSQLDA* sqlda = buffers->Sqlda();
    for (int i = 0; i < sqlda->sqld; ++i) {
        const XSQLVAR& var = sqlda->sqlvar[i];
        TFieldDef field;
        // The name is counted, not terminated, so its length is used, clamped to the array.
        field.Name.assign(var.aliasname, std::clamp<int>(var.aliasname_length, 0, sizeof var.aliasname));
        field.SqlType = static_cast<short>(var.sqltype & ~1);
        field.Scale = var.sqlscale;
        field.SubType = var.sqlsubtype;
        field.Kind = KindOf(field.SqlType, field.SubType);
        fields.push_back(std::move(field));
    }
    buffers->Segment.resize(kSegmentSize);

    FStatement = statement;
    FBuffers = std::move(buffers);
    FFields = std::move(fields);
    // Numbers the text BLOB columns from 0 and leaves -1 for the rest: for integer, text BLOB,
    // date, text BLOB the slots are -1, 0, -1, 1.
    FTextBlobSlots.assign(FFields.size(), -1);
    FTextBlobCount = 0;
    for (std::size_t i = 0; i < FFields.size(); ++i)
        if (FFields[i].Kind == TFieldKind::TextBlob)
            FTextBlobSlots[i] = FTextBlobCount++;
    FRows.Reset(FieldCount(), FBufferChunks);
    // A block holds as many rows as one batch statement can serve: two text BLOB columns give 32
    // rows, three give 21.
    FBlobs.Reset(FTextBlobCount > 0 ? kBatchBlobs / FTextBlobCount : 1, FTextBlobCount);
    FLost.clear();
    FEof = false;
    FRecNo = 0;
    // Kept apart from FTransaction, as it may be the default transaction and SetTransaction may
    // not have been called. Its own link closes the query before this transaction ends.
    FRunning = transaction;
    FRunningLink.Connect(transaction->BeforeEnd(), [this] { Close(); });
    emit Opened();
}

void TIBQuery::Close()
{
    if (!Active())
        return;
    // Sent first, while rows and fields can still be read; Closed follows when all of it has been
    // cleared.
    emit AboutToClose();
    // Once the connection is gone its statements went with it.
    if (FDatabaseLink.Connected()) {
        ISC_STATUS_ARRAY ignored{};
        FLibrary->isc_dsql_free_statement(ignored, &FStatement, DSQL_drop);
        if (FBatch && FBatch->Statement != 0)
            FLibrary->isc_dsql_free_statement(ignored, &FBatch->Statement, DSQL_drop);
    }
    FStatement = 0;
    FRunningLink.Reset();
    FRunning = nullptr;
    FBuffers.reset();
    FBatch.reset();
    FFields.clear();
    FTextBlobSlots.clear();
    FTextBlobCount = 0;
    FRows.Reset(0, FBufferChunks);
    // The ids were the transaction's: nothing read through them outlives the opening.
    FBlobs.Reset(1, 0);
    FLost.clear();
    FEof = false;
    FRecNo = 0;
    emit Closed();
}

TField TIBQuery::Fields(int index) const
{
    if (index < 0 || index >= FieldCount())
        throw EDatabaseError(FName + ": Field index out of range");
    return TField(*this, index);
}

// With duplicate column names the first one is found. The pointer goes into FFields and is void
// once the query closes.
const TFieldDef* TIBQuery::FindField(const std::string& name) const
{
    for (const TFieldDef& field : FFields)
        if (SameText(field.Name, name))
            return &field;
    return nullptr;
}

TField TIBQuery::FieldByName(const std::string& name) const
{
    const TFieldDef* field = FindField(name);
    if (field == nullptr)
        throw EDatabaseError(FName + ": " + "Field '" + name + "' not found");
    return TField(*this, static_cast<int>(field - FFields.data()));
}

// The quick read for showing a cell: a text BLOB gives at most its first kShownBytes bytes, with
// cut telling whether there is more, and any other BLOB gives an empty view. The view points into
// the row store or the cache and should be used before the next read or fetch.
std::string_view TIBQuery::Cell(int row, int field, bool* isNull, bool* cut) const
{
    bool null = false;
    std::string_view stored = FRows.Cell(row, field, &null);
    if (isNull != nullptr)
        *isNull = null;
    if (cut != nullptr)
        *cut = false;
    if (FFields[field].SqlType != SQL_BLOB || null)
        return stored;
    const int slot = FTextBlobSlots[field];
    if (slot < 0)
        return {};
    std::optional<TBlobCache::Shown> shown = FBlobs.Find(row, slot);
    if (!shown) {
        // A text that Value has read further serves as well, trimmed to the shown length, and
        // saves a round trip.
        if (const TBlobCache::Text* read = FBlobs.FindText(row, field))
            shown = TBlobCache::Shown{std::string_view(read->Bytes).substr(0, kShownBytes),
                                      !read->Complete || read->Bytes.size() > kShownBytes};
        else if (!FLost.empty())
            return {};
        else {
            // Either raises or adds a block that covers this row, and eviction spares the newest
            // block, so the lookup after it finds the cell.
            ReadShownBlock(row);
            shown = FBlobs.Find(row, slot);
        }
    }
    if (cut != nullptr)
        *cut = shown->Cut;
    return shown->Text;
}

// Returns a copy of at most limit bytes, for any BLOB kind as well as plain cells. Tries the shown
// beginning if it is the whole text, then a text read earlier, and then the server.
std::string TIBQuery::Value(int row, int field, bool* isNull, std::size_t limit, bool* cut) const
{
    bool null = false;
    std::string_view stored = FRows.Cell(row, field, &null);
    if (isNull != nullptr)
        *isNull = null;
    // The text, cut to limit.
    auto result = [&](std::string_view text, bool complete) {
        if (cut != nullptr)
            *cut = !complete || text.size() > limit;
        return std::string(text.substr(0, limit));
    };
    if (FFields[field].SqlType != SQL_BLOB || null)
        return result(stored, true);
    const int slot = FTextBlobSlots[field];
    if (slot >= 0)
        if (std::optional<TBlobCache::Shown> shown = FBlobs.Find(row, slot); shown && !shown->Cut)
            return result(shown->Text, true);
    // A partial text will do if it is longer than limit. After a read with limit 100 of a 250-byte
    // text, 101 bytes are kept: enough for limit 100 again, while limit 200 reads anew.
    if (const TBlobCache::Text* read = FBlobs.FindText(row, field);
        read && (read->Complete || read->Bytes.size() > limit))
        return result(read->Bytes, read->Complete);
    CheckReading();
    // One byte more than asked for tells whether the text goes on.
    std::string text;
    // Without a limit nothing is added, since npos + 1 would wrap to 0 and read nothing.
    ReadBlob(BlobId(stored), text, limit == std::string::npos ? limit : limit + 1);
    const bool complete = text.size() <= limit;
    // The result is copied out before the text is moved into the cache.
    std::string value = result(text, complete);
    FBlobs.AddText(row, field, std::move(text), complete);
    return value;
}

bool TIBQuery::CellIsNull(int row, int field) const
{
    bool null = false;
    FRows.Cell(row, field, &null);
    return null;
}

// StoreRow keeps the id as raw bytes in the row's text, where it has no alignment, so it is copied
// out.
ISC_QUAD TIBQuery::BlobId(std::string_view cell) const
{
    ISC_QUAD id{};
    std::memcpy(&id, cell.data(), std::min(cell.size(), sizeof id));
    return id;
}

void TIBQuery::CheckReading() const
{
    if (!FLost.empty())
        throw EIBInterBaseError(FLost);
    // BLOB ids mean something only in the transaction that fetched them; the query closes
    // before that ends, so this holds while it is open.
    if (FRunning == nullptr || !FRunning->Active() || !FDatabaseLink.Connected())
        throw EIBClientError("Transaction is not active");
}

void TIBQuery::MarkLost(const std::string& message) const
{
    // An empty FLost means that the query is not lost, so an empty message has to be replaced by
    // some text.
    FLost = message.empty() ? "Unknown database error" : message;
    FEof = true;
}

void TIBQuery::Lose(const std::string& message) const
{
    MarkLost(message);
    throw EIBInterBaseError(FLost);
}

// Tried once per opening: the outcome stays in FBatch, good or bad, until Close discards it.
bool TIBQuery::PrepareBatch() const
{
    if (FBatch)
        return !FBatch->Unusable;
    FBatch = std::make_unique<BlobBatch>();
    // A row with more text BLOBs than one statement takes: each is read alone.
    if (FTextBlobCount > kBatchBlobs) {
        FBatch->Unusable = true;
        return false;
    }
    std::string text = "SELECT ";
    for (int i = 0; i < kBatchBlobs; ++i) {
        if (i > 0)
            text += ", ";
        // One byte more than shown tells whether the text goes on.
        text += "CAST(SUBSTRING(CAST(? AS BLOB SUB_TYPE 0) FROM 1 FOR " + std::to_string(kShownBytes + 1) +
                ") AS VARCHAR(" + std::to_string(kShownBytes + 1) + ") CHARACTER SET OCTETS)";
    }
    // This system table has exactly one row, so the statement returns one row with all the
    // beginnings in it.
    text += " FROM RDB$DATABASE";
    const unsigned short dialect = static_cast<unsigned short>(FDatabase->SQLDialect());
    ISC_STATUS_ARRAY status{};
    FBatch->Output.Allocate(kBatchBlobs);
    if (FLibrary->isc_dsql_allocate_statement(status, FDatabase->Handle(), &FBatch->Statement) != 0 ||
        FLibrary->isc_dsql_prepare(status, FRunning->Handle(), &FBatch->Statement, 0, text.c_str(), dialect,
                                   FBatch->Output.Sqlda()) != 0 ||
        FBatch->Output.Sqlda()->sqld != kBatchBlobs) {
        ISC_STATUS_ARRAY ignored{};
        // The handle is still 0 when the allocation itself failed, and then there is nothing to
        // drop.
        if (FBatch->Statement != 0)
            FLibrary->isc_dsql_free_statement(ignored, &FBatch->Statement, DSQL_drop);
        FBatch->Statement = 0;
        FBatch->Unusable = true;
        return false;
    }
    FBatch->Output.Bind();
    FBatch->Input.Allocate(kBatchBlobs);
    // The parameters are described by hand as nullable BLOB ids; Bind needs the types and lengths
    // set here to lay out the buffers.
    XSQLDA* input = FBatch->Input.Sqlda();
    input->sqld = kBatchBlobs;
    for (int i = 0; i < kBatchBlobs; ++i) {
        input->sqlvar[i].sqltype = SQL_BLOB + 1;
        input->sqlvar[i].sqllen = sizeof(ISC_QUAD);
    }
    FBatch->Input.Bind();
    return true;
}

// Reads the shown beginnings for the whole block around a row, so that neighbouring rows come from
// the cache. With three text BLOBs a block has 21 rows: row 50 of 60 gives first 42 and 18 rows,
// 54 texts in all.
void TIBQuery::ReadShownBlock(int row) const
{
    CheckReading();
    const int perBlock = FBlobs.RowsPerBlock();
    const int first = row - row % perBlock;
    const int rows = std::min(perBlock, RecordCount() - first);
    std::vector<std::string> texts(static_cast<std::size_t>(rows) * FTextBlobCount);
    std::vector<bool> cut(texts.size(), false);
    // The ids in row order; a null cell stays empty.
    std::vector<std::optional<ISC_QUAD>> ids(texts.size());
    for (int r = 0; r < rows; ++r)
        for (int field = 0; field < FieldCount(); ++field)
            if (const int slot = FTextBlobSlots[field]; slot >= 0) {
                bool null = false;
                std::string_view stored = FRows.Cell(first + r, field, &null);
                if (!null)
                    ids[static_cast<std::size_t>(r) * FTextBlobCount + slot] = BlobId(stored);
            }
    try {
        if (PrepareBatch()) {
            XSQLDA* input = FBatch->Input.Sqlda();
            for (int i = 0; i < kBatchBlobs; ++i) {
                // The statement has a fixed number of parameters. Those past the end of a short
                // block, and those of null cells, are passed as null.
                const bool given = i < static_cast<int>(ids.size()) && ids[i];
                *input->sqlvar[i].sqlind = given ? 0 : -1;
                if (given)
                    std::memcpy(input->sqlvar[i].sqldata, &*ids[i], sizeof(ISC_QUAD));
            }
            ISC_STATUS_ARRAY status{};
            if (FLibrary->isc_dsql_execute(status, FRunning->Handle(), &FBatch->Statement, 1, input) != 0)
                RaiseStatus(status);
            ISC_STATUS result =
                FLibrary->isc_dsql_fetch(status, &FBatch->Statement, 1, FBatch->Output.Sqlda());
            if (result != 0) {
                ISC_STATUS_ARRAY ignored{};
                // DSQL_close ends the cursor but keeps the statement prepared. It gets its own
                // status array so that the fetch error is still there to raise.
                FLibrary->isc_dsql_free_statement(ignored, &FBatch->Statement, DSQL_close);
                if (result == 100)
                    throw EIBInterBaseError("Unknown database error");
                RaiseStatus(status);
            }
            const XSQLDA* output = FBatch->Output.Sqlda();
            for (std::size_t i = 0; i < ids.size(); ++i) {
                const XSQLVAR& var = output->sqlvar[i];
                if (!ids[i] || *var.sqlind == -1)
                    continue;
                // A VARCHAR arrives as a two-byte length and then the text. A length of
                // kShownBytes + 1 means that the text goes on; the extra byte is not kept.
                const unsigned short length = Load<unsigned short>(var.sqldata);
                texts[i].assign(var.sqldata + sizeof(unsigned short),
                                std::min<std::size_t>(length, kShownBytes));
                cut[i] = length > kShownBytes;
            }
            // The cursor has to be closed before the same statement can be executed for the next
            // block.
            if (FLibrary->isc_dsql_free_statement(status, &FBatch->Statement, DSQL_close) != 0)
                RaiseStatus(status);
        } else {
            for (std::size_t i = 0; i < ids.size(); ++i)
                if (ids[i]) {
                    // The same one-byte-more test as in the batch, at the cost of opening and
                    // closing each BLOB.
                    ReadBlob(*ids[i], texts[i], kShownBytes + 1);
                    cut[i] = texts[i].size() > kShownBytes;
                    if (cut[i])
                        texts[i].resize(kShownBytes);
                }
        }
    } catch (const std::exception& error) {
        // A batch that was prepared but then fails is not retried BLOB by BLOB: the query is
        // marked lost, and Cell gives empty text for beginnings not yet read.
        Lose(error.what());
    }
    FBlobs.AddBlock(first, rows, texts, cut);
}

// Fetches up to count rows and returns how many came; fewer means that the end was reached. On an
// error the rows already stored are kept and announced before the exception leaves.
int TIBQuery::FetchMore(int count)
{
    if (AllFetched() || count <= 0)
        return 0;
    const int first = FRows.Rows();
    int fetched = 0;
    // Announces the new rows as one range, then makes the first record current if there was none.
    // Nothing is sent when no row came.
    auto finish = [&] {
        if (fetched == 0)
            return;
        emit RowsAppended(first, first + fetched - 1);
        if (FRecNo == 0) {
            FRecNo = 1;
            emit RecNoChanged(FRecNo);
        }
    };
    try {
        ISC_STATUS_ARRAY status{};
        while (fetched < count) {
            ISC_STATUS result =
                FLibrary->isc_dsql_fetch(status, &FStatement, SQLDA_VERSION1, FBuffers->Sqlda());
            // 100 is the fetch result for no more rows, not an error.
            if (result == 100) {
                FEof = true;
                FRows.Trim();
                break;
            }
            if (result != 0)
                RaiseStatus(status);
            StoreRow();
            // Counted after the row is stored whole, so a row that StoreRow dropped is not
            // announced.
            ++fetched;
        }
    } catch (const std::exception& error) {
        // Whatever broke (the server went away, mostly), the cursor is of no use any more, and
        // neither are the BLOB ids on that connection: marked so before the rows fetched are
        // announced, since the grid painting them must not read on that connection again.
        FRows.Trim();
        MarkLost(error.what());
        finish();
        throw EIBInterBaseError(FLost);
    } catch (...) {
        FRows.Trim();
        MarkLost("");
        finish();
        throw;
    }
    finish();
    return fetched;
}

// Turns the fetched buffers into one stored row, each value in its text form, except BLOBs, which
// keep their id. The same buffers are overwritten by the next fetch.
void TIBQuery::StoreRow()
{
    XSQLDA* sqlda = FBuffers->Sqlda();
    FRows.BeginRow();
    try {
        for (int i = 0; i < FieldCount(); ++i) {
            const XSQLVAR& var = sqlda->sqlvar[i];
            const TFieldDef& field = FFields[i];
            std::string& out = FRows.Bytes();
            const char* data = var.sqldata;
            // The indicator is looked at only when the type's low bit says that the column can be
            // null.
            bool isNull = field.Kind == TFieldKind::Null || ((var.sqltype & 1) != 0 && *var.sqlind == -1);
            if (!isNull) {
                switch (field.SqlType) {
                    case SQL_VARYING:
                        out.append(data + sizeof(unsigned short), Load<unsigned short>(data));
                        break;
                    case SQL_TEXT:
                        // A CHAR is stored at its full declared length, trailing blanks included.
                        out.append(data, static_cast<unsigned short>(var.sqllen));
                        break;
                    case SQL_SHORT:
                        AppendInteger(out, Load<std::int16_t>(data), field.Scale);
                        break;
                    case SQL_LONG:
                        AppendInteger(out, Load<std::int32_t>(data), field.Scale);
                        break;
                    case SQL_INT64:
                        AppendInteger(out, Load<std::int64_t>(data), field.Scale);
                        break;
                    case SQL_FLOAT:
                        AppendFloat(out, Load<float>(data));
                        break;
                    case SQL_DOUBLE:
                    case SQL_D_FLOAT:
                        AppendFloat(out, Load<double>(data));
                        break;
                    case SQL_BOOLEAN:
                        out += *data != 0 ? "true" : "false";
                        break;
                    case SQL_TYPE_DATE: {
                        ISC_DATE value = Load<ISC_DATE>(data);
                        std::tm date{};
                        FLibrary->isc_decode_sql_date(&value, &date);
                        AppendDate(out, date);
                        break;
                    }
                    case SQL_TYPE_TIME: {
                        ISC_TIME value = Load<ISC_TIME>(data);
                        std::tm time{};
                        FLibrary->isc_decode_sql_time(&value, &time);
                        AppendTime(out, time, value);
                        break;
                    }
                    case SQL_TIMESTAMP: {
                        ISC_TIMESTAMP value = Load<ISC_TIMESTAMP>(data);
                        std::tm stamp{};
                        FLibrary->isc_decode_timestamp(&value, &stamp);
                        AppendDate(out, stamp);
                        out += ' ';
                        // The decoded std::tm supplies hours to seconds, and the raw time part
                        // supplies the fraction.
                        AppendTime(out, stamp, value.timestamp_time);
                        break;
                    }
                    case SQL_BLOB:
                        // The id alone: the text is read when it is asked for.
                        out.append(data, sizeof(ISC_QUAD));
                        break;
                    case SQL_ARRAY:
                        out += "(ARRAY)";
                        break;
                    default:
                        break;
                }
            }
            FRows.EndCell(isNull);
        }
    } catch (...) {
        // Takes back the cells already written, so the store holds whole rows only and the index
        // arithmetic in Cell stays right.
        FRows.DropRow();
        throw;
    }
    FRows.EndRow();
}

// Appends to out until it holds limit bytes or the BLOB ends, so out is normally passed in empty.
// A failure to open or read marks the query lost and raises.
void TIBQuery::ReadBlob(const ISC_QUAD& id, std::string& out, std::size_t limit) const
{
    ISC_STATUS_ARRAY status{};
    isc_blob_handle blob = 0;
    ISC_QUAD quad = id;
    if (FLibrary->isc_open_blob2(status, FDatabase->Handle(), FRunning->Handle(), &blob, &quad, 0, nullptr) !=
        0)
        Lose(StatusText(*FLibrary, status));
    char* segment = FBuffers->Segment.data();
    while (out.size() < limit) {
        unsigned short length = 0;
        // Asks for no more than is still wanted: a limit of 70000 is read in pieces of at most
        // 32768, 32768 and 4464 bytes.
        const auto wanted =
            static_cast<unsigned short>(std::min<std::size_t>(kSegmentSize, limit - out.size()));
        ISC_STATUS result = FLibrary->isc_get_segment(status, &blob, &length, wanted, segment);
        if (result == isc_segstr_eof)
            break;
        // isc_segment says that the segment is longer than the buffer; the next call returns the
        // rest of it, so it counts as success.
        if (result != 0 && result != isc_segment) {
            ISC_STATUS_ARRAY ignored{};
            FLibrary->isc_close_blob(ignored, &blob);
            Lose(StatusText(*FLibrary, status));
        }
        out.append(segment, length);
    }
    FLibrary->isc_close_blob(status, &blob);
}

// Moves to a record, fetching as far as needed, and clamps to what exists: asking for 500 when the
// statement yields 120 rows ends at 120, and 0 gives 1 when there are rows.
void TIBQuery::SetRecNo(int recNo)
{
    if (!Active())
        return;
    if (recNo > RecordCount() && !AllFetched())
        FetchMore(recNo - RecordCount());
    recNo = std::clamp(recNo, RecordCount() > 0 ? 1 : 0, RecordCount());
    // Going to record 1 just after Open ends here, as FetchMore has already made it current and
    // sent the signal.
    if (recNo == FRecNo)
        return;
    FRecNo = recNo;
    emit RecNoChanged(FRecNo);
}
