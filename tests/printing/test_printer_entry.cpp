// Printer entries, and the printer object over the recording print system: what reaches the job
// from a pass-through block, and how a failure leaves the object.

#include <QTest>

#include "platform/core/Exceptions.h"
#include "platform/printing/CupsPrintSystem.h"
#include "platform/printing/PrintSystem.h"
#include "platform/printing/Printer.h"
#include "tests/support/RecordingPrintSystem.h"

// Checks the parts of printing that need no cupsd: the rewriting of lpoptions text, the composing
// of printer entries, and the life of a document in TPrinter. For the last, a RecordingPrintSystem
// takes the place of the program's print system for as long as it lives and records calls and
// jobs. It is therefore created before the TPrinter, and inspected after the document has ended,
// failed or been dropped. The metatype declaration lets the data tables carry an optional driver,
// where no value and an empty string are separate cases.
Q_DECLARE_METATYPE(std::optional<std::string>)

namespace {

// The block the print handler builds: count, least significant byte first, the text, a NUL.
std::string Block(const std::string& text, std::size_t count)
{
    std::string block;
    // The count is a parameter of its own, not the text's length, so tests can build blocks whose
    // count is wrong. A count of 300 (0x012C) becomes the bytes 2C 01.
    block += static_cast<char>(count & 0xFF);
    block += static_cast<char>(count >> 8 & 0xFF);
    // The NUL follows the text uncounted, so a correct count stops just before it.
    return block + text + '\0';
}

}  // namespace

