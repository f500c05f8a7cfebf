// The preview on a large label table: how long until the view has its first rows, how long to
// fetch every row through the model, and what the fetched rows cost in memory; with isql-fb
// selecting the same rows as the yardstick. Then the same labels kept as text BLOBs, embedded and
// over a Firebird server on loopback: the first screen, one screen of scrolling and the memory
// held, each against the labels kept as VARCHAR.
//
//   preview_bench FOLDER ROWS [HOST PASSWORD]
//
// The archives are made in FOLDER once and kept. HOST ("127.0.0.1/<port>") names a server that
// serves FOLDER; without it only the embedded engine is measured.

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QProcess>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/database/IBDatabase.h"
#include "platform/database/IBQuery.h"
#include "platform/database/IBTransaction.h"
#include "platform/view/DBGrid.h"
#include "platform/view/DataSource.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

const char* const kPreview = "SELECT\n  *\nFROM\n  VARNOCKR\nORDER BY\n  TESTATA,\n  RIGA";
constexpr int kScreenRows = 40;
constexpr int kScreens = 21;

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
// with a ZPL label of about 200 bytes, accents in Windows-1252, of the given column type. Headers
// come in the order they were made, as in a real archive; the lines of each header are inserted
// out of order. One EXECUTE BLOCK inside the engine: a million rows take seconds.
bool MakeArchive(const QString& path, int rows, const char* labelType = "VARCHAR(4000)")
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
           << "  REPORT_ETICHETTA " << labelType << ", CONSTRAINT PK_VARNOCKR PRIMARY KEY (TESTATA, RIGA));\n"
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

// The main window's components, wired as its form wires them; the grid only when asked for, with
// room for kScreenRows rows.
struct Preview
{
    TIBQuery Query;
    TIBDatabase Database;
    TIBTransaction Transaction;
    TDataSource Source;
    std::unique_ptr<TDBGrid> Grid;

    Preview(const std::string& name, const std::string& password, bool withGrid = false)
    {
        Query.SetName("QueryAnteprima");
        Query.SetDatabase(&Database);
        Query.SetTransaction(&Transaction);
        Query.SetBufferChunks(1000);
        Database.SetDefaultTransaction(&Transaction);
        Transaction.SetDefaultDatabase(&Database);
        Source.SetDataSet(&Query);
        Database.SetDatabaseName(name);
        Database.Params() = {"user_name=SYSDBA"};
        if (!password.empty())
            Database.Params().push_back("password=" + password);
        Database.SetLoginPrompt(false);
        Database.SetConnected(true);
        if (!withGrid)
            return;
        Grid = std::make_unique<TDBGrid>();
        Grid->SetDataSource(&Source);
        Grid->resize(900, Grid->horizontalHeader()->sizeHint().height() +
                              Grid->verticalHeader()->defaultSectionSize() * kScreenRows +
                              2 * Grid->frameWidth() + Grid->horizontalScrollBar()->sizeHint().height());
        Grid->show();
        QApplication::processEvents();
    }

    void Open()
    {
        Query.Close();
        Query.SQL() = {"SELECT", "  *", "FROM", "  VARNOCKR", "ORDER BY", "  TESTATA,", "  RIGA"};
        Query.Open();
    }

    // The view paints what it shows (and lays itself out first when it must).
    void Paint()
    {
        Grid->viewport()->update();
        QApplication::processEvents();
    }

    // What a view does after the model resets: one fetchMore, the first BufferChunks rows; with a
    // grid, until the first screen is painted.
    double FirstRows()
    {
        auto start = Clock::now();
        Open();
        if (Source.canFetchMore({}))
            Source.fetchMore({});
        if (Grid)
            Paint();
        return Seconds(start);
    }

    // One screen further down, painted; kScreens times. The times, first screen to last.
    std::vector<double> Scroll()
    {
        std::vector<double> times;
        for (int screen = 1; screen <= kScreens; ++screen) {
            auto start = Clock::now();
            Grid->verticalScrollBar()->setValue(screen * kScreenRows);
            Paint();
            times.push_back(Seconds(start));
        }
        return times;
    }

