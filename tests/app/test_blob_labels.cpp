// Labels kept as text BLOBs in the main window: the grid shows a label's beginning on one line,
// the tooltip the whole label (up to what a tooltip can show), and "&Stampa" sends the whole label,
// byte for byte.

#include <QComboBox>
#include <QtTest>

#include "app/BaseMain.h"
#include "platform/core/Cp1252.h"
#include "platform/database/IBQuery.h"
#include "platform/printing/PrintSystem.h"
#include "platform/ui/Application.h"
#include "tests/app/WindowDriver.h"
#include "tests/database/test_query_support.h"
#include "tests/support/RecordingPrintSystem.h"

namespace {

// 20,000 bytes: "^XA", CR LF, a line repeated (a Windows-1252 capital the printer gets as it is),
// "^XZ".
const QByteArray kPattern = "^FO40,30^FDLotto \xC8 0123456789^FS\r\n";
// Builds row 1's label in C++, to hold against what the archive's SQL yields. "^XA", CR LF and
// "^XZ" take 8 bytes, which leaves 19,992 for the body: exactly 588 repeats of the 34-byte line,
// so the last line is whole.
QByteArray LongLabel()
{
    QByteArray body;
    while (body.size() < 20000 - 8)
        body += kPattern;
    body.resize(20000 - 8);
    return "^XA\r\n" + body + "^XZ";
}

// Row 1 has to equal LongLabel() byte for byte: RPAD repeats the same line up to 19,992, its CR LF
// (dropped by left()) put back with ASCII_CHAR. Row 3 has 30,000 + 30,000 + 10,000 = 70,000
// characters, more than a tooltip shows or a VARCHAR can hold, hence the CAST to a BLOB before
// joining. kPattern must stay above this constant, which is built from it at start-up.
const QByteArray kArchive =
    "CREATE TABLE VARNOCKR (TESTATA INTEGER, RIGA INTEGER, REPORT_ETICHETTA BLOB SUB_TYPE TEXT,"
    " FOTO BLOB SUB_TYPE BINARY);\n"
    "COMMIT;\n"
    "INSERT INTO VARNOCKR VALUES (1, 1, CAST('^XA' || ASCII_CHAR(13) || ASCII_CHAR(10) AS BLOB SUB_TYPE TEXT)"
    " || RPAD('', 19992, '" +
    kPattern.left(kPattern.size() - 2) +
    "' || ASCII_CHAR(13) || ASCII_CHAR(10)) || '^XZ', CAST('x' AS BLOB SUB_TYPE BINARY));\n"
    "INSERT INTO VARNOCKR VALUES (1, 2, 'breve', NULL);\n"
    "INSERT INTO VARNOCKR VALUES (1, 3, CAST(RPAD('', 30000, 'a') AS BLOB SUB_TYPE TEXT) || RPAD('', 30000, "
    "'b')"
    " || RPAD('', 10000, 'c'), NULL);\n";

}  // namespace

class TestBlobLabels : public QObject
{
    Q_OBJECT

    TTestArchives FArchives;
    QString FLabels;
    RecordingPrintSystem FPrinters;

private slots:
    void initTestCase()
    {
        FLabels = FArchives.Create("etichette.fdb", kArchive);
        FPrinters.AddPrinter("Banco", "socket://banco:9100", std::string("Zebra ZT410"));
        SetPrintSystem(&FPrinters);
    }
    void cleanupTestCase() { SetPrintSystem(nullptr); }

    void longLabelShownAndPrintedWhole()
    {
        auto form = std::make_unique<TBaseMainForm>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        ModalAnswerer answerer;
        ChooseArchive(*form, answerer, FLabels);
        QTRY_COMPARE(Grid(*form)->rowCount(), 3);

        const QByteArray label = LongLabel();
        QCOMPARE(label.size(), 20000);
        const QString decoded = QString::fromStdU16String(DecodeCp1252(label.toStdString()));
        // left() counts characters and kShownBytes bytes; they agree because Windows-1252 has one
        // byte per character. CR and LF each become a space, so a line end shows as two.
        QCOMPARE(GridRows(*form),
                 (QStringList{"1|1|" + decoded.left(int(TIBQuery::kShownBytes)).replace("\r\n", "  ") +
                                  QChar(0x2026) + "|(BLOB)",
                              "1|2|breve|",
                              "1|3|" + QString(int(TIBQuery::kShownBytes), 'a') + QChar(0x2026) + "|"}));
        QCOMPARE(Grid(*form)->index(0, 2).data(Qt::ToolTipRole).toString(), decoded);
        const QString longest = QString(30000, 'a') + QString(30000, 'b') + QString(10000, 'c');
        const QString tip = Grid(*form)->index(2, 2).data(Qt::ToolTipRole).toString();
        // The tooltip's cut falls 5,536 characters into the c's (30,000 + 30,000 + 5,536 =
        // 65,536). Value() without a limit, below, still gives all 70,000.
        QVERIFY(tip == longest.left(65536) + QChar(0x2026));
        QCOMPARE(form->QueryAnteprima->Value(2, 2), longest.toStdString());

        // Picking the row moves the query's current record, and that record is the one printed.
        PickRow(*form, 0);
        form->ComboStampante->setCurrentIndex(0);
        PressStampa(*form);
        // The open dialog and the box that ends the job.
        QTRY_COMPARE(answerer.Seen().size(), std::size_t{2});
        QCOMPARE(answerer.Seen().back().Text, QString("Stampa effettuata"));
        QCOMPARE(FPrinters.Jobs().size(), std::size_t{1});
        QVERIFY(FPrinters.Jobs().front().Finished);
        QCOMPARE(FPrinters.Jobs().front().Bytes, label);
    }
};

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TestBlobLabels test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_blob_labels.moc"
