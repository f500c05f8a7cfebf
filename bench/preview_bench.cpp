// The preview on a large label table: how long until the view has its first rows, how long to
// fetch every row through the model, and what the fetched rows cost in memory; with isql-fb
// selecting the same rows as the yardstick.
//
//   preview_bench FOLDER ROWS    (the archives are made in FOLDER once and kept)

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/view/DataSource.h"
#include "platform/database/IBDatabase.h"
#include "platform/database/IBQuery.h"
#include "platform/database/IBTransaction.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

const char* const kPreview = "SELECT\n  *\nFROM\n  VARNOCKR\nORDER BY\n  TESTATA,\n  RIGA";

bool RunIsql(const QStringList& arguments, const QString& output = QString())
{
    QProcess isql;
    if (output.isEmpty())
        isql.setProcessChannelMode(QProcess::ForwardedChannels);
    else
        isql.setStandardOutputFile(output);
    isql.setStandardInputFile(QProcess::nullDevice());
    isql.start("isql-fb", arguments);
    return isql.waitForFinished(-1) && isql.exitStatus() == QProcess::NormalExit && isql.exitCode() == 0;
}

// The label table of the sample archive: row k of the preview is TESTATA k / 10, RIGA k mod 10,
// with a ZPL label of about 200 bytes, accents in Windows-1252. Headers come in the order they
// were made, as in a real archive; the lines of each header are inserted out of order.
bool MakeArchive(const QString& path, int rows)
{
    if (QFileInfo::exists(path))
        return true;
    std::printf("making %s (%d rows)...\n", qPrintable(path), rows);
    std::fflush(stdout);
    QString scriptPath = path + ".sql";
    std::ofstream script(scriptPath.toStdString(), std::ios::binary);
    script << "SET NAMES WIN1252;\n"
           << "CREATE DATABASE '" << QFile::encodeName(path).toStdString()
           << "' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;\n"
           << "CREATE TABLE VARNOCKR (TESTATA INTEGER NOT NULL, RIGA INTEGER NOT NULL, DESCRIZIONE "
              "VARCHAR(60),\n"
           << "  REPORT_ETICHETTA VARCHAR(4000), CONSTRAINT PK_VARNOCKR PRIMARY KEY (TESTATA, RIGA));\n"
           << "COMMIT;\nSET TERM ^ ;\n"
           << "EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE K INTEGER; BEGIN\n"
           << "  WHILE (I < " << rows << ") DO BEGIN\n"
           << "    K = I - MOD(I, 10) + MOD(I * 7, 10);\n"
           << "    INSERT INTO VARNOCKR VALUES (:K / 10, MOD(:K, 10), 'Etichetta ' || :K,\n"
           << "      '^XA' || ASCII_CHAR(10) || '^CI27^FO40,30^A0N,40,40^FDCaff\xE8 di qualit\xE0 n. ' || :K "
              "||\n"
           << "      '^FS' || ASCII_CHAR(10) || '^FO40,90^A0N,28,28^FDLotto ' || :K ||\n"
           << "      ' - cos\xEC com\x92\xE8, pi\xF9 buono^FS' || ASCII_CHAR(10) ||\n"
           << "      '^FO40,140^BY2^BCN,70,Y,N,N^FD' || LPAD(:K, 13, '0') || '^FS' || ASCII_CHAR(10) || "
              "'^XZ');\n"
           << "    I = I + 1;\n"
           << "  END\n"
           << "END^\nSET TERM ; ^\nCOMMIT;\n";
    script.close();
    bool made = RunIsql({"-q", "-b", "-i", scriptPath});
    QFile::remove(scriptPath);
    if (!made)
        QFile::remove(path);
    return made;
}

// The main window's components, wired as its form wires them.
struct Preview
{
    TIBQuery Query;
    TIBDatabase Database;
    TIBTransaction Transaction;
    TDataSource Source;

    explicit Preview(const QString& path)
    {
        Query.SetName("QueryAnteprima");
        Query.SetDatabase(&Database);
        Query.SetTransaction(&Transaction);
        Query.SetBufferChunks(1000);
        Database.SetDefaultTransaction(&Transaction);
        Transaction.SetDefaultDatabase(&Database);
        Source.SetDataSet(&Query);
        Database.SetDatabaseName(QFile::encodeName(path).toStdString());
        Database.Params() = {"user_name=SYSDBA"};
        Database.SetLoginPrompt(false);
        Database.SetConnected(true);
    }

