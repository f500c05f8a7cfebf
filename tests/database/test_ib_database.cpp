// TIBDatabase against the real embedded engine and the test server, and its calls into the client
// library through the recording stand-in.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include "platform/core/Exceptions.h"
#include "platform/database/IBDatabase.h"
#include "tests/database/FirebirdTestEnv.h"
#include "tests/support/RecordingClientLibrary.h"

namespace {

// Params has two forms: a create reads clauses like these, an attach reads user_name= and
// password= lines. A test that does both on one object has to change Params in between.
const std::vector<std::string> kCreateClauses = {"USER \"SYSDBA\"", "PASSWORD \"masterkey\"",
                                                 "PAGE_SIZE 4096"};

// Leaves db attached when it returns, and lets the exception of a failed create through. The path
// has no server in front, so the embedded engine does the work. db must be detached on entry,
// since an attached object refuses a new name.
void CreateEmbedded(TIBDatabase& db, const std::string& path)
{
    db.SetDatabaseName(path);
    db.Params() = kCreateClauses;
    db.SetSQLDialect(3);
    db.CreateDatabase();
}

}  // namespace

// Two kinds of TIBDatabase are used here. One built without arguments loads the real client
// library and works on files or servers; one built on lib.Table() talks to a
// RecordingClientLibrary, which keeps each attach, create and detach as a line of text to compare.
// An exception of type EIBInterBaseError carries a failure the library reported, while the
// refusals made before any library call are caught as EDatabaseError.
class TestIBDatabase : public QObject
{
    Q_OBJECT

private slots:
    void createLeavesAnEmptyDatabaseAttached();
    void createNeverReplacesAnExistingDatabase();
    void nameWithASingleQuote();
    void attachFailureKeepsTheLibrarysText();
    void namesTheClientWouldMisread_data();
    void namesTheClientWouldMisread();
    void namesThatReachTheLibrary_data();
    void namesThatReachTheLibrary();
    void attachHandsOnTheParamsExactly_data();
    void attachHandsOnTheParamsExactly();
    void createParameters_data();
    void createParameters();
    void createRefusesOtherClauses_data();
    void createRefusesOtherClauses();
    void attachAndCreateCarryTheConnectTimeout();
    void silentServerEndsWithinTheBound();
    void failedCreateLeavesTheFolderAsItWas();
    void failedCreateRemovesOnlyItsOwnFile_data();
    void failedCreateRemovesOnlyItsOwnFile();
    void detachRunsTheCallbacksFirst();
    void attachedObjectRefusesChanges();
    void serverAttachAndWrongPassword();
};

// Asks the database itself for page size and dialect, first through the connection the create left
// open, then for the page size through a second object that attaches to the finished file.
void TestIBDatabase::createLeavesAnEmptyDatabaseAttached()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("nuovo.fdb").toStdString();
    {
        TIBDatabase db;
        CreateEmbedded(db, path);
        QVERIFY(db.Connected());
        QCOMPARE(DatabaseInfo(db, isc_info_page_size), 4096);
        QCOMPARE(DatabaseInfo(db, isc_info_db_sql_dialect), 3);
        db.SetConnected(false);
        QVERIFY(!db.Connected());
    }
    TIBDatabase again;
    again.SetDatabaseName(path);
    // The same account as in the create clauses, now in the form an attach reads.
    again.Params() = {"user_name=SYSDBA", "password=masterkey"};
    again.SetConnected(true);
    QVERIFY(again.Connected());
    QCOMPARE(DatabaseInfo(again, isc_info_page_size), 4096);
}

