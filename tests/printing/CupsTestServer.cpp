#include "CupsTestServer.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

namespace CupsTestServer {

namespace {

QTemporaryDir& HomeDir()
{
    static QTemporaryDir home;
    return home;
}

QList<QByteArray> Lines(const QByteArray& text)
{
    QList<QByteArray> lines;
    for (const QByteArray& line : text.split('\n'))
        if (!line.trimmed().isEmpty())
            lines << line;
    return lines;
}

}  // namespace

bool Present()
{
    // Worked out once per process, so a scheduler that starts after the first call is not noticed.
    static const bool present = [] {
        if (qEnvironmentVariableIsEmpty("CUPS_SERVER") ||
            qEnvironmentVariableIsEmpty("BRANNICK_TEST_CUPS_DIR"))
            return false;
        // Never the real home: cupsSetDests2 writes the user's lpoptions there.
        if (!HomeDir().isValid())
            return false;
        qputenv("HOME", HomeDir().path().toLocal8Bit());
        // Either variable would override the default destination set on the server, so one from
        // the caller's shell would hide SetServerDefault.
        qunsetenv("LPDEST");
        qunsetenv("PRINTER");
        return SchedulerRunning({"-r"});
    }();
    return present;
}

bool SchedulerRunning(const QStringList& lpstatArguments)
{
    // lpstat -r ends with 0 either way: its words tell.
    QByteArray said;
    return Run("lpstat", lpstatArguments, &said) == 0 && said.trimmed() == "scheduler is running";
}

QString Home()
{
    return HomeDir().path();
}

QString UserOptionsPath()
{
    return Home() + "/.cups/lpoptions";
}

// Gives the program's exit code, or -1 when it does not start, crashes or runs past 30 seconds.
// After a failed start or a timeout the caller's output buffer is unchanged.
int Run(const QString& program, const QStringList& arguments, QByteArray* output, const QByteArray& input)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return -1;
    if (!input.isEmpty())
        process.write(input);
    // Ends the child's standard input once the queued bytes are out; a program reading to the end
    // would otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool Reset()
{
    if (!CancelAllJobs())
        return false;
    // First the home: its lpoptions may name instances, which "lpstat -e" lists too.
    QDir(Home()).removeRecursively();
    // HomeDir makes its folder only once, so it has to be put back for HOME to stay a real path.
    QDir().mkpath(Home());
    QByteArray printers;
    // "lpstat -e" lists the destinations, one name a line; with none it fails.
    Run("lpstat", {"-e"}, &printers);
    for (const QByteArray& name : Lines(printers))
        if (!RemoveQueue(QString::fromLocal8Bit(name.trimmed())))
            return false;
    return PendingJobs().isEmpty();
}

bool AddRawQueue(const QString& name, const QString& deviceUri)
{
    // After -p, -E enables the queue and lets it accept jobs; placed before it, the same letter
    // would ask for encryption.
    return Run("lpadmin", {"-p", name, "-E", "-v", deviceUri}) == 0;
}

bool RemoveQueue(const QString& name)
{
    return Run("lpadmin", {"-x", name}) == 0;
}

bool SetServerDefault(const QString& name)
{
    return Run("lpadmin", {"-d", name}) == 0;
}

bool Reject(const QString& name)
{
    return Run("cupsreject", {name}) == 0;
}

QStringList PendingJobs()
{
    QByteArray out;
    Run("lpstat", {"-o"}, &out);
    QStringList jobs;
    for (const QByteArray& line : Lines(out))
        jobs << QString::fromLocal8Bit(line);
    return jobs;
}

bool CancelAllJobs()
{
    if (Run("cancel", {"-a", "-x"}) != 0)
        return false;
    // Cancelling is asynchronous for a job whose backend still runs.
    QDeadlineTimer deadline(10000);
    while (!PendingJobs().isEmpty() && !deadline.hasExpired())
        QThread::msleep(50);
    return PendingJobs().isEmpty();
}

}  // namespace CupsTestServer

// Returns without setting FPort when the folder is invalid, the process does not start or ends
// early, or no port file appears within about ten seconds.
StandInPrinter::StandInPrinter()
{
    if (!FDir.isValid())
        return;
    FProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    FProcess.start(QStringLiteral(BRANNICK_STANDIN_PATH), {FDir.path(), "0", "600"});
    if (!FProcess.waitForStarted(10000))
        return;
    QDeadlineTimer deadline(10000);
    QFile portFile(FDir.filePath("port"));
    while (!deadline.hasExpired() && FProcess.state() == QProcess::Running) {
        if (portFile.open(QIODevice::ReadOnly)) {
            FPort = portFile.readAll().toInt();
            return;
        }
        QThread::msleep(10);
    }
}

StandInPrinter::~StandInPrinter()
{
    SwitchOff();
}

QString StandInPrinter::Uri() const
{
    return QStringLiteral("socket://127.0.0.1:%1").arg(FPort);
}

QList<QByteArray> StandInPrinter::Jobs() const
{
    QList<QByteArray> jobs;
    // Numbers run from 1 and the first gap ends the list: with job-1, job-2 and job-4 present, two
    // jobs are returned.
    for (int n = 1;; ++n) {
        QFile job(FDir.filePath(QStringLiteral("job-%1.bin").arg(n)));
        if (!job.open(QIODevice::ReadOnly))
            return jobs;
        jobs << job.readAll();
    }
}

