// TIniFile: the settings file "dati.ini" as the archive search uses it, read and written with the
// Windows private-profile syntax.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "platform/core/Exceptions.h"
#include "platform/files/SmbMounts.h"
#include "platform/settings/IniFiles.h"

namespace {

std::string Bytes(const QByteArray& bytes)
{
    return bytes.toStdString();
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

mode_t ModeOf(const QString& path)
{
    struct stat st = {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

QStringList EntriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Undoes a test's change to the process or the file system when the test function returns, also
// when a check fails half-way.
class Undo
{
public:
    explicit Undo(std::function<void()> undo) : FUndo(std::move(undo)) {}
    ~Undo()
    {
        if (FUndo)
            FUndo();
    }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

private:
    std::function<void()> FUndo;
};

// A run of 3000 characters that shows where it was cut.
QByteArray LongValue(int length)
{
    QByteArray value;
    for (int i = 0; i < length; ++i)
        value += char('0' + i % 10);
    return value;
}

// The message of the EIniFileException a write raised; empty when it raised none.
QString WriteError(TIniFile& ini, const std::string& section, const std::string& key,
                   const std::string& value)
{
    try {
        ini.WriteString(section, key, value);
    } catch (const EIniFileException& error) {
        return QString::fromStdString(error.Message());
    }
    return QString();
}

// The ways a write is made to fail. Tests run as root, where permission bits stop nothing, so
// beside the read-only file or folder (checked only when not root, and as the test users in the
// shared-folder cases) there are failures that hold for root: the immutable attribute, a folder
// that is not there, a folder that is a file, the file size limit. A writable file in a read-only
// folder is no failure: it is written in place.
enum Failure {
    ReadOnly,       // chmod a-w on the file or folder: not for root
    Immutable,      // chattr +i on the file or folder, for root too
    FileSizeLimit,  // RLIMIT_FSIZE below the new file's size: the write is cut short
    NewFileInReadOnlyFolder,
    NewFileInImmutableFolder,
    ImmutableFile,
    MissingFolder,  // the file's folder does not exist
    FolderIsAFile,  // the file's folder is a regular file
    SettingsFileIsAFolder,
    NetworkNameOnNoMount,  // \\host\share\... that no SMB mount serves
    LineBreakInValue,      // can't be written as one line
};

// Sets the immutable attribute of a file or folder; false when the file system or the process can't.
bool SetImmutable(const QString& path, bool immutable)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

// Makes the next writes to path (a file, or a folder for a new file in it) fail by one of the first
// three ways of Failure; undo puts things back. False, with the reason, when that way can't be made
// here.
bool MakeWritesFail(int failure, const QString& path, qint64 limit, std::unique_ptr<Undo>& undo,
                    const char*& whyNot)
{
    const QByteArray name = QFile::encodeName(path);
    switch (failure) {
        case ReadOnly: {
            if (geteuid() == 0) {
                whyNot = "permission bits stop no write of root: the immutable attribute stands in for it";
                return false;
            }
            struct stat st = {};
            if (stat(name.constData(), &st) != 0 || chmod(name.constData(), st.st_mode & 07555) != 0)
                break;
            undo = std::make_unique<Undo>([name, st] { chmod(name.constData(), st.st_mode & 07777); });
            return true;
        }
        case Immutable:
            if (!SetImmutable(path, true)) {
                whyNot = "no immutable attribute here (needs CAP_LINUX_IMMUTABLE and ext4, xfs or btrfs)";
                return false;
            }
            undo = std::make_unique<Undo>([path] { SetImmutable(path, false); });
            return true;
        case FileSizeLimit: {
            // Writing past the limit raises SIGXFSZ, which would end the test: ignored, the write
            // fails with EFBIG instead.
            rlimit old{};
            if (getrlimit(RLIMIT_FSIZE, &old) != 0)
                break;
            rlimit cut = old;
            cut.rlim_cur = static_cast<rlim_t>(limit);
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &cut) != 0) {
                std::signal(SIGXFSZ, oldHandler);
                break;
            }
            undo = std::make_unique<Undo>([old, oldHandler] {
                setrlimit(RLIMIT_FSIZE, &old);
                std::signal(SIGXFSZ, oldHandler);
            });
            return true;
        }
        default:
            break;
    }
    whyNot = "could not set up the failure";
    return false;
}

// --- Two operators on a shared folder. As root (CI) permission bits stop nothing, so the writes run
// in a process of one of the users that the test services make (tests/services/users.sh), through
// setpriv. Not as root, the caller is the first operator, and there is no second. ---

struct Operator
{
    QString Name;  // empty: the caller
    uid_t Uid = 0;
    gid_t Gid = 0;   // the user's own group
    QString WhyNot;  // why there is no such operator here; empty when there is
};

// One of the test services' users, named by an environment variable; not as root, the caller
// stands for the first, and there is no second.
Operator TestUser(const char* variable, bool first)
{
    Operator op;
    if (geteuid() != 0) {
        op.Uid = geteuid();
        op.Gid = getegid();
        if (!first)
            op.WhyNot = "a second user needs a run as root (scripts/test makes two)";
        return op;
    }
    op.Name = qEnvironmentVariable(variable);
    const passwd* user = op.Name.isEmpty() ? nullptr : getpwnam(op.Name.toLocal8Bit().constData());
    if (user == nullptr) {
        op.WhyNot =
            "as root permission bits stop nothing, and the test users are not set: run through "
            "scripts/test, whose tests/services/users.sh makes them";
        return op;
    }
    op.Uid = user->pw_uid;
    op.Gid = user->pw_gid;
    return op;
}

// The group both operators are members of; not as root, the caller's own.
gid_t SharedGroup()
{
    if (geteuid() != 0)
        return getegid();
    const group* shared = getgrnam(qgetenv("BRANNICK_TEST_GROUP").constData());
    return shared != nullptr ? shared->gr_gid : gid_t(-1);
}

struct Outcome
{
    int Code = -1;  // 0 done, 1 the write was refused
    QString Output;
};

// Runs the helper (a copy in the test's own folder, which every user can reach) as op.
Outcome RunAs(const Operator& op, const QString& helper, const QStringList& arguments)
{
    QProcess process;
    if (op.Name.isEmpty()) {
        process.start(helper, arguments);
    } else {
        process.start("setpriv",
                      QStringList{"--reuid=" + QString::number(op.Uid), "--regid=" + QString::number(op.Gid),
                                  "--init-groups", "--", helper} +
                          arguments);
    }
    Outcome outcome;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return outcome;
    outcome.Code = process.exitCode();
    outcome.Output = QString::fromUtf8(process.readAllStandardOutput());
    if (outcome.Code > 1)
        qWarning() << "helper:" << process.readAllStandardError();
    return outcome;
}

// What a write must keep of a file.
struct FileState
{
    uid_t Uid = 0;
    gid_t Gid = 0;
    mode_t Mode = 0;
    ino_t Inode = 0;
    nlink_t Links = 0;
    std::map<std::string, std::string> Attributes;  // extended attributes, ACLs among them
    bool operator==(const FileState&) const = default;
};

std::map<std::string, std::string> AttributesOf(const QByteArray& path)
{
    std::map<std::string, std::string> attributes;
    std::string names(65536, '\0');
    const ssize_t length = llistxattr(path.constData(), names.data(), names.size());
    for (ssize_t at = 0; at < length; at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        std::string value(65536, '\0');
        const ssize_t size = lgetxattr(path.constData(), name, value.data(), value.size());
        value.resize(size < 0 ? 0 : std::size_t(size));
        attributes[name] = value;
    }
    return attributes;
}

FileState StateOf(const QString& path)
{
    FileState state;
    const QByteArray name = QFile::encodeName(path);
    struct stat st = {};
    if (stat(name.constData(), &st) != 0)
        return state;
    state = {st.st_uid, st.st_gid, mode_t(st.st_mode & 07777), st.st_ino, st.st_nlink, AttributesOf(name)};
    return state;
}

char* toString(const FileState& state)
{
    QByteArray text = QByteArray("uid ") + QByteArray::number(state.Uid) + " gid " +
                      QByteArray::number(state.Gid) + " mode " + QByteArray::number(state.Mode, 8) +
                      " inode " + QByteArray::number(qulonglong(state.Inode)) + " links " +
                      QByteArray::number(qulonglong(state.Links));
    for (const auto& [name, value] : state.Attributes)
        text += " " + QByteArray::fromStdString(name) + "=" + QByteArray::fromStdString(value).toHex();
    return qstrdup(text.constData());
}

bool Own(const QString& path, uid_t uid, gid_t gid, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    // Not as root the caller owns what it made; only the group may change, to its own.
    if (geteuid() == 0 && chown(name.constData(), uid, gid) != 0)
        return false;
    return chmod(name.constData(), mode) == 0;
}

// The cases of a settings file on a folder several operators share.
enum SharedCase {
    ReadOnlyFile,           // 0444 in a writable folder: refused, as Windows refuses
    OthersGroupFile,        // the first operator's group file, written by the second
    FolderDefaultAcl,       // a file without ACL in a folder with a default ACL: it gets none
    AclAndAttributes,       // an ACL and a user attribute on the file
    HardLink,               // the file has a second name
    StickyFolder,           // the first operator's writable file in a sticky folder, by the second
    ReadOnlyFolderFile,     // a writable file in a folder the writer can't write
    NewFileReadOnlyFolder,  // no file yet, in a folder the writer can't write: refused, nothing made
    DiskFullInPlace,        // the in-place write runs out of room (file size limit)
};

}  // namespace

class TestIniFiles : public QObject
{
    Q_OBJECT

private slots:
    void Read_data();
    void Read();
    void Write_data();
    void Write();
    void WriteKeepsPermissionBits();
    void WriteFailure_data();
    void WriteFailure();
    void SecondWriteFails_data();
    void SecondWriteFails();
    void SharedFolder_data();
    void SharedFolder();
    void FileNameLetterCase_data();
    void FileNameLetterCase();
    void NetworkNameThroughMount();
    void OddFiles();
};

void TestIniFiles::Read_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray conf = "CONFIG";
    const QByteArray server = "Nome Server";

