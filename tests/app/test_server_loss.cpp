// The Firebird server going away while the main window previews an archive on it, while it
// fetches rows or reads labels kept as text BLOBs: the window says so once, keeps the rows it
// has, and still prints the current one. The server is one of this test's own
// (tests/services/private-firebird), never the shared one other tests use.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <csignal>
#include <optional>

#include "app/BaseMain.h"
#include "platform/database/IBDatabase.h"
#include "platform/database/IBQuery.h"
#include "platform/printing/PrintSystem.h"
#include "platform/ui/Application.h"
#include "tests/app/WindowDriver.h"
#include "tests/database/FirebirdTestEnv.h"
#include "tests/database/test_query_support.h"
#include "tests/support/RecordingPrintSystem.h"

namespace {

constexpr int kRows = 5000;

// Row r of the preview: TESTATA r / 10, RIGA r % 10, and its label.
QString Label(int r)
{
    return QString("^XA^FDEtichetta %1^FS^XZ").arg(r);
}
QString Row(int r)
{
    return QString("%1|%2|%3").arg(r / 10).arg(r % 10).arg(Label(r));
}

// Inserted in reverse: the preview's order is the query's, not the table's.
QByteArray Archive(const QByteArray& labelType)
{
    return "CREATE TABLE VARNOCKR (TESTATA INTEGER, RIGA INTEGER, REPORT_ETICHETTA " + labelType +
           ");\n"
           "SET TERM ^;\n"
           "EXECUTE BLOCK AS DECLARE I INTEGER = " +
           QByteArray::number(kRows - 1) +
           ";\n"
           "BEGIN\n"
           "  WHILE (I >= 0) DO BEGIN\n"
           "    INSERT INTO VARNOCKR VALUES (:I / 10, MOD(:I, 10), '^XA^FDEtichetta ' || :I || "
           "'^FS^XZ');\n"
           "    I = I - 1;\n"
           "  END\n"
           "END^\n"
           "SET TERM ;^\n";
}

bool Alive(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

}  // namespace

class TestServerLoss : public QObject
{
    Q_OBJECT

    QTemporaryDir FRoot;
    TTestArchives FArchives;
    RecordingPrintSystem FPrinters;
    std::optional<QByteArray> FPassword;
    qint64 FServerPid = 0;

    struct PrivateServer
    {
        QString Host;  // "127.0.0.1/<port>"
        QString Dir;
        QByteArray Password;
    };

    // A server rooted at <FRoot>/firebird; nullopt (and a warning) when it did not start.
    std::optional<PrivateServer> StartServer()
    {
        const QString dir = FRoot.filePath("firebird");
        QProcess script;
        script.start(QStringLiteral(BRANNICK_SOURCE_DIR "/tests/services/private-firebird"), {dir});
        if (!script.waitForFinished(60000)) {
            script.kill();
            script.waitForFinished(5000);
        }
        const QList<QByteArray> words = script.readAllStandardOutput().trimmed().split(' ');
        if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0 || words.size() < 3) {
            qWarning("private-firebird: %s", script.readAllStandardError().constData());
            return std::nullopt;
        }
        FServerPid = words[0].toLongLong();
        return PrivateServer{"127.0.0.1/" + QString::fromLatin1(words[1]), dir, words[2]};
    }

    // SIGKILL: gone at once, as a crashed or switched-off server is.
    void KillServer()
    {
        if (FServerPid <= 0)
            return;
        ::kill(static_cast<pid_t>(FServerPid), SIGKILL);
        for (int i = 0; i < 100 && Alive(FServerPid); ++i)
            QTest::qWait(50);
        FServerPid = 0;
    }

private slots:
    void initTestCase()
    {
        // Like every test of the servers, it runs with the test services.
        REQUIRE_TEST_FIREBIRD_SERVER(shared);
        Q_UNUSED(shared);
        QVERIFY(FRoot.isValid());
        if (qEnvironmentVariableIsSet("ISC_PASSWORD"))
            FPassword = qgetenv("ISC_PASSWORD");
        FPrinters.AddPrinter("Banco", "socket://banco:9100", std::string("Zebra ZT410"));
        SetPrintSystem(&FPrinters);
    }
    void cleanup() { KillServer(); }
    void cleanupTestCase()
    {
        KillServer();
        SetPrintSystem(nullptr);
        if (FPassword)
            qputenv("ISC_PASSWORD", *FPassword);
        else
            qunsetenv("ISC_PASSWORD");
    }

