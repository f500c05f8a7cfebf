#pragma once

// What the query tests share: archives made with isql-fb on the embedded engine in a folder of
// their own, and the main window's four database components wired as its form wires them.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "platform/database/IBDatabase.h"
#include "platform/database/IBQuery.h"
#include "platform/database/IBTransaction.h"
#include "platform/view/DataSource.h"

class TTestArchives
{
public:
    TTestArchives();

    QString Path(const QString& fileName) const;
    // Creates the database and runs the statements (bytes as they are, WIN1252) in it. Raises
    // std::runtime_error with isql-fb's output when anything fails.
    QString Create(const QString& fileName, const QByteArray& statements) const;
    // The archive scripts/make-sample-archive makes.
    QString CreateSample(const QString& fileName) const;
    // The rows of a query run by isql-fb, one line each.
    QStringList Select(const QString& path, const QByteArray& query) const;

private:
    QByteArray RunIsql(const QStringList& arguments, const QByteArray& input) const;

    QTemporaryDir FDir;
};

// The main window's four components, wired as its form wires them. The three database components
// are held apart so that a test can free them in any order.
struct TPreviewComponents
{
    TPreviewComponents();
    explicit TPreviewComponents(const ClientLibrary& library);

    void Attach(const QString& path);
    // The preview's seven lines, opened.
    void OpenPreview();

    TDataSource Source;
    std::unique_ptr<TIBQuery> Query;
    std::unique_ptr<TIBDatabase> Database;
    std::unique_ptr<TIBTransaction> Transaction;

private:
    void Wire();
};

// Executes a statement in the transaction, through the client library.
void ExecuteIn(TIBTransaction& transaction, TIBDatabase& database, const char* statement);