    QTest::newRow("missing file") << false << QByteArray() << conf << server << QByteArray();
    QTest::newRow("empty file") << true << QByteArray() << conf << server << QByteArray();
    QTest::newRow("missing section") << true << QByteArray("[ALTRO]\r\nNome Server=SRV\r\n") << conf << server
                                     << QByteArray();
    QTest::newRow("missing key") << true << QByteArray("[CONFIG]\r\nAlias=ARCH\r\n") << conf << server
                                 << QByteArray();
    QTest::newRow("empty value") << true << QByteArray("[CONFIG]\r\nNome Server=\r\nAlias=ARCH\r\n") << conf
                                 << server << QByteArray();
    QTest::newRow("value") << true << QByteArray("[CONFIG]\r\nNome Server=SRV\r\nAlias=ARCH\r\n") << conf
                           << server << QByteArray("SRV");
    QTest::newRow("another key of the section")
        << true << QByteArray("[CONFIG]\r\nNome Server=SRV\r\nAlias=ARCH\r\n") << conf << QByteArray("Alias")
        << QByteArray("ARCH");
    QTest::newRow("section name in other case")
        << true << QByteArray("[config]\r\nNome Server=SRV\r\n") << conf << server << QByteArray("SRV");
    QTest::newRow("key name in other case")
        << true << QByteArray("[CONFIG]\r\nNOME server=SRV\r\n") << conf << server << QByteArray("SRV");
    QTest::newRow("Windows-1252 letters in other case")
        << true << QByteArray("[CONFIG]\r\nCITT\xC0=Bra\r\n") << conf << QByteArray("Citt\xE0")
        << QByteArray("Bra");
    QTest::newRow("blanks around key and value")
        << true << QByteArray("[CONFIG]\r\nNome Server = SRV\r\n") << conf << server << QByteArray("SRV");
    QTest::newRow("tabs and blanks everywhere")
        << true << QByteArray(" \t[ CONFIG ]\t\r\n\t Nome Server\t =\t SRV \t\r\n") << conf << server
        << QByteArray("SRV");
    QTest::newRow("blanks around the names asked for")
        << true << QByteArray("[CONFIG]\r\nNome Server=SRV\r\n") << QByteArray(" CONFIG ")
        << QByteArray(" Nome Server\t") << QByteArray("SRV");
    QTest::newRow("blanks inside a value kept") << true << QByteArray("[CONFIG]\r\nAlias=Magazzino  1\r\n")
                                                << conf << QByteArray("Alias") << QByteArray("Magazzino  1");
    QTest::newRow("equals sign inside a value") << true << QByteArray("[CONFIG]\r\nAlias=a=b\r\n") << conf
                                                << QByteArray("Alias") << QByteArray("a=b");
    QTest::newRow("double quotes") << true << QByteArray("[CONFIG]\r\nAlias=\" Magazzino 1 \"\r\n") << conf
                                   << QByteArray("Alias") << QByteArray(" Magazzino 1 ");
    QTest::newRow("single quotes") << true << QByteArray("[CONFIG]\r\nAlias='ARCH'\r\n") << conf
                                   << QByteArray("Alias") << QByteArray("ARCH");
    QTest::newRow("quotes that don't match kept") << true << QByteArray("[CONFIG]\r\nAlias=\"ARCH'\r\n")
                                                  << conf << QByteArray("Alias") << QByteArray("\"ARCH'");
    QTest::newRow("opening quote only kept") << true << QByteArray("[CONFIG]\r\nAlias=\"ARCH\r\n") << conf
                                             << QByteArray("Alias") << QByteArray("\"ARCH");
    QTest::newRow("lone quote kept") << true << QByteArray("[CONFIG]\r\nAlias=\"\r\n") << conf
                                     << QByteArray("Alias") << QByteArray("\"");
    QTest::newRow("empty quotes") << true << QByteArray("[CONFIG]\r\nAlias=\"\"\r\n") << conf
                                  << QByteArray("Alias") << QByteArray();
    QTest::newRow("3000 characters read as 2047")
        << true << QByteArray("[CONFIG]\r\nPercorso Nel Server=" + LongValue(3000) + "\r\n") << conf
        << QByteArray("Percorso Nel Server") << LongValue(2047);
    QTest::newRow("2047 characters whole")
        << true << QByteArray("[CONFIG]\r\nPercorso Nel Server=" + LongValue(2047) + "\r\n") << conf
        << QByteArray("Percorso Nel Server") << LongValue(2047);
    QTest::newRow("comment line") << true << QByteArray("[CONFIG]\r\n;Nome Server=OLD\r\nNome Server=SRV\r\n")
                                  << conf << server << QByteArray("SRV");
    QTest::newRow("commented key only")
        << true << QByteArray("[CONFIG]\r\n  ; Nome Server=OLD\r\n") << conf << server << QByteArray();
    QTest::newRow("first key of a name wins")
        << true << QByteArray("[CONFIG]\r\nNome Server=A\r\nnome server=B\r\n") << conf << server
        << QByteArray("A");
    QTest::newRow("first section of a name wins")
        << true
        << QByteArray(
               "[CONFIG]\r\nNome Server=A\r\n[ALTRO]\r\nX=1\r\n[Config]\r\nNome Server=B\r\nAlias=C\r\n")
        << conf << server << QByteArray("A");
    QTest::newRow("later section of the same name not read")
        << true << QByteArray("[CONFIG]\r\nNome Server=A\r\n[CONFIG]\r\nAlias=C\r\n") << conf
        << QByteArray("Alias") << QByteArray();
    QTest::newRow("key of another section")
        << true << QByteArray("[CONFIG]\r\n[ALTRO]\r\nNome Server=X\r\n") << conf << server << QByteArray();
    QTest::newRow("key before any section")
        << true << QByteArray("Nome Server=X\r\n[CONFIG]\r\nAlias=A\r\n") << conf << server << QByteArray();
    QTest::newRow("LF line endings") << true << QByteArray("[CONFIG]\nNome Server=SRV\nAlias=A\n") << conf
                                     << server << QByteArray("SRV");
    QTest::newRow("lone CR line endings")
        << true << QByteArray("[CONFIG]\rNome Server=SRV\rAlias=A\r") << conf << server << QByteArray("SRV");
    QTest::newRow("no line break at the end")
        << true << QByteArray("[CONFIG]\r\nNome Server=SRV") << conf << server << QByteArray("SRV");
    QTest::newRow("Windows-1252 bytes unchanged")
        << true << QByteArray("[CONFIG]\r\nPercorso Nel Server=E:\\Citt\xE0\\Perch\xE9\\\x80\r\n") << conf
        << QByteArray("Percorso Nel Server") << QByteArray("E:\\Citt\xE0\\Perch\xE9\\\x80");
    QTest::newRow("[ without ] is no header")
        << true << QByteArray("[CONFIG\r\nNome Server=SRV\r\n") << conf << server << QByteArray();
    QTest::newRow("[ without ] inside the section")
        << true << QByteArray("[CONFIG]\r\n[ALTRO\r\nNome Server=SRV\r\n") << conf << server
        << QByteArray("SRV");
    QTest::newRow("text after the header")
        << true << QByteArray("[CONFIG] \r\nNome Server=SRV\r\n") << conf << server << QByteArray("SRV");
    QTest::newRow("binary bytes and NULs")
        << true
        << QByteArray("\x00\xFF\xFE[\x01]\r\n[CONFIG]\r\nNome Server=S\x00R\x01V\r\n\x00\x00=\x7F\r\n", 43)
        << conf << server << QByteArray("S\x00R\x01V", 5);
    QTest::newRow("UTF-8 mark before the first section")
        << true << QByteArray("\xEF\xBB\xBF[CONFIG]\r\nNome Server=SRV\r\n") << conf << server
        << QByteArray("SRV");
    QTest::newRow("UTF-8 mark further on is part of the line")
        << true << QByteArray("[CONFIG]\r\n\xEF\xBB\xBFNome Server=SRV\r\n") << conf << server
        << QByteArray();
    QTest::newRow("line without equals sign")
        << true << QByteArray("[CONFIG]\r\nNome Server\r\n") << conf << server << QByteArray();
}

