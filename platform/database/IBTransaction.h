#pragma once

// The transaction component: one transaction on one connection. The preview query starts it when
// it opens; it ends with DefaultAction when its connection detaches or the component is freed.

#include <functional>
#include <map>
#include <memory>

#include "platform/database/ClientLibrary.h"

class TIBDatabase;
class TIBTransaction;

// A callback left with another component's notification list (a connection's before-disconnect
// list, a transaction's before-end list) that knows whether that component still exists: the
// component drops its callbacks when it is destroyed, and with them the token the callback holds.
// So either side may go first: the owner of the link removes the callback only while the other
// component is alive.
class TNotifyLink
{
public:
    using Add = std::function<int(std::function<void()>)>;
    using Remove = std::function<void(int)>;

    TNotifyLink() = default;
    ~TNotifyLink() { Reset(); }
    TNotifyLink(const TNotifyLink&) = delete;
    TNotifyLink& operator=(const TNotifyLink&) = delete;

    void Connect(const Add& add, Remove remove, std::function<void()> callback);
    // The two lists the components use: a connection's before-disconnect callbacks and a
    // transaction's before-end callbacks.
    void ConnectBeforeDisconnect(TIBDatabase& database, std::function<void()> callback);
    void ConnectBeforeEnd(TIBTransaction& transaction, std::function<void()> callback);
    // Removes the callback when the other component still exists.
    void Reset();
    // True while connected and the other component exists.
    bool Alive() const { return FAlive && *FAlive; }

private:
    std::shared_ptr<bool> FAlive;
    Remove FRemove;
    int FId = 0;
};

// Callbacks run in the order added; a callback may add or remove others while they run.
class TNotifyList
{
public:
    int Add(std::function<void()> callback);
    void Remove(int id);
    void Run();

private:
    std::map<int, std::function<void()>> FCallbacks;
    int FNextId = 1;
};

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
    int AddBeforeEnd(std::function<void()> callback) { return FBeforeEnd.Add(std::move(callback)); }
    void RemoveBeforeEnd(int id) { FBeforeEnd.Remove(id); }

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
