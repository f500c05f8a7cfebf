// The query, its transaction, the data source and the grid against the embedded engine.

#include <QHeaderView>
#include <QtTest>
#include <memory>

#include "platform/core/Cp1252.h"
#include "platform/core/Exceptions.h"
#include "platform/view/DBGrid.h"
#include "tests/database/test_query_support.h"
#include "tests/support/ModalAnswerer.h"

namespace {

struct TypeCase
{
    const char* Column;
    const char* Type;
    const char* Value;  // an SQL expression
    QByteArray Expected;
    bool IsNull = false;
};

const QByteArray kLongText = QByteArray("ab").repeated(15000) + QByteArray("cd").repeated(15000);

const std::vector<TypeCase>& TypeCases()
{
    static const std::vector<TypeCase> cases = {
        {"C_SMALLINT", "SMALLINT", "-7", "-7"},
        {"C_INTEGER", "INTEGER", "2147483647", "2147483647"},
        {"C_BIGINT", "BIGINT", "-9223372036854775807", "-9223372036854775807"},
        {"C_NUMERIC", "NUMERIC(9,2)", "12.5", "12.50"},
        {"C_NUMERIC_SMALL", "NUMERIC(4,2)", "-0.05", "-0.05"},
        {"C_DECIMAL", "DECIMAL(18,4)", "-123456789012.3456", "-123456789012.3456"},
        {"C_NUMERIC_WHOLE", "NUMERIC(18,3)", "7", "7.000"},
        {"C_FLOAT", "FLOAT", "1.5", "1.5"},
        {"C_DOUBLE", "DOUBLE PRECISION", "0.1", "0.1"},
        // CHAR comes padded as the server sends it.
        {"C_CHAR", "CHAR(5)", "'ab'", "ab   "},
        {"C_VARCHAR", "VARCHAR(20) CHARACTER SET WIN1252", "'Piet\xE0 \x92'", "Piet\xE0 \x92"},
        {"C_EMPTY", "VARCHAR(5)", "''", ""},
        {"C_BLOB", "BLOB SUB_TYPE TEXT",
         "CAST(LPAD('', 30000, 'ab') AS BLOB SUB_TYPE TEXT) || LPAD('', 30000, 'cd')", kLongText},
        {"C_BLOB_SHORT", "BLOB SUB_TYPE TEXT CHARACTER SET WIN1252",
         "'^XA caff\xE8' || ASCII_CHAR(13) || ASCII_CHAR(10) || '^XZ'", "^XA caff\xE8\r\n^XZ"},
        {"C_DATE", "DATE", "'2026-12-18'", "2026-12-18"},
        {"C_TIME", "TIME", "'14:03:05'", "14:03:05"},
        {"C_TIME_FRACTION", "TIME", "'14:03:05.25'", "14:03:05.25"},
        {"C_TIMESTAMP", "TIMESTAMP", "'2026-12-18 14:03:05'", "2026-12-18 14:03:05"},
        {"C_TRUE", "BOOLEAN", "TRUE", "true"},
        {"C_FALSE", "BOOLEAN", "FALSE", "false"},
        {"C_NULL_INTEGER", "INTEGER", "NULL", "", true},
        {"C_NULL_TEXT", "VARCHAR(10)", "NULL", "", true},
        {"C_NULL_BLOB", "BLOB SUB_TYPE TEXT", "NULL", "", true},
    };
    return cases;
}

// 2500 rows inserted last to first; row i (from 1) has TESTATA i / 10, RIGA i mod 10.
const QByteArray kLargeTable =
    "CREATE TABLE VARNOCKR (TESTATA INTEGER NOT NULL, RIGA INTEGER NOT NULL, REPORT_ETICHETTA VARCHAR(200),"
    " PRIMARY KEY (TESTATA, RIGA));\n"
    "COMMIT;\n"
    "SET TERM ^ ;\n"
    "EXECUTE BLOCK AS DECLARE I INTEGER = 2500; BEGIN\n"
    "  WHILE (I > 0) DO BEGIN\n"
    "    INSERT INTO VARNOCKR VALUES (:I / 10, MOD(:I, 10), '^XA^FDetichetta ' || LPAD(:I, 40, '0') || "
    "'^FS^XZ');\n"
    "    I = I - 1;\n"
    "  END\n"
    "END^\n"
    "SET TERM ; ^\n";

std::string LargeLabel(int row)
{
    return "^XA^FDetichetta " + QByteArray::number(row).rightJustified(40, '0').toStdString() + "^FS^XZ";
}

// Fails every fetch after the first FetchesLeft, as a connection that broke would.
decltype(&::isc_dsql_fetch) gRealFetch = nullptr;
int gFetchesLeft = 0;
ISC_STATUS FailingFetch(ISC_STATUS* status, isc_stmt_handle* statement, unsigned short version,
                        const XSQLDA* sqlda)
{
    if (gFetchesLeft-- > 0)
        return gRealFetch(status, statement, version, sqlda);
    status[0] = isc_arg_gds;
    status[1] = isc_net_read_err;
    status[2] = isc_arg_end;
    return status[1];
}

// Counts the reads a query makes, and fails BLOB reads once told to.
struct TBlobCalls
{
    ClientLibrary Real;
    int Executes = 0;
    int Opens = 0;
    bool Fail = false;
};
TBlobCalls gBlobCalls;

ISC_STATUS NetworkError(ISC_STATUS* status)
{
    status[0] = isc_arg_gds;
    status[1] = isc_net_read_err;
    status[2] = isc_arg_end;
    return status[1];
}
ISC_STATUS CountedExecute(ISC_STATUS* status, isc_tr_handle* transaction, isc_stmt_handle* statement,
                          unsigned short dialect, const XSQLDA* sqlda)
{
    ++gBlobCalls.Executes;
    if (gBlobCalls.Fail)
        return NetworkError(status);
    return gBlobCalls.Real.isc_dsql_execute(status, transaction, statement, dialect, sqlda);
}
ISC_STATUS CountedOpenBlob(ISC_STATUS* status, isc_db_handle* database, isc_tr_handle* transaction,
                           isc_blob_handle* blob, ISC_QUAD* id, ISC_USHORT length, const ISC_UCHAR* bpb)
{
    ++gBlobCalls.Opens;
    return gBlobCalls.Real.isc_open_blob2(status, database, transaction, blob, id, length, bpb);
}
// Breaks in the middle of a BLOB: its first segment comes, the rest doesn't.
ISC_STATUS FailingSegment(ISC_STATUS* status, isc_blob_handle* blob, unsigned short* length,
                          unsigned short size, ISC_SCHAR* buffer)
{
    ISC_STATUS result = gBlobCalls.Real.isc_get_segment(status, blob, length, size, buffer);
    if (gBlobCalls.Fail && result != isc_segstr_eof)
        gBlobCalls.Real.isc_get_segment(status, blob, length, size, buffer);
    return gBlobCalls.Fail ? NetworkError(status) : result;
}

// A server that can't prepare the statement reading many BLOBs at once.
ISC_STATUS RefusingPrepare(ISC_STATUS* status, isc_tr_handle* transaction, isc_stmt_handle* statement,
                           unsigned short length, const ISC_SCHAR* text, unsigned short dialect,
                           XSQLDA* sqlda)
{
    if (std::string_view(text).find("RDB$DATABASE") != std::string_view::npos) {
        status[0] = isc_arg_gds;
        status[1] = isc_dsql_error;
        status[2] = isc_arg_end;
        return status[1];
    }
    return gBlobCalls.Real.isc_dsql_prepare(status, transaction, statement, length, text, dialect, sqlda);
}

// The table lives on: the components keep a reference to it.
const ClientLibrary& CountingLibrary()
{
    static ClientLibrary library;
    gBlobCalls = TBlobCalls{LoadClientLibrary()};
    library = gBlobCalls.Real;
    library.isc_dsql_execute = &CountedExecute;
    library.isc_open_blob2 = &CountedOpenBlob;
    library.isc_get_segment = &FailingSegment;
    return library;
}

const ClientLibrary& LibraryWithoutBatch()
{
    static ClientLibrary library;
    library = CountingLibrary();
    library.isc_dsql_prepare = &RefusingPrepare;
    return library;
}

// Row r (from 0) of the BLOB table, ordered by RIGA: the length of its label (0: NULL), and the label.
int BlobLength(int r)
{
    const int lengths[] = {20, 512, 513, 20000, 0};
    return lengths[r % 5];
}

QByteArray BlobLabel(int r, int length)
{
    QByteArray text = "^XA\r\n" + QByteArray::number(r) + " caff\xE8 ";
    while (text.size() < length)
        text += "0123456789";
    text.resize(length);
    return text;
}

// The preview opened in a grid on show, which fetches its first chunk.
void ShowPreview(TDBGrid& grid, TPreviewComponents& c)
{
    grid.SetDataSource(&c.Source);
    grid.resize(500, 300);
    grid.show();
    c.OpenPreview();
    QTRY_COMPARE(c.Source.rowCount(), 1000);
}

void FetchAll(TDataSource& source)
{
    while (source.canFetchMore({}))
        source.fetchMore({});
}

}  // namespace