void TestIBDatabase::createNeverReplacesAnExistingDatabase()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("esistente.fdb").toStdString();
    {
        // The inner scope ends the first connection, so the bytes read next are those of a
        // database this object no longer holds open.
        TIBDatabase db;
        CreateEmbedded(db, path);
    }
    const QByteArray before = FileBytes(path);
    QVERIFY(!before.isEmpty());

    TIBDatabase db;
    try {
        CreateEmbedded(db, path);
        QFAIL("the create of an existing database went through");
    } catch (const EIBInterBaseError& error) {
        QVERIFY2(error.Message().find("esistente.fdb") != std::string::npos, error.what());
    }
    QVERIFY(!db.Connected());
    // An exception alone would not prove that the file survived; the comparison of the whole
    // content does.
    QCOMPARE(FileBytes(path), before);
}

// Both the folder and the file name hold a single quote, which would end a quoted name early if
// the path were put into a statement without doubling it.
void TestIBDatabase::nameWithASingleQuote()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("l'archivio"));
    const std::string path = dir.filePath("l'archivio/dell'anno.fdb").toStdString();
    {
        TIBDatabase db;
        CreateEmbedded(db, path);
        QVERIFY(db.Connected());
    }
    // Exactly one entry under the exact name: a path cut or altered at the quote would show up
    // here as another file or none.
    QCOMPARE(FolderEntries(dir.filePath("l'archivio")), QStringList{"dell'anno.fdb"});
    TIBDatabase db;
    db.SetDatabaseName(path);
    db.Params() = {"user_name=SYSDBA", "password=masterkey"};
    db.SetConnected(true);
    QVERIFY(db.Connected());
}

void TestIBDatabase::attachFailureKeepsTheLibrarysText()
{
    QTemporaryDir dir;
    TIBDatabase db;
    db.SetDatabaseName(dir.filePath("manca.fdb").toStdString());
    db.Params() = {"user_name=SYSDBA", "password=segreta"};
    try {
        db.SetConnected(true);
        QFAIL("attached a database that does not exist");
    } catch (const EIBInterBaseError& error) {
        // The engine's own words, file name included.
        QVERIFY2(error.Message().find("manca.fdb") != std::string::npos, error.what());
        // The text reaches the user, so the password given in Params must not appear in it.
        QVERIFY2(error.Message().find("segreta") == std::string::npos, error.what());
    }
    QVERIFY(!db.Connected());
    // A failed attach must not leave an empty file behind under the missing name.
    QVERIFY(FolderEntries(dir.path()).isEmpty());
}

// What the rows share is that they name neither a server with something after it nor a plain
// absolute Linux path. A colon in a local path counts as misreadable too, because the client
// separates server and path with one: /srv/etichette:nuove/archivio.fdb could be split after
// "etichette".
void TestIBDatabase::namesTheClientWouldMisread_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("share") << "\\\\SRV\\Etichette\\archivio.fdb";
    QTest::newRow("share, forward slashes") << "\\\\SRV/Etichette/archivio.fdb";
    QTest::newRow("bare file") << "archivio.fdb";
    QTest::newRow("relative path") << "dati/archivio.fdb";
    QTest::newRow("drive letter") << "D:\\Etichette\\archivio.fdb";
    QTest::newRow("drive letter, no backslash") << "D:archivio.fdb";
    // An alias is accepted behind a server name, as in SRV:Etichette, but not alone, where it
    // looks the same as a bare file name.
    QTest::newRow("local alias") << "Etichette";
    QTest::newRow("empty") << "";
    QTest::newRow("server, no path") << "SRV:";
    QTest::newRow("colon first") << ":archivio.fdb";
    QTest::newRow("scheme, nothing after") << "inet://";
    QTest::newRow("unclosed bracket") << "[::1:archivio.fdb";
    QTest::newRow("local path with a colon") << "/srv/etichette:nuove/archivio.fdb";
    QTest::newRow("desktop sftp folder") << "/run/user/1000/gvfs/sftp:host=nas/archivio.fdb";
    QTest::newRow("colon at the end") << "/srv/archivio.fdb:";
}

