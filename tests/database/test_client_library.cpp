// Loading the client library: by BRANNICK_CLIENT_LIBRARY or its default name, refused with the
// operators' familiar text when it can't be loaded or lacks an entry. The library loads once per
// process, so the failures run before the one success.

#include <QTest>

#include "platform/database/ClientLibrary.h"
#include "platform/database/IBDatabase.h"
#include "platform/ui/Exceptions.h"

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
    qunsetenv("BRANNICK_CLIENT_LIBRARY");
    const ClientLibrary& loaded = LoadClientLibrary();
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