void TestIniFiles::Read()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("dati.ini");
    if (exists)
        WriteBytes(path, contents);

    const TIniFile ini(QFile::encodeName(path).toStdString());
    QCOMPARE(QByteArray::fromStdString(ini.ReadString(Bytes(section), Bytes(key), "")), expected);
    // The default comes back wherever no value was found.
    const std::string withDefault = ini.ReadString(Bytes(section), Bytes(key), "PREDEFINITO");
    if (!expected.isEmpty())
        QCOMPARE(QByteArray::fromStdString(withDefault), expected);
    // Reading touches nothing.
    QCOMPARE(QFile::exists(path), exists);
    if (exists)
        QCOMPARE(ReadBytes(path), contents);
}

void TestIniFiles::Write_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QByteArray>("readBack");

    const QByteArray conf = "CONFIG";
    const QByteArray server = "Nome Server";
    const QByteArray letter = "Lettera Disco Server";

    QTest::newRow("new file gets CR LF")
        << false << QByteArray() << conf << server << QByteArray("SRV")
        << QByteArray("[CONFIG]\r\nNome Server=SRV\r\n") << QByteArray("SRV");
    QTest::newRow("empty file") << true << QByteArray() << conf << server << QByteArray("SRV")
                                << QByteArray("[CONFIG]\r\nNome Server=SRV\r\n") << QByteArray("SRV");
    QTest::newRow("empty value written, key kept")
        << true << QByteArray("[CONFIG]\r\nNome Server=SRV\r\n") << conf << server << QByteArray()
        << QByteArray("[CONFIG]\r\nNome Server=\r\n") << QByteArray();
    QTest::newRow("comment and another section kept")
        << true
        << QByteArray(
               "; impostazioni\r\n[CONFIG]\r\nNome Server=OLD\r\n; il server\r\nAlias=ARCH\r\n\r\n"
               "[ALTRO]\r\nNome Server=ALTRO\r\n")
        << conf << server << QByteArray("SRV")
        << QByteArray(
               "; impostazioni\r\n[CONFIG]\r\nNome Server=SRV\r\n; il server\r\nAlias=ARCH\r\n\r\n"
               "[ALTRO]\r\nNome Server=ALTRO\r\n")
        << QByteArray("SRV");
    QTest::newRow("key line rewritten, key spelt as given")
        << true << QByteArray("[config]\r\n  nome SERVER = OLD  \r\nAlias=A\r\n") << conf << server
        << QByteArray("SRV") << QByteArray("[config]\r\nNome Server=SRV\r\nAlias=A\r\n") << QByteArray("SRV");
    QTest::newRow("new key after the section's last key line")
        << true << QByteArray("[CONFIG]\r\nNome Server=SRV\r\n; fine\r\n\r\n[ALTRO]\r\nA=1\r\n") << conf
        << letter << QByteArray("E")
        << QByteArray(
               "[CONFIG]\r\nNome Server=SRV\r\nLettera Disco Server=E\r\n; fine\r\n\r\n[ALTRO]\r\nA=1\r\n")
        << QByteArray("E");
    QTest::newRow("new key in a section without keys")
        << true << QByteArray("[CONFIG]\r\n\r\n[ALTRO]\r\nA=1\r\n") << conf << server << QByteArray("SRV")
        << QByteArray("[CONFIG]\r\nNome Server=SRV\r\n\r\n[ALTRO]\r\nA=1\r\n") << QByteArray("SRV");
    QTest::newRow("new section at the end")
        << true << QByteArray("; solo commenti\r\n[ALTRO]\r\nA=1\r\n") << conf << server << QByteArray("SRV")
        << QByteArray("; solo commenti\r\n[ALTRO]\r\nA=1\r\n[CONFIG]\r\nNome Server=SRV\r\n")
        << QByteArray("SRV");
    QTest::newRow("new section after a last line without line break")
        << true << QByteArray("[ALTRO]\r\nA=1") << conf << server << QByteArray("SRV")
        << QByteArray("[ALTRO]\r\nA=1\r\n[CONFIG]\r\nNome Server=SRV\r\n") << QByteArray("SRV");
    QTest::newRow("new key after a last line without line break")
        << true << QByteArray("[CONFIG]\r\nNome Server=SRV") << conf << letter << QByteArray("E")
        << QByteArray("[CONFIG]\r\nNome Server=SRV\r\nLettera Disco Server=E\r\n") << QByteArray("E");
    QTest::newRow("changed last line without line break")
        << true << QByteArray("[CONFIG]\r\nNome Server=OLD") << conf << server << QByteArray("SRV")
        << QByteArray("[CONFIG]\r\nNome Server=SRV") << QByteArray("SRV");
    QTest::newRow("CR LF kept") << true << QByteArray("[CONFIG]\r\nAlias=A\r\n") << conf << server
                                << QByteArray("SRV")
                                << QByteArray("[CONFIG]\r\nAlias=A\r\nNome Server=SRV\r\n")
                                << QByteArray("SRV");
    QTest::newRow("LF kept") << true << QByteArray("[CONFIG]\nAlias=A\n\n[ALTRO]\nB=2\n") << conf << server
                             << QByteArray("SRV")
                             << QByteArray("[CONFIG]\nAlias=A\nNome Server=SRV\n\n[ALTRO]\nB=2\n")
                             << QByteArray("SRV");
    QTest::newRow("LF kept for a new section")
        << true << QByteArray("[ALTRO]\nB=2\n") << conf << server << QByteArray("SRV")
        << QByteArray("[ALTRO]\nB=2\n[CONFIG]\nNome Server=SRV\n") << QByteArray("SRV");
    QTest::newRow("mixed line endings: each line keeps its own")
        << true << QByteArray("[CONFIG]\r\nAlias=A\nNome Server=OLD\r\n") << conf << server
        << QByteArray("SRV") << QByteArray("[CONFIG]\r\nAlias=A\nNome Server=SRV\r\n") << QByteArray("SRV");
    QTest::newRow("only the first section of the name changes")
        << true << QByteArray("[CONFIG]\r\nAlias=A\r\n[CONFIG]\r\nNome Server=B\r\n") << conf << server
        << QByteArray("SRV")
        << QByteArray("[CONFIG]\r\nAlias=A\r\nNome Server=SRV\r\n[CONFIG]\r\nNome Server=B\r\n")
        << QByteArray("SRV");
    QTest::newRow("Windows-1252 bytes written and kept")
        << true << QByteArray("; citt\xE0\r\n[CONFIG]\r\nAlias=Perch\xE9\r\n") << conf << server
        << QByteArray("SRV-\xE8")
        << QByteArray("; citt\xE0\r\n[CONFIG]\r\nAlias=Perch\xE9\r\nNome Server=SRV-\xE8\r\n")
        << QByteArray("SRV-\xE8");
    QTest::newRow("binary bytes elsewhere kept")
        << true << QByteArray("\x00\xFF[x\r\n[CONFIG]\r\nNome Server=OLD\r\n\x01\x00\r\n", 32) << conf
        << server << QByteArray("SRV")
        << QByteArray("\x00\xFF[x\r\n[CONFIG]\r\nNome Server=SRV\r\n\x01\x00\r\n", 32) << QByteArray("SRV");
    QTest::newRow("value written as given, read as Windows reads it")
        << true << QByteArray("[CONFIG]\r\n") << conf << QByteArray("Alias") << QByteArray(" \"A B\" ")
        << QByteArray("[CONFIG]\r\nAlias= \"A B\" \r\n") << QByteArray("A B");
    QTest::newRow("UTF-8 mark kept, key changed in the first section")
        << true << QByteArray("\xEF\xBB\xBF[CONFIG]\r\nNome Server=OLD\r\n") << conf << server
        << QByteArray("SRV") << QByteArray("\xEF\xBB\xBF[CONFIG]\r\nNome Server=SRV\r\n")
        << QByteArray("SRV");
    QTest::newRow("UTF-8 mark kept, key added to the first section")
        << true << QByteArray("\xEF\xBB\xBF[CONFIG]\r\nAlias=A\r\n") << conf << server << QByteArray("SRV")
        << QByteArray("\xEF\xBB\xBF[CONFIG]\r\nAlias=A\r\nNome Server=SRV\r\n") << QByteArray("SRV");
    QTest::newRow("UTF-8 mark alone")
        << true << QByteArray("\xEF\xBB\xBF") << conf << server << QByteArray("SRV")
        << QByteArray("\xEF\xBB\xBF[CONFIG]\r\nNome Server=SRV\r\n") << QByteArray("SRV");
    QTest::newRow("3000 characters written whole, read as 2047")
        << true << QByteArray("[CONFIG]\r\n") << conf << QByteArray("Percorso Nel Server") << LongValue(3000)
        << QByteArray("[CONFIG]\r\nPercorso Nel Server=" + LongValue(3000) + "\r\n") << LongValue(2047);
}

