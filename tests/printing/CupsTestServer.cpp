#include "CupsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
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
    static const bool present = [] {
        if (qEnvironmentVariableIsEmpty("CUPS_SERVER") ||
            qEnvironmentVariableIsEmpty("BRANNICK_TEST_CUPS_DIR"))
            return false;
        // Never the real home: cupsSetDests2 writes the user's lpoptions there.
        if (!HomeDir().isValid())
            return false;
        qputenv("HOME", HomeDir().path().toLocal8Bit());
        qunsetenv("LPDEST");
        qunsetenv("PRINTER");
        return Run("lpstat", {"-r"}) == 0;
    }();
    return present;
}

QString Home()
{
    return HomeDir().path();
}

QString UserOptionsPath()
{
    return Home() + "/.cups/lpoptions";
}

int Run(const QString& program, const QStringList& arguments, QByteArray* output, const QByteArray& input)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return -1;
    if (!input.isEmpty())
        process.write(input);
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
    for (int n = 1;; ++n) {
        QFile job(FDir.filePath(QStringLiteral("job-%1.bin").arg(n)));
        if (!job.open(QIODevice::ReadOnly))
            return jobs;
        jobs << job.readAll();
    }
}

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
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(probe);
    return port;
}