class TestQuery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsEveryColumnTypeAsText_data();
    void readsEveryColumnTypeAsText();
    void showsSampleArchiveInOrderDecoded();
    void fetchesInChunksOnDemand();
    void gridCurrentRowIsQueryRecord();
    void endsTransactionWithDefaultAction_data();
    void endsTransactionWithDefaultAction();
    void detachClosesQueryAndEmptiesGrid();
    void missingFieldRaisesItsName();
    void openFailureRaisesServerText();
    void failingFetchKeepsRowsAndTellsOnce();
    void blobCellsShowTheirBeginning_data();
    void blobCellsShowTheirBeginning();
    void blobsReadOnDemandAndKept();
    void failingFirstFetchOfBlobsTellsOnce();
    void failingBlobReadKeepsRowsAndTellsOnce_data();
    void failingBlobReadKeepsRowsAndTellsOnce();

private:
    std::unique_ptr<TTestArchives> FArchives;
    QString FTypes;
    QString FSample;
    QString FLarge;
    QString FBlobs;
};

void TestQuery::initTestCase()
{
    FArchives = std::make_unique<TTestArchives>();
    QByteArray columns, names, values;
    for (const TypeCase& c : TypeCases()) {
        columns += QByteArray(columns.isEmpty() ? "" : ", ") + c.Column + " " + c.Type;
        names += QByteArray(names.isEmpty() ? "" : ", ") + c.Column;
        values += QByteArray(values.isEmpty() ? "" : ", ") + c.Value;
    }
    FTypes =
        FArchives->Create("types.fdb", "CREATE TABLE TYPES (" + columns + ");\nCOMMIT;\nINSERT INTO TYPES (" +
                                           names + ") VALUES (" + values + ");\n");
    FSample = FArchives->CreateSample("sample.fdb");
    FLarge = FArchives->Create("large.fdb", kLargeTable);
    // 2500 rows, row r with a label of BlobLength(r) bytes; a NULL and a binary BLOB now and then.
    FBlobs = FArchives->Create(
        "blobs.fdb",
        "CREATE TABLE VARNOCKR (TESTATA INTEGER, RIGA INTEGER, REPORT_ETICHETTA BLOB SUB_TYPE TEXT,"
        " FOTO BLOB SUB_TYPE BINARY);\n"
        "COMMIT;\n"
        "SET TERM ^ ;\n"
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE N INTEGER; DECLARE T BLOB SUB_TYPE TEXT; BEGIN\n"
        "  WHILE (I < 2500) DO BEGIN\n"
        "    N = CASE MOD(I, 5) WHEN 0 THEN 20 WHEN 1 THEN 512 WHEN 2 THEN 513 WHEN 3 THEN 20000 ELSE 0 "
        "END;\n"
        "    T = CAST(SUBSTRING('^XA' || ASCII_CHAR(13) || ASCII_CHAR(10) || I || ' caff' || ASCII_CHAR(232) "
        "|| ' '"
        " || RPAD('', 20000, '0123456789') FROM 1 FOR N) AS BLOB SUB_TYPE TEXT);\n"
        "    INSERT INTO VARNOCKR VALUES (0, :I, CASE WHEN :N = 0 THEN NULL ELSE :T END,\n"
        "      CASE WHEN MOD(:I, 2) = 0 THEN CAST('x' AS BLOB SUB_TYPE BINARY) END);\n"
        "    I = I + 1;\n"
        "  END\n"
        "END^\n"
        "SET TERM ; ^\n");
}