void TestIniFiles::Write()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, readBack);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("dati.ini");
    if (exists)
        WriteBytes(path, before);

    TIniFile ini(QFile::encodeName(path).toStdString());
    QCOMPARE(WriteError(ini, Bytes(section), Bytes(key), Bytes(value)), QString());
    QCOMPARE(ReadBytes(path), after);
    QCOMPARE(QByteArray::fromStdString(ini.ReadString(Bytes(section), Bytes(key), "")), readBack);
    // A new object on the same file sees the same.
    QCOMPARE(QByteArray::fromStdString(TIniFile(ini.FileName()).ReadString(Bytes(section), Bytes(key), "")),
             readBack);
    // The new file took the old one's place: nothing else is left in the folder.
    QCOMPARE(EntriesOf(dir.path()), QStringList{"dati.ini"});
}

void TestIniFiles::WriteKeepsPermissionBits()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("dati.ini");

    // A new file gets what the umask leaves of 0666, as any new file.
    const mode_t oldMask = umask(027);
    Undo restoreMask([oldMask] { umask(oldMask); });
    TIniFile ini(QFile::encodeName(path).toStdString());
    ini.WriteString("CONFIG", "Nome Server", "SRV");
    QCOMPARE(ModeOf(path), mode_t(0640));

    // A rewritten file keeps its own bits, whatever the umask. (A read-only file is refused: one of
    // the shared-folder cases, run as an operator, since root may write it.)
    for (const mode_t mode : {mode_t(0600), mode_t(0664), mode_t(0755), mode_t(0660)}) {
        QCOMPARE(chmod(QFile::encodeName(path).constData(), mode), 0);
        ini.WriteString("CONFIG", "Alias", "A" + std::to_string(mode));
        QCOMPARE(ModeOf(path), mode);
        QCOMPARE(ini.ReadString("CONFIG", "Alias", ""), "A" + std::to_string(mode));
    }
    QCOMPARE(ini.ReadString("CONFIG", "Nome Server", ""), std::string("SRV"));
}

