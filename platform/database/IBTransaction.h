#pragma once

// The transaction component: one transaction on one connection. The preview query starts it when
// it opens; it ends with DefaultAction when its connection detaches or the component is freed.

#include "platform/database/ClientLibrary.h"
#include "platform/database/Notify.h"

class TIBDatabase;

enum TTransactionAction { TARollback, TACommit, TARollbackRetaining, TACommitRetaining };

class TIBTransaction
{
public:
    TIBTransaction();
    // Ends an active transaction with DefaultAction, never raising.
    ~TIBTransaction();

    TIBTransaction(const TIBTransaction&) = delete;
    TIBTransaction& operator=(const TIBTransaction&) = delete;

    // Null when none was set or the connection object no longer exists.
    TIBDatabase* DefaultDatabase() const;
    // Raises EDatabaseError while active.
    void SetDefaultDatabase(TIBDatabase* database);

    TTransactionAction DefaultAction() const { return FDefaultAction; }
    void SetDefaultAction(TTransactionAction action) { FDefaultAction = action; }

    bool Active() const { return FHandle != 0; }
    // Raises EIBClientError without an attached connection or when already active, and
    // EIBInterBaseError with the server's text when the server refuses.
    void StartTransaction();
    // Both close the data sets using the transaction first; on failure they raise
    // EIBInterBaseError and the transaction stays active.
    void Commit();
    void Rollback();

    // For the data sets that run in this transaction.
    isc_tr_handle* Handle() { return &FHandle; }
    // Called just before the transaction ends (the data sets close their cursors there) and when
    // the component is destroyed.
    TNotifyList& BeforeEnd() { return FBeforeEnd; }

private:
    void CheckActive() const;
    // Ends the transaction with DefaultAction when the connection goes away or on destruction:
    // a failed commit becomes a rollback, and nothing is raised or shown.
    void EndSilently() noexcept;
    void End(bool commit);

    TIBDatabase* FDatabase = nullptr;
    TNotifyLink FDatabaseLink;
    const ClientLibrary* FLibrary = nullptr;  // of the connection the transaction was started on
    isc_tr_handle FHandle = 0;
    TTransactionAction FDefaultAction = TACommit;
    TNotifyList FBeforeEnd;
};