    // Every row through the model, up to limit.
    double Fetch(int limit)
    {
        auto start = Clock::now();
        Open();
        while (Source.canFetchMore({}) && Source.rowCount() < limit)
            Source.fetchMore({});
        return Seconds(start);
    }
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double FirstRowsMedian(const std::string& name, const std::string& password, bool withGrid = false)
{
    Preview preview(name, password, withGrid);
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

struct Screens
{
    double Scroll = 0;  // median of kScreens screens
    std::size_t Held = 0;
    int Rows = 0;
};

// The first screen, then kScreens screens of scrolling, each painted.
Screens ScrollMedian(const std::string& name, const std::string& password)
{
    Preview preview(name, password, true);
    preview.FirstRows();
    preview.Scroll();  // warms the engine's cache
    preview.FirstRows();
    Screens result;
    result.Scroll = Median(preview.Scroll());
    result.Held = preview.Query.AllocatedBytes();
    result.Rows = preview.Source.rowCount();
    return result;
}

// The text-BLOB archive against the VARCHAR ones, through one kind of connection.
void CompareBlobs(const char* kind, const std::string& prefix, const QString& small, const QString& large,
                  const QString& blobs, const std::string& password)
{
    auto name = [&](const QString& path) { return prefix + QFile::encodeName(path).toStdString(); };
    const double firstSmall = FirstRowsMedian(name(small), password, true);
    const double firstBlobs = FirstRowsMedian(name(blobs), password, true);
    const Screens varchar = ScrollMedian(name(large), password);
    const Screens text = ScrollMedian(name(blobs), password);
    constexpr int kFetched = 50000;
    const double fetchVarchar = Preview(name(large), password).Fetch(kFetched);
    const double fetchBlobs = Preview(name(blobs), password).Fetch(kFetched);

    std::printf("\ntext BLOB labels, %s\n", kind);
    std::printf("first screen, 1,000 VARCHAR rows       %.4f s\n", firstSmall);
    std::printf("first screen, text BLOBs               %.4f s\n", firstBlobs);
    std::printf("one screen scrolled, VARCHAR (median)  %.5f s\n", varchar.Scroll);
    std::printf("one screen scrolled, BLOBs (median)    %.5f s\n", text.Scroll);
    std::printf("held for %d rows, VARCHAR           %zu\n", varchar.Rows, varchar.Held);
    std::printf("held for %d rows, text BLOBs        %zu\n", text.Rows, text.Held);
    std::printf("%d rows through the model: VARCHAR %.3f s, text BLOBs %.3f s\n", kFetched, fetchVarchar,
                fetchBlobs);
    std::printf("first screen BLOBs / VARCHAR 1,000     %.2f  (target <= 1.5)\n", firstBlobs / firstSmall);
    std::printf("one screen scrolled BLOBs / VARCHAR    %.2f  (target <= 1.5)\n",
                text.Scroll / varchar.Scroll);
    std::printf("held BLOBs / VARCHAR                   %.2f  (target <= 2.0)\n",
                double(text.Held) / varchar.Held);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: preview_bench FOLDER ROWS [HOST PASSWORD]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int rows = std::stoi(argv[2]);
    const std::string host = argc == 5 ? argv[3] : "";
    const std::string password = argc == 5 ? argv[4] : "";
    const QString large = folder + QString("/varnockr-%1.fdb").arg(rows);
    const QString small = folder + "/varnockr-1000.fdb";
    const QString blobs = folder + QString("/varnockr-blob-%1.fdb").arg(rows);
    if (!MakeArchive(large, rows) || !MakeArchive(small, 1000) ||
        !MakeArchive(blobs, rows, "BLOB SUB_TYPE TEXT")) {
        std::fprintf(stderr, "preview_bench: could not make the archives\n");
        return 1;
    }
    auto local = [](const QString& path) { return QFile::encodeName(path).toStdString(); };

    try {
        const double firstSmall = FirstRowsMedian(local(small), "");
        const double firstLarge = FirstRowsMedian(local(large), "");

        double fullFetch = 0;
        std::size_t valueBytes = 0, heldBytes = 0;
        long rssBefore = 0, rssPeak = 0;
        int fetched = 0;
        {
            Preview preview(local(large), "");
            preview.Open();  // warms the cache for the run measured
            for (int i = 0; i < 20 && preview.Source.canFetchMore({}); ++i)
                preview.Source.fetchMore({});
            preview.Query.Close();
            rssBefore = StatusKiB("VmRSS:");
            fullFetch = preview.Fetch(rows);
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

        CompareBlobs("embedded", "", small, large, blobs, "");
        if (!host.empty())
            CompareBlobs(("server " + host).c_str(), host + ":", small, large, blobs, password);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "preview_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