void TestQuery::readsEveryColumnTypeAsText_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("isNull");
    int index = 0;
    for (const TypeCase& c : TypeCases())
        QTest::newRow(c.Column) << index++ << c.Expected << c.IsNull;
}

void TestQuery::readsEveryColumnTypeAsText()
{
    QFETCH(int, index);
    QFETCH(QByteArray, expected);
    QFETCH(bool, isNull);
    TPreviewComponents c;
    c.Attach(FTypes);
    c.Query->SQL() = {"SELECT *", "FROM TYPES"};
    c.Query->Open();
    QCOMPARE(c.Query->FieldCount(), int(TypeCases().size()));
    QCOMPARE(c.Query->RecordCount(), 0);
    QCOMPARE(c.Query->FetchMore(10), 1);
    QCOMPARE(c.Query->FetchMore(10), 0);

    // Fields keep the table's order; names are found whatever their case.
    const char* column = TypeCases()[index].Column;
    TField field = c.Query->FieldByName(QByteArray(column).toLower().toStdString());
    QCOMPARE(field.Index(), index);
    QCOMPARE(field.FieldName(), std::string(column));
    QCOMPARE(QByteArray::fromStdString(field.AsString()), expected);
    QCOMPARE(field.IsNull(), isNull);
}

void TestQuery::showsSampleArchiveInOrderDecoded()
{
    TPreviewComponents c;
    c.Attach(FSample);
    c.OpenPreview();
    FetchAll(c.Source);

    QStringList titles;
    for (int column = 0; column < c.Source.columnCount(); ++column)
        titles << c.Source.headerData(column, Qt::Horizontal).toString();
    QCOMPARE(titles, QStringList({"TESTATA", "RIGA", "DESCRIZIONE", "REPORT_ETICHETTA"}));

    QStringList keys;
    for (int row = 0; row < c.Source.rowCount(); ++row)
        keys << c.Source.index(row, 0).data().toString() + "." + c.Source.index(row, 1).data().toString();
    QCOMPARE(keys, QStringList({"1.1", "1.2", "1.3", "2.1", "2.2", "3.1", "3.2"}));

    // The archive holds Windows-1252 bytes: the query hands them on unchanged, the grid decodes them.
    QCOMPARE(c.Query->RecNo(), 1);
    std::string label = c.Query->FieldByName("REPORT_ETICHETTA").AsString();
    QVERIFY(label.find("Perch\xE9 il caff\xE8 \xE8 un\x92"
                       "arte") != std::string::npos);
    QCOMPARE(c.Source.index(0, 2).data().toString(), QString::fromUtf8("Caffè - intestazione"));
    QString shown = c.Source.index(0, 3).data().toString();
    QVERIFY2(shown.contains(QString::fromUtf8("Perché il caffè è un’arte")), qPrintable(shown));
    // One line in the grid, the whole label in the tooltip.
    QVERIFY(!shown.contains('\n'));
    QCOMPARE(c.Source.index(0, 3).data(Qt::ToolTipRole).toString(),
             QString::fromStdU16String(DecodeCp1252(label)));
    QVERIFY(!(c.Source.flags(c.Source.index(0, 3)) & Qt::ItemIsEditable));
}

