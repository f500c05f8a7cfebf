// The CUPS print system against the isolated cupsd of tests/services/cups.sh, with raw queues to
// stand-in label printers on loopback.

#include <cups/cups.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include "platform/core/Exceptions.h"
#include "platform/printing/CupsPrintSystem.h"
#include "platform/printing/Printer.h"
#include "tests/printing/CupsTestServer.h"

namespace {

const std::string RawDriver = "Local Raw Printer";

// Builds the expected printer entry: queue name, driver and device URI joined by commas, as
// GetDefaultPrinterEntry returns it.
std::string EntryFor(const QString& name, const StandInPrinter& printer)
{
    return name.toStdString() + "," + RawDriver + "," + printer.Uri().toStdString();
}

// The texts as the print handler cuts them: blocks of at most 16383 bytes, count first.
std::vector<std::string> Blocks(const QByteArray& text)
{
    std::vector<std::string> blocks;
    // An empty text gives no block at all. A text of 40035 bytes gives three, of 16383, 16383 and
    // 7269 bytes.
    for (qsizetype at = 0; at < text.size(); at += 16383) {
        QByteArray part = text.mid(at, 16383);
        std::string block;
        // Low byte first: a full block of 16383 (0x3FFF) starts with FF 3F. The shift binds
        // tighter than the mask, so the next line takes bits 8 to 15.
        block += static_cast<char>(part.size() & 0xFF);
        block += static_cast<char>(part.size() >> 8 & 0xFF);
        // The closing NUL is not part of the count, so it must not turn up at the printer.
        blocks.push_back(block + part.toStdString() + '\0');
    }
    return blocks;
}

// Prints one text as a complete job. A queue without pass-through raises a plain Exception before
// any document is begun, so the test fails there instead of waiting for bytes that never come.
void PrintThroughPrinterObject(const QString& queue, const QByteArray& text)
{
    TPrinter& printer = Printer();
    printer.SetPrinter(queue.toStdString());
    if (printer.QueryEscSupport(PASSTHROUGH) <= 0)
        throw Exception("no pass-through");
    printer.BeginDoc("");
    for (const std::string& block : Blocks(text))
        printer.PassThrough(block);
    // NewFrame must add nothing to the job, since callers compare the received bytes with the text
    // alone.
    printer.NewFrame();
    printer.EndDoc();
}

// A missing file and an empty one compare equal here, because QCOMPARE treats a null and an empty
// QByteArray alike. Callers that care check for existence separately.
QByteArray ReadFileOrNull(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestCupsPrintSystem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { BRANNICK_REQUIRE_CUPS(); }
    // Qt calls init before each data row too, so rows of one test can't see each other's queues or
    // lpoptions.
    void init() { QVERIFY(CupsTestServer::Reset()); }
    void cleanupTestCase()
    {
        // Cleanup also runs after a skipped initTestCase, when there is no server to reset.
        if (CupsTestServer::Present())
            CupsTestServer::Reset();
    }

    void enumeratesQueuesInOrder()
    {
        CupsPrintSystem cups;
        std::vector<PrinterRecord> records;
        // A server without queues is a success with an empty list; only an unreachable one makes
        // EnumPrinters return false.
        QVERIFY(cups.EnumPrinters(records));
        QVERIFY(records.empty());

        StandInPrinter a, b;
        QVERIFY(a.Listening() && b.Listening());
        // Added in reverse of the expected order, so the listing below can't pass by merely
        // following creation order.
        QVERIFY(CupsTestServer::AddRawQueue("Spedizioni", b.Uri()));
        QVERIFY(CupsTestServer::AddRawQueue("Banco1", a.Uri()));
        // An instance is an option set of a queue, listed once as the queue.
        QDir().mkpath(CupsTestServer::Home() + "/.cups");
        QFile options(CupsTestServer::UserOptionsPath());
        QVERIFY(options.open(QIODevice::WriteOnly));
        options.write("Dest Banco1/grande copies=2\n");
        // Closed before the next listing, so that the line is on disk and not still in QFile's
        // buffer.
        options.close();

        QVERIFY(cups.EnumPrinters(records));
        QCOMPARE(records.size(), std::size_t(2));
        QCOMPARE(records[0].PrinterName, std::string("Banco1"));
        QCOMPARE(records[0].PortName, a.Uri().toStdString());
        QCOMPARE(records[1].PrinterName, std::string("Spedizioni"));
        QCOMPARE(records[1].PortName, b.Uri().toStdString());
        QCOMPARE(cups.ReadDriver("Banco1"), std::optional<std::string>(RawDriver));
        // An unknown queue gives no value, which differs from a queue whose driver is an empty
        // string.
        QCOMPARE(cups.ReadDriver("Nessuna"), std::optional<std::string>());
    }

    // A server that is down: no list, and the default can't be read (which is not "no default").
    void serverDown()
    {
        const QByteArray down = "127.0.0.1:" + QByteArray::number(ClosedLoopbackPort());
        // Overrides the server for libcups calls in this thread, without touching the shared
        // server itself.
        cupsSetServer(down.constData());
        CupsPrintSystem cups;
        std::vector<PrinterRecord> records;
        const bool listed = cups.EnumPrinters(records);
        // Collects the message of each call that throws, so both calls are tried even when the
        // first one fails.
        QStringList raised;
        try {
            cups.GetDefaultPrinterEntry();
        } catch (const EPrinter& e) {
            raised << QString::fromStdString(e.Message());
        }
        try {
            cups.QueryPassThroughSupport("Banco1");
        } catch (const EPrinter& e) {
            raised << QString::fromStdString(e.Message());
        }
        // Back to the default server before the checks, because a failing check leaves the
        // function at once and later tests would still talk to the dead port.
        cupsSetServer(nullptr);
        QVERIFY(!listed);
        QVERIFY(records.empty());
        // Without this count the loop below would also pass if neither call had thrown.
        QCOMPARE(raised.size(), 2);
        for (const QString& text : raised)
            QVERIFY2(text == "Unable to connect to server: Connection refused", qPrintable(text));
    }

    // The default before a switch, after it, and after the previous entry is written back, which
    // leaves the user's lpoptions byte for byte as they were.
    void defaultSwitchAndRestore_data()
    {
        QTest::addColumn<QByteArray>("lpoptions");  // null: no file
        QTest::addColumn<QString>("serverDefault");
        QTest::addColumn<QString>("expectedDefault");  // empty: ",,,"
        QTest::newRow("no default") << QByteArray() << QString() << QString();
        QTest::newRow("default from the server") << QByteArray() << "Banco1"
                                                 << "Banco1";
        // Both places name a default here, and the user's lpoptions wins over the server's.
        QTest::newRow("default in lpoptions")
            << QByteArray("# mine\nDefault Banco1\nDest Spedizioni copies=2\n") << "Spedizioni"
            << "Banco1";
        QTest::newRow("comment and default in lpoptions")
            << QByteArray("# mine\nDefault Spedizioni\n") << QString() << "Spedizioni";
        // A default naming a queue that doesn't exist counts as no default.
        QTest::newRow("stale default in lpoptions")
            << QByteArray("Default Rimossa\n") << QString() << QString();
        // The entry names the queue alone, without the instance after the slash.
        QTest::newRow("default instance")
            << QByteArray("Default Banco1/grande copies=3\n") << QString() << "Banco1";
    }
    void defaultSwitchAndRestore()
    {
        QFETCH(QByteArray, lpoptions);
        QFETCH(QString, serverDefault);
        QFETCH(QString, expectedDefault);
        StandInPrinter a, b;
        QVERIFY(CupsTestServer::AddRawQueue("Banco1", a.Uri()));
        QVERIFY(CupsTestServer::AddRawQueue("Spedizioni", b.Uri()));
        if (!serverDefault.isEmpty())
            QVERIFY(CupsTestServer::SetServerDefault(serverDefault));
        const QString path = CupsTestServer::UserOptionsPath();
        // Null means the file must not exist, which the later checks tell apart from a file with
        // content.
        if (!lpoptions.isNull()) {
            QVERIFY(QDir().mkpath(CupsTestServer::Home() + "/.cups"));
            // Goes out of scope with this block, which flushes and closes it before the print
            // system reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(lpoptions);
        }
        // Banco1 always prints to a and Spedizioni to b, so the port in the expected entry follows
        // from the name.
        const std::string expected = expectedDefault.isEmpty()
                                         ? ",,,"
                                         : EntryFor(expectedDefault, expectedDefault == "Banco1" ? a : b);
        // Picks a queue that is not the current default, so the switch is a real change: Banco1
        // when Spedizioni is the default, otherwise Spedizioni.
        const std::string other =
            EntryFor("Spedizioni", b) == expected ? EntryFor("Banco1", a) : EntryFor("Spedizioni", b);

        CupsPrintSystem cups;
        const std::string previous = cups.GetDefaultPrinterEntry();
        QCOMPARE(previous, expected);
        // The second round starts from what the first one restored, so anything left behind by the
        // first would show.
        for (int job = 0; job < 2; ++job) {
            {
                // The switch lasts as long as this object. It has to be a named variable, since a
                // discarded result would end the switch before the next line.
                const auto switched = cups.SwitchDefaultPrinter(other);
                QCOMPARE(cups.GetDefaultPrinterEntry(), other);
                // Another print system in the program sees it too (it is in lpoptions).
                QCOMPARE(CupsPrintSystem().GetDefaultPrinterEntry(), other);
                // Whatever happens to lpoptions meanwhile, the end of the switch puts back what it
                // replaced.
                QDir().mkpath(CupsTestServer::Home() + "/.cups");
                // Declared after the switch and so destroyed before it: these bytes are flushed to
                // disk first, and the restore then has to overwrite them.
                QFile changed(path);
                QVERIFY(changed.open(QIODevice::WriteOnly));
                changed.write("Default Spedizioni\n");
            }
            QCOMPARE(cups.GetDefaultPrinterEntry(), previous);
            // When there was no file, putting things back means removing it, not leaving an empty
            // one.
            QCOMPARE(QFile::exists(path), !lpoptions.isNull());
            QCOMPARE(ReadFileOrNull(path), lpoptions.isNull() ? QByteArray() : lpoptions);
            // The folder goes too, if lpoptions didn't exist before the switch.
            if (lpoptions.isNull())
                QVERIFY(!QFile::exists(CupsTestServer::Home() + "/.cups"));
        }
    }

    // A folder for lpoptions that can't be made (a file stands in its place): the switch fails
    // with the reason and changes nothing.
    void switchThatCantBeWritten()
    {
        StandInPrinter a;
        QVERIFY(CupsTestServer::AddRawQueue("Banco1", a.Uri()));
        // With a plain file named .cups, opening .cups/lpoptions fails as "Not a directory",
        // whatever the permissions of the user running the test.
        QFile blocker(CupsTestServer::Home() + "/.cups");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
        // Closed so that the content compared at the end is really on disk.
        blocker.close();
        CupsPrintSystem cups;
        // Stays empty if nothing is thrown, and then the comparison of the message fails.
        QString raised;
        try {
            cups.SwitchDefaultPrinter(EntryFor("Banco1", a));
        } catch (const EPrinter& e) {
            raised = QString::fromStdString(e.Message());
        }
        QCOMPARE(raised, "Unable to read " + CupsTestServer::UserOptionsPath() + ": Not a directory");
        QCOMPARE(ReadFileOrNull(CupsTestServer::Home() + "/.cups"), QByteArray("not a folder"));
        // Reading the default still works with the blocked folder and reports none.
        QCOMPARE(cups.GetDefaultPrinterEntry(), std::string(",,,"));
    }

    void bytesArriveAsSent_data()
    {
        QTest::addColumn<QByteArray>("text");
        QByteArray everyByte;
        // Starts at 1, so the 255 bytes hold every value but NUL, line ends and control characters
        // included.
        for (int c = 1; c <= 0xFF; ++c)
            everyByte += static_cast<char>(c);
        // The doubled backslashes are single ones in the data: the label carries the plain
        // characters \85, not a byte of that value.
        QByteArray zpl = "^XA\r\n^FO50,50^A0N,40,40^FDCitt\\85 \\8A l\\85^FS\r\n^XZ\r\n";
        QTest::newRow("label with CR LF") << zpl;
        QTest::newRow("every byte 0x01-0xFF") << everyByte;
        // Exactly the block limit, so no second, empty block may follow.
        QTest::newRow("16383 bytes, one block") << QByteArray(16383, 'Z');
        QByteArray longer;
        // Stops at 157 rounds of 255 bytes, 40035 in all. Since 16383 is no multiple of 255, a
        // lost or repeated piece at a block border breaks the pattern.
        while (longer.size() < 40000)
            longer += everyByte;
        QTest::newRow("40000+ bytes in consecutive blocks") << longer;
        QTest::newRow("one blank") << QByteArray(" ");
    }
    void bytesArriveAsSent()
    {
        QFETCH(QByteArray, text);
        StandInPrinter printer;
        QVERIFY(CupsTestServer::AddRawQueue("Banco1", printer.Uri()));
        PrintThroughPrinterObject("Banco1", text);
        // EndDoc only hands the job to CUPS, which delivers it on its own time, so the test has to
        // wait for it.
        QList<QByteArray> jobs = printer.WaitForJobs(1);
        // Must come before jobs[0], because the wait can end with an empty list.
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs[0].size(), text.size());
        QCOMPARE(jobs[0], text);
    }

