// WriteWholeFile as its callers rely on it: the errno of a failure, a full disk that leaves the old
// content whole, new files from several threads at once, each with what the umask leaves.

#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Files.h"

namespace {

std::string Path(const QTemporaryDir& dir, const char* name)
{
    return QFile::encodeName(dir.filePath(name)).toStdString();
}

std::string Contents(const std::string& path)
{
    std::string text;
    ReadWholeFile(path, text);
    return text;
}

// Run in a mount namespace of its own (unshare): a 64 KiB tmpfs on folder, filled up but for the
// settings file, then a write that needs more room. Prints what came of it; exits 3 when no tmpfs
// can be mounted here.
int FullDiskChild(const std::string& folder, bool secondName)
{
    if (mount("brannick", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
        return 3;
    const std::string path = folder + "/dati.ini";
    const std::string old = "[CONFIG]\r\nAlias=ARCH\r\n";
    if (!WriteWholeFile(path, old))
        return 4;
    if (secondName && link(path.c_str(), (folder + "/copia.ini").c_str()) != 0)
        return 4;
    FILE* filler = std::fopen((folder + "/riempitivo").c_str(), "w");
    const std::string block(512, 'x');
    while (filler != nullptr && std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
           std::fflush(filler) == 0) {
    }
    if (filler != nullptr)
        std::fclose(filler);
    int error = 0;
    const bool written = WriteWholeFile(path, old + std::string(16384, 'n'), &error);
    std::printf("%s %s %s", written ? "written" : "refused", std::strerror(error),
                Contents(path) == old ? "whole" : "damaged");
    return 0;
}

// Run with the failing writes preloaded: a settings file with a second name (so written in
// place), then a write that the preloaded library makes fail on the way. Prints what came of it.
int FailingWriteChild(const std::string& folder, const std::string& how)
{
    const std::string path = folder + "/dati.ini";
    const std::string old = "[CONFIG]\r\nAlias=ARCH\r\n";
    if (!WriteWholeFile(path, old) || link(path.c_str(), (folder + "/copia.ini").c_str()) != 0)
        return 4;
    const std::string text = old + std::string(16384, 'n');
    if (how == "overwrite") {
        setenv("BRANNICK_FAIL_OVERWRITE", std::to_string(text.size()).c_str(), 1);
    } else {
        setenv("BRANNICK_NO_FALLOCATE", "1", 1);
        setenv("BRANNICK_FAIL_DATASYNC", "1", 1);
    }
    int error = 0;
    const bool written = WriteWholeFile(path, text, &error);
    std::printf("%s %s %s", written ? "written" : "refused", std::strerror(error),
                Contents(path) == old && Contents(folder + "/copia.ini") == old ? "whole" : "damaged");
    return 0;
}

}  // namespace

class TestFiles : public QObject
{
    Q_OBJECT

private slots:
    void errors_data();
    void errors();
    void fullDisk_data();
    void fullDisk();
    void failureOnTheWay_data();
    void failureOnTheWay();
    void newFilesFromThreads();
};

void TestFiles::errors_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("error");

    QTest::newRow("folder not there") << "manca/dati.ini" << ENOENT;
    QTest::newRow("folder is a file") << "file/dati.ini" << ENOTDIR;
    QTest::newRow("a folder") << "cartella" << EISDIR;
    QTest::newRow("name ends in a slash") << "cartella/" << EINVAL;
    QTest::newRow("a pipe") << "tubo" << EINVAL;
}

void TestFiles::errors()
{
    QFETCH(QString, target);
    QFETCH(int, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(WriteWholeFile(Path(dir, "file"), "x"));
    QVERIFY(QDir(dir.path()).mkdir("cartella"));
    QCOMPARE(mkfifo(Path(dir, "tubo").c_str(), 0644), 0);

    int got = 0;
    QVERIFY(!WriteWholeFile(QFile::encodeName(dir.filePath(target)).toStdString(), "[CONFIG]\r\n", &got));
    QCOMPARE(got, error);
    QCOMPARE(Contents(Path(dir, "file")), std::string("x"));
}

void TestFiles::fullDisk_data()
{
    QTest::addColumn<bool>("secondName");
    QTest::newRow("replaced by rename") << false;
    QTest::newRow("written in place (a second name)") << true;
}

// A disk that is really full: a small tmpfs, mounted in a namespace of the child's own.
void TestFiles::fullDisk()
{
    QFETCH(bool, secondName);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess child;
    const QStringList self = {QCoreApplication::applicationFilePath(), "--full-disk", dir.path(),
                              secondName ? "2" : "1"};
    // As root a mount namespace is enough; otherwise a user namespace makes the caller root in it.
    const QStringList unshare =
        geteuid() == 0 ? QStringList{"--mount"} : QStringList{"--user", "--map-root-user", "--mount"};
    child.start("unshare", unshare + self);
    QVERIFY(child.waitForFinished(60000));
    if (child.exitCode() == 3 || child.exitCode() == 1)
        QSKIP(qPrintable("no tmpfs can be mounted here: " + child.readAllStandardError()));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()),
             QString("refused ") + std::strerror(ENOSPC) + " whole");
}

// An in-place write that fails after it began (an I/O error halfway; a share without fallocate
// that tells of a full disk only when synced) puts the old content back.
void TestFiles::failureOnTheWay_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("error");
    QTest::newRow("I/O error halfway") << "overwrite" << EIO;
    QTest::newRow("no fallocate, full at the sync") << "datasync" << ENOSPC;
}

void TestFiles::failureOnTheWay()
{
    QFETCH(QString, how);
    QFETCH(int, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_PRELOAD", BRANNICK_FAILING_WRITES);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {"--failing-write", dir.path(), how});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()),
             QString("refused ") + std::strerror(error) + " whole");
}

void TestFiles::newFilesFromThreads()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const mode_t oldMask = umask(027);
    std::vector<std::thread> writers;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&dir, &failures, t] {
            for (int i = 0; i < 50; ++i)
                if (!WriteWholeFile(Path(dir, ("f" + std::to_string(t) + "_" + std::to_string(i)).c_str()),
                                    "x"))
                    ++failures[t];
        });
    for (std::thread& writer : writers)
        writer.join();
    const mode_t mask = umask(oldMask);
    QCOMPARE(mask, mode_t(027));
    QCOMPARE(failures, std::vector<int>(8, 0));
    const QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(names.size(), 400);
    for (const QString& name : names) {
        struct stat st = {};
        QCOMPARE(stat(QFile::encodeName(dir.filePath(name)).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
    }
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--full-disk") == 0)
        return FullDiskChild(argv[2], std::strcmp(argv[3], "2") == 0);
    if (argc == 4 && std::strcmp(argv[1], "--failing-write") == 0)
        return FailingWriteChild(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    TestFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_files.moc"