void TestQuery::fetchesInChunksOnDemand()
{
    TPreviewComponents c;
    c.Attach(FLarge);
    c.OpenPreview();
    QCOMPARE(c.Source.rowCount(), 0);
    QCOMPARE(c.Source.columnCount(), 3);
    QList<int> counts;
    while (c.Source.canFetchMore({})) {
        c.Source.fetchMore({});
        counts << c.Source.rowCount();
    }
    QCOMPARE(counts, QList<int>({1000, 2000, 2500}));
    QCOMPARE(c.Query->RecordCount(), 2500);
    // In order across the chunks, every cell where it belongs.
    for (int row = 0; row < 2500; ++row) {
        const int key = row + 1;
        QCOMPARE(c.Query->Cell(row, 0), std::to_string(key / 10));
        QCOMPARE(c.Query->Cell(row, 1), std::to_string(key % 10));
        QCOMPARE(c.Query->Cell(row, 2), LargeLabel(key));
    }
    QVERIFY2(c.Query->AllocatedBytes() <= 2 * c.Query->ValueBytes(),
             qPrintable(
                 QString("%1 bytes held for %2").arg(c.Query->AllocatedBytes()).arg(c.Query->ValueBytes())));
}

void TestQuery::gridCurrentRowIsQueryRecord()
{
    TPreviewComponents c;
    c.Attach(FLarge);
    TDBGrid grid;
    grid.SetDataSource(&c.Source);
    grid.resize(500, 300);
    grid.show();
    QVERIFY(grid.editTriggers() == QAbstractItemView::NoEditTriggers);
    QVERIFY(!grid.tabKeyNavigation());

    // The view asks for the first chunk by itself, and its first row becomes current.
    c.OpenPreview();
    QTRY_COMPARE(c.Source.rowCount(), 1000);
    QCOMPARE(grid.currentIndex().row(), 0);
    QCOMPARE(c.Query->RecNo(), 1);
    QCOMPARE(c.Source.headerData(0, Qt::Vertical).toString(), QStringLiteral("\u25B6"));

    grid.scrollToBottom();
    QTRY_COMPARE(c.Source.rowCount(), 2000);

    // Moving in the grid moves the record the print button prints, and back.
    grid.setCurrentIndex(c.Source.index(1499, 1));
    QCOMPARE(c.Query->RecNo(), 1500);
    QCOMPARE(c.Query->FieldByName("REPORT_ETICHETTA").AsString(), LargeLabel(1500));
    QCOMPARE(c.Source.headerData(0, Qt::Vertical).toString(), QString());
    c.Query->SetRecNo(3);
    QCOMPARE(grid.currentIndex().row(), 2);
    QCOMPARE(grid.currentIndex().column(), 1);

    // Opening again starts over on the first row.
    c.OpenPreview();
    QTRY_COMPARE(c.Source.rowCount(), 1000);
    QCOMPARE(grid.currentIndex().row(), 0);
    QCOMPARE(c.Query->RecNo(), 1);
}

