// Printing the current row's label from the main window: the checks and their order, the bytes the
// printer gets, the default printer around each job, and the failures. Through a recording print
// system, and end to end through the test print server to stand-in label printers.

#include <QComboBox>
#include <QFile>
#include <QtTest>

#include "app/BaseMain.h"
#include "platform/database/IBQuery.h"
#include "platform/printing/PrintSystem.h"
#include "platform/ui/Application.h"
#include "tests/app/WindowDriver.h"
#include "tests/database/test_query_support.h"
#include "tests/printing/CupsTestServer.h"
#include "tests/support/RecordingPrintSystem.h"

namespace {

// One label per row, ordered by TESTATA then RIGA: a row's number in the grid is its place here.
const QByteArray kArchive =
    "CREATE TABLE VARNOCKR (TESTATA INTEGER, RIGA INTEGER, REPORT_ETICHETTA VARCHAR(32000));\n"
    "INSERT INTO VARNOCKR VALUES (1, 1, 'Citt\xE0 \xE8 l\xE0');\n"                               // 0
    "INSERT INTO VARNOCKR VALUES (1, 2, 'L\xB4uomo l\x92ha detto');\n"                           // 1
    "INSERT INTO VARNOCKR VALUES (1, 3, 'PERCH\xC9 \xF2');\n"                                    // 2
    "INSERT INTO VARNOCKR VALUES (1, 4, '\\85 gi\xE0');\n"                                       // 3
    "INSERT INTO VARNOCKR VALUES (2, 1, NULL);\n"                                                // 4
    "INSERT INTO VARNOCKR VALUES (2, 2, '   ');\n"                                               // 5
    "INSERT INTO VARNOCKR VALUES (3, 1, '^XA' || ASCII_CHAR(13) || ASCII_CHAR(10) || '^XZ');\n"  // 6
    "INSERT INTO VARNOCKR VALUES (3, 2, 'AB' || ASCII_CHAR(0) || 'CD');\n"                       // 7
    "INSERT INTO VARNOCKR VALUES (4, 1, RPAD('', 16383, 'x'));\n"                                // 8
    "INSERT INTO VARNOCKR VALUES (4, 2, RPAD('', 7000, '\xE0') || 'fine');\n"                    // 9
    "INSERT INTO VARNOCKR VALUES (5, 1, '\xC8\xC0\xF3\xFC\x91 \xF9\xEC\xE9\xE8\xE0\xF2');\n"     // 10
    "INSERT INTO VARNOCKR VALUES (6, 1, ASCII_CHAR(0) || 'CD');\n";                              // 11

// Builds long expected texts by plain appending; a count of zero or less gives an empty array.
// Repeat("\\85", 7000) is 21000 bytes, since the part is three bytes: a backslash, 8 and 5.
QByteArray Repeat(const QByteArray& part, int times)
{
    QByteArray all;
    for (int i = 0; i < times; ++i)
        all += part;
    return all;
}

// Kept without the "Information: " prefix: PressAndRead's results carry that prefix, while
// answerer.Texts() in whileSending gives the bare text.
const QString kDone = "Stampa effettuata";

}  // namespace

// Qt Test runs initTestCase once, then init and cleanup around each data row. The archives are
// therefore shared by all rows, while the recorded calls, jobs and prepared failures start afresh
// for each one.
class TestPrint : public QObject
{
    Q_OBJECT

    TTestArchives FArchives;
    // Paths set once in initTestCase. The tests only read these archives, so their order doesn't
    // matter; a test that changed a label would break the row numbers and bytes expected
    // elsewhere.
    QString FLabels, FEmpty, FNoLabelColumn;
    // Owned by this class through init and cleanup. A test that installs another print system
    // leaves this object alone, and cleanup still deletes it.
    RecordingPrintSystem* FPrinters = nullptr;

