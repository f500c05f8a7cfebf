#pragma once

// The database connection component: one connection to one archive, over the Firebird client's
// ISC API. Property names follow the component the archive code was written against:
// Connected()/SetConnected(), DatabaseName()/SetDatabaseName(), Params(), LoginPrompt(),
// SQLDialect(), CreateDatabase().

#include <string>
#include <vector>

#include "platform/database/ClientLibrary.h"
#include "platform/database/Notify.h"

class TIBTransaction;

class TIBDatabase
{
public:
    // Loads the client library on first use (LoadClientLibrary): raises EIBClientError when it
    // can't be loaded.
    TIBDatabase();
    // Works through the given table instead (tests).
    explicit TIBDatabase(const ClientLibrary& library);
    // Detaches when attached, ignoring any error.
    ~TIBDatabase();

    TIBDatabase(const TIBDatabase&) = delete;
    TIBDatabase& operator=(const TIBDatabase&) = delete;

    bool Connected() const;
    // true: attaches DatabaseName with the user_name= and password= lines of Params through
    // isc_attach_database, waiting at most 15 s for a server to answer; any failure raises
    // EIBInterBaseError with the client library's text and leaves the object detached. false:
    // ends the transactions and closes the data sets that use the connection, then detaches;
    // does nothing when detached.
    void SetConnected(bool value);

    const std::string& DatabaseName() const;
    // Raises EDatabaseError while attached. Names the Linux client would take for a file in the
    // working directory (\\server\share\... and other names with neither a server part nor an
    // absolute path), and local paths with a colon, which it would split into a host and a path,
    // are refused when attaching or creating, before the client library sees them.
    void SetDatabaseName(const std::string& name);

    std::vector<std::string>& Params();
    const std::vector<std::string>& Params() const;

    bool LoginPrompt() const;
    void SetLoginPrompt(bool value);

    int SQLDialect() const;
    void SetSQLDialect(int value);

    // Creates DatabaseName as CREATE DATABASE 'name' with the clauses of Params (USER, PASSWORD,
    // PAGE_SIZE, one a line) would, in SQLDialect, through isc_create_database so that the connect
    // timeout bounds the wait. Leaves the object attached to the new database. Raises when
    // attached, for another clause, and on any failure: an existing file is never replaced, and a
    // local file the failed create made is removed again.
    void CreateDatabase();

    TIBTransaction* DefaultTransaction() const;
    void SetDefaultTransaction(TIBTransaction* transaction);

    // For the transaction and data set components bound to this connection.
    const ClientLibrary& Library() const;
    isc_db_handle* Handle();
    // Run just before the connection detaches, and when the object is destroyed while attached.
    TNotifyList& BeforeDisconnect();

private:
    struct Private;
    Private* d;
};