void TestQuery::endsTransactionWithDefaultAction_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("kept");
    // Steps: x detach, t/d/q free the transaction, the connection, the query.
    QTest::newRow("detach, commit") << "xtdq" << int(TACommit) << "1";
    QTest::newRow("detach, rollback") << "xtdq" << int(TARollback) << "0";
    QTest::newRow("window order") << "tdq" << int(TACommit) << "1";
    QTest::newRow("window order, rollback") << "tdq" << int(TARollback) << "0";
    QTest::newRow("connection first") << "dtq" << int(TACommit) << "1";
    QTest::newRow("query first") << "qdt" << int(TACommit) << "1";
    QTest::newRow("connection, then query") << "dqt" << int(TACommit) << "1";
}

void TestQuery::endsTransactionWithDefaultAction()
{
    QFETCH(QString, steps);
    QFETCH(int, action);
    QFETCH(QString, kept);
    QString path =
        FArchives->CreateSample(QString("ending-%1.fdb").arg(QTest::currentDataTag()).replace(' ', '-'));
    {
        TPreviewComponents c;
        c.Transaction->SetDefaultAction(TTransactionAction(action));
        c.Attach(path);
        c.OpenPreview();
        QVERIFY(c.Transaction->Active());
        FetchAll(c.Source);
        ExecuteIn(*c.Transaction, *c.Database, "INSERT INTO VARNOCKR (TESTATA, RIGA) VALUES (9, 9)");

        for (QChar step : steps) {
            if (step == 'x')
                c.Database->SetConnected(false);
            if (step == 't')
                c.Transaction.reset();
            if (step == 'd')
                c.Database.reset();
            if (step == 'q')
                c.Query.reset();
            if (c.Query != nullptr) {
                QVERIFY(!c.Query->Active() || (c.Database != nullptr && c.Transaction != nullptr));
                QCOMPARE(c.Query->Active(), c.Source.rowCount() > 0);
            }
            if (c.Transaction != nullptr && c.Database == nullptr)
                QVERIFY(!c.Transaction->Active());
        }
        QCOMPARE(c.Source.rowCount(), 0);
        QCOMPARE(c.Source.columnCount(), 0);
    }
    QCOMPARE(FArchives->Select(path, "SELECT COUNT(*) FROM VARNOCKR WHERE TESTATA = 9"), QStringList{kept});
}