// Refused for attach and create alike, before the library sees them: nothing appears in the
// working directory, where the embedded engine would put such a file.
void TestIBDatabase::namesTheClientWouldMisread()
{
    QFETCH(QString, name);
    QTemporaryDir cwd;
    const QString previous = QDir::currentPath();
    // An empty folder becomes the working directory, so a relative name that slipped through would
    // leave a visible file in it.
    QVERIFY(QDir::setCurrent(cwd.path()));
    TIBDatabase db;
    db.SetDatabaseName(name.toStdString());
    db.Params() = {"user_name=SYSDBA", "password=masterkey"};
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, db.SetConnected(true));
    db.Params() = kCreateClauses;
    try {
        db.CreateDatabase();
        QFAIL("created a database under a misread name");
    } catch (const EDatabaseError& error) {
        // The message ends with the name exactly as given, so the user can see which setting is
        // meant; for the empty row it ends after the colon and blank.
        QCOMPARE(QString::fromStdString(error.Message()),
                 "Database name not supported on this computer: " + name);
    }
    QVERIFY(!db.Connected());
    // The working directory belongs to the whole process: it has to be put back for the tests that
    // follow and before the temporary folder is deleted.
    QDir::setCurrent(previous);
    QCOMPARE(FolderEntries(cwd.path()), QStringList());

    RecordingClientLibrary lib;
    lib.CreateSucceeds();
    TIBDatabase recorded(lib.Table());
    recorded.SetDatabaseName(name.toStdString());
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, recorded.SetConnected(true));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, recorded.CreateDatabase());
    QCOMPARE(lib.Calls(), QStringList());
}

// The counterpart of the refused names: a colon is fine once a server stands before it. In
// SRV:D:\Etichette\archivio.fdb the first colon ends the server name and the drive's own colon
// belongs to the path, which the server reads.
void TestIBDatabase::namesThatReachTheLibrary_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("server and alias") << "SRV:Etichette";
    QTest::newRow("server and Windows path") << "SRV:D:\\Etichette\\archivio.fdb";
    QTest::newRow("server and two-character drive") << "SRV:D::\\Etichette\\archivio.fdb";
    QTest::newRow("server and Linux path") << "srv.example.org:/srv/etichette/archivio.fdb";
    QTest::newRow("server and a path with a colon") << "SRV:/srv/etichette:nuove/archivio.fdb";
    QTest::newRow("server with port") << "127.0.0.1/3051:/srv/archivio.fdb";
    QTest::newRow("IPv6 server with port") << "[::1]/3051:Etichette";
    QTest::newRow("inet URL") << "inet://srv:3051/Etichette";
    QTest::newRow("absolute path") << "/srv/etichette/archivio.fdb";
}

void TestIBDatabase::namesThatReachTheLibrary()
{
    QFETCH(QString, name);
    RecordingClientLibrary lib;
    lib.CreateSucceeds();
    TIBDatabase db(lib.Table());
    db.SetDatabaseName(name.toStdString());
    db.Params() = {"user_name=SYSDBA", "password=masterkey"};
    // No attach was set up to succeed, so this one is recorded and then fails. The object stays
    // detached, which the create below needs.
    QVERIFY_THROWS_EXCEPTION(EIBInterBaseError, db.SetConnected(true));
    db.Params() = {"PAGE_SIZE 4096"};
    db.CreateDatabase();
    QVERIFY(db.Connected());
    // The name arrives unchanged in both calls. The create shows dialect=3 although no dialect was
    // set, so 3 is the default, and it has no user because the new Params hold just a page size.
    QCOMPARE(lib.Calls(), QStringList({"attach " + name + " user=SYSDBA password=masterkey",
                                       "create " + name + " page_size=4096 dialect=3"}));
}

