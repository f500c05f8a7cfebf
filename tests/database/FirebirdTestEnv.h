#pragma once

// What the database tests share: where the isolated Firebird server of tests/services/firebird.sh
// is, and what a database says about itself.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>
#include <optional>
#include <string>

#include "platform/database/IBDatabase.h"

struct TestFirebirdServer
{
    std::string Host;  // "127.0.0.1/<port>"
    std::string Dir;   // databases may live in Dir + "/db" only
    std::string Password;
    std::string Alias;
    std::string User2;
    std::string Password2;

    // A server name for a file in the server's database folder.
    std::string Database(const std::string& file) const { return Host + ":" + Dir + "/db/" + file; }
    std::string File(const std::string& file) const { return Dir + "/db/" + file; }
};

inline std::optional<TestFirebirdServer> FindTestFirebirdServer()
{
    const QByteArray host = qgetenv("BRANNICK_TEST_FB_HOST");
    if (host.isEmpty())
        return std::nullopt;
    return TestFirebirdServer{host.toStdString(),
                              qgetenv("BRANNICK_TEST_FB_DIR").toStdString(),
                              qgetenv("BRANNICK_TEST_FB_PASSWORD").toStdString(),
                              qgetenv("BRANNICK_TEST_FB_ALIAS").toStdString(),
                              qgetenv("BRANNICK_TEST_FB_USER2").toStdString(),
                              qgetenv("BRANNICK_TEST_FB_PASSWORD2").toStdString()};
}

// Declares `server`; skips the test without the services, fails it when scripts/test promised them.
#define REQUIRE_TEST_FIREBIRD_SERVER(server)                                                   \
    const std::optional<TestFirebirdServer> server##Found = FindTestFirebirdServer();          \
    if (!server##Found) {                                                                      \
        if (qgetenv("BRANNICK_TEST_SERVICES") == "1")                                          \
            QFAIL("BRANNICK_TEST_FB_HOST is not set: tests/services/firebird.sh did not run"); \
        QSKIP("no test Firebird server (run through scripts/test)");                           \
    }                                                                                          \
    const TestFirebirdServer& server = *server##Found

// One number from isc_database_info (isc_info_page_size, isc_info_db_sql_dialect, ...); -1 when the
// database does not answer it.
inline int DatabaseInfo(TIBDatabase& db, char item)
{
    ISC_STATUS_ARRAY status;
    char answer[64] = {};
    if (db.Library().isc_database_info(status, db.Handle(), 1, &item, sizeof answer, answer) != 0)
        return -1;
    if (answer[0] != item)
        return -1;
    const short length = static_cast<short>(db.Library().isc_vax_integer(answer + 1, 2));
    return static_cast<int>(db.Library().isc_vax_integer(answer + 3, length));
}

inline QByteArray FileBytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything in a folder, hidden files too: where a stray database would show up.
inline QStringList FolderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}
