// AttachOrCreateArchive: the name it builds, the lines and clauses it hands the connection, and its
// three outcomes, through the recording stand-in of the client library, the real embedded engine
// and the test Firebird server.

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "archive/archive_connection.h"
#include "platform/database/IBDatabase.h"
#include "tests/database/FirebirdTestEnv.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/support/RecordingClientLibrary.h"

namespace {

const QString kCreated = QStringLiteral("Effettuata creazione data base");

QStringList Lines(const std::vector<std::string>& lines)
{
    QStringList list;
    for (const std::string& line : lines)
        list << QString::fromStdString(line);
    return list;
}

// A file name no earlier run on the same server has used.
std::string FreshName(const char* stem)
{
    return stem + QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString() + ".fdb";
}

// Runs one call and collects what the operator saw.
struct Call
{
    bool Answer = false;
    QStringList Messages;
};

Call Run(TIBDatabase& db, const std::string& path, const std::string& server = "",
         const std::string& drive = "", const std::string& user = "", const std::string& password = "")
{
    ModalAnswerer answerer;
    Call call;
    call.Answer = AttachOrCreateArchive(db, path, server, drive, user, password, nullptr);
    call.Messages = answerer.Texts();
    return call;
}

}  // namespace

class TestAttachOrCreate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void databaseName_data();
    void databaseName();
    void linesAndClauses_data();
    void linesAndClauses();
    void outcomes_data();
    void outcomes();
    void callWhileAttachedDetachesFirst();
    void shareFormIsNeitherAttachedNorCreated();

    void embeddedCreateThenAttach();
    void embeddedNeither();
    void embeddedNameWithASingleQuote();
    void embeddedCallWhileAttachedDetachesFirst();

    void serverAliasAttached();
    void serverWrongPasswordLeavesTheDatabaseAlone();
    void serverDoubleQuoteInThePassword();

private:
    QByteArray FSavedPassword;
    bool FHadPassword = false;
};

void TestAttachOrCreate::init()
{
    FHadPassword = qEnvironmentVariableIsSet("ISC_PASSWORD");
    FSavedPassword = qgetenv("ISC_PASSWORD");
    qunsetenv("ISC_PASSWORD");
}

void TestAttachOrCreate::cleanup()
{
    if (FHadPassword) {
        qputenv("ISC_PASSWORD", FSavedPassword);
    } else {
        qunsetenv("ISC_PASSWORD");
    }
}

void TestAttachOrCreate::databaseName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("name");
    QTest::newRow("alias, drive unused") << "SRV:Etichette"
                                         << ""
                                         << "D"
                                         << "SRV:Etichette";
    QTest::newRow("local path, drive unused") << "/srv/etichette/archivio.fdb"
                                              << ""
                                              << "D"
                                              << "/srv/etichette/archivio.fdb";
    QTest::newRow("server, no drive") << "E:\\Etichette\\archivio.fdb"
                                      << "SRV"
                                      << ""
                                      << "SRV:E:\\Etichette\\archivio.fdb";
    QTest::newRow("server, drive D") << "E:\\Etichette\\archivio.fdb"
                                     << "SRV"
                                     << "D"
                                     << "SRV:D:\\Etichette\\archivio.fdb";
    QTest::newRow("server, two-character drive") << "E:\\Etichette\\archivio.fdb"
                                                 << "SRV"
                                                 << "D:"
                                                 << "SRV:D::\\Etichette\\archivio.fdb";
    QTest::newRow("no drive letter still loses its first character") << "/Etichette/archivio.fdb"
                                                                     << "SRV"
                                                                     << "D"
                                                                     << "SRV:DEtichette/archivio.fdb";
    QTest::newRow("one-character path") << "E"
                                        << "SRV"
                                        << "D"
                                        << "SRV:D";
    QTest::newRow("empty path") << ""
                                << "SRV"
                                << "D"
                                << "SRV:D";
}