void TestIBDatabase::attachHandsOnTheParamsExactly_data()
{
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QString>("call");
    QTest::newRow("both") << QStringList{"user_name=SYSDBA", "password=masterkey"}
                          << "attach SRV:Etichette user=SYSDBA password=masterkey";
    // The value is all that follows the first equals sign, without trimming or unquoting: the
    // password keeps its leading and trailing blank, its quotes and its second equals sign. The
    // user comes first in the recorded call whatever the order of the lines.
    QTest::newRow("quotes and blanks kept") << QStringList{"password= a\"b'c=d ", "user_name=O\"PE RA"}
                                            << "attach SRV:Etichette user=O\"PE RA password= a\"b'c=d ";
    // Of two user_name lines the first counts: A goes to the client and B is dropped without an
    // error.
    QTest::newRow("first line of a kind wins") << QStringList{"user_name=A", "user_name=B", "password=p"}
                                               << "attach SRV:Etichette user=A password=p";
    // A line of another kind is skipped in an attach, while an unknown clause makes a create fail.
    QTest::newRow("other lines ignored")
        << QStringList{"lc_ctype=UTF8", "user_name=A"} << "attach SRV:Etichette user=A";
    // Without lines the attach still goes out, with no user and no password instead of empty ones.
    QTest::newRow("none") << QStringList{} << "attach SRV:Etichette";
}

void TestIBDatabase::attachHandsOnTheParamsExactly()
{
    QFETCH(QStringList, params);
    QFETCH(QString, call);
    RecordingClientLibrary lib;
    // The attach has to succeed for this name, or SetConnected would throw before the recorded
    // call could be compared.
    lib.AttachSucceedsFor({"SRV:Etichette"});
    TIBDatabase db(lib.Table());
    db.SetDatabaseName("SRV:Etichette");
    for (const QString& line : params)
        db.Params().push_back(line.toStdString());
    db.SetConnected(true);
    QVERIFY(db.Connected());
    QCOMPARE(lib.Calls(), QStringList{call});
}

void TestIBDatabase::createParameters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<int>("dialect");
    QTest::addColumn<QString>("call");
    QTest::newRow("clauses") << "SRV:D:\\Etichette\\archivio.fdb"
                             << QStringList{"USER \"SYSDBA\"", "PASSWORD \"masterkey\"", "PAGE_SIZE 4096"}
                             << 3
                             << "create SRV:D:\\Etichette\\archivio.fdb user=SYSDBA password=masterkey "
                                "page_size=4096 dialect=3";
    // Doubled quotes collapse to one: 'l''utente' gives l'utente, and the double-quoted password
    // gives a, a quote and b with a blank at each end. The two blanks before page_size in the
    // expected call are the password's last one and the separator. The third clause shows that
    // lower case and an equals sign are accepted as well.
    QTest::newRow("quotes undone, blanks kept")
        << "SRV:D:\\L'archivio dell'anno.fdb"
        << QStringList{"USER 'l''utente'", "PASSWORD \" a\"\"b \"", "page_size = 8192"} << 1
        << "create SRV:D:\\L'archivio dell'anno.fdb user=l'utente password= a\"b  page_size=8192 dialect=1";
    // Unquoted values are taken as they stand, and a missing page size is left out of the call, so
    // the choice stays with the engine.
    QTest::newRow("bare words") << "/srv/a.fdb" << QStringList{"USER SYSDBA", "PASSWORD chiave"} << 3
                                << "create /srv/a.fdb user=SYSDBA password=chiave dialect=3";
    QTest::newRow("no params") << "/srv/a.fdb" << QStringList{} << 3 << "create /srv/a.fdb dialect=3";
}