    // A window with an archive on show and the printers of the recording print system.
    std::unique_ptr<TBaseMainForm> Window(const QString& archive = QString())
    {
        // The window takes its printer list when it is made, so the print system and its printers
        // must be in place before this point.
        auto form = std::make_unique<TBaseMainForm>();
        form->show();
        QApplication::setActiveWindow(form.get());
        // QVERIFY can't be used here because it returns without a value, so failure is handed back
        // as null and each caller checks the pointer.
        if (!QTest::qWaitForWindowActive(form.get()))
            return nullptr;
        // With no path the window stays without an archive, which the "no archive" rows need.
        if (!archive.isEmpty()) {
            // This answerer lives just for the choosing of the archive and is gone before the
            // window is handed to the test.
            ModalAnswerer answerer;
            // The wait after this is at most 50 turns of 20 ms, about one second. It is skipped
            // when the preview did not open, and a grid still without rows at the end is returned
            // as it is.
            ChooseArchive(*form, answerer, archive);
            // The grid fetches its first rows once it is painted.
            for (int i = 0; i < 50 && form->QueryAnteprima->Active() && Grid(*form)->rowCount() == 0; ++i)
                QTest::qWait(20);
        }
        return form;
    }

private slots:
    void initTestCase()
    {
        FLabels = FArchives.Create("etichette.fdb", kArchive);
        // The table has the label column but no rows, so the preview can open with no current
        // label.
        FEmpty = FArchives.Create(
            "vuoto.fdb",
            "CREATE TABLE VARNOCKR (TESTATA INTEGER, RIGA INTEGER, REPORT_ETICHETTA VARCHAR(10));");
        // One row is inserted so that the missing column is what stops the printing, not an empty
        // table.
        FNoLabelColumn = FArchives.Create("senza.fdb",
                                          "CREATE TABLE VARNOCKR (TESTATA INTEGER, RIGA INTEGER);\n"
                                          "INSERT INTO VARNOCKR VALUES (1, 1);");
    }

    void init()
    {
        // A new recorder per data row keeps a prepared failure that was never used from reaching
        // the next row.
        FPrinters = new RecordingPrintSystem;
        FPrinters->AddPrinter("Banco", "socket://banco:9100", std::string("Zebra ZT410"));
        FPrinters->AddPrinter("Spedizioni", "socket://sped:9100", std::nullopt);
        // The last argument, 0 here and -1 below, makes the printer one that takes no raw data;
        // the failures test expects the same refusal for both values.
        FPrinters->AddPrinter("Ufficio", "lpd://ufficio/q", std::string("Laser"), 0);
        FPrinters->AddPrinter("Vecchia", "parallel:/dev/lp0", std::string("Ago"), -1);
        SetPrintSystem(FPrinters);
    }
    void cleanup()
    {
        // The recorder is taken out of use before it is deleted, so the program never holds a
        // pointer to a freed print system. The test's window is already gone, being local to the
        // test function.
        SetPrintSystem(nullptr);
        delete FPrinters;
    }

    // Only the first failing check speaks; nothing is printed and the default is left alone.
    void checks_data()
    {
        // In the rows below, -1 as row means that no row is picked, and -1 as printer that none is
        // chosen.
        QTest::addColumn<QString>("archive");  // "labels", "empty", "new" or none
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("printer");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("focusOnList");
        const QString none = "Warning: Nessun archivio collegato";
        const QString empty = "Warning: Il campo \"REPORT_ETICHETTA\" è vuoto";
        const QString noPrinter = "Warning: Va prima impostata la stampante";
        // The rows fix the order of the checks: archive, then label, then printer. Here both
        // archive and printer are missing and only the archive is named.
        QTest::newRow("no archive") << "" << -1 << -1 << none << false;
        QTest::newRow("no archive, printer chosen") << "" << -1 << 0 << none << false;
        QTest::newRow("preview failed to open") << "new" << -1 << 0 << none << false;
        QTest::newRow("NULL label") << "labels" << 4 << 0 << empty << false;
        // Both the label and the printer are missing; the label's warning wins, and the focus does
        // not go to the printer list.
        QTest::newRow("NULL label, no printer") << "labels" << 4 << -1 << empty << false;
        QTest::newRow("table without rows") << "empty" << -1 << 0 << empty << false;
        // Row 11 holds a NUL followed by "CD". The text ends at the NUL, so nothing is left and
        // the label counts as empty.
        QTest::newRow("NUL first") << "labels" << 11 << 0 << empty << false;
        // The one case that moves the focus: the user is taken to the list where the printer has
        // to be chosen.
        QTest::newRow("no printer") << "labels" << 0 << -1 << noPrinter << true;
    }
    void checks()
    {
        QFETCH(QString, archive);
        QFETCH(int, row);
        QFETCH(int, printer);
        QFETCH(QString, said);
        QFETCH(bool, focusOnList);
        // Declared before the window, so the folder is removed only after the window that was
        // given a path in it has gone.
        QTemporaryDir folder;
        const QString path = archive == "labels"  ? FLabels
                             : archive == "empty" ? FEmpty
                             : archive == "new"   ? folder.filePath("nuovo.fdb")
                                                  : QString();
        auto form = Window(path);
        QVERIFY(form);
        if (archive == "new")
            form->ButtonStampa->setEnabled(true);  // as the failed opening leaves it
        // Opening an archive must have enabled the button by itself; only the rows without an
        // archive are let off.
        QVERIFY(form->ButtonStampa->isEnabled() || archive.isEmpty());
        // Without an archive the button is forced on, so that the press reaches the handler's own
        // check instead of being swallowed by a disabled button.
        form->ButtonStampa->setEnabled(true);
        if (row >= 0)
            PickRow(*form, row);
        form->ComboStampante->setCurrentIndex(printer);
        // Making the window already asks the print system for its printers. Clearing here lets the
        // later check prove that the press itself asked for nothing.
        FPrinters->ClearCalls();
        // The focus starts on another control, so finding it on the printer list afterwards can
        // only come from the press.
        form->EditArchivio->setFocus();
        QCOMPARE(PressAndRead(*form), QStringList{said});
        // The offscreen platform doesn't give the window back its activation after a box.
        QApplication::setActiveWindow(form.get());
        // Both sides are booleans: a row with focusOnList false passes when the focus is anywhere
        // but on the list.
        QTRY_COMPARE(QApplication::focusWidget() == form->ComboStampante, focusOnList);
        QVERIFY(FPrinters->Calls().isEmpty());
        QVERIFY(FPrinters->Jobs().empty());
    }