void TestQuery::detachClosesQueryAndEmptiesGrid()
{
    TPreviewComponents c;
    c.Attach(FSample);
    TDBGrid grid;
    grid.SetDataSource(&c.Source);
    grid.show();
    c.OpenPreview();
    QTRY_COMPARE(c.Source.rowCount(), 7);

    c.Database->SetConnected(false);
    QVERIFY(!c.Query->Active());
    QVERIFY(!c.Transaction->Active());
    QCOMPARE(grid.model()->rowCount(), 0);
    QCOMPARE(grid.model()->columnCount(), 0);
    QCOMPARE(c.Query->FindField("REPORT_ETICHETTA"), nullptr);

    // Attached again, the same components open the preview anew.
    c.Attach(FSample);
    c.OpenPreview();
    QTRY_COMPARE(c.Source.rowCount(), 7);
    QCOMPARE(grid.currentIndex().row(), 0);
}

void TestQuery::missingFieldRaisesItsName()
{
    QString path =
        FArchives->Create("nolabel.fdb",
                          "CREATE TABLE VARNOCKR (TESTATA INTEGER, RIGA INTEGER, DESCRIZIONE VARCHAR(20));\n"
                          "COMMIT;\nINSERT INTO VARNOCKR VALUES (1, 1, 'senza etichetta');\n");
    TPreviewComponents c;
    c.Attach(path);
    c.OpenPreview();
    FetchAll(c.Source);
    QCOMPARE(c.Query->FieldByName("descrizione").AsString(), std::string("senza etichetta"));
    try {
        c.Query->FieldByName("REPORT_ETICHETTA");
        QFAIL("no error");
    } catch (const EDatabaseError& error) {
        QCOMPARE(error.Message(), std::string("QueryAnteprima: Field 'REPORT_ETICHETTA' not found"));
        QCOMPARE(error.ClassName(), "EDatabaseError");
    }
}

void TestQuery::openFailureRaisesServerText()
{
    QString path = FArchives->Create("empty.fdb", "");
    TPreviewComponents c;
    c.Attach(path);
    try {
        c.OpenPreview();
        QFAIL("no error");
    } catch (const EIBInterBaseError& error) {
        QVERIFY2(QString::fromStdString(error.Message()).contains("Table unknown\nVARNOCKR"),
                 error.Message().c_str());
    }
    QVERIFY(!c.Query->Active());
    // The opening started the transaction; it runs on until the connection goes.
    QVERIFY(c.Transaction->Active());
    QCOMPARE(c.Source.rowCount(), 0);
    QCOMPARE(c.Source.columnCount(), 0);
}

void TestQuery::failingFetchKeepsRowsAndTellsOnce()
{
    ClientLibrary library = LoadClientLibrary();
    gRealFetch = library.isc_dsql_fetch;
    library.isc_dsql_fetch = &FailingFetch;
    gFetchesLeft = 1500;
    TPreviewComponents c(library);
    c.Attach(FLarge);
    ModalAnswerer answerer;
    TDBGrid grid;
    ShowPreview(grid, c);

    // The view asks for the next chunk; the connection breaks half-way through it.
    grid.scrollToBottom();
    QTRY_COMPARE(answerer.Seen().size(), std::size_t{1});
    QCOMPARE(answerer.Seen()[0].Text, QString("Error reading data from the connection."));
    QCOMPARE(answerer.Seen()[0].Icon, QMessageBox::Critical);
    QCOMPARE(c.Source.rowCount(), 1500);
    QVERIFY(!c.Source.canFetchMore({}));

    // Nothing more to fetch, nothing more to say.
    grid.scrollToBottom();
    QTest::qWait(200);
    QCOMPARE(answerer.Seen().size(), std::size_t{1});

    // The rows kept still serve the print button.
    grid.setCurrentIndex(c.Source.index(1499, 0));
    QCOMPARE(c.Query->FieldByName("REPORT_ETICHETTA").AsString(), LargeLabel(1500));
}