    // The window on an archive of the private server, by its alias, with row 500 current.
    std::unique_ptr<TBaseMainForm> OpenOnServer(const QByteArray& labelType, ModalAnswerer& answerer,
                                                QTemporaryDir& chosen)
    {
        const std::optional<PrivateServer> server = StartServer();
        if (!server) {
            qWarning("the private Firebird server did not start");
            return nullptr;
        }
        qputenv("ISC_PASSWORD", server->Password);
        // The server's alias "Etichette" names db/etichette.fdb: the archive goes there before
        // anyone attaches it.
        const QString name = QString("archivio-%1.fdb").arg(QString(labelType.toHex()));
        const QString target = server->Dir + "/db/etichette.fdb";
        QFile::remove(target);
        if (!QFile::copy(FArchives.Create(name, Archive(labelType)), target))
            return nullptr;
        // The chosen file's folder sends the search to that server by the alias.
        QFile settings(chosen.filePath("dati.ini"));
        if (!settings.open(QIODevice::WriteOnly))
            return nullptr;
        settings.write("[CONFIG]\r\nNome Server=" + server->Host.toLatin1() + "\r\nAlias=Etichette\r\n");
        settings.close();

        auto form = std::make_unique<TBaseMainForm>();
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            return nullptr;
        ChooseArchive(*form, answerer, chosen.filePath("etichette.fdb"));
        if (QString::fromStdString(form->DatabaseVarnock->DatabaseName()) != server->Host + ":Etichette" ||
            !form->QueryAnteprima->Active())
            return nullptr;
        for (int i = 0; i < 100 && Grid(*form)->rowCount() < 1000; ++i)
            QTest::qWait(20);
        PickRow(*form, 500);
        QTest::qWait(20);
        return form;
    }

    // Prints the current row; what the last box said.
    QString Print(TBaseMainForm& form, ModalAnswerer& answerer)
    {
        const std::size_t seen = answerer.Seen().size();
        form.ComboStampante->setCurrentIndex(0);
        PressStampa(form);
        for (int i = 0; i < 100 && answerer.Seen().size() == seen; ++i)
            QTest::qWait(20);
        return answerer.Seen().size() == seen ? QString() : answerer.Seen().back().Text;
    }