// The clauses become the parameters the client takes from a CREATE DATABASE statement.
void TestIBDatabase::createParameters()
{
    QFETCH(QString, name);
    QFETCH(QStringList, params);
    QFETCH(int, dialect);
    QFETCH(QString, call);
    RecordingClientLibrary lib;
    lib.CreateSucceeds();
    TIBDatabase db(lib.Table());
    db.SetDatabaseName(name.toStdString());
    for (const QString& line : params)
        db.Params().push_back(line.toStdString());
    db.SetSQLDialect(dialect);
    db.CreateDatabase();
    QVERIFY(db.Connected());
    QCOMPARE(lib.Calls(), QStringList{call});
    // Detaching frees the object for the second create; attached, it would be refused before the
    // library was asked.
    db.SetConnected(false);
    QCOMPARE(lib.Calls().last(), "detach " + name);

    // Now it exists: a second create fails with the library's text and leaves the object detached.
    try {
        db.CreateDatabase();
        QFAIL("created over an existing database");
    } catch (const EIBInterBaseError& error) {
        QCOMPARE(QString::fromStdString(error.Message()), lib.Errors().last());
    }
    QVERIFY(!db.Connected());
}

// A clause the create can't hand on is refused before the client sees anything.
void TestIBDatabase::createRefusesOtherClauses_data()
{
    QTest::addColumn<QString>("clause");
    QTest::newRow("unknown") << "LENGTH 100";
    QTest::newRow("page size not a number") << "PAGE_SIZE quattro";
    QTest::newRow("page size empty") << "PAGE_SIZE";
    QTest::newRow("user without a value") << "USER";
}

void TestIBDatabase::createRefusesOtherClauses()
{
    QFETCH(QString, clause);
    RecordingClientLibrary lib;
    // Creates would succeed here, so the exception can come only from the check of the clauses.
    lib.CreateSucceeds();
    TIBDatabase db(lib.Table());
    db.SetDatabaseName("SRV:Etichette");
    // A good clause comes first, to show that the whole list is checked before the call and that
    // one bad line stops everything.
    db.Params() = {"USER \"SYSDBA\"", clause.toStdString()};
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, db.CreateDatabase());
    QCOMPARE(lib.Calls(), QStringList());
}

// Both waits for a server carry the client's connect timeout.
void TestIBDatabase::attachAndCreateCarryTheConnectTimeout()
{
    RecordingClientLibrary lib;
    TIBDatabase db(lib.Table());
    db.SetDatabaseName("SRV:Etichette");
    QVERIFY_THROWS_EXCEPTION(EIBInterBaseError, db.SetConnected(true));
    QVERIFY_THROWS_EXCEPTION(EIBInterBaseError, db.CreateDatabase());
    QCOMPARE(lib.ConnectTimeouts(), QStringList({"15", "15"}));
}