void TestAttachOrCreate::databaseName()
{
    QFETCH(QString, path);
    QFETCH(QString, server);
    QFETCH(QString, drive);
    QFETCH(QString, name);
    RecordingClientLibrary lib;
    lib.AttachSucceedsFor({name.toStdString()});
    TIBDatabase db(lib.Table());
    const Call call = Run(db, path.toStdString(), server.toStdString(), drive.toStdString());
    QVERIFY(call.Answer);
    QCOMPARE(QString::fromStdString(db.DatabaseName()), name);
    QCOMPARE(lib.Calls(), QStringList{"attach " + name + " user=SYSDBA password=masterkey"});
    QCOMPARE(call.Messages, QStringList());
}

void TestAttachOrCreate::linesAndClauses_data()
{
    QTest::addColumn<QByteArray>("defaultPassword");  // ISC_PASSWORD; null: unset
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("attachLines");
    QTest::addColumn<QStringList>("createClauses");
    const QString page = "PAGE_SIZE 4096";
    QTest::newRow("defaults") << QByteArray() << ""
                              << "" << QStringList{"user_name=SYSDBA", "password=masterkey"}
                              << QStringList{"USER \"SYSDBA\"", "PASSWORD \"masterkey\"", page};
    QTest::newRow("default password from ISC_PASSWORD")
        << QByteArray("chiave") << ""
        << "" << QStringList{"user_name=SYSDBA", "password=chiave"}
        << QStringList{"USER \"SYSDBA\"", "PASSWORD \"chiave\"", page};
    QTest::newRow("user alone") << QByteArray("chiave") << "OPERATORE"
                                << "" << QStringList{"user_name=OPERATORE", "password=chiave"}
                                << QStringList{"USER \"OPERATORE\"", "PASSWORD \"chiave\"", page};
    QTest::newRow("password alone") << QByteArray() << ""
                                    << "segreta" << QStringList{"user_name=SYSDBA", "password=segreta"}
                                    << QStringList{"USER \"SYSDBA\"", "PASSWORD \"segreta\"", page};
    QTest::newRow("double quotes") << QByteArray() << "O\"P"
                                   << "a\"b\"\"c" << QStringList{"user_name=O\"P", "password=a\"b\"\"c"}
                                   << QStringList{"USER \"O\"\"P\"", "PASSWORD \"a\"\"b\"\"\"\"c\"", page};
    QTest::newRow("single quote and blanks") << QByteArray() << "l'utente"
                                             << " p w " << QStringList{"user_name=l'utente", "password= p w "}
                                             << QStringList{"USER \"l'utente\"", "PASSWORD \" p w \"", page};
}

// Each line and clause from its own parameter; attach lines as given, clauses quoted.
void TestAttachOrCreate::linesAndClauses()
{
    QFETCH(QByteArray, defaultPassword);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QStringList, attachLines);
    QFETCH(QStringList, createClauses);
    if (!defaultPassword.isNull())
        qputenv("ISC_PASSWORD", defaultPassword);

    RecordingClientLibrary lib;
    TIBDatabase db(lib.Table());
    const Call call = Run(db, "SRV:Etichette", "", "", user.toStdString(), password.toStdString());
    QVERIFY(!call.Answer);
    const QString dpb = attachLines.join(' ').replace("user_name=", "user=");
    // The create reaches the client with the same user and password as the attach.
    QCOMPARE(lib.Calls(), QStringList({"attach SRV:Etichette " + dpb,
                                       "create SRV:Etichette " + dpb + " page_size=4096 dialect=3"}));
    QCOMPARE(Lines(db.Params()), createClauses);
}

void TestAttachOrCreate::outcomes_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("creatable");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<int>("dialect");
    QTest::addColumn<QStringList>("messages");
    const QStringList clauses{"USER \"SYSDBA\"", "PASSWORD \"masterkey\"", "PAGE_SIZE 4096"};
    QTest::newRow("attached") << true << true << true << QStringList{"user_name=SYSDBA", "password=masterkey"}
                              << 1 << QStringList();
    QTest::newRow("created") << false << true << true << clauses << 3 << QStringList{kCreated};
    QTest::newRow("neither") << false << false << false << clauses << 3 << QStringList();
}