    void twoJobsOnTwoPrinters()
    {
        StandInPrinter a, b;
        QVERIFY(CupsTestServer::AddRawQueue("Banco1", a.Uri()));
        QVERIFY(CupsTestServer::AddRawQueue("Banco2", b.Uri()));
        // Both jobs use the same printer object, so the second also shows that SetPrinter moves it
        // to the new queue.
        PrintThroughPrinterObject("Banco1", "^XA^FDuno^FS^XZ");
        PrintThroughPrinterObject("Banco2", "^XA^FDdue^FS^XZ");
        QCOMPARE(a.WaitForJobs(1), QList<QByteArray>{"^XA^FDuno^FS^XZ"});
        QCOMPARE(b.WaitForJobs(1), QList<QByteArray>{"^XA^FDdue^FS^XZ"});
        // Leaves time for a duplicate or misrouted job to arrive; the waits above end as soon as
        // the first one is there.
        QTest::qWait(300);
        QCOMPARE(a.Jobs().size(), 1);
        QCOMPARE(b.Jobs().size(), 1);
    }

    // A refused job is an EPrinter with CUPS's own text and leaves nothing in the queue.
    void refusedJob_data()
    {
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("message");
        QTest::newRow("server down") << "down"
                                     << "Unable to connect to server: Connection refused";
        QTest::newRow("queue not accepting") << "reject"
                                             << "Destination \"Banco1\" is not accepting jobs.";
        QTest::newRow("queue removed") << "removed"
                                       << "The printer or class does not exist.";
    }
    void refusedJob()
    {
        QFETCH(QString, why);
        QFETCH(QString, message);
        // Listens in every case, so a job that slipped through would be caught at the end.
        StandInPrinter printer;
        QVERIFY(CupsTestServer::AddRawQueue("Banco1", printer.Uri()));
        QByteArray down = "127.0.0.1:" + QByteArray::number(ClosedLoopbackPort());
        // Only after the queue exists, so the refusal comes from the connection and not from a
        // missing queue.
        if (why == "down")
            cupsSetServer(down.constData());
        if (why == "reject")
            QVERIFY(CupsTestServer::Reject("Banco1"));
        if (why == "removed")
            QVERIFY(CupsTestServer::RemoveQueue("Banco1"));

        TPrinter& object = Printer();
        // Outside the try: choosing a queue must not throw, even when it is gone or the server is
        // down.
        object.SetPrinter("Banco1");
        QString raised;
        try {
            // The support query raises when the queue can't be asked; a queue that takes no jobs
            // refuses the job itself.
            QVERIFY(object.QueryEscSupport(PASSTHROUGH) > 0);
            object.BeginDoc("");
            object.PassThrough(Blocks("^XA^XZ")[0]);
            object.EndDoc();
        } catch (const EPrinter& e) {
            raised = QString::fromStdString(e.Message());
        }
        // Read right after the failure, before anything else can change the object's state.
        const bool printing = object.Printing();
        // Undone ahead of the comparisons, which leave the function when they fail.
        cupsSetServer(nullptr);

        QCOMPARE(raised, message);
        QVERIFY(!printing);
        QCOMPARE(CupsTestServer::PendingJobs(), QStringList());
        // An empty queue could also mean a job already on its way, so the printer gets a moment to
        // receive it.
        QTest::qWait(300);
        QVERIFY(printer.Jobs().isEmpty());
    }

    // CUPS takes the job and keeps trying the printer: for the program that is a job done.
    void printerSwitchedOffStillTakesTheJob()
    {
        const QString uri = QStringLiteral("socket://127.0.0.1:%1").arg(ClosedLoopbackPort());
        QVERIFY(CupsTestServer::AddRawQueue("Spento", uri));
        // Throws if any step is refused, so getting past this line is already half of the test.
        PrintThroughPrinterObject("Spento", "^XA^XZ");
        // The job is still pending because nothing answers at that port; the next Reset removes
        // it.
        QCOMPARE(CupsTestServer::PendingJobs().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestCupsPrintSystem)
#include "test_cups_print_system.moc"
