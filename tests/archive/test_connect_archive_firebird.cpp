// The archive search end to end: a real connection object, the embedded engine and the test
// Firebird server. One case per way in: the server and its alias, the shared database folder
// that this computer refuses, the chosen local folder, and the server named in the settings file
// when the chosen folder is one the server holds.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "archive/archive_connection.h"
#include "platform/core/Exceptions.h"
#include "platform/database/IBDatabase.h"
#include "platform/database/IBQuery.h"
#include "platform/database/IBTransaction.h"
#include "tests/database/FirebirdTestEnv.h"
#include "tests/database/test_query_support.h"
#include "tests/support/ModalAnswerer.h"

namespace {

const QString kCreated = "Effettuata creazione data base";

// The first column of the first row of a query, on an attached database; empty for NULL.
QString SelectOne(TIBDatabase& db, const char* query)
{
    TIBTransaction transaction;
    transaction.SetDefaultDatabase(&db);
    TIBQuery select;
    select.SetDatabase(&db);
    select.SetTransaction(&transaction);
    select.SQL() = {query};
    select.Open();
    select.FetchMore(1);
    const QString value = select.RecordCount() > 0
                              ? QString::fromStdString(std::string(select.Cell(0, 0))).trimmed()
                              : QString();
    select.Close();
    transaction.Commit();
    return value;
}

// How the database is reached ("TCPv4" through a server, empty for the embedded engine) and the
// file it lives in.
QString Protocol(TIBDatabase& db)
{
    return SelectOne(
        db, "SELECT MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
}
QString DatabaseFile(TIBDatabase& db)
{
    return SelectOne(db, "SELECT MON$DATABASE_NAME FROM MON$DATABASE");
}

void WriteSettings(const QString& folder, const QByteArray& lines)
{
    QFile file(folder + "dati.ini");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[CONFIG]\r\n" + lines);
}

QStringList BoxTexts(const ModalAnswerer& answerer)
{
    QStringList texts;
    for (const SeenModal& seen : answerer.Seen())
        texts << (seen.ClassName == "QMessageBox" ? seen.Text : seen.ClassName);
    return texts;
}

}  // namespace

class TestConnectArchiveFirebird : public QObject
{
    Q_OBJECT

    std::optional<QByteArray> FPassword;

    // The program's default administrator password becomes the test server's one.
    static void UseServerPassword(const TestFirebirdServer& server)
    {
        qputenv("ISC_PASSWORD", QByteArray::fromStdString(server.Password));
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet("ISC_PASSWORD"))
            FPassword = qgetenv("ISC_PASSWORD");
    }
    void cleanupTestCase()
    {
        if (FPassword)
            qputenv("ISC_PASSWORD", *FPassword);
        else
            qunsetenv("ISC_PASSWORD");
    }

    // Candidate 1: the first search creates the aliased database through the server, the next one
    // finds it there; the chosen folder is left alone.
    void serverAndAlias()
    {
        REQUIRE_TEST_FIREBIRD_SERVER(server);
        UseServerPassword(server);
        const QString aliased = QString::fromStdString(server.File("etichette.fdb"));
        QFile::remove(aliased);
        QTemporaryDir chosen;
        const QString folder = chosen.path() + "/";
        WriteSettings(folder, "Nome Server=" + QByteArray::fromStdString(server.Host) +
                                  "\r\nAlias=" + QByteArray::fromStdString(server.Alias) + "\r\n");

        for (const bool first : {true, false}) {
            TIBDatabase db;
            ModalAnswerer answerer;
            QVERIFY(ConnectArchive(db, folder.toStdString(), "etichette.fdb", "", "", nullptr));
            QCOMPARE(db.DatabaseName(), server.Host + ":" + server.Alias);
            QCOMPARE(BoxTexts(answerer), first ? QStringList{kCreated} : QStringList{});
            QCOMPARE(Protocol(db), QString("TCPv4"));
            QCOMPARE(DatabaseFile(db), aliased);
        }
        QCOMPARE(FolderEntries(folder), QStringList{"dati.ini"});
        // The alias names a database that isn't there, as the server's script promises.
        QVERIFY(QFile::remove(aliased));
    }