// A server that takes the connection and never answers: the attach and the create each give up
// with the client's own text instead of holding the window for minutes.
void TestIBDatabase::silentServerEndsWithinTheBound()
{
    // The kernel completes the connection into the listen queue; nothing ever reads it.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(silent >= 0);
    // The guard closes the socket on each way out, including the early returns hidden in the
    // QVERIFY and QFAIL macros.
    const auto closeSilent = qScopeGuard([&] { close(silent); });
    sockaddr_in address{};
    // The port stays zero, which lets the kernel choose a free one at bind; getsockname then reads
    // back the number for the database name. A fixed port could clash with another process.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(bind(silent, reinterpret_cast<sockaddr*>(&address), length) == 0);
    QVERIFY(listen(silent, 8) == 0);
    QVERIFY(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    // sin_port is in network byte order, hence ntohs: unconverted, the name would point at another
    // port.
    const std::string name = "127.0.0.1/" + std::to_string(ntohs(address.sin_port)) + ":/srv/archivio.fdb";
    TIBDatabase db;
    db.SetDatabaseName(name);
    // First the attach, then the create, each with its own clock and its own form of Params. One
    // object serves both because the failed attach leaves it detached.
    for (const bool create : {false, true}) {
        db.Params() =
            create ? kCreateClauses : std::vector<std::string>{"user_name=SYSDBA", "password=masterkey"};
        QElapsedTimer clock;
        clock.start();
        try {
            create ? db.CreateDatabase() : db.SetConnected(true);
            QFAIL("a server that never answers took the connection");
        } catch (const EIBInterBaseError& error) {
            QVERIFY(!error.Message().empty());
        }
        QVERIFY(!db.Connected());
        // Far below the client's own three minutes; the margin is the test's, not a speed goal.
        QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
    }
}

// A failed create removes the file it made itself, and never touches one that was there before.
void TestIBDatabase::failedCreateLeavesTheFolderAsItWas()
{
    // A file that is no database keeps every byte.
    QTemporaryDir dir;
    // First half: the name is already taken, by 15000 bytes of text (15 times 1000). The inner
    // scope closes the file, so all of it is on disk before it is read back for the comparison.
    const std::string taken = dir.filePath("appunti.fdb").toStdString();
    {
        QFile file(QString::fromStdString(taken));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("not a database\n").repeated(1000));
    }
    const QByteArray before = FileBytes(taken);
    TIBDatabase db;
    QVERIFY_THROWS_EXCEPTION(EIBInterBaseError, CreateEmbedded(db, taken));
    QVERIFY(!db.Connected());
    QCOMPARE(FileBytes(taken), before);

    // A full disk: a tmpfs too small for a new database, mounted for this test only.
    QTemporaryDir small;
    // 64 KiB hold sixteen pages of 4096 bytes, too few for a new database, so the engine runs out
    // of room after it has made the file.
    if (mount("brannick-full", small.path().toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV,
              "size=64k") != 0) {
        // Where the services are promised and the user is root, a failing mount is an error;
        // elsewhere the rest is skipped. The first half has already run by then.
        if (qgetenv("BRANNICK_TEST_SERVICES") == "1" && geteuid() == 0)
            QFAIL("could not mount a small tmpfs as root");
        QSKIP("mounting a small tmpfs needs root");
    }
    // Declared after the temporary folder, so it runs first: the tmpfs is gone before the folder
    // is deleted. MNT_DETACH unmounts even while something still holds a file there.
    const auto unmount = qScopeGuard([&] { umount2(small.path().toLocal8Bit().constData(), MNT_DETACH); });
    try {
        CreateEmbedded(db, small.filePath("pieno.fdb").toStdString());
        QFAIL("a database was made on a full disk");
    } catch (const EIBInterBaseError& error) {
        QVERIFY2(error.Message().find("pieno.fdb") != std::string::npos, error.what());
    }
    QVERIFY(!db.Connected());
    // The half-written file must be gone; left behind, it would make the next try fail as an
    // existing database.
    QCOMPARE(FolderEntries(small.path()), QStringList());
    // And the name is free for the next try, which fails the same way and no other.
    QVERIFY_THROWS_EXCEPTION(EIBInterBaseError,
                             CreateEmbedded(db, small.filePath("pieno.fdb").toStdString()));
    QCOMPARE(FolderEntries(small.path()), QStringList());
}

// The file under a name that was free before the create goes only when the create itself made it
// and then failed writing it. Another workstation that made the archive in the meantime makes
// ours fail with "File exists": its archive stays.
void TestIBDatabase::failedCreateRemovesOnlyItsOwnFile_data()
{
    // osError is the errno the scripted failure reports, with 0 for a report that holds none.
    // Without an errno there is no proof that the file is ours, so it has to stay.
    QTest::addColumn<int>("osError");
    QTest::addColumn<bool>("removed");
    QTest::newRow("ours, disk full") << int(ENOSPC) << true;
    QTest::newRow("ours, file size limit") << int(EFBIG) << true;
    QTest::newRow("another's, made meanwhile") << int(EEXIST) << false;
    QTest::newRow("another's, no OS error") << 0 << false;
}

namespace {
// The scripted create below becomes a plain C function pointer, so its lambda cannot capture the
// row's value and reads it from here. Each row sets it before its create.
int ScriptedOsError = 0;
}