// On timeout gives the jobs found so far, possibly fewer than count, so the caller has to check
// the size.
QList<QByteArray> StandInPrinter::WaitForJobs(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    QList<QByteArray> jobs = Jobs();
    while (jobs.size() < count && !deadline.hasExpired()) {
        QThread::msleep(20);
        jobs = Jobs();
    }
    return jobs;
}

void StandInPrinter::SwitchOff()
{
    if (FProcess.state() == QProcess::NotRunning)
        return;
    FProcess.terminate();
    if (!FProcess.waitForFinished(5000)) {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
}

int ClosedLoopbackPort()
{
    // A port that was free a moment ago; nothing here listens on it afterwards.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 1;
    // The zeroed sin_port lets the system pick a free port, which getsockname then reads back; if
    // either call fails, port stays 1.
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(probe);
    return port;
}

UsePrintServer::UsePrintServer(const QString& server) : FBefore(qgetenv("CUPS_SERVER"))
{
    qputenv("CUPS_SERVER", server.toLocal8Bit());
    // libcups keeps the server it found per thread: this one looks again.
    cupsSetServer(nullptr);
}

UsePrintServer::~UsePrintServer()
{
    qputenv("CUPS_SERVER", FBefore);
    cupsSetServer(nullptr);
}

PrivateCupsServer::PrivateCupsServer()
{
    if (!FDir.isValid())
        return;
    // cupsd runs its backends as its own user, which has to reach the spool.
    QFile::setPermissions(FDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                           QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                           QFileDevice::ExeOther);
    QProcess script;
    script.start(QStringLiteral(BRANNICK_SOURCE_DIR "/tests/printing/private-cupsd"),
                 {FDir.filePath("work")});
    if (!script.waitForFinished(60000) || script.exitStatus() != QProcess::NormalExit ||
        script.exitCode() != 0) {
        qWarning("private-cupsd: %s", script.readAllStandardError().constData());
        return;
    }
    // The script prints the pid and the server name on one line: "4242 name" gives FPid 4242 and
    // FServer "name"; another count of words leaves both unset.
    const QList<QByteArray> words = script.readAllStandardOutput().trimmed().split(' ');
    if (words.size() != 2)
        return;
    FPid = words[0].toLongLong();
    FServer = QString::fromLocal8Bit(words[1]);
    if (!Answers(FServer))
        Stop();
}

PrivateCupsServer::~PrivateCupsServer()
{
    // A process halted by Pause acts on SIGTERM only after SIGCONT; without this, Stop would wait
    // out its ten seconds and then kill it.
    Resume();
    Stop();
}

bool PrivateCupsServer::Pause()
{
    // The check on FPid matters, as kill with pid 0 would signal the test's own process group. A
    // halted server keeps its sockets but answers nothing.
    return FPid > 0 && kill(static_cast<pid_t>(FPid), SIGSTOP) == 0;
}

bool PrivateCupsServer::Resume()
{
    return FPid > 0 && kill(static_cast<pid_t>(FPid), SIGCONT) == 0;
}

bool PrivateCupsServer::Stop()
{
    if (FPid <= 0)
        return false;
    // Cleared before signalling, so a later Stop, Pause or Resume returns false and can't reach
    // another process that got the same pid.
    const pid_t pid = static_cast<pid_t>(std::exchange(FPid, 0));
    kill(pid, SIGTERM);
    QDeadlineTimer deadline(10000);
    while (kill(pid, 0) == 0 && !deadline.hasExpired())
        QThread::msleep(20);
    if (kill(pid, 0) == 0)
        kill(pid, SIGKILL);
    return true;
}

bool PrivateCupsServer::Answers(const QString& server)
{
    QDeadlineTimer deadline(20000);
    while (!CupsTestServer::SchedulerRunning({"-h", server, "-r"}))
        if (deadline.hasExpired())
            return false;
        else
            QThread::msleep(50);
    return true;
}

bool PrivateCupsServer::Restart()
{
    // Stop returns false when no server is running, so only a started one can be brought back. The
    // same work folder keeps its configuration, and FServer stays as it was.
    if (!Stop())
        return false;
    const QString etc = FDir.filePath("work/cups/etc");
    QProcess cupsd;
    cupsd.setProgram("cupsd");
    // -f keeps cupsd in the foreground; otherwise it would fork and FPid would name a parent that
    // has already ended.
    cupsd.setArguments({"-f", "-c", etc + "/cupsd.conf", "-s", etc + "/cups-files.conf"});
    cupsd.setStandardOutputFile(FDir.filePath("work/cups/log/cupsd.out"), QIODevice::Append);
    cupsd.setStandardErrorFile(FDir.filePath("work/cups/log/cupsd.out"), QIODevice::Append);
    if (!cupsd.startDetached(&FPid))
        return false;
    const QByteArray pids = qgetenv("SERVICE_PIDS_FILE");
    QFile outer(QString::fromLocal8Bit(pids));
    if (!pids.isEmpty() && outer.open(QIODevice::Append))
        outer.write(QByteArray::number(FPid) + "\n");
    return Answers(FServer);
}