// The state table, on the server-and-drive name form.
void TestAttachOrCreate::outcomes()
{
    QFETCH(bool, exists);
    QFETCH(bool, creatable);
    QFETCH(bool, answer);
    QFETCH(QStringList, params);
    QFETCH(int, dialect);
    QFETCH(QStringList, messages);
    const std::string name = "SRV:D:\\Etichette\\archivio.fdb";
    RecordingClientLibrary lib;
    if (exists)
        lib.AttachSucceedsFor({name});
    if (creatable)
        lib.CreateSucceedsFor({name});
    TIBDatabase db(lib.Table());
    db.SetSQLDialect(1);
    db.SetLoginPrompt(true);
    db.Params() = {"stale line"};

    const Call call = Run(db, "E:\\Etichette\\archivio.fdb", "SRV", "D");
    QCOMPARE(call.Answer, answer);
    QCOMPARE(db.Connected(), answer);
    QCOMPARE(Lines(db.Params()), params);
    QCOMPARE(db.SQLDialect(), dialect);
    QCOMPARE(call.Messages, messages);
    QCOMPARE(db.DatabaseName(), name);
    QVERIFY(!db.LoginPrompt());
    QCOMPARE(lib.Calls().size(), exists ? 1 : 2);
}

void TestAttachOrCreate::callWhileAttachedDetachesFirst()
{
    RecordingClientLibrary lib;
    lib.AttachSucceedsFor({"SRV:Altro"});
    TIBDatabase db(lib.Table());
    QVERIFY(Run(db, "SRV:Altro").Answer);
    lib.ClearCalls();

    const Call call = Run(db, "SRV:Nuovo");
    QVERIFY(!call.Answer);
    QVERIFY(!db.Connected());
    QCOMPARE(call.Messages, QStringList());
    QCOMPARE(lib.Calls().value(0), "detach SRV:Altro");
    QCOMPARE(lib.Calls().value(1), "attach SRV:Nuovo user=SYSDBA password=masterkey");
    QCOMPARE(lib.Calls().size(), 3);
}

// The shared-folder form: the stand-in sees nothing, and with the real engine no stray database
// appears in the working directory.
void TestAttachOrCreate::shareFormIsNeitherAttachedNorCreated()
{
    const std::string share = "\\\\SRV\\Etichette\\dati\\archivio.fdb";
    {
        RecordingClientLibrary lib;
        lib.CreateSucceeds();
        TIBDatabase db(lib.Table());
        const Call call = Run(db, share);
        QVERIFY(!call.Answer);
        QCOMPARE(call.Messages, QStringList());
        QCOMPARE(lib.Calls(), QStringList());
    }
    QTemporaryDir cwd;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd.path()));
    TIBDatabase db;
    const Call call = Run(db, share);
    QDir::setCurrent(previous);
    QVERIFY(!call.Answer);
    QVERIFY(!db.Connected());
    QCOMPARE(call.Messages, QStringList());
    QCOMPARE(FolderEntries(cwd.path()), QStringList());
}

void TestAttachOrCreate::embeddedCreateThenAttach()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("archivio.fdb").toStdString();
    TIBDatabase db;
    Call call = Run(db, path);
    QVERIFY(call.Answer);
    QCOMPARE(call.Messages, QStringList{kCreated});
    QVERIFY(db.Connected());
    QCOMPARE(DatabaseInfo(db, isc_info_page_size), 4096);
    QCOMPARE(DatabaseInfo(db, isc_info_db_sql_dialect), 3);
    QCOMPARE(db.SQLDialect(), 3);
    QCOMPARE(FolderEntries(dir.path()), QStringList{"archivio.fdb"});

    db.SetSQLDialect(1);
    call = Run(db, path);
    QVERIFY(call.Answer);
    QCOMPARE(call.Messages, QStringList());
    QVERIFY(db.Connected());
    QCOMPARE(Lines(db.Params()), QStringList({"user_name=SYSDBA", "password=masterkey"}));
    QCOMPARE(db.SQLDialect(), 1);
    QCOMPARE(DatabaseInfo(db, isc_info_page_size), 4096);
}

void TestAttachOrCreate::embeddedNeither()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("manca/archivio.fdb").toStdString();
    TIBDatabase db;
    const Call call = Run(db, path);
    QVERIFY(!call.Answer);
    QVERIFY(!db.Connected());
    QCOMPARE(call.Messages, QStringList());
    QCOMPARE(FolderEntries(dir.path()), QStringList());
}

