// Printing while the print server hangs, has gone away or has come back: the window answers, every
// wait ends within its bound with the server's words, the user's default printer and lpoptions
// are as they were, and nothing is left in the queue. The server is one of this test's own
// (tests/printing/private-cupsd), never the shared one other tests use.

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>
#include <optional>

#include "app/BaseMain.h"
#include "platform/printing/CupsPrintSystem.h"
#include "platform/printing/PrintSystem.h"
#include "platform/printing/Printer.h"
#include "platform/ui/Application.h"
#include "tests/app/WindowDriver.h"
#include "tests/database/test_query_support.h"
#include "tests/printing/CupsTestServer.h"

namespace {

const QString kLabel = "^XA^FDSpedizione^FS^XZ";

QByteArray ReadFileOrNull(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The print server over CUPS, with the test's server stopped as soon as a job has been made. It
// is the program's print system while it lives.
class StoppedOnceJobMade : public PrintSystem
{
public:
    explicit StoppedOnceJobMade(PrivateCupsServer& server) : FServer(server) { SetPrintSystem(this); }
    ~StoppedOnceJobMade() override { SetPrintSystem(nullptr); }
    StoppedOnceJobMade(const StoppedOnceJobMade&) = delete;
    StoppedOnceJobMade& operator=(const StoppedOnceJobMade&) = delete;

    bool EnumPrinters(std::vector<PrinterRecord>& records) override { return FCups.EnumPrinters(records); }
    std::optional<std::string> ReadDriver(const std::string& name) override { return FCups.ReadDriver(name); }
    std::string GetDefaultPrinterEntry() override { return FCups.GetDefaultPrinterEntry(); }
    std::unique_ptr<DefaultPrinterSwitch> SwitchDefaultPrinter(const std::string& entry) override
    {
        return FCups.SwitchDefaultPrinter(entry);
    }
    int QueryPassThroughSupport(const std::string& name) override
    {
        return FCups.QueryPassThroughSupport(name);
    }
    std::unique_ptr<RawJob> StartRawJob(const std::string& name, const std::string& title) override
    {
        std::unique_ptr<RawJob> job = FCups.StartRawJob(name, title);
        FServer.Pause();
        return job;
    }

private:
    CupsPrintSystem FCups;
    PrivateCupsServer& FServer;
};

}  // namespace

class TestPrintServerLoss : public QObject
{
    Q_OBJECT

    TTestArchives FArchives;
    QString FLabels;

    std::unique_ptr<TBaseMainForm> Window()
    {
        auto form = std::make_unique<TBaseMainForm>();
        form->show();
        QApplication::setActiveWindow(form.get());
        if (!QTest::qWaitForWindowActive(form.get()))
            return nullptr;
        ModalAnswerer answerer;
        ChooseArchive(*form, answerer, FLabels);
        for (int i = 0; i < 50 && Grid(*form)->rowCount() == 0; ++i)
            QTest::qWait(20);
        return form;
    }

private slots:
    void initTestCase()
    {
        BRANNICK_REQUIRE_CUPS();
        FLabels = FArchives.Create("etichette.fdb",
                                   "CREATE TABLE VARNOCKR (TESTATA INTEGER, RIGA INTEGER, REPORT_ETICHETTA "
                                   "VARCHAR(100));\n"
                                   "INSERT INTO VARNOCKR VALUES (1, 1, '" +
                                       kLabel.toLatin1() + "');\n");
    }
    void init() { QFile::remove(CupsTestServer::UserOptionsPath()); }