    void Open()
    {
        Query.Close();
        Query.SQL() = {"SELECT", "  *", "FROM", "  VARNOCKR", "ORDER BY", "  TESTATA,", "  RIGA"};
        Query.Open();
    }

    // What a view does after the model resets: one fetchMore, the first BufferChunks rows.
    double FirstRows()
    {
        auto start = Clock::now();
        Open();
        if (Source.canFetchMore({}))
            Source.fetchMore({});
        return Seconds(start);
    }
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double FirstRowsMedian(const QString& path)
{
    Preview preview(path);
    preview.FirstRows();  // warms the engine's cache
    std::vector<double> times;
    for (int i = 0; i < 9; ++i)
        times.push_back(preview.FirstRows());
    return Median(times);
}

long StatusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::string(key).size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: preview_bench FOLDER ROWS\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int rows = std::stoi(argv[2]);
    const QString large = folder + QString("/varnockr-%1.fdb").arg(rows);
    const QString small = folder + "/varnockr-1000.fdb";
    if (!MakeArchive(large, rows) || !MakeArchive(small, 1000)) {
        std::fprintf(stderr, "preview_bench: could not make the archives\n");
        return 1;
    }

    try {
        const double firstSmall = FirstRowsMedian(small);
        const double firstLarge = FirstRowsMedian(large);

        double fullFetch = 0;
        std::size_t valueBytes = 0, heldBytes = 0;
        long rssBefore = 0, rssPeak = 0;
        int fetched = 0;
        {
            Preview preview(large);
            preview.Open();  // warms the cache for the run measured
            for (int i = 0; i < 20 && preview.Source.canFetchMore({}); ++i)
                preview.Source.fetchMore({});
            preview.Query.Close();
            rssBefore = StatusKiB("VmRSS:");
            auto start = Clock::now();
            preview.Open();
            while (preview.Source.canFetchMore({}))
                preview.Source.fetchMore({});
            fullFetch = Seconds(start);
            fetched = preview.Source.rowCount();
            valueBytes = preview.Query.ValueBytes();
            heldBytes = preview.Query.AllocatedBytes();
            rssPeak = StatusKiB("VmHWM:");
        }

        // isql-fb, once warm and once measured, with the same statement (the file is free again).
        const QString statement = folder + "/preview.sql";
        {
            QFile file(statement);
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(QByteArray(kPreview) + ";\n");
        }
        const QStringList isqlArguments{"-q", "-user", "SYSDBA", "-i", statement, large};
        RunIsql(isqlArguments, QProcess::nullDevice());
        auto isqlStart = Clock::now();
        if (!RunIsql(isqlArguments, QProcess::nullDevice()))
            throw std::runtime_error("isql-fb failed");
        const double isqlTime = Seconds(isqlStart);

        std::printf("rows fetched                    %d\n", fetched);
        std::printf("first rows, 1,000-row table     %.4f s\n", firstSmall);
        const std::string largeLabel = "first rows, " + std::to_string(rows) + "-row table";
        std::printf("%-32s%.4f s\n", largeLabel.c_str(), firstLarge);
        std::printf("full fetch through the model    %.3f s\n", fullFetch);
        std::printf("isql-fb, same rows to /dev/null %.3f s\n", isqlTime);
        std::printf("value bytes                     %zu\n", valueBytes);
        std::printf("bytes held for the rows         %zu\n", heldBytes);
        std::printf("process memory growth (peak)    %ld KiB\n", rssPeak - rssBefore);
        std::printf("\n");
        std::printf("first rows large/small          %.2f  (target <= 1.5)\n", firstLarge / firstSmall);
        std::printf("full fetch / isql-fb            %.2f  (target <= 1.0)\n", fullFetch / isqlTime);
        std::printf("held bytes / value bytes        %.2f  (target <= 2.0)\n",
                    double(heldBytes) / valueBytes);
        std::printf("process growth / value bytes    %.2f  (the engine's page cache included)\n",
                    (rssPeak - rssBefore) * 1024.0 / valueBytes);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "preview_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
