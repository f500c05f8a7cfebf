/*
 * Makes test archives by running child processes and links database components that open them.
 * Create and Select both go through RunIsql, which writes their text to a script file, runs
 * isql-fb on it and returns the merged output or throws. The archives lie in a temporary folder
 * that is removed with its TTestArchives object, so a returned path is good no longer than that
 * object. For the components, Wire links them at construction, Attach names the archive and
 * connects, and OpenPreview then runs the query.
 */
#include "tests/database/test_query_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <stdexcept>

TTestArchives::TTestArchives()
{
    if (!FDir.isValid())
        throw std::runtime_error("no temporary folder");
    // The package's own lock folder is private to its user; scripts/test sets one for the tests.
    if (qEnvironmentVariableIsEmpty("FIREBIRD_LOCK")) {
        // The environment belongs to the process, so each isql-fb started later inherits this
        // folder.
        QString lock = FDir.filePath("lock");
        QDir().mkpath(lock);
        qputenv("FIREBIRD_LOCK", QFile::encodeName(lock));
    }
}

QString TTestArchives::Path(const QString& fileName) const
{
    return FDir.filePath(fileName);
}

QByteArray TTestArchives::RunIsql(const QStringList& arguments, const QByteArray& input) const
{
    // From a file: isql-fb's line editor would mangle the bytes of WIN1252 text read from stdin.
    QFile script(FDir.filePath("script.sql"));
    // A short write counts as a failure too, or isql-fb would run a truncated script.
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate) || script.write(input) != input.size())
        throw std::runtime_error("can't write the script");
    // Closing flushes the buffered text before isql-fb opens the file by name.
    script.close();
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.setStandardInputFile(QProcess::nullDevice());
    isql.start("isql-fb", QStringList{"-i", script.fileName()} + arguments);
    if (!isql.waitForStarted())
        throw std::runtime_error("isql-fb did not start");
    // -1 lifts the default limit of 30 seconds, so a slow script isn't cut off.
    isql.waitForFinished(-1);
    QByteArray output = isql.readAll();
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0)
        throw std::runtime_error("isql-fb failed: " + output.toStdString());
    return output;
}

QString TTestArchives::Create(const QString& fileName, const QByteArray& statements) const
{
    QString path = Path(fileName);
    QByteArray script =
        "CREATE DATABASE '" + QFile::encodeName(path) + "' USER 'SYSDBA';\n" + statements + "\nCOMMIT;\n";
    // isql-fb says nothing when every statement worked.
    QByteArray output = RunIsql({"-q", "-b"}, script);
    // Output counts as an error even when the exit code is 0.
    if (!output.trimmed().isEmpty())
        throw std::runtime_error("isql-fb: " + output.toStdString());
    return path;
}

QString TTestArchives::CreateSample(const QString& fileName) const
{
    QString path = Path(fileName);
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral(BRANNICK_SOURCE_DIR "/scripts/make-sample-archive"), {path});
    script.waitForFinished(-1);
    if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0)
        throw std::runtime_error("make-sample-archive failed: " + script.readAll().toStdString());
    return path;
}

QStringList TTestArchives::Select(const QString& path, const QByteArray& query) const
{
    QByteArray output =
        RunIsql({"-q", "-b", "-user", "SYSDBA", QString::fromLocal8Bit(QFile::encodeName(path))},
                "SET HEADING OFF;\n" + query + ";\n");
    // isql-fb pads its output with blank lines, which are dropped; a row made only of blanks would
    // be dropped with them.
    QStringList rows;
    for (const QByteArray& line : output.split('\n'))
        if (!line.trimmed().isEmpty())
            rows << QString::fromLatin1(line.trimmed());
    return rows;
}

// The query comes first: it loads the client library.
TPreviewComponents::TPreviewComponents()
    : Query(std::make_unique<TIBQuery>()),
      Database(std::make_unique<TIBDatabase>()),
      Transaction(std::make_unique<TIBTransaction>())
{
    Wire();
}

// Members are destroyed in reverse order of declaration, so Source outlives the query it points to
// unless a test frees the query earlier.
TPreviewComponents::TPreviewComponents(const ClientLibrary& library)
    : Query(std::make_unique<TIBQuery>(library)),
      Database(std::make_unique<TIBDatabase>(library)),
      Transaction(std::make_unique<TIBTransaction>())
{
    Wire();
}

void TPreviewComponents::Wire()
{
    Query->SetName("QueryAnteprima");
    Query->SetDatabase(Database.get());
    Query->SetTransaction(Transaction.get());
    Query->SetBufferChunks(1000);
    Database->SetDefaultTransaction(Transaction.get());
    Database->SetSQLDialect(3);
    Transaction->SetDefaultDatabase(Database.get());
    Source.SetDataSet(Query.get());
}

void TPreviewComponents::Attach(const QString& path)
{
    // Name, user and prompt are set before SetConnected(true), which needs them to connect.
    Database->SetDatabaseName(QFile::encodeName(path).toStdString());
    Database->Params() = {"user_name=SYSDBA"};
    Database->SetLoginPrompt(false);
    Database->SetConnected(true);
}

void TPreviewComponents::OpenPreview()
{
    // Closing first lets the SQL be replaced when the preview is already open.
    Query->Close();
    Query->SQL() = {"SELECT", "  *", "FROM", "  VARNOCKR", "ORDER BY", "  TESTATA,", "  RIGA"};
    Query->Open();
}

void ExecuteIn(TIBTransaction& transaction, TIBDatabase& database, const char* statement)
{
    // The call returns nonzero on failure and leaves the reason in status. Length 0 says that the
    // statement ends at its null character, and 3 is the SQL dialect, the same as Wire sets.
    ISC_STATUS_ARRAY status{};
    if (database.Library().isc_dsql_execute_immediate(status, database.Handle(), transaction.Handle(), 0,
                                                      statement, 3, nullptr) != 0)
        throw std::runtime_error(StatusText(database.Library(), status));
}