    // Candidate 2: a \\server\share name can't reach a database from here. It is tried alone and
    // fails quietly, leaving nothing in the working directory, where the embedded engine would put
    // a file of that name.
    void sharedFolderRefused_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("name");
        QTest::newRow("server named") << QByteArray("Nome Server=127.0.0.1\r\nPercorsoDatabase=Archivi\r\n")
                                      << "\\\\127.0.0.1\\Archivi\\archivio.fdb";
        QTest::newRow("no server") << QByteArray("PercorsoDatabase=Archivi\\Magazzino\\\r\n")
                                   << "\\\\\\Archivi\\Magazzino\\archivio.fdb";
    }
    void sharedFolderRefused()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, name);
        QTemporaryDir chosen, cwd;
        const QString folder = chosen.path() + "/";
        WriteSettings(folder, settings);
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd.path()));
        TIBDatabase db;
        ModalAnswerer answerer;
        const bool result = ConnectArchive(db, folder.toStdString(), "", "", "", nullptr);
        QDir::setCurrent(previous);
        QVERIFY(!result);
        QVERIFY(!db.Connected());
        QCOMPARE(QString::fromStdString(db.DatabaseName()), name);
        QCOMPARE(BoxTexts(answerer), QStringList{});
        QCOMPARE(FolderEntries(cwd.path()), QStringList{});
        QCOMPARE(FolderEntries(folder), QStringList{"dati.ini"});
    }

    // Candidate 3 on the embedded engine: an archive that is there is attached silently, a new
    // name gets an empty database of our own making.
    void chosenLocalFolder_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("existing archive") << true;
        QTest::newRow("new archive") << false;
    }
    void chosenLocalFolder()
    {
        QFETCH(bool, existing);
        TTestArchives archives;
        const QString path = existing
                                 ? archives.Create("etichette.fdb",
                                                   "CREATE TABLE VARNOCKR (TESTATA INTEGER, RIGA INTEGER);\n"
                                                   "INSERT INTO VARNOCKR VALUES (1, 1);")
                                 : archives.Path("nuovo.fdb");
        const QString folder = QFileInfo(path).absolutePath() + "/";
        {
            TIBDatabase db;
            ModalAnswerer answerer;
            QVERIFY(ConnectArchive(db, folder.toStdString(), QFileInfo(path).fileName().toStdString(), "", "",
                                   nullptr));
            QCOMPARE(QString::fromStdString(db.DatabaseName()), path);
            QCOMPARE(BoxTexts(answerer), existing ? QStringList{} : QStringList{kCreated});
            QCOMPARE(Protocol(db), QString());
        }
        QVERIFY(QFile::exists(path));
        // A Firebird database in its own right, made as the program makes them.
        TIBDatabase again;
        again.SetDatabaseName(path.toStdString());
        again.Params() = {"user_name=SYSDBA"};
        again.SetConnected(true);
        if (existing) {
            QCOMPARE(SelectOne(again, "SELECT COUNT(*) FROM VARNOCKR"), QString("1"));
        } else {
            QCOMPARE(DatabaseInfo(again, isc_info_page_size), 4096);
            QCOMPARE(DatabaseInfo(again, isc_info_db_sql_dialect), 3);
            QCOMPARE(SelectOne(again, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0"),
                     QString("0"));
        }
    }

    // Candidate 4: the chosen folder is one the server holds its archive in. The server has the
    // file open, so the embedded engine can neither attach it nor create it anew; the search goes on
    // to the server named in the settings file, by the folder's own path.
    void serverNamedInSettings()
    {
        REQUIRE_TEST_FIREBIRD_SERVER(server);
        UseServerPassword(server);
        // A folder of this test's own in the server's database folder.
        QTemporaryDir chosen(QString::fromStdString(server.File("candidate4-XXXXXX")));
        QVERIFY(chosen.isValid());
        const QString folder = chosen.path() + "/";
        const std::string name = server.Host + ":" + folder.toStdString() + "varnockr.fdb";

        // Made through the server, and held open by it through this other connection.
        TIBDatabase holder;
        holder.SetDatabaseName(name);
        holder.Params() = {"USER \"SYSDBA\"", "PASSWORD \"" + server.Password + "\"", "PAGE_SIZE 4096"};
        holder.CreateDatabase();
        {
            TIBTransaction transaction;
            transaction.SetDefaultDatabase(&holder);
            transaction.StartTransaction();
            ExecuteIn(transaction, holder, "CREATE TABLE VARNOCKR (TESTATA INTEGER, RIGA INTEGER)");
            transaction.Commit();
            transaction.StartTransaction();
            for (const char* row :
                 {"INSERT INTO VARNOCKR VALUES (1, 1)", "INSERT INTO VARNOCKR VALUES (1, 2)",
                  "INSERT INTO VARNOCKR VALUES (2, 1)"})
                ExecuteIn(transaction, holder, row);
            transaction.Commit();
        }
        WriteSettings(folder, "Nome Server=" + QByteArray::fromStdString(server.Host) + "\r\n");

        // Why candidate 3 can't have it: the embedded engine is kept out of a file the server holds.
        {
            TIBDatabase embedded;
            embedded.SetDatabaseName(folder.toStdString() + "varnockr.fdb");
            embedded.Params() = {"user_name=SYSDBA"};
            try {
                embedded.SetConnected(true);
                QFAIL("the embedded engine attached a file the server holds");
            } catch (const EIBInterBaseError& error) {
                QVERIFY2(error.Message().find("\"lock\" operation") != std::string::npos, error.what());
            }
        }

        TIBDatabase db;
        ModalAnswerer answerer;
        QVERIFY(ConnectArchive(db, folder.toStdString(), "varnockr.fdb", "", "", nullptr));
        QCOMPARE(db.DatabaseName(), name);
        QCOMPARE(BoxTexts(answerer), QStringList{});
        QCOMPARE(Protocol(db), QString("TCPv4"));
        QCOMPARE(DatabaseFile(db), folder + "varnockr.fdb");
        // The archive that was there, not an empty one in its place.
        QCOMPARE(SelectOne(db, "SELECT COUNT(*) FROM VARNOCKR"), QString("3"));
        QCOMPARE(SelectOne(holder, "SELECT COUNT(*) FROM VARNOCKR"), QString("3"));
        QCOMPARE(FolderEntries(folder), (QStringList{"dati.ini", "varnockr.fdb"}));
    }
};

QTEST_MAIN(TestConnectArchiveFirebird)
#include "test_connect_archive_firebird.moc"