void TestQuery::blobCellsShowTheirBeginning_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("alone");  // the server can't read many at once
    for (bool alone : {false, true}) {
        const char* how = alone ? ", each read alone" : "";
        QTest::addRow("short, line breaks%s", how) << 0 << alone;
        QTest::addRow("512 bytes, all shown%s", how) << 1 << alone;
        QTest::addRow("513 bytes, cut%s", how) << 2 << alone;
        QTest::addRow("20,000 bytes, cut%s", how) << 3 << alone;
        QTest::addRow("NULL%s", how) << 4 << alone;
        QTest::addRow("late row%s", how) << 2498 << alone;
    }
}

// A cell shows the text's beginning on one line, marked when it goes on; the tooltip and the
// field give the whole text; a binary BLOB shows "(BLOB)".
void TestQuery::blobCellsShowTheirBeginning()
{
    QFETCH(int, row);
    QFETCH(bool, alone);
    TPreviewComponents c(alone ? LibraryWithoutBatch() : CountingLibrary());
    c.Attach(FBlobs);
    c.OpenPreview();
    FetchAll(c.Source);
    const int length = BlobLength(row);
    const QByteArray whole = length == 0 ? QByteArray() : BlobLabel(row, length);
    const QString decoded = QString::fromStdU16String(DecodeCp1252(whole.toStdString()));
    QString shown = decoded.left(int(TIBQuery::kShownBytes)).replace("\r\n", "  ");
    if (length > int(TIBQuery::kShownBytes))
        shown += QChar(0x2026);
    const QVariant cell = c.Source.index(row, 2).data();
    QCOMPARE(gBlobCalls.Opens > 0, alone && length != 0);
    QCOMPARE(cell.isNull(), length == 0);
    QCOMPARE(cell.toString(), shown);
    QCOMPARE(c.Source.index(row, 2).data(Qt::ToolTipRole).toString(), decoded);
    QCOMPARE(c.Source.index(row, 3).data().toString(), row % 2 == 0 ? QString("(BLOB)") : QString());
    c.Query->SetRecNo(row + 1);
    QCOMPARE(QByteArray::fromStdString(c.Query->FieldByName("REPORT_ETICHETTA").AsString()), whole);
    QCOMPARE(c.Query->FieldByName("REPORT_ETICHETTA").IsNull(), length == 0);
    QCOMPARE(c.Query->FieldByName("FOTO").AsString(), std::string(row % 2 == 0 ? "x" : ""));
}

// Rows come with their BLOB ids only; painting a row reads the beginnings of a block of rows in
// one statement, the print reads its text whole once; nothing is read after the transaction ends.
void TestQuery::blobsReadOnDemandAndKept()
{
    TPreviewComponents c(CountingLibrary());
    c.Attach(FBlobs);
    c.OpenPreview();
    FetchAll(c.Source);
    QCOMPARE(c.Source.rowCount(), 2500);
    QCOMPARE(gBlobCalls.Executes, 1);
    QCOMPARE(gBlobCalls.Opens, 0);

    // A screen of rows: one statement; again: nothing.
    for (int pass = 0; pass < 2; ++pass)
        for (int row = 0; row < 40; ++row)
            c.Source.index(row, 2).data();
    QCOMPARE(gBlobCalls.Executes, 2);
    QCOMPARE(gBlobCalls.Opens, 0);
    // A short text is whole already; a long one is read once, then kept.
    QCOMPARE(c.Query->Value(0, 2), BlobLabel(0, 20).toStdString());
    QCOMPARE(gBlobCalls.Opens, 0);
    for (int pass = 0; pass < 2; ++pass)
        QCOMPARE(c.Query->Value(3, 2).size(), std::size_t(20000));
    QCOMPARE(gBlobCalls.Opens, 1);
    // Every row's beginning, and the memory stays within twice the labels' own bytes.
    std::size_t labels = 0;
    for (int row = 0; row < 2500; ++row) {
        c.Source.index(row, 2).data();
        labels += BlobLength(row);
    }
    QVERIFY2(c.Query->AllocatedBytes() <= 2 * labels,
             qPrintable(QString("%1 bytes held for %2").arg(c.Query->AllocatedBytes()).arg(labels)));

    const int executes = gBlobCalls.Executes;
    c.Transaction->Commit();
    QVERIFY(!c.Query->Active());
    QCOMPARE(c.Source.rowCount(), 0);
    QVERIFY(!c.Source.index(0, 2).data().isValid());
    QCOMPARE(c.Query->FindField("REPORT_ETICHETTA"), nullptr);
    QCOMPARE(gBlobCalls.Executes, executes);
    QCOMPARE(gBlobCalls.Opens, 1);
}