void TestAttachOrCreate::embeddedNameWithASingleQuote()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("l'archivio.fdb").toStdString();
    TIBDatabase db;
    QCOMPARE(Run(db, path).Messages, QStringList{kCreated});
    QCOMPARE(FolderEntries(dir.path()), QStringList{"l'archivio.fdb"});
    const Call again = Run(db, path);
    QVERIFY(again.Answer);
    QCOMPARE(again.Messages, QStringList());
    QCOMPARE(db.DatabaseName(), path);
}

void TestAttachOrCreate::embeddedCallWhileAttachedDetachesFirst()
{
    QTemporaryDir dir;
    const std::string first = dir.filePath("primo.fdb").toStdString();
    TIBDatabase db;
    QVERIFY(Run(db, first).Answer);
    const Call call = Run(db, dir.filePath("manca/secondo.fdb").toStdString());
    QVERIFY(!call.Answer);
    QVERIFY(!db.Connected());
    QCOMPARE(call.Messages, QStringList());

    // Detached for real: another connection can now open the first archive.
    TIBDatabase other;
    QVERIFY(Run(other, first).Answer);
}

void TestAttachOrCreate::serverAliasAttached()
{
    REQUIRE_TEST_FIREBIRD_SERVER(server);
    qputenv("ISC_PASSWORD", QByteArray::fromStdString(server.Password));
    const std::string alias = server.Host + ":" + server.Alias;
    {
        // The alias's database, whether an earlier test made it or not.
        TIBDatabase db;
        Run(db, alias);
        QVERIFY(db.Connected());
    }
    TIBDatabase db;
    const Call call = Run(db, alias);
    QVERIFY(call.Answer);
    QCOMPARE(call.Messages, QStringList());
    QCOMPARE(Lines(db.Params()),
             QStringList({"user_name=SYSDBA", QString::fromStdString("password=" + server.Password)}));
    QCOMPARE(DatabaseInfo(db, isc_info_page_size), 4096);
}

void TestAttachOrCreate::serverWrongPasswordLeavesTheDatabaseAlone()
{
    REQUIRE_TEST_FIREBIRD_SERVER(server);
    const std::string file = FreshName("rifiuta");
    TIBDatabase db;
    const Call created = Run(db, server.Database(file), "", "", "", server.Password);
    QCOMPARE(created.Messages, QStringList{kCreated});
    QCOMPARE(DatabaseInfo(db, isc_info_db_sql_dialect), 3);
    db.SetConnected(false);
    const QByteArray before = FileBytes(server.File(file));
    QVERIFY(!before.isEmpty());

    const Call call = Run(db, server.Database(file), "", "", "", "sbagliata");
    QVERIFY(!call.Answer);
    QVERIFY(!db.Connected());
    QCOMPARE(call.Messages, QStringList());
    QCOMPARE(FileBytes(server.File(file)), before);
}

// The second user's password holds a double quote: attach lines carry it as it is, the PASSWORD
// clause doubles it, and the server takes both for the same password.
void TestAttachOrCreate::serverDoubleQuoteInThePassword()
{
    REQUIRE_TEST_FIREBIRD_SERVER(server);
    QVERIFY(server.Password2.find('"') != std::string::npos);
    const std::string name = server.Database(FreshName("virgolette"));
    TIBDatabase db;
    const Call created = Run(db, name, "", "", server.User2, server.Password2);
    QVERIFY(created.Answer);
    QCOMPARE(created.Messages, QStringList{kCreated});

    const Call attached = Run(db, name, "", "", server.User2, server.Password2);
    QVERIFY(attached.Answer);
    QCOMPARE(attached.Messages, QStringList());

    // Without the quote the same user is refused, and the existing database is not replaced.
    std::string unquoted = server.Password2;
    std::erase(unquoted, '"');
    const Call refused = Run(db, name, "", "", server.User2, unquoted);
    QVERIFY(!refused.Answer);
    QCOMPARE(refused.Messages, QStringList());
}

QTEST_MAIN(TestAttachOrCreate)
#include "test_attach_or_create.moc"
