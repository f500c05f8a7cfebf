// The query, its transaction, the data source and the grid against the embedded engine.

#include <QHeaderView>
#include <QtTest>
#include <memory>

#include "platform/view/DBGrid.h"
#include "platform/core/Cp1252.h"
#include "platform/core/Exceptions.h"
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

private:
    std::unique_ptr<TTestArchives> FArchives;
    QString FTypes;
    QString FSample;
    QString FLarge;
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
    QCOMPARE(c.Source.index(0, 3).data(Qt::ToolTipRole).toString(), QString::fromStdU16String(DecodeCp1252(label)));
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
    grid.SetDataSource(&c.Source);
    grid.resize(500, 300);
    grid.show();
    c.OpenPreview();
    QTRY_COMPARE(c.Source.rowCount(), 1000);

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

QTEST_MAIN(TestQuery)
#include "test_query.moc"