class TestPrinterEntry : public QObject
{
    Q_OBJECT

private slots:
    // The user's lpoptions with another default: one "Default" line, every other byte kept.
    void lpoptionsWithDefault_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("no file") << QByteArray() << QByteArray("Default Banco1\n");
        // The old default keeps its line as a Dest, and the new one is appended because Banco1 had
        // no line of its own.
        QTest::newRow("comment, other default") << QByteArray("# mine\nDefault Spedizioni\n")
                                                << QByteArray("# mine\nDest Spedizioni\nDefault Banco1\n");
        // Keywords and queue names match in either case. Banco1 already has a line, so only its
        // keyword changes, with indent, spelling and options kept. Nothing is appended, so the
        // missing last newline stays missing.
        QTest::newRow("options of both kept")
            << QByteArray("default Spedizioni copies=2\n  Dest banco1 media=A6\nDest Banco1/grande copies=3")
            << QByteArray("Dest Spedizioni copies=2\n  Default banco1 media=A6\nDest Banco1/grande copies=3");
        // The line of an instance doesn't count as the queue's own: it is demoted to Dest with its
        // options, and a plain Default line is added.
        QTest::newRow("instance was the default")
            << QByteArray("Default Banco1/grande copies=3\n")
            << QByteArray("Dest Banco1/grande copies=3\nDefault Banco1\n");
        // The tab and the CR LF must survive as well, so a text that is already right comes back
        // unchanged.
        QTest::newRow("already the default")
            << QByteArray("Default Banco1\tcopies=1\r\n") << QByteArray("Default Banco1\tcopies=1\r\n");
        // An unfinished last line is closed first, or the new Default would become part of the
        // comment.
        QTest::newRow("no end of line") << QByteArray("# x") << QByteArray("# x\nDefault Banco1\n");
    }
    void lpoptionsWithDefault()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        // WithDefault is a static function from text to text, so neither files nor a server are
        // involved.
        QCOMPARE(QByteArray::fromStdString(CupsPrintSystem::WithDefault(before.toStdString(), "Banco1")),
                 after);
    }

    void entry_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<std::optional<std::string>>("driver");
        QTest::addColumn<QByteArray>("port");
        QTest::addColumn<QByteArray>("entry");
        using D = std::optional<std::string>;
        // The driver is cut at its first dot, which drops the extension: TERMO.DRV becomes TERMO.
        QTest::newRow("driver with extension") << QByteArray("Banco 1") << D("TERMO.DRV")
                                               << QByteArray("LPT1:") << QByteArray("Banco 1,TERMO,LPT1:");
        // A missing driver leaves its field empty but keeps both commas, the same result as an
        // empty driver.
        QTest::newRow("no driver") << QByteArray("Banco 2") << D() << QByteArray("LPT2:")
                                   << QByteArray("Banco 2,,LPT2:");
        QTest::newRow("empty driver")
            << QByteArray("Spedizioni") << D("") << QByteArray("COM1:") << QByteArray("Spedizioni,,COM1:");
        QTest::newRow("driver without dot") << QByteArray("Ufficio") << D("PSCRIPT") << QByteArray("FILE:")
                                            << QByteArray("Ufficio,PSCRIPT,FILE:");
        // The first dot decides, not the last: A.B.DRV gives A. The comma in the port is neither
        // quoted nor cut.
        QTest::newRow("several dots, comma in port")
            << QByteArray("Reparto") << D("A.B.DRV") << QByteArray("LPT1:,LPT2:")
            << QByteArray("Reparto,A,LPT1:,LPT2:");
        // Nothing stands before the first dot, so the driver field ends up empty.
        QTest::newRow("driver starts with dot")
            << QByteArray("P") << D(".DRV") << QByteArray("X") << QByteArray("P,,X");
        QTest::newRow("empty port") << QByteArray("P") << D("Local Raw Printer") << QByteArray()
                                    << QByteArray("P,Local Raw Printer,");
        QTest::newRow("CUPS queue") << QByteArray("Zebra_ZT410") << D("Zebra ZPL Label Printer")
                                    << QByteArray("socket://127.0.0.1:9100")
                                    << QByteArray(
                                           "Zebra_ZT410,Zebra ZPL Label Printer,socket://127.0.0.1:9100");
        // The longest name that passes uncut; together with the next row it pins the limit at
        // exactly 255 bytes.
        QTest::newRow("name of 255 kept whole")
            << QByteArray(255, 'n') << D("D") << QByteArray("p") << QByteArray(255, 'n') + ",D,p";
        QTest::newRow("name of 300 cut to 255")
            << QByteArray(300, 'n') << D("D") << QByteArray("p") << QByteArray(255, 'n') + ",D,p";
        // Commas in the name stay as they are, so this entry has four comma-separated pieces and
        // can't be split simply by counting commas from the left.
        QTest::newRow("name with commas and backslashes")
            << QByteArray("\\\\srv\\a,b") << D("x.y") << QByteArray("p") << QByteArray("\\\\srv\\a,b,x,p");
    }
    void entry()
    {
        QFETCH(QByteArray, name);
        QFETCH(std::optional<std::string>, driver);
        QFETCH(QByteArray, port);
        QFETCH(QByteArray, entry);
        QCOMPARE(QByteArray::fromStdString(MakePrinterEntry(name.toStdString(), driver, port.toStdString())),
                 entry);
    }

    // The count decides what is sent, not the block's length.
    void passThroughSendsTheCountedBytes_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QByteArray>("sent");
        // Takes the size explicitly, because a text with a NUL inside would otherwise end there.
        auto block = [](const char* text, std::size_t size, std::size_t count) {
            return QByteArray::fromStdString(Block(std::string(text, size), count));
        };
        QTest::newRow("text then NUL") << block("^XA^XZ", 6, 6) << QByteArray("^XA^XZ");
        QTest::newRow("CR LF kept") << block("A\r\nB\r\n", 6, 6) << QByteArray("A\r\nB\r\n");
        // Three of the six characters are sent, and the rest is dropped without an error.
        QTest::newRow("count short of the text") << block("abcdef", 6, 3) << QByteArray("abc");
        // Nothing is sent, yet the document still has to end as one finished job.
        QTest::newRow("count zero") << block("abc", 3, 0) << QByteArray();
        // The count rules over the NUL: all three bytes go out, the zero in the middle included.
        QTest::newRow("NUL inside the count") << block("a\0b", 3, 3) << QByteArray("a\0b", 3);
        // The count claims 9 bytes but only 2 follow it, so what is sent stops at the end of the
        // block. The explicit length 4 keeps the zero byte of the count in the array.
        QTest::newRow("count past the block") << QByteArray("\x09\x00xy", 4) << QByteArray("xy");
        // Fails if only the low byte is read: 300 would then come out as 44.
        QTest::newRow("count above 255")
            << QByteArray::fromStdString(Block(std::string(300, 'z'), 300)) << QByteArray(300, 'z');
        QTest::newRow("count 16383") << QByteArray::fromStdString(Block(std::string(16383, 'q'), 16383))
                                     << QByteArray(16383, 'q');
    }
    void passThroughSendsTheCountedBytes()
    {
        QFETCH(QByteArray, block);
        QFETCH(QByteArray, sent);
        // Has to stand before the TPrinter, so that the printer works on the recorder and is
        // destroyed before it.
        RecordingPrintSystem prints;
        prints.AddPrinter("Banco", "socket://127.0.0.1:9100");
        TPrinter printer;
        printer.SetPrinter("Banco");
        printer.BeginDoc("");
        printer.PassThrough(block.toStdString());
        // Must add no byte to the job, not even a form feed.
        printer.NewFrame();
        printer.EndDoc();
        QCOMPARE(prints.Jobs().size(), std::size_t(1));
        QCOMPARE(prints.Jobs()[0].Bytes, sent);
        QVERIFY(prints.Jobs()[0].Finished);
        QVERIFY(!printer.Printing());
    }

    void wholeDocument()
    {
        RecordingPrintSystem prints;
        // The last argument is the recorder's answer about pass-through: A reports 5, so any
        // positive value has to count as support, and B reports -1.
        prints.AddPrinter("A", "pa", std::nullopt, 5);
        prints.AddPrinter("B", "pb", std::nullopt, -1);
        TPrinter printer;
        printer.SetPrinter("A");
        QVERIFY(printer.QueryEscSupport(PASSTHROUGH) > 0);
        QVERIFY(printer.QueryEscSupport(QUERYESCSUPPORT) > 0);
        // An unknown escape code gives 0 and not an error.
        QCOMPARE(printer.QueryEscSupport(1234), 0);
        printer.SetPrinter("B");
        QVERIFY(printer.QueryEscSupport(PASSTHROUGH) <= 0);
        // B has just denied pass-through, and the document starts all the same: TPrinter doesn't
        // enforce the answer, so callers have to ask first.
        printer.BeginDoc("");
        printer.PassThrough(Block("one", 3));
        printer.PassThrough(Block("two", 3));
        printer.EndDoc();
        // A appears once although it was queried three times: the queries for QUERYESCSUPPORT and
        // 1234 never reach the print system. Each PassThrough is passed on as its own write of 3
        // bytes, without count or NUL.
        QCOMPARE(prints.Calls(),
                 (QStringList{"support A", "support B", "start B title=", "write 3", "write 3", "finish B"}));
        QCOMPARE(prints.Jobs()[0].Bytes, QByteArray("onetwo"));
    }

    void printingInProgress()
    {
        RecordingPrintSystem prints;
        prints.AddPrinter("A", "pa");
        prints.AddPrinter("B", "pb");
        TPrinter printer;
        printer.SetPrinter("A");
        printer.BeginDoc("");
        // Changing the printer in mid-document would split it from its job, so it is refused.
        QVERIFY_THROWS_EXCEPTION(EPrinter, printer.SetPrinter("B"));
        // A try block here because the text of the exception is checked, not just its type.
        try {
            printer.BeginDoc("");
            QFAIL("a second document started");
        } catch (const EPrinter& e) {
            QCOMPARE(std::string(e.Message()), std::string("Printing in progress"));
        }
        // The refused change left the selection alone.
        QCOMPARE(printer.PrinterName(), std::string("A"));
        // The first document is still open and can be ended normally after both refusals.
        printer.EndDoc();
        printer.SetPrinter("B");
        // One job in all: the refused BeginDoc didn't start a second.
        QCOMPARE(prints.Jobs().size(), std::size_t(1));
    }

    // A refused write or end cancels the job, the object is free for the next one, and the
    // print system's own text reaches the caller.
    void failureCancelsTheJob_data()
    {
        QTest::addColumn<bool>("atWrite");
        QTest::newRow("write refused") << true;
        QTest::newRow("end refused") << false;
    }
    void failureCancelsTheJob()
    {
        QFETCH(bool, atWrite);
        RecordingPrintSystem prints;
        prints.AddPrinter("A", "pa");
        (atWrite ? prints.FailNextWrite("Broken pipe") : prints.FailNextFinish("Broken pipe"));
        // The failure is armed before the document starts and hits one call only, so the later
        // document goes through.
        TPrinter printer;
        printer.SetPrinter("A");
        printer.BeginDoc("");
        try {
            // Throws in the first row; in the second it succeeds and EndDoc throws. QFAIL is
            // reached only if both pass.
            printer.PassThrough(Block("x", 1));
            printer.EndDoc();
            QFAIL("no error");
        } catch (const EPrinter& e) {
            QCOMPARE(std::string(e.Message()), std::string("Broken pipe"));
        }
        // The object frees itself on failure; the caller needs no clean-up call before the next
        // BeginDoc.
        QVERIFY(!printer.Printing());
        QVERIFY(prints.Jobs()[0].Cancelled);
        QVERIFY(!prints.Jobs()[0].Finished);
        // An empty document on the same object, without a new SetPrinter: the selection outlives
        // the failed job.
        printer.BeginDoc("");
        printer.EndDoc();
        QVERIFY(prints.Jobs()[1].Finished);
    }

    void unfinishedDocumentIsCancelled()
    {
        RecordingPrintSystem prints;
        prints.AddPrinter("A", "pa");
        {
            // The inner scope destroys the printer with its document still open, while the
            // recorder lives on to be inspected.
            TPrinter printer;
            printer.SetPrinter("A");
            printer.BeginDoc("");
            printer.PassThrough(Block("x", 1));
        }
        QVERIFY(prints.Jobs()[0].Cancelled);
    }

    void removedPrinterRefusesTheJob()
    {
        RecordingPrintSystem prints;
        prints.AddPrinter("A", "pa");
        prints.RemovePrinter("A");
        TPrinter printer;
        // Selecting a printer doesn't check that it exists; the refusal comes at BeginDoc.
        printer.SetPrinter("A");
        QCOMPARE(printer.QueryEscSupport(PASSTHROUGH), 0);
        QVERIFY_THROWS_EXCEPTION(EPrinter, printer.BeginDoc(""));
        // A BeginDoc that fails must not leave the object marked as printing.
        QVERIFY(!printer.Printing());
        // Ending a document that never started is an error too, not a silent no-op.
        QVERIFY_THROWS_EXCEPTION(EPrinter, printer.EndDoc());
    }

    void standInReplacesCups()
    {
        // Only the addresses are compared; the real print system is never asked to do anything, so
        // no server is needed.
        PrintSystem* cups = &ThePrintSystem();
        {
            RecordingPrintSystem prints;
            QCOMPARE(&ThePrintSystem(), static_cast<PrintSystem*>(&prints));
        }
        // The very same object must be back once the recorder is gone, or later tests would work
        // on a destroyed one.
        QCOMPARE(&ThePrintSystem(), cups);
    }
};

QTEST_GUILESS_MAIN(TestPrinterEntry)
#include "test_printer_entry.moc"
