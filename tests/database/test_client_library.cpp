// Loading the client library: by BRANNICK_CLIENT_LIBRARY or its default name, refused with the
// operators' familiar text when it can't be loaded or lacks an entry. The library loads once per
// process, so the failures run before the one success.

#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "platform/core/Exceptions.h"
#include "platform/database/ClientLibrary.h"
#include "platform/database/IBDatabase.h"

class TestClientLibrary : public QObject
{
    Q_OBJECT

private slots:
    void name_data();
    void name();
    void unloadable_data();
    void unloadable();
    void loadsOnce();

private:
    const char* const FNotFound =
        "InterBase library gds32.dll not found in the path. Please install InterBase to use this "
        "functionality";
};

void TestClientLibrary::name_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("name");
    QTest::newRow("unset") << QByteArray() << "libfbclient.so.2";
    QTest::newRow("empty") << QByteArray("") << "libfbclient.so.2";
    QTest::newRow("a path") << QByteArray("/opt/firebird/lib/libfbclient.so")
                            << "/opt/firebird/lib/libfbclient.so";
}

void TestClientLibrary::name()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, name);
    if (variable.isNull()) {
        qunsetenv("BRANNICK_CLIENT_LIBRARY");
    } else {
        qputenv("BRANNICK_CLIENT_LIBRARY", variable);
    }
    QCOMPARE(QString::fromStdString(ClientLibraryName()), name);
    qunsetenv("BRANNICK_CLIENT_LIBRARY");
}

void TestClientLibrary::unloadable_data()
{
    QTest::addColumn<QByteArray>("library");
    QTest::newRow("missing") << QByteArray("/nonexistent/libfbclient.so.2");
    QTest::newRow("no such name") << QByteArray("libfbclient-missing.so.9");
    QTest::newRow("not a client library") << QByteArray("libm.so.6");
}

void TestClientLibrary::unloadable()
{
    QFETCH(QByteArray, library);
    qputenv("BRANNICK_CLIENT_LIBRARY", library);
    try {
        TIBDatabase db;
        QFAIL("constructed a database component without its client library");
    } catch (const EIBClientError& error) {
        QCOMPARE(error.Message(), std::string(FNotFound));
        QCOMPARE(error.ClassName(), "EIBClientError");
    }
    qunsetenv("BRANNICK_CLIENT_LIBRARY");
}

void TestClientLibrary::loadsOnce()
{
    // Without a lock folder of its own the embedded engine would take /tmp/firebird, which the
    // server package keeps to itself: loading gives it one of this user's.
    const QByteArray given = qgetenv("FIREBIRD_LOCK");
    const QTemporaryDir runtime;
    qunsetenv("FIREBIRD_LOCK");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qunsetenv("BRANNICK_CLIENT_LIBRARY");
    const ClientLibrary& loaded = LoadClientLibrary();
    QCOMPARE(qgetenv("FIREBIRD_LOCK"), QFile::encodeName(runtime.path() + "/firebird"));
    struct stat folder
    {
    };
    QCOMPARE(stat(QFile::encodeName(runtime.path() + "/firebird").constData(), &folder), 0);
    QVERIFY(S_ISDIR(folder.st_mode));
    QCOMPARE(folder.st_uid, getuid());
    QCOMPARE(folder.st_mode & 0777, mode_t(0700));
    if (!given.isEmpty())
        qputenv("FIREBIRD_LOCK", given);
    QVERIFY(loaded.isc_attach_database != nullptr);
    QVERIFY(loaded.isc_vax_integer != nullptr);

    // Once loaded, a changed setting no longer matters: components keep working.
    qputenv("BRANNICK_CLIENT_LIBRARY", "/nonexistent/libfbclient.so.2");
    QCOMPARE(&LoadClientLibrary(), &loaded);
    TIBDatabase db;
    QCOMPARE(&db.Library(), &loaded);
    qunsetenv("BRANNICK_CLIENT_LIBRARY");
}

QTEST_GUILESS_MAIN(TestClientLibrary)
#include "test_client_library.moc"