void TestIniFiles::WriteFailure_data()
{
    QTest::addColumn<int>("failure");

    QTest::newRow("new file in a read-only folder (permission bits, not as root)")
        << int(NewFileInReadOnlyFolder);
    QTest::newRow("new file in an immutable folder (as root too)") << int(NewFileInImmutableFolder);
    QTest::newRow("immutable file (as root too)") << int(ImmutableFile);
    QTest::newRow("write cut short (file size limit)") << int(FileSizeLimit);
    QTest::newRow("folder not there") << int(MissingFolder);
    QTest::newRow("folder is a file") << int(FolderIsAFile);
    QTest::newRow("settings file is a folder") << int(SettingsFileIsAFolder);
    QTest::newRow("network name on no mount") << int(NetworkNameOnNoMount);
    QTest::newRow("line break in the value") << int(LineBreakInValue);
}

void TestIniFiles::WriteFailure()
{
    QFETCH(int, failure);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath("Etichette");
    QVERIFY(QDir().mkdir(folder));
    const QString settings = folder + "/dati.ini";
    const QByteArray original = "; scritto a mano\r\n[CONFIG]\r\nAlias=ARCH\r\n";
    WriteBytes(settings, original);
    QCOMPARE(chmod(QFile::encodeName(settings).constData(), 0644), 0);

    QByteArray name = QFile::encodeName(settings);
    std::string value = "SRV";
    std::unique_ptr<Undo> undo;
    const char* whyNot = nullptr;
    switch (failure) {
        case NewFileInReadOnlyFolder:
        case NewFileInImmutableFolder:
            name = QFile::encodeName(folder + "/nuovo.ini");
            if (!MakeWritesFail(failure == NewFileInReadOnlyFolder ? ReadOnly : Immutable, folder, 0, undo,
                                whyNot))
                QSKIP(whyNot);
            break;
        case ImmutableFile:
            if (!MakeWritesFail(Immutable, settings, 0, undo, whyNot))
                QSKIP(whyNot);
            break;
        case FileSizeLimit:
            if (!MakeWritesFail(failure, folder, 8, undo, whyNot))
                QSKIP(whyNot);
            break;
        case MissingFolder:
            name = QFile::encodeName(folder + "/Manca/dati.ini");
            break;
        case FolderIsAFile:
            name = QFile::encodeName(settings + "/dati.ini");
            break;
        case SettingsFileIsAFolder:
            QVERIFY(QDir().mkdir(folder + "/cartella.ini"));
            name = QFile::encodeName(folder + "/cartella.ini");
            break;
        case NetworkNameOnNoMount: {
            // Opened as it is, the name would make a file in the working folder: none may appear.
            name = "\\\\NESSUNO\\D\\Etichette\\dati.ini";
            const QString oldCurrent = QDir::currentPath();
            QVERIFY(QDir::setCurrent(folder));
            undo = std::make_unique<Undo>([oldCurrent] { QDir::setCurrent(oldCurrent); });
            break;
        }
        case LineBreakInValue:
            value = "SRV\r\n[ALTRO]";
            break;
    }
    const QStringList entries = EntriesOf(folder);

    TIniFile ini(name.toStdString());
    const QString error = WriteError(ini, "CONFIG", "Nome Server", value);
    undo.reset();

    QCOMPARE(error, "Unable to write to " + QString::fromUtf8(name));
    QCOMPARE(ReadBytes(settings), original);
    QCOMPARE(ModeOf(settings), mode_t(0644));
    // No new file left behind, none half-written.
    QCOMPARE(EntriesOf(folder), entries);
    QCOMPARE(ini.ReadString("CONFIG", "Nome Server", ""), std::string());
}