    // What the printer gets: the text of the current row with the eight replacements, cut at a
    // NUL, whole however long.
    void bytesSent_data()
    {
        // Taken together the rows show all eight replacements: bytes E0, E8, E9, EC, F2 and F9
        // become \85, \8A, \82, \8D, \95 and \97, and bytes B4 and 92 become a plain apostrophe.
        QTest::addColumn<int>("row");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("Città è là") << 0 << QByteArray("Citt\\85 \\8A l\\85");
        QTest::newRow("apostrophes") << 1 << QByteArray("L'uomo l'ha detto");
        // Byte C9 goes out unchanged while F2 becomes \95: capitals with accents are not among the
        // replacements.
        QTest::newRow("capital kept") << 2 << QByteArray("PERCH\xC9 \\95");
        // A backslash already in the label is not doubled, so a stored \85 and a converted E0
        // reach the printer as the same three characters.
        QTest::newRow("backslash kept") << 3 << QByteArray("\\85 gi\\85");
        // Spaces count as a label and are printed untrimmed, unlike NULL or a text starting with
        // NUL, which are refused as empty.
        QTest::newRow("blanks only") << 5 << QByteArray("   ");
        QTest::newRow("CR LF") << 6 << QByteArray("^XA\r\n^XZ");
        QTest::newRow("NUL ends the text") << 7 << QByteArray("AB");
        QTest::newRow("16383 characters") << 8 << Repeat("x", 16383);
        // The text grows as it is converted: 7000 bytes of E0 become 21000, and "fine" makes
        // 21004. The ending shows that nothing was cut off.
        QTest::newRow("longer than a block") << 9 << Repeat("\\85", 7000) + "fine";
        QTest::newRow("others unchanged")
            << 10 << QByteArray("\xC8\xC0\xF3\xFC\x91 \\97\\8D\\82\\8A\\85\\95");
    }
    void bytesSent()
    {
        QFETCH(int, row);
        QFETCH(QByteArray, sent);
        auto form = Window(FLabels);
        QVERIFY(form);
        PickRow(*form, row);
        form->ComboStampante->setCurrentIndex(0);
        // Comparing the whole list also proves that no second message followed.
        QCOMPARE(PressAndRead(*form), QStringList{"Information: " + kDone});
        // A failed comparison leaves the function here, so the first job is read only when it
        // exists.
        QCOMPARE(FPrinters->Jobs().size(), std::size_t(1));
        const RecordingPrintSystem::Job& job = FPrinters->Jobs()[0];
        QCOMPARE(job.Printer, std::string("Banco"));
        QCOMPARE(job.Title, std::string());
        QVERIFY(job.Finished);
        QCOMPARE(job.Bytes, sent);
        // The preview keeps its row.
        QCOMPARE(form->GridAnteprima->currentIndex().row(), row);
    }