    void serverGoneWhileScrolling()
    {
        ModalAnswerer answerer;
        QTemporaryDir chosen;
        auto form = OpenOnServer("VARCHAR(200)", answerer, chosen);
        QVERIFY(form);
        QCOMPARE(Grid(*form)->rowCount(), 1000);
        QCOMPARE(QString::fromStdString(form->QueryAnteprima->FieldByName("REPORT_ETICHETTA").AsString()),
                 Label(500));
        QCOMPARE(answerer.Seen().size(), std::size_t{1});  // the open dialog alone

        KillServer();

        // To the end of the grid, asking for rows the window does not have yet. The client may
        // still hold a few that came before the server went; then the fetch fails.
        QAbstractItemModel* model = Grid(*form);
        for (int i = 0; i < 100 && model->canFetchMore({}); ++i) {
            form->GridAnteprima->scrollToBottom();
            model->fetchMore({});
            QTest::qWait(10);
        }
        QVERIFY(!model->canFetchMore({}));
        QTRY_COMPARE(answerer.Seen().size(), std::size_t{2});
        const SeenModal box = answerer.Seen().back();
        QCOMPARE(box.ClassName, QString("QMessageBox"));
        QCOMPARE(box.Icon, QMessageBox::Critical);
        // The client library's own words.
        QVERIFY2(box.Text.contains("connection", Qt::CaseInsensitive) || box.Text.contains("network"),
                 qPrintable(box.Text));

        // More scrolling asks for nothing more and says nothing more.
        for (int i = 0; i < 5; ++i) {
            form->GridAnteprima->scrollToTop();
            form->GridAnteprima->scrollToBottom();
            model->fetchMore({});
            QTest::qWait(20);
        }
        QCOMPARE(answerer.Seen().size(), std::size_t{2});

        // Every row fetched stays, in its place, the current one still current.
        const int rows = model->rowCount();
        QVERIFY2(rows >= 1000 && rows < kRows, qPrintable(QString::number(rows)));
        QStringList expected;
        for (int r = 0; r < rows; ++r)
            expected << Row(r);
        QCOMPARE(GridRows(*form, kRows), expected);
        QCOMPARE(form->GridAnteprima->currentIndex().row(), 500);
        QVERIFY(form->QueryAnteprima->Active());

        // The current row prints from what the window holds.
        const std::size_t jobs = FPrinters.Jobs().size();
        QCOMPARE(Print(*form, answerer), QString("Stampa effettuata"));
        QCOMPARE(answerer.Seen().size(), std::size_t{3});
        QCOMPARE(FPrinters.Jobs().size(), jobs + 1);
        QCOMPARE(FPrinters.Jobs().back().Bytes, Label(500).toLatin1());
        QVERIFY(FPrinters.Jobs().back().Finished);

        // Closing the window lets go of the dead connection without a word.
        form.reset();
        QTest::qWait(50);
        QCOMPARE(answerer.Seen().size(), std::size_t{3});
    }

    // Labels as text BLOBs: the rows on screen had theirs read; the server dies before the grid
    // reads the next ones.
    void serverGoneWhileReadingBlobs()
    {
        ModalAnswerer answerer;
        QTemporaryDir chosen;
        auto form = OpenOnServer("BLOB SUB_TYPE TEXT", answerer, chosen);
        QVERIFY(form);
        QAbstractItemModel* model = Grid(*form);
        QCOMPARE(model->index(500, 2).data().toString(), Label(500));
        QCOMPARE(answerer.Seen().size(), std::size_t{1});

        KillServer();

        // Rows never painted: their labels were never read.
        form->GridAnteprima->scrollToTop();
        QTest::qWait(20);
        for (int i = 0; i < 5; ++i) {
            form->GridAnteprima->scrollToBottom();
            form->GridAnteprima->scrollToTop();
            QTest::qWait(20);
        }
        QTRY_COMPARE(answerer.Seen().size(), std::size_t{2});
        const SeenModal box = answerer.Seen().back();
        QCOMPARE(box.Icon, QMessageBox::Critical);
        QVERIFY2(box.Text.contains("connection", Qt::CaseInsensitive) || box.Text.contains("network"),
                 qPrintable(box.Text));
        QTest::qWait(100);
        QCOMPARE(answerer.Seen().size(), std::size_t{2});
        // The rows stay; the labels read stay too.
        QVERIFY(model->rowCount() >= 1000);
        QVERIFY(!model->canFetchMore({}));
        QCOMPARE(model->index(500, 0).data().toString(), QString("50"));
        QCOMPARE(model->index(500, 2).data().toString(), Label(500));
        QVERIFY(form->QueryAnteprima->Active());

        // The current row's label was read: it prints. One never read can't be.
        PickRow(*form, 500);
        const std::size_t jobs = FPrinters.Jobs().size();
        QCOMPARE(Print(*form, answerer), QString("Stampa effettuata"));
        QCOMPARE(FPrinters.Jobs().size(), jobs + 1);
        QCOMPARE(FPrinters.Jobs().back().Bytes, Label(500).toLatin1());
        PickRow(*form, 200);
        QCOMPARE(Print(*form, answerer), box.Text);
        QCOMPARE(FPrinters.Jobs().size(), jobs + 1);
        QCOMPARE(answerer.Seen().size(), std::size_t{4});
    }
};

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TestServerLoss test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_server_loss.moc"