void TestIniFiles::SecondWriteFails_data()
{
    QTest::addColumn<int>("failure");

    QTest::newRow("read-only file (permission bits, not as root)") << int(ReadOnly);
    QTest::newRow("immutable file (as root too)") << int(Immutable);
    QTest::newRow("write cut short (file size limit)") << int(FileSizeLimit);
}

// The prompt writes "Nome Server", then "Lettera Disco Server": when the second write fails, the
// first is in the file already.
void TestIniFiles::SecondWriteFails()
{
    QFETCH(int, failure);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString settings = dir.filePath("dati.ini");
    TIniFile ini(QFile::encodeName(settings).toStdString());
    QCOMPARE(WriteError(ini, "CONFIG", "Nome Server", "SRV"), QString());
    const QByteArray first = ReadBytes(settings);
    QCOMPARE(first, QByteArray("[CONFIG]\r\nNome Server=SRV\r\n"));

    std::unique_ptr<Undo> undo;
    const char* whyNot = nullptr;
    if (!MakeWritesFail(failure, settings, first.size(), undo, whyNot))
        QSKIP(whyNot);
    const QString error = WriteError(ini, "CONFIG", "Lettera Disco Server", "E");
    undo.reset();

    QCOMPARE(error, "Unable to write to " + settings);
    QCOMPARE(ReadBytes(settings), first);
    QCOMPARE(ini.ReadString("CONFIG", "Nome Server", ""), std::string("SRV"));
    QCOMPARE(ini.ReadString("CONFIG", "Lettera Disco Server", ""), std::string());
    QCOMPARE(EntriesOf(dir.path()), QStringList{"dati.ini"});
}

void TestIniFiles::SharedFolder_data()
{
    QTest::addColumn<int>("kase");
    QTest::addColumn<bool>("bySecond");  // written by the second operator, else by the file's owner
    QTest::addColumn<bool>("written");

    QTest::newRow("read-only file: refused") << int(ReadOnlyFile) << false << false;
    QTest::newRow("another operator's group file: owner, group, mode kept")
        << int(OthersGroupFile) << true << true;
    QTest::newRow("ACL and extended attribute kept") << int(AclAndAttributes) << false << true;
    QTest::newRow("no ACL from the folder's default ACL") << int(FolderDefaultAcl) << false << true;
    QTest::newRow("hard link kept") << int(HardLink) << false << true;
    QTest::newRow("another operator's file in a sticky folder") << int(StickyFolder) << true << true;
    QTest::newRow("writable file in a read-only folder") << int(ReadOnlyFolderFile) << false << true;
    QTest::newRow("new file in a read-only folder: refused, nothing made")
        << int(NewFileReadOnlyFolder) << false << false;
    QTest::newRow("disk full while writing in place: old content whole")
        << int(DiskFullInPlace) << false << false;
}

