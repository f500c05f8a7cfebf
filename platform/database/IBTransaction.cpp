/*
 * Keeps one InterBase transaction, whose nonzero handle is what marks it active. Starting needs a
 * connected database and remembers that connection's client library, which the later commit or
 * rollback goes through. Every end first runs the BeforeEnd callbacks, then calls the server. The
 * database's disconnect notice and the destructor take the path that swallows errors.
 */
#include "platform/database/IBTransaction.h"

#include "platform/core/Exceptions.h"
#include "platform/database/IBDatabase.h"

namespace {

// isc_start_multiple's transaction existence block: one per connection.
struct TransactionExistenceBlock
{
    isc_db_handle* Database;
    int TpbLength;
    const char* Tpb;
};

}  // namespace

TIBTransaction::TIBTransaction() = default;

TIBTransaction::~TIBTransaction()
{
    EndSilently();
}

TIBDatabase* TIBTransaction::DefaultDatabase() const
{
    // The link drops off when the database's list is destroyed, so a stale FDatabase pointer is
    // never handed out.
    return FDatabaseLink.Connected() ? FDatabase : nullptr;
}

void TIBTransaction::SetDefaultDatabase(TIBDatabase* database)
{
    if (database == DefaultDatabase())
        return;
    if (Active())
        throw EDatabaseError("Cannot change the database of an active transaction");
    FDatabaseLink.Reset();
    FDatabase = database;
    if (database == nullptr)
        return;
    FDatabaseLink.Connect(database->BeforeDisconnect(), [this] { EndSilently(); });
}

void TIBTransaction::CheckActive() const
{
    if (!Active())
        throw EIBClientError("Transaction is not active");
}

void TIBTransaction::StartTransaction()
{
    if (Active())
        throw EIBClientError("Transaction is active");
    TIBDatabase* database = DefaultDatabase();
    if (database == nullptr)
        throw EIBClientError("Database not assigned");
    if (!database->Connected())
        throw EIBClientError("Cannot perform operation -- DB is not open");
    const ClientLibrary& library = database->Library();
    // No parameters: the server's defaults (concurrency, wait, read-write).
    TransactionExistenceBlock block{database->Handle(), 0, nullptr};
    ISC_STATUS_ARRAY status{};
    if (library.isc_start_multiple(status, &FHandle, 1, &block) != 0) {
        // Active() reads this handle, so a refused start must leave it at zero.
        FHandle = 0;
        throw EIBInterBaseError(StatusText(library, status));
    }
    FLibrary = &library;
}

void TIBTransaction::Commit()
{
    End(true);
}

void TIBTransaction::Rollback()
{
    End(false);
}

void TIBTransaction::End(bool commit)
{
    CheckActive();
    // Runs while the handle is still valid, so data sets can close their cursors; they stay closed
    // even if the end then fails.
    FBeforeEnd.Run();
    ISC_STATUS_ARRAY status{};
    ISC_STATUS result = commit ? FLibrary->isc_commit_transaction(status, &FHandle)
                               : FLibrary->isc_rollback_transaction(status, &FHandle);
    // Throwing before the handle is cleared keeps the transaction active, so a failed commit can
    // still be rolled back.
    if (result != 0)
        throw EIBInterBaseError(StatusText(*FLibrary, status));
    FHandle = 0;
}

void TIBTransaction::EndSilently() noexcept
{
    if (!Active())
        return;
    // The connection is going away: a retaining end would keep nothing, so those end plainly.
    bool commit = FDefaultAction == TACommit || FDefaultAction == TACommitRetaining;
    try {
        End(commit);
        return;
    } catch (...) {
    }
    try {
        // With TACommit, a failed commit gets one rollback attempt; a failed rollback isn't
        // repeated.
        if (commit)
            End(false);
    } catch (...) {
    }
    // Neither worked (the server went away): the handle is of no use any more.
    FHandle = 0;
}
