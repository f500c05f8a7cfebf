#pragma once

// A stand-in for the Firebird client library: a ClientLibrary table whose functions record what
// the database components ask of it and answer as the test scripts them. It behaves like a tiny
// server that knows a set of databases:
//
//     RecordingClientLibrary lib;
//     lib.AttachSucceedsFor({"SRV:Etichette"});
//     TIBDatabase db(lib.Table());
//     ...
//     QCOMPARE(lib.Calls(), QStringList{"attach SRV:Etichette user=SYSDBA password=masterkey"});
//
// Calls() holds one line per call, in order:
//     "attach <name> user=<user> password=<password>"   (the DPB's items; absent ones left out)
//     "create <name> user=<user> password=<password> page_size=<n> dialect=<n>"  (likewise)
//     "detach <name>"
// Every failure carries a readable error text, which the components hand on as their message.
// One stand-in may exist at a time (its functions are plain C functions).

#include <QStringList>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/database/ClientLibrary.h"

class RecordingClientLibrary
{
public:
    // Knows no database: every attach fails, every create fails.
    RecordingClientLibrary();
    ~RecordingClientLibrary();
    RecordingClientLibrary(const RecordingClientLibrary&) = delete;
    RecordingClientLibrary& operator=(const RecordingClientLibrary&) = delete;

    const ClientLibrary& Table() const { return FTable; }

    // Databases that exist under these names: attaching them succeeds (unless the password is
    // wrong, see RequirePassword), creating them fails because they exist.
    void AttachSucceedsFor(const std::vector<std::string>& names);
    // Creating a database succeeds for every name that does not exist yet (or only for these
    // names); the new database exists from then on and the create leaves it attached.
    void CreateSucceeds();
    void CreateSucceedsFor(const std::vector<std::string>& names);
    // Attaching an existing database succeeds only with this password.
    void RequirePassword(const std::string& password);
    // The server can't be reached: attach, create and detach all fail.
    void EverythingFails();

    QStringList Calls() const { return FCalls; }
    void ClearCalls() { FCalls.clear(); }
    // The error texts handed out so far, in order.
    QStringList Errors() const { return FErrors; }
    // The connect timeout of every attach and create so far, in seconds ("none" when not given).
    QStringList ConnectTimeouts() const { return FTimeouts; }

private:
    struct Entry;
    friend struct Entry;

    ISC_STATUS Fail(ISC_STATUS* status, const std::string& text);
    ISC_STATUS Succeed(ISC_STATUS* status);
    void NoteTimeout(const std::map<char, std::string>& items);

    ClientLibrary FTable;
    std::set<std::string> FExisting;
    bool FCreateAll = false;
    std::set<std::string> FCreatable;
    std::string FPassword;
    bool FDown = false;
    std::vector<std::string> FAttached;  // index + 1 is the handle
    std::deque<std::string> FTexts;      // kept alive for the status vectors pointing at them
    QStringList FCalls;
    QStringList FErrors;
    QStringList FTimeouts;
};