void TestIBDatabase::failedCreateRemovesOnlyItsOwnFile()
{
    QFETCH(int, osError);
    QFETCH(bool, removed);
    ScriptedOsError = osError;
    RecordingClientLibrary lib;
    ClientLibrary table = lib.Table();
    // The file appears under the name, then the create fails with the engine's I/O error.
    table.isc_create_database = [](ISC_STATUS* status, short, const ISC_SCHAR* name, isc_db_handle*, short,
                                   const ISC_SCHAR*, short) -> ISC_STATUS {
        // The file is made inside the library call, after the object has found the name free. That
        // is the moment at which both our own create and another workstation's would put it there.
        QFile file(QString::fromUtf8(name));
        if (file.open(QIODevice::WriteOnly))
            file.write("an archive");
        // Static, because the status vector holds just the address of the text, which is read
        // after this function has returned.
        static const char text[] = "I/O error during operation for file";
        // The vector is a list of tagged pairs: the error code, its text argument, then the errno
        // when the row has one, closed by isc_arg_end. For a full disk the last pair is
        // isc_arg_unix and ENOSPC.
        ISC_STATUS* at = status;
        *at++ = isc_arg_gds;
        *at++ = isc_io_error;
        *at++ = isc_arg_string;
        *at++ = static_cast<ISC_STATUS>(reinterpret_cast<std::intptr_t>(text));
        if (ScriptedOsError != 0) {
            *at++ = isc_arg_unix;
            *at++ = ScriptedOsError;
        }
        *at = isc_arg_end;
        // The second element is isc_io_error, which is not zero, so the caller sees a failed call.
        return status[1];
    };
    QTemporaryDir dir;
    TIBDatabase db(table);
    db.SetDatabaseName(dir.filePath("nuovo.fdb").toStdString());
    db.Params() = {"USER \"SYSDBA\"", "PAGE_SIZE 4096"};
    QVERIFY_THROWS_EXCEPTION(EIBInterBaseError, db.CreateDatabase());
    // The exception is the same in all four rows; what differs is whether the file is still there.
    QCOMPARE(QFile::exists(dir.filePath("nuovo.fdb")), !removed);
}

void TestIBDatabase::detachRunsTheCallbacksFirst()
{
    RecordingClientLibrary lib;
    lib.AttachSucceedsFor({"SRV:Etichette"});
    QStringList seen;
    // The links outlive the connection: its destructor runs them too.
    TNotifyLink transaction, removed, query, resetMidRun;
    {
        TIBDatabase db(lib.Table());
        db.SetDatabaseName("SRV:Etichette");
        // The callback notes the library calls made up to that moment. Seeing just the attach in
        // it proves that the detach had not gone out yet, so a transaction could still be ended on
        // the live connection.
        transaction.Connect(db.BeforeDisconnect(),
                            [&] { seen << "transaction, calls so far: " + lib.Calls().join(", "); });
        removed.Connect(db.BeforeDisconnect(), [&] { seen << "removed"; });
        query.Connect(db.BeforeDisconnect(), [&] { seen << "query"; });
        // Taken off before any disconnect, this link must stay silent, and the two around it keep
        // their order.
        removed.Reset();

        db.SetConnected(false);  // detached already: nothing runs
        QVERIFY(seen.isEmpty());
        db.SetConnected(true);
        db.SetConnected(false);
        // The callbacks run in the order in which they were connected.
        QCOMPARE(seen, QStringList({"transaction, calls so far: attach SRV:Etichette", "query"}));
        QCOMPARE(lib.Calls().last(), "detach SRV:Etichette");

        // A callback that takes a later one off the list mid-run: that one no longer fires.
        seen.clear();
        db.SetConnected(true);
        // Connecting a link again replaces its earlier callback: the run below sees "first" and no
        // longer the line about the calls.
        transaction.Connect(db.BeforeDisconnect(), [&] {
            seen << "first";
            resetMidRun.Reset();
        });
        // Connected after the link that resets it, so its turn would come later in the same run. A
        // run that worked from a copy of the list taken at the start would still call it.
        resetMidRun.Connect(db.BeforeDisconnect(), [&] { seen << "never"; });
        query.Reset();
        db.SetConnected(false);
        QCOMPARE(seen, QStringList({"first"}));

        seen.clear();
        transaction.Connect(db.BeforeDisconnect(), [&] { seen << "transaction"; });
        query.Connect(db.BeforeDisconnect(), [&] { seen << "query"; });
        // Left attached on purpose, so that the end of the scope has a connection to close.
        db.SetConnected(true);
    }
    // The destructor detaches the same way, and lets go of the links that remain.
    QCOMPARE(seen, QStringList({"transaction", "query"}));
    QCOMPARE(lib.Calls().last(), "detach SRV:Etichette");
    // The links are still alive here while the database is gone. They must report themselves
    // unconnected, or a later Reset would reach into a destroyed object.
    QVERIFY(!query.Connected());
    QVERIFY(!transaction.Connected());
}