// The connection breaking while BLOBs are read, first by the grid or first by the print: the grid
// tells once (the print tells for itself), the rows and the texts read stay, nothing more is
// fetched or read, and a text that wasn't read can't be printed.
void TestQuery::failingBlobReadKeepsRowsAndTellsOnce_data()
{
    QTest::addColumn<bool>("gridFirst");
    QTest::newRow("grid first") << true;
    QTest::newRow("print first, in the middle of the text") << false;
}

void TestQuery::failingBlobReadKeepsRowsAndTellsOnce()
{
    QFETCH(bool, gridFirst);
    TPreviewComponents c(CountingLibrary());
    c.Attach(FBlobs);
    ModalAnswerer answerer;
    TDBGrid grid;
    ShowPreview(grid, c);
    QTRY_VERIFY(gBlobCalls.Executes >= 2);

    gBlobCalls.Fail = true;
    auto printFails = [&] {
        try {
            c.Query->Value(8, 2);
            QFAIL("no error");
        } catch (const EIBInterBaseError& error) {
            QCOMPARE(error.Message(), std::string("Error reading data from the connection."));
        }
    };
    if (!gridFirst)
        printFails();
    for (int i = 0; i < 5; ++i) {
        grid.scrollToBottom();
        c.Source.index(600 + i, 2).data(Qt::ToolTipRole);
        QTest::qWait(20);
    }
    QCOMPARE(answerer.Seen().size(), std::size_t(gridFirst ? 1 : 0));
    if (gridFirst) {
        QCOMPARE(answerer.Seen()[0].Text, QString("Error reading data from the connection."));
        QCOMPARE(answerer.Seen()[0].Icon, QMessageBox::Critical);
    }
    printFails();
    // The view may have fetched a chunk before it painted; nothing after the failure.
    const int rows = c.Source.rowCount();
    QVERIFY(!c.Source.canFetchMore({}));
    grid.scrollToBottom();
    QTest::qWait(20);
    QCOMPARE(c.Source.rowCount(), rows);
    QCOMPARE(answerer.Seen().size(), std::size_t(gridFirst ? 1 : 0));
    // What was read still shows and prints.
    QCOMPARE(c.Source.index(0, 2).data().toString().left(3), QString("^XA"));
    QCOMPARE(c.Query->Value(0, 2), BlobLabel(0, 20).toStdString());
    QVERIFY(c.Source.index(990, 2).data().toString().isEmpty());
}

// The connection breaks while the first chunk of a BLOB archive comes: the rows that came are
// shown, and the grid, fitting its columns to them, reads nothing more on that connection.
void TestQuery::failingFirstFetchOfBlobsTellsOnce()
{
    static ClientLibrary library;
    library = CountingLibrary();
    gRealFetch = library.isc_dsql_fetch;
    library.isc_dsql_fetch = [](ISC_STATUS* status, isc_stmt_handle* statement, unsigned short version,
                                const XSQLDA* sqlda) -> ISC_STATUS {
        const ISC_STATUS result = FailingFetch(status, statement, version, sqlda);
        // From here on the connection is gone for BLOB reads too; they are counted from here.
        if (result == isc_net_read_err && !gBlobCalls.Fail) {
            gBlobCalls.Fail = true;
            gBlobCalls.Executes = 0;
        }
        return result;
    };
    gFetchesLeft = 500;
    TPreviewComponents c(library);
    c.Attach(FBlobs);
    ModalAnswerer answerer;
    TDBGrid grid;
    grid.SetDataSource(&c.Source);
    grid.resize(500, 300);
    grid.show();
    c.OpenPreview();
    QTRY_COMPARE(answerer.Seen().size(), std::size_t{1});
    QTest::qWait(200);
    QCOMPARE(answerer.Seen().size(), std::size_t{1});
    QCOMPARE(answerer.Seen()[0].Text, QString("Error reading data from the connection."));
    QCOMPARE(c.Source.rowCount(), 500);
    QCOMPARE(gBlobCalls.Executes, 0);
}

QTEST_MAIN(TestQuery)
#include "test_query.moc"