void TestIniFiles::SharedFolder()
{
    QFETCH(int, kase);
    QFETCH(bool, bySecond);
    QFETCH(bool, written);

    const Operator owner = TestUser("BRANNICK_TEST_USER_A", true);
    if (!owner.WhyNot.isEmpty())
        QSKIP(qPrintable(owner.WhyNot));
    const Operator other = TestUser("BRANNICK_TEST_USER_B", false);
    if (bySecond && !other.WhyNot.isEmpty())
        QSKIP(qPrintable(other.WhyNot));
    const Operator& writer = bySecond ? other : owner;
    const gid_t shared = SharedGroup();
    QVERIFY2(shared != gid_t(-1), "the shared group of the test users is missing");

    QTemporaryDir base;
    QVERIFY(base.isValid());
    QVERIFY(Own(base.path(), 0, 0, 0755));
    const QString helper = base.filePath("ini_as_user");
    QVERIFY(QFile::copy(INI_AS_USER, helper));
    QVERIFY(Own(helper, 0, 0, 0755));

    const QString folder = base.filePath("Etichette");
    QVERIFY(QDir().mkdir(folder));
    const QString settings = folder + "/dati.ini";
    const QString secondName = folder + "/copia.ini";
    const QByteArray original = "; magazzino\r\n[CONFIG]\r\nAlias=ARCH\r\n";
    const QByteArray changed = original + "Nome Server=SRV\r\n";
    mode_t folderMode = 0775;
    mode_t fileMode = 0664;
    QString limit;
    switch (kase) {
        case ReadOnlyFile:
            fileMode = 0444;
            break;
        case AclAndAttributes:
            fileMode = 0640;
            break;
        case StickyFolder:
            folderMode = 01777;
            fileMode = 0666;
            break;
        case ReadOnlyFolderFile:
        case NewFileReadOnlyFolder:
            folderMode = 0555;
            break;
        case DiskFullInPlace:
            // Room for the old content and a little more, not for the new.
            limit = QString::number(original.size() + 4);
            break;
    }
    if (kase != NewFileReadOnlyFolder) {
        WriteBytes(settings, original);
        QVERIFY(Own(settings, owner.Uid, shared, fileMode));
    }
    if (kase == HardLink || kase == DiskFullInPlace)
        QCOMPARE(link(QFile::encodeName(settings).constData(), QFile::encodeName(secondName).constData()), 0);
    if (kase == AclAndAttributes || kase == FolderDefaultAcl) {
        // Another user may write it by its ACL (the group bits show the ACL's mask); the folder's
        // default ACL would give a new file in it an ACL of its own.
        const QString grantee = other.Name.isEmpty() ? QString("65534") : QString::number(other.Uid);
        QStringList arguments = {"-d", "-m", "u:" + grantee + ":r--", folder};
        if (kase == AclAndAttributes)
            arguments = QStringList{"-m", "u:" + grantee + ":rw-", settings} + arguments;
        QProcess setfacl;
        setfacl.start("setfacl", arguments);
        if (!setfacl.waitForFinished(60000) && setfacl.error() == QProcess::FailedToStart)
            QSKIP("setfacl is missing (the package acl)");
        if (setfacl.exitCode() != 0)
            QSKIP(qPrintable("this file system takes no ACL: " + setfacl.readAllStandardError()));
        const char note[] = "etichette";
        if (kase == AclAndAttributes &&
            setxattr(QFile::encodeName(settings).constData(), "user.brannick", note, sizeof note - 1, 0) != 0)
            QSKIP("this file system takes no user attributes");
    }
    QVERIFY(Own(folder, owner.Uid, shared, folderMode));
    // Not as root the caller must be able to clean up after a read-only folder.
    Undo reopen([folder] { chmod(QFile::encodeName(folder).constData(), 0755); });

    const FileState before = StateOf(settings);
    const QStringList entries = EntriesOf(folder);
    QStringList arguments = {"write", settings, "CONFIG", "Nome Server", "SRV"};
    if (!limit.isEmpty())
        arguments << limit;
    const Outcome outcome = RunAs(writer, helper, arguments);

    if (!written) {
        QCOMPARE(outcome.Code, 1);
        QCOMPARE(outcome.Output, "Unable to write to " + settings);
        QCOMPARE(ReadBytes(settings), kase == NewFileReadOnlyFolder ? QByteArray() : original);
        QCOMPARE(EntriesOf(folder), entries);
        if (kase != NewFileReadOnlyFolder)
            QCOMPARE(StateOf(settings), before);
        return;
    }
    QCOMPARE(outcome.Code, 0);
    QCOMPARE(ReadBytes(settings), changed);
    QCOMPARE(EntriesOf(folder), entries);
    FileState after = StateOf(settings);
    // Replaced by a new file of the same make or written in place: only the inode may tell.
    if (kase != HardLink)
        after.Inode = before.Inode;
    QCOMPARE(after, before);
    if (kase == HardLink)
        QCOMPARE(ReadBytes(secondName), changed);
    if (bySecond) {
        // The owner still reads and writes it.
        const Outcome read = RunAs(owner, helper, {"read", settings, "CONFIG", "Nome Server"});
        QCOMPARE(read.Code, 0);
        QCOMPARE(read.Output, QString("SRV"));
        QCOMPARE(RunAs(owner, helper, {"write", settings, "CONFIG", "Lettera Disco Server", "E"}).Code, 0);
        QCOMPARE(ReadBytes(settings), changed + "Lettera Disco Server=E\r\n");
    }
}

void TestIniFiles::FileNameLetterCase_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("settingsFile");  // the one read and written

    QTest::newRow("Dati.ini") << QStringList{"Dati.ini"} << "Dati.ini";
    QTest::newRow("DATI.INI") << QStringList{"DATI.INI"} << "DATI.INI";
    QTest::newRow("the exact name first") << QStringList{"DATI.INI", "Dati.ini", "dati.ini"} << "dati.ini";
    QTest::newRow("else the first in byte order")
        << QStringList{"dati.INI", "Dati.ini", "DATI.INI"} << "DATI.INI";
    QTest::newRow("none: a new file is dati.ini") << QStringList{"dati.ini.bak", "xdati.ini"} << "dati.ini";
}