    // The chosen printer is the default while its job is sent, and the earlier default comes back.
    void defaultPrinter_data()
    {
        // The writes are the defaults set during one press, in order: none when the printer is
        // already the default, otherwise the chosen printer and then the earlier entry.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("writes");
        const QString banco = "Banco,Zebra ZT410,socket://banco:9100";
        QTest::newRow("already the default") << banco << QStringList{};
        QTest::newRow("another default")
            << "Spedizioni,,socket://sped:9100" << QStringList{banco, "Spedizioni,,socket://sped:9100"};
        // The entries are compared with case: "banco" is not "Banco", so the switch is made and
        // the user's own spelling is put back.
        QTest::newRow("differs in case only") << "banco,Zebra ZT410,socket://banco:9100"
                                              << QStringList{banco, "banco,Zebra ZT410,socket://banco:9100"};
        // The entry ",,," stands for no default and is written back like any other, so a user
        // without a default is again without one.
        QTest::newRow("no default") << ",,," << QStringList{banco, ",,,"};
    }
    void defaultPrinter()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, writes);
        FPrinters->SetDefaultEntry(before.toStdString());
        auto form = Window(FLabels);
        QVERIFY(form);
        form->ComboStampante->setCurrentIndex(0);
        QCOMPARE(PressAndRead(*form), QStringList{"Information: " + kDone});
        QStringList written;
        for (const std::string& entry : FPrinters->DefaultWrites())
            written << QString::fromStdString(entry);
        QCOMPARE(written, writes);
        QCOMPARE(FPrinters->DefaultEntry(), before.toStdString());
    }

    // A failure inside the job: the message, the default back, no "Stampa effettuata", no job left.
    void failures_data()
    {
        // The failure column names the step that is made to fail; it is empty where the printer
        // itself refuses raw data.
        QTest::addColumn<int>("printer");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("said");
        const QString title = QString::fromStdString(ApplicationTitle());
        QTest::newRow("no raw data (0)")
            << 2 << ""
            << title +
                   ": La stampante selezionata\nUfficio,Laser,lpd://ufficio/q\nnon supporta i comandi "
                   "Escape.";
        QTest::newRow("no raw data (negative)")
            << 3 << ""
            << title +
                   ": La stampante selezionata\nVecchia,Ago,parallel:/dev/lp0\nnon supporta i comandi "
                   "Escape.";
        // This text already ends in a full stop and gets no second one, while "Broken pipe" in the
        // next row has one added.
        QTest::newRow("job refused") << 0 << "start"
                                     << title + ": Destination \"Banco\" is not accepting jobs.";
        QTest::newRow("data refused") << 0 << "write" << title + ": Broken pipe.";
        QTest::newRow("job not finished")
            << 0 << "finish" << title + ": The printer or class does not exist.";
    }
    void failures()
    {
        QFETCH(int, printer);
        QFETCH(QString, failure);
        QFETCH(QString, said);
        // The default is a printer that is not in the list, so it differs from every chosen one
        // and each row has to switch and restore.
        FPrinters->SetDefaultEntry("Altra,,ipp://altra");
        if (failure == "start")
            FPrinters->FailNextStart("Destination \"Banco\" is not accepting jobs.");
        if (failure == "write")
            FPrinters->FailNextWrite("Broken pipe");
        if (failure == "finish")
            FPrinters->FailNextFinish("The printer or class does not exist.");
        auto form = Window(FLabels);
        QVERIFY(form);
        form->ComboStampante->setCurrentIndex(printer);
        QCOMPARE(PressAndRead(*form), QStringList{said});
        QCOMPARE(FPrinters->DefaultEntry(), std::string("Altra,,ipp://altra"));
        // One write to the chosen printer and one back, also for the printers without raw data:
        // their refusal comes after the switch, so it must undo it too.
        QCOMPARE(FPrinters->DefaultWrites().size(), std::size_t(2));
        for (const RecordingPrintSystem::Job& job : FPrinters->Jobs())
            QVERIFY(!job.Finished);
        // A printer that takes no raw data is refused before a job is started, so not even an
        // unfinished one is recorded.
        if (failure.isEmpty())
            QVERIFY(FPrinters->Jobs().empty());
        // The window goes on as it was.
        QVERIFY(form->ButtonStampa->isEnabled());
        QVERIFY(form->QueryAnteprima->Active());
    }

    // A default that can't be read, or can't be switched: the print server's words, nothing sent
    // and nothing changed.
    void defaultUnavailable_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("text");
        QTest::newRow("read") << "read"
                              << "Unable to connect to server: Connection refused";
        QTest::newRow("switch") << "switch"
                                << "Unable to write to /home/x/.cups/lpoptions: Permission denied";
    }
    void defaultUnavailable()
    {
        QFETCH(QString, failing);
        QFETCH(QString, text);
        FPrinters->SetDefaultEntry("Altra,,ipp://altra");
        // The failure is prepared before the window is made but must strike at the press. A window
        // that read the default while being made would use it up.
        if (failing == "read")
            FPrinters->FailNextDefaultRead(text.toStdString());
        else
            FPrinters->FailNextSwitch(text.toStdString());
        auto form = Window(FLabels);
        QVERIFY(form);
        form->ComboStampante->setCurrentIndex(0);
        FPrinters->ClearCalls();
        QCOMPARE(PressAndRead(*form),
                 QStringList{QString::fromStdString(ApplicationTitle()) + ": " + text + "."});
        // The same in both rows: reading the default is the one call recorded, and no job call
        // follows a failed read or switch.
        QCOMPARE(FPrinters->Calls(), QStringList{"get-default"});
        QCOMPARE(FPrinters->DefaultEntry(), std::string("Altra,,ipp://altra"));
        QVERIFY(form->ButtonStampa->isEnabled());
    }

    // A previous default that can't be put back is said after the label's own outcome, so that a
    // label that went is not sent again.
    void restoreFails_data()
    {
        QTest::addColumn<bool>("jobFails");
        QTest::newRow("the label went") << false;
        QTest::newRow("the job failed") << true;
    }
    void restoreFails()
    {
        QFETCH(bool, jobFails);
        FPrinters->SetDefaultEntry("Altra,,ipp://altra");
        const QString text = "Unable to write to /home/x/.cups/lpoptions: No space left on device";
        const QString title = QString::fromStdString(ApplicationTitle());
        FPrinters->FailNextRestore(text.toStdString());
        if (jobFails)
            FPrinters->FailNextFinish("Printer not accepting jobs");
        auto form = Window(FLabels);
        QVERIFY(form);
        form->ComboStampante->setCurrentIndex(0);
        const QString outcome = jobFails ? title + ": Printer not accepting jobs." : "Information: " + kDone;
        // Both messages are expected, the label's outcome first. The parentheses around the braces
        // are needed, since the macro would otherwise split its arguments at the comma in the
        // list.
        QCOMPARE(PressAndRead(*form), QStringList({outcome, title + ": " + text + "."}));
        QVERIFY(form->ButtonStampa->isEnabled());
    }

    // While a job is on its way the window answers, "&Stampa" is off and a second press sends
    // nothing; closing waits for the job and its restore, then the window goes.
    void whileSending_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("job ends") << false;
        QTest::newRow("window closed meanwhile") << true;
    }
    void whileSending()
    {
        QFETCH(bool, close);
        FPrinters->SetDefaultEntry("Altra,,ipp://altra");
        auto form = Window(FLabels);
        QVERIFY(form);
        form->ComboStampante->setCurrentIndex(0);
        // From here a job waits until ReleaseJobs. The guard that follows is declared after the
        // window and so runs before the window is destroyed, on early returns too. It only
        // releases; cleanup still deletes the recorder.
        FPrinters->HoldJobs();
        // A failing check must not leave the job waiting: the window waits for it as it goes.
        const std::unique_ptr<RecordingPrintSystem, void (*)(RecordingPrintSystem*)> release(
            FPrinters, [](RecordingPrintSystem* printers) { printers->ReleaseJobs(); });
        // PressAndRead is not used here, because the test has to act between the press and its
        // message.
        ModalAnswerer answerer;
        QTest::mouseClick(form->ButtonStampa, Qt::LeftButton);
        // Once the job is held it can neither end nor fail, so the checks up to ReleaseJobs don't
        // race with it.
        QVERIFY(FPrinters->WaitUntilHeld(20000));
        QVERIFY(form->Printing());
        QVERIFY(!form->ButtonStampa->isEnabled());
        QVERIFY(!form->ButtonArchivio->isEnabled());
        // The handler is called directly because a click on the disabled button would not reach
        // it. The single job counted at the end shows that this second press was dropped.
        form->ButtonStampaClick();
        // The window answers: a click moves the focus, a timer fires.
        QApplication::setActiveWindow(form.get());
        form->EditArchivio->setFocus();
        QTest::mouseClick(form->ButtonStampante, Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->ComboStampante));
        bool fired = false;
        QTimer::singleShot(10, [&fired] { fired = true; });
        QTRY_VERIFY(fired);
        if (close) {
            // close() returns false while the job runs, but the request is remembered: the window
            // must vanish after the job without being asked again.
            QVERIFY(!form->close());
            // A short run of the event loop, to catch a window that refuses to close and then
            // hides a moment later.
            QTest::qWait(50);
            QVERIFY(form->isVisible());
        }
        QVERIFY(answerer.Seen().empty());
        // The chosen printer is still the default while the job is held, so the restore has not
        // come too early.
        QCOMPARE(FPrinters->DefaultEntry(), std::string("Banco,Zebra ZT410,socket://banco:9100"));

        FPrinters->ReleaseJobs();
        QTRY_VERIFY_WITH_TIMEOUT(!form->Printing(), 20000);
        // Lets the event loop handle what follows the end of the printing before messages and
        // visibility are checked.
        QTest::qWait(20);
        QCOMPARE(answerer.Texts(), QStringList{kDone});
        QCOMPARE(FPrinters->Jobs().size(), std::size_t(1));
        QVERIFY(FPrinters->Jobs()[0].Finished);
        QCOMPARE(FPrinters->DefaultEntry(), std::string("Altra,,ipp://altra"));
        // One check for both rows: the window is still there when nobody closed it, and gone when
        // it was closed during the job.
        QCOMPARE(form->isVisible(), !close);
        QVERIFY(form->ButtonStampa->isEnabled());
        QVERIFY(form->ButtonArchivio->isEnabled());
    }

    // The label is read before the print system is asked for anything, so a table without the
    // column ends in the field's error with no call recorded.
    void missingLabelColumn()
    {
        auto form = Window(FNoLabelColumn);
        QVERIFY(form);
        form->ComboStampante->setCurrentIndex(0);
        FPrinters->ClearCalls();
        QCOMPARE(PressAndRead(*form), QStringList{QString::fromStdString(ApplicationTitle()) +
                                                  ": QueryAnteprima: Field 'REPORT_ETICHETTA' not found."});
        QVERIFY(FPrinters->Calls().isEmpty());
    }

    // Two presses in one window must not affect each other: the second uses the newly picked row
    // and printer, and the default goes back to ",,," between the jobs as well as after them.
    void twoJobsTwoPrinters()
    {
        FPrinters->SetDefaultEntry(",,,");
        auto form = Window(FLabels);
        QVERIFY(form);
        form->ComboStampante->setCurrentIndex(0);
        QCOMPARE(PressAndRead(*form), QStringList{"Information: " + kDone});
        PickRow(*form, 1);
        form->ComboStampante->setCurrentIndex(1);
        QCOMPARE(PressAndRead(*form), QStringList{"Information: " + kDone});
        QCOMPARE(FPrinters->Jobs().size(), std::size_t(2));
        QCOMPARE(FPrinters->Jobs()[0].Printer, std::string("Banco"));
        QCOMPARE(FPrinters->Jobs()[1].Printer, std::string("Spedizioni"));
        QCOMPARE(FPrinters->Jobs()[1].Bytes, QByteArray("L'uomo l'ha detto"));
        QCOMPARE(FPrinters->DefaultWrites(),
                 (std::vector<std::string>{"Banco,Zebra ZT410,socket://banco:9100", ",,,",
                                           "Spedizioni,,socket://sped:9100", ",,,"}));
    }

    // End to end: the window lists the print server's queues and the stand-in printers get the
    // labels, each its own; the user's default printer is as it was after every job.
    void throughThePrintServer()
    {
        BRANNICK_REQUIRE_CUPS();
        // Null takes the recorder out of use, so the window made below works with the real print
        // server.
        SetPrintSystem(nullptr);
        QVERIFY(CupsTestServer::Reset());
        StandInPrinter banco, spedizioni;
        QVERIFY(CupsTestServer::AddRawQueue("Banco", banco.Uri()));
        QVERIFY(CupsTestServer::AddRawQueue("Spedizioni", spedizioni.Uri()));
        QVERIFY(CupsTestServer::SetServerDefault("Spedizioni"));
        const QString lpoptions = CupsTestServer::UserOptionsPath();
        // With the user's file removed and Spedizioni as the server's default, printing on Banco
        // needs a switch. Restoring must then leave no file at all, not one that names the earlier
        // default.
        QFile::remove(lpoptions);

        auto form = Window(FLabels);
        QVERIFY(form);
        // The print server's raw queues, as name, driver and device, none chosen.
        QCOMPARE(form->ComboStampante->count(), 2);
        QCOMPARE(form->ComboStampante->itemText(0), "Banco,Local Raw Printer," + banco.Uri());
        QCOMPARE(form->ComboStampante->itemText(1), "Spedizioni,Local Raw Printer," + spedizioni.Uri());
        QCOMPARE(form->ComboStampante->currentIndex(), -1);
        form->ComboStampante->setCurrentIndex(0);
        PickRow(*form, 9);
        QCOMPARE(PressAndRead(*form), QStringList{"Information: " + kDone});
        // The message appears once the job has been handed over, and the queue passes it on in its
        // own time, so the test waits for the printer.
        QCOMPARE(banco.WaitForJobs(1), QList<QByteArray>{Repeat("\\85", 7000) + "fine"});
        QVERIFY(!QFile::exists(lpoptions));

        form->ComboStampante->setCurrentIndex(1);
        PickRow(*form, 0);
        QCOMPARE(PressAndRead(*form), QStringList{"Information: " + kDone});
        QCOMPARE(spedizioni.WaitForJobs(1), QList<QByteArray>{"Citt\\85 \\8A l\\85"});
        // The first printer still has its single job, so the second label went to the other queue
        // alone.
        QCOMPARE(banco.Jobs().size(), 1);
        QVERIFY(!QFile::exists(lpoptions));

        // The queue stops taking jobs: CUPS's own words, nothing left in the queue.
        QVERIFY(CupsTestServer::Reject("Banco"));
        form->ComboStampante->setCurrentIndex(0);
        const QStringList said = PressAndRead(*form);
        // The size is checked first so that the text can be read. Only part of it is compared, as
        // the wording is CUPS's own.
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].contains("not accepting jobs"), qPrintable(said[0]));
        QCOMPARE(CupsTestServer::PendingJobs(), QStringList());
        QVERIFY(!QFile::exists(lpoptions));
        // Leaves the shared server clean for other tests. A failing check skips this line, which
        // is why the tests using the server also reset it at their start.
        CupsTestServer::Reset();
    }

    // The user's printer defaults can't be kept (a file stands where their folder goes; that
    // stops root too): the reason is shown, nothing is sent and nothing changes.
    void defaultsThatCantBeKept()
    {
        BRANNICK_REQUIRE_CUPS();
        SetPrintSystem(nullptr);
        QVERIFY(CupsTestServer::Reset());
        StandInPrinter banco;
        QVERIFY(CupsTestServer::AddRawQueue("Banco", banco.Uri()));
        const QString folder = CupsTestServer::Home() + "/.cups";
        // With a plain file in the folder's place, the path to lpoptions runs through something
        // that is not a directory, so even reading it fails, and not merely with a missing file.
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
        blocker.close();

        auto form = Window(FLabels);
        QVERIFY(form);
        form->ComboStampante->setCurrentIndex(0);
        // The error comes from reading the default, the first step of the press, so no switch or
        // job has been tried.
        QCOMPARE(PressAndRead(*form),
                 QStringList{QString::fromStdString(ApplicationTitle()) + ": Unable to read " +
                             CupsTestServer::UserOptionsPath() + ": Not a directory."});
        // The file in the way must keep its content: the program may not replace it with a folder
        // to make room for its own settings.
        QVERIFY(blocker.open(QIODevice::ReadOnly));
        QCOMPARE(blocker.readAll(), QByteArray("not a folder"));
        QCOMPARE(CupsTestServer::PendingJobs(), QStringList());
        // That nothing arrives can't be waited for, so a job sent by mistake is given 300 ms to
        // show up.
        QTest::qWait(300);
        QVERIFY(banco.Jobs().isEmpty());
        CupsTestServer::Reset();
    }
};

int main(int argc, char** argv)
{
    // The application object must exist before any window is made, and being declared first it
    // outlives the test object.
    TApplication app(argc, argv);
    TestPrint test;
    // The result of qExec becomes the exit code: zero when all tests passed, nonzero after a
    // failure.
    return QTest::qExec(&test, argc, argv);
}

#include "test_print.moc"
