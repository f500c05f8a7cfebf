#pragma once

// What a test needs around the isolated cupsd that tests/services/cups.sh starts: its queues,
// its jobs, a home of its own for the user's lpoptions, and stand-in label printers on loopback.
//
//     void initTestCase() { BRANNICK_REQUIRE_CUPS(); }
//     void init() { QVERIFY(CupsTestServer::Reset()); }      // no queues, no jobs, empty home
//     StandInPrinter printer;                                 // listening on a free port
//     QVERIFY(CupsTestServer::AddRawQueue("Banco1", printer.Uri()));
//     ... print ...
//     QCOMPARE(printer.WaitForJobs(1).at(0), expectedBytes);
//
// Tests that use the server share it: register them with RESOURCE_LOCK brannick_cupsd, as
// tests/printing/CMakeLists.txt does, so that no two of them run at once.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// Skips the test without the server, or fails it when scripts/test promised one
// (BRANNICK_TEST_SERVICES=1).
#define BRANNICK_REQUIRE_CUPS()                                                                    \
    do {                                                                                           \
        if (!CupsTestServer::Present()) {                                                          \
            if (qEnvironmentVariableIsSet("BRANNICK_TEST_SERVICES"))                               \
                QFAIL("the test print server is missing: CUPS_SERVER/BRANNICK_TEST_CUPS_DIR");     \
            QSKIP("no test print server (CUPS_SERVER, BRANNICK_TEST_CUPS_DIR): run scripts/test"); \
        }                                                                                          \
    } while (false)

namespace CupsTestServer {

// CUPS_SERVER and BRANNICK_TEST_CUPS_DIR are set and the server answers. The first call also
// points HOME at a temporary folder and unsets LPDEST and PRINTER for the rest of the process.
bool Present();
// The temporary home of this process (its .cups/lpoptions is the user's).
QString Home();
QString UserOptionsPath();

// Removes every queue (and so the server's default) and every job, and empties the home.
bool Reset();
bool AddRawQueue(const QString& name, const QString& deviceUri);
bool RemoveQueue(const QString& name);
bool SetServerDefault(const QString& name);
bool Reject(const QString& name);
// The jobs not yet completed, one "lpstat -o" line each.
QStringList PendingJobs();
bool CancelAllJobs();

// "lpstat ARGUMENTS" says the scheduler is running.
bool SchedulerRunning(const QStringList& lpstatArguments);
// Runs a CUPS command-line tool against the test server; its exit code, output in *output.
int Run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
        const QByteArray& input = QByteArray());

}  // namespace CupsTestServer

// A stand-in label printer: a process listening on a free loopback port that keeps each
// connection's bytes (tests/printing/label_printer_standin.cpp).
class StandInPrinter
{
public:
    StandInPrinter();
    ~StandInPrinter();
    StandInPrinter(const StandInPrinter&) = delete;
    StandInPrinter& operator=(const StandInPrinter&) = delete;

    bool Listening() const { return FPort != 0; }
    int Port() const { return FPort; }
    QString Uri() const;
    // The payloads of the connections so far, in order, once there are at least `count` of them
    // (waits up to timeoutMs; fewer when they don't come).
    QList<QByteArray> WaitForJobs(int count, int timeoutMs = 20000) const;
    QList<QByteArray> Jobs() const;
    // Stops listening: the printer is switched off.
    void SwitchOff();

private:
    QTemporaryDir FDir;
    QProcess FProcess;
    int FPort = 0;
};

// A print server of a test's own (tests/printing/private-cupsd) to stop, resume and restart under
// the program; never the shared one. While it lives this process's CUPS clients use it: the
// threads libcups starts afresh, the main thread's, and the tools that Run starts.
class PrivateCupsServer
{
public:
    PrivateCupsServer();
    ~PrivateCupsServer();
    PrivateCupsServer(const PrivateCupsServer&) = delete;
    PrivateCupsServer& operator=(const PrivateCupsServer&) = delete;

    bool Running() const { return FPid > 0; }
    QString Server() const { return FServer; }
    // SIGSTOP and SIGCONT: a server that hangs, and one that goes on.
    bool Pause();
    bool Resume();
    // Stopped and started again at the same address, its queues kept; true once it answers.
    bool Restart();

private:
    QTemporaryDir FDir;
    qint64 FPid = 0;
    QString FServer;
    QByteArray FSharedServer;

    bool Stop();
    // Waits (up to 20 s) until the server answers.
    static bool Answers(const QString& server);
};

// Points this process's CUPS clients at `server` (as CUPS_SERVER does) until it ends.
class UsePrintServer
{
public:
    explicit UsePrintServer(const QString& server);
    ~UsePrintServer();
    UsePrintServer(const UsePrintServer&) = delete;
    UsePrintServer& operator=(const UsePrintServer&) = delete;

private:
    QByteArray FBefore;
};

// A loopback port where nothing listens: a switched-off printer, or a print server that is down.
int ClosedLoopbackPort();