    // The server hangs (SIGSTOP) when the press asks it for the default, or once the job has been
    // made (and goes on while the job is being cancelled): the window keeps answering, the press
    // ends with the bound's words, no job is left and the user's default is as it was.
    void serverHangs_data()
    {
        QTest::addColumn<bool>("duringTheJob");
        QTest::addColumn<QByteArray>("lpoptions");  // null: none
        QTest::newRow("asked for the default") << false << QByteArray("# mine\nDefault Spedizioni\n");
        QTest::newRow("during the job") << true << QByteArray();
    }
    void serverHangs()
    {
        QFETCH(bool, duringTheJob);
        QFETCH(QByteArray, lpoptions);
        PrivateCupsServer server;
        QVERIFY(server.Running());
        UsePrintServer use(server.Server());
        StandInPrinter banco, spedizioni;
        QVERIFY(CupsTestServer::AddRawQueue("Banco", banco.Uri()));
        QVERIFY(CupsTestServer::AddRawQueue("Spedizioni", spedizioni.Uri()));
        if (lpoptions.isNull())
            QVERIFY(CupsTestServer::SetServerDefault("Spedizioni"));
        else
            WriteFile(CupsTestServer::UserOptionsPath(), lpoptions);
        const std::string before = CupsPrintSystem().GetDefaultPrinterEntry();
        QCOMPARE(QString::fromStdString(before), "Spedizioni,Local Raw Printer," + spedizioni.Uri());
        std::optional<StoppedOnceJobMade> printers;
        if (duringTheJob)
            printers.emplace(server);

        auto form = Window();
        QVERIFY(form);
        QCOMPARE(form->ComboStampante->count(), 2);
        form->ComboStampante->setCurrentIndex(0);
        QApplication::setActiveWindow(form.get());
        QVERIFY(duringTheJob || server.Pause());
        ModalAnswerer answerer;
        QTest::mouseClick(form->ButtonStampa, Qt::LeftButton);
        QVERIFY(form->Printing());
        // The window answers while the server does not.
        QTest::qWait(500);
        form->EditArchivio->setFocus();
        QTest::mouseClick(form->ButtonStampante, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->ComboStampante));
        QVERIFY(!form->ButtonStampa->isEnabled());
        if (duringTheJob) {
            // Past the job's own bound, within the cancel's.
            QTest::qWait(40000);
            QVERIFY(form->Printing());
            QVERIFY(server.Resume());
        }
        // Well before the test's own guard of 150 s.
        QTRY_VERIFY_WITH_TIMEOUT(!form->Printing(), 150000);
        QTest::qWait(20);
        QVERIFY(server.Resume());

        QCOMPARE(answerer.Texts(),
                 QStringList{
                     QString("The print server %1 did not answer within 30 seconds.").arg(server.Server())});
        QCOMPARE(ReadFileOrNull(CupsTestServer::UserOptionsPath()), lpoptions);
        QCOMPARE(QFile::exists(CupsTestServer::UserOptionsPath()), !lpoptions.isNull());
        QCOMPARE(CupsPrintSystem().GetDefaultPrinterEntry(), before);
        QTRY_COMPARE_WITH_TIMEOUT(CupsTestServer::PendingJobs(), QStringList(), 10000);
        // A server stopped once the whole label was on its way may, woken, print it before the
        // cancel reaches it: the printer then has it once and whole, never a part of it.
        const QList<QByteArray> printed = banco.Jobs();
        QVERIFY2(printed.isEmpty() || printed == QList<QByteArray>{kLabel.toLatin1()},
                 qPrintable(QString::number(printed.size()) + " jobs at the printer"));
        QVERIFY(form->ButtonStampa->isEnabled());
    }

    // Each press talks to the server afresh: one that was stopped and started again prints.
    void serverRestartedBetweenTwoPresses()
    {
        PrivateCupsServer server;
        QVERIFY(server.Running());
        UsePrintServer use(server.Server());
        StandInPrinter banco;
        QVERIFY(CupsTestServer::AddRawQueue("Banco", banco.Uri()));
        auto form = Window();
        QVERIFY(form);
        form->ComboStampante->setCurrentIndex(0);
        QCOMPARE(PressAndRead(*form), QStringList{"Information: Stampa effettuata"});
        QCOMPARE(banco.WaitForJobs(1).size(), 1);
        QVERIFY(server.Restart());
        QCOMPARE(PressAndRead(*form), QStringList{"Information: Stampa effettuata"});
        QCOMPARE(banco.WaitForJobs(2), (QList<QByteArray>{kLabel.toLatin1(), kLabel.toLatin1()}));
        QVERIFY(!QFile::exists(CupsTestServer::UserOptionsPath()));
    }

    // A server that is down or hangs at start-up: the window is made, with an empty list and
    // no message, once the bound has passed.
    void serverAwayAtStartUp_data()
    {
        QTest::addColumn<bool>("hangs");
        QTest::newRow("down") << false;
        QTest::newRow("hangs") << true;
    }
    void serverAwayAtStartUp()
    {
        QFETCH(bool, hangs);
        PrivateCupsServer server;
        QVERIFY(server.Running());
        const QString down = QStringLiteral("127.0.0.1:%1").arg(ClosedLoopbackPort());
        UsePrintServer use(hangs ? server.Server() : down);
        QVERIFY(!hangs || server.Pause());
        ModalAnswerer answerer;
        QElapsedTimer made;
        made.start();
        TBaseMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY2(made.elapsed() < 120000, qPrintable(QString::number(made.elapsed())));
        QCOMPARE(form.ComboStampante->count(), 0);
        QVERIFY(answerer.Seen().empty());
    }
};

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TestPrintServerLoss test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_print_server_loss.moc"