void TestIBDatabase::attachedObjectRefusesChanges()
{
    RecordingClientLibrary lib;
    lib.AttachSucceedsFor({"SRV:Etichette"});
    lib.CreateSucceeds();
    TIBDatabase db(lib.Table());
    db.SetDatabaseName("SRV:Etichette");
    db.SetConnected(true);
    // Both refusals have to leave things as they were: the old name, the open connection and no
    // further library call. A name changed while attached would no longer say which database is
    // open.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, db.SetDatabaseName("SRV:Altro"));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, db.CreateDatabase());
    QCOMPARE(db.DatabaseName(), "SRV:Etichette");
    QVERIFY(db.Connected());
    QCOMPARE(lib.Calls(), QStringList{"attach SRV:Etichette"});

    // A server that is gone: the detach fails with the library's text.
    lib.EverythingFails();
    QVERIFY_THROWS_EXCEPTION(EIBInterBaseError, db.SetConnected(false));
}

void TestIBDatabase::serverAttachAndWrongPassword()
{
    // Ends the test here, skipped or failed, when no server is set up; otherwise it declares
    // server for the lines below.
    REQUIRE_TEST_FIREBIRD_SERVER(server);
    const std::string name = server.Database("tibdatabase.fdb");
    // The same file under two names: Database() gives it as the client addresses it through the
    // server, File() as a local path. A file left by an earlier run has to go first, since a
    // create does not replace one.
    QFile::remove(QString::fromStdString(server.File("tibdatabase.fdb")));
    {
        TIBDatabase db;
        db.SetDatabaseName(name);
        db.Params() = {"USER \"SYSDBA\"", "PASSWORD \"" + server.Password + "\"", "PAGE_SIZE 4096"};
        db.CreateDatabase();
        QCOMPARE(DatabaseInfo(db, isc_info_page_size), 4096);
    }
    TIBDatabase db;
    db.SetDatabaseName(name);
    db.Params() = {"user_name=SYSDBA", "password=" + server.Password};
    // The right password is tried first, so the failure below can be put down to the password and
    // not to the name or the server. The same object is used again, with new Params once it is
    // detached.
    db.SetConnected(true);
    db.SetConnected(false);

    db.Params() = {"user_name=SYSDBA", "password=sbagliata"};
    try {
        db.SetConnected(true);
        QFAIL("attached with a wrong password");
    } catch (const EIBInterBaseError& error) {
        QVERIFY2(error.Message().find("user name and password") != std::string::npos, error.what());
        // Not even a wrong password may be repeated in the message: it may be a typing slip away
        // from the real one.
        QVERIFY2(error.Message().find("sbagliata") == std::string::npos, error.what());
    }
    QVERIFY(!db.Connected());
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestIBDatabase)
#include "test_ib_database.moc"