// Found whatever its letter case, as on Windows: no "Non trovato dati.ini" and no second file.
void TestIniFiles::FileNameLetterCase()
{
    QFETCH(QStringList, files);
    QFETCH(QString, settingsFile);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString& name : files)
        WriteBytes(dir.filePath(name), "[CONFIG]\r\nNome Server=" + name.toUtf8() + "\r\n");
    const bool found = files.contains(settingsFile);

    TIniFile ini(QFile::encodeName(dir.filePath("dati.ini")).toStdString());
    QCOMPARE(QString::fromStdString(ini.ReadString("CONFIG", "Nome Server", "")),
             found ? settingsFile : QString());
    QCOMPARE(WriteError(ini, "CONFIG", "Lettera Disco Server", "E"), QString());

    QStringList expected = files;
    if (!found)
        expected << settingsFile;
    expected.sort();
    QCOMPARE(EntriesOf(dir.path()), expected);
    for (const QString& name : files) {
        const QByteArray contents = "[CONFIG]\r\nNome Server=" + name.toUtf8() + "\r\n";
        QCOMPARE(ReadBytes(dir.filePath(name)),
                 name == settingsFile ? contents + "Lettera Disco Server=E\r\n" : contents);
    }
    QCOMPARE(ini.ReadString("CONFIG", "Lettera Disco Server", ""), std::string("E"));
}

// A name in the network form is read and written through the SMB mount that serves its share; the
// error still names the file as given.
void TestIniFiles::NetworkNameThroughMount()
{
    QTemporaryDir share;
    QVERIFY(share.isValid());
    QVERIFY(QDir(share.path()).mkdir("Etichette"));
    QTemporaryDir fixtures;
    QVERIFY(fixtures.isValid());
    const QString mounts = fixtures.filePath("mounts");
    WriteBytes(mounts, "22 1 0:22 / /proc rw,nosuid - proc proc rw\n30 1 0:30 / " +
                           QFile::encodeName(share.path()) +
                           " rw,relatime - cifs //SRV/D rw,vers=3.1.1,cache=strict,username=etichette\n");
    SetMountTableFile(QFile::encodeName(mounts).toStdString());
    Undo restore([] { SetMountTableFile("/proc/self/mountinfo"); });

    const std::string network = "\\\\SRV\\D\\Etichette\\dati.ini";
    const QString local = share.filePath("Etichette/dati.ini");
    if (LocalPathOfNetworkForm(network) != QFile::encodeName(local).toStdString())
        QSKIP("LocalPathOfNetworkForm does not read the mount table yet (platform/files/SmbMounts)");

    TIniFile ini(network);
    QCOMPARE(ini.ReadString("CONFIG", "Nome Server", ""), std::string());
    QCOMPARE(WriteError(ini, "CONFIG", "Nome Server", "SRV"), QString());
    QCOMPARE(ReadBytes(local), QByteArray("[CONFIG]\r\nNome Server=SRV\r\n"));
    WriteBytes(local, "[CONFIG]\r\nAlias=ARCH\r\n");
    QCOMPARE(ini.ReadString("CONFIG", "Alias", ""), std::string("ARCH"));

    TIniFile missing("\\\\SRV\\D\\Manca\\dati.ini");
    QCOMPARE(WriteError(missing, "CONFIG", "Nome Server", "SRV"),
             QString::fromUtf8("Unable to write to \\\\SRV\\D\\Manca\\dati.ini"));
}

void TestIniFiles::OddFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // A pipe is no settings file: reading gives the default at once instead of waiting for a writer.
    const QString fifo = dir.filePath("pipe.ini");
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    TIniFile pipeIni(QFile::encodeName(fifo).toStdString());
    QCOMPARE(pipeIni.ReadString("CONFIG", "Nome Server", "D"), std::string("D"));
    QCOMPARE(WriteError(pipeIni, "CONFIG", "Nome Server", "SRV"), "Unable to write to " + fifo);

    // A huge line before the section, kept byte for byte by a write.
    const QString huge = dir.filePath("huge.ini");
    const QByteArray hugeLine = QByteArray(4 * 1024 * 1024, '\xA0') + "=" + QByteArray(1000, ' ');
    WriteBytes(huge, hugeLine + "\r\n[CONFIG]\r\nNome Server=SRV\r\n");
    TIniFile hugeIni(QFile::encodeName(huge).toStdString());
    QCOMPARE(hugeIni.ReadString("CONFIG", "Nome Server", ""), std::string("SRV"));
    hugeIni.WriteString("CONFIG", "Alias", "A");
    QCOMPARE(ReadBytes(huge), hugeLine + "\r\n[CONFIG]\r\nNome Server=SRV\r\nAlias=A\r\n");

    // Through a symbolic link the target is rewritten and the link stays.
    const QString target = dir.filePath("vero.ini");
    const QString link = dir.filePath("dati.ini");
    WriteBytes(target, "[CONFIG]\nAlias=A\n");
    QVERIFY(QFile::link(target, link));
    TIniFile linkIni(QFile::encodeName(link).toStdString());
    linkIni.WriteString("CONFIG", "Nome Server", "SRV");
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(ReadBytes(target), QByteArray("[CONFIG]\nAlias=A\nNome Server=SRV\n"));

    // Names that name no file.
    for (const QByteArray& name : {QByteArray(""), QFile::encodeName(dir.path() + "/"), QByteArray("\\\\")}) {
        TIniFile ini(name.toStdString());
        QCOMPARE(ini.ReadString("CONFIG", "Nome Server", "D"), std::string("D"));
        QCOMPARE(WriteError(ini, "CONFIG", "Nome Server", "SRV"),
                 "Unable to write to " + QString::fromUtf8(name));
    }

    // A file that exists but can't be read is never replaced: its other lines would be lost.
    if (geteuid() != 0) {
        const QString locked = dir.filePath("chiuso.ini");
        WriteBytes(locked, "[CONFIG]\r\nAlias=A\r\n");
        QCOMPARE(chmod(QFile::encodeName(locked).constData(), 0200), 0);
        TIniFile ini(QFile::encodeName(locked).toStdString());
        QCOMPARE(ini.ReadString("CONFIG", "Alias", ""), std::string());
        QCOMPARE(WriteError(ini, "CONFIG", "Nome Server", "SRV"), "Unable to write to " + locked);
        chmod(QFile::encodeName(locked).constData(), 0600);
        QCOMPARE(ReadBytes(locked), QByteArray("[CONFIG]\r\nAlias=A\r\n"));
    }
}

QTEST_GUILESS_MAIN(TestIniFiles)
#include "test_inifiles.moc"
