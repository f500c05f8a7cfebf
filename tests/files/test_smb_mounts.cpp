#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <random>
#include <string>

#include "platform/files/SmbMounts.h"

namespace {

// One machine's mounts: SMB shares beside and inside each other, other file systems among them,
// and lines the kernel escapes.
const char* const kTable =
    "sysfs /sys sysfs rw,nosuid 0 0\n"
    "/dev/sda1 / ext4 rw,relatime 0 0\n"
    "//OTHER/E /mnt/srv/e smb3 rw,vers=3.1.1 0 0\n"
    "//SRV/D /mnt/srv cifs rw,vers=3.0,addr=192.168.1.20 0 0\n"
    "/dev/sdb1 /mnt/srv/local ext4 rw 0 0\n"
    "//SRV/D/Dati /mnt/dati cifs rw 0 0\n"
    "//srv/Archivi/Magazzino/2024 /mnt/mag smb3 rw 0 0\n"
    "//SRV/Dati\\040Comuni /mnt/my\\040share cifs rw 0 0\n"
    "//SRV/F /mnt/tab\\011and\\134back cifs rw 0 0\n"
    "nas:/export /mnt/nfs nfs4 rw 0 0\n"
    "//SRV/G /mnt/over cifs rw 0 0\n"
    "tmpfs /mnt/over tmpfs rw 0 0\n"
    "//NOSHARE /mnt/bad cifs rw 0 0\n"
    "gvfsd-fuse /run/user/1000/gvfs fuse.gvfsd-fuse rw,nosuid 0 0\n";

// A mount table field as the kernel writes it.
QByteArray MountField(const QString& path)
{
    return QFile::encodeName(path)
        .replace("\\", "\\134")
        .replace(" ", "\\040")
        .replace("\t", "\\011")
        .replace("\n", "\\012");
}

QString Network(const QString& path)
{
    return QString::fromStdString(NetworkFormOfLocalPath(path.toStdString()));
}
QString Local(const QString& name)
{
    return QString::fromStdString(LocalPathOfNetworkForm(name.toStdString()));
}

}  // namespace

class TestSmbMounts : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    QString FTableFile;

    void WriteTable(const QByteArray& table)
    {
        QFile file(FTableFile);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(table);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        FTableFile = FDir.filePath("mounts");
        SetMountTableFile(FTableFile.toStdString());
    }
    void init() { WriteTable(kTable); }

    // A local path and its network form; `back` is where the network form leads again (the path
    // itself when empty).
    void networkForm_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("network");
        QTest::addColumn<QString>("back");
        QTest::newRow("drive share") << "/mnt/srv/Dati/archivio.fdb"
                                     << R"(\\SRV\D\Dati\archivio.fdb)"
                                     << "";
        QTest::newRow("folder keeps its backslash") << "/mnt/srv/Dati/"
                                                    << R"(\\SRV\D\Dati\)"
                                                    << "";
        QTest::newRow("mount point as folder") << "/mnt/srv/"
                                               << R"(\\SRV\D\)"
                                               << "";
        QTest::newRow("mount point") << "/mnt/srv"
                                     << R"(\\SRV\D)"
                                     << "";
        QTest::newRow("folders in the source") << "/mnt/mag/Scaffale/a.fdb"
                                               << R"(\\srv\Archivi\Magazzino\2024\Scaffale\a.fdb)"
                                               << "";
        QTest::newRow("source folder, first mount of the share back") << "/mnt/dati/a.fdb"
                                                                      << R"(\\SRV\D\Dati\a.fdb)"
                                                                      << "/mnt/srv/Dati/a.fdb";
        QTest::newRow("share inside a share") << "/mnt/srv/e/x/a.fdb"
                                              << R"(\\OTHER\E\x\a.fdb)"
                                              << "";
        QTest::newRow("whole components") << "/mnt/srv/ex/a.fdb"
                                          << R"(\\SRV\D\ex\a.fdb)"
                                          << "";
        QTest::newRow("blanks escaped") << "/mnt/my share/Etichette/a.fdb"
                                        << R"(\\SRV\Dati Comuni\Etichette\a.fdb)"
                                        << "";
        QTest::newRow("tab and backslash escaped") << "/mnt/tab\tand\\back/a.fdb"
                                                   << R"(\\SRV\F\a.fdb)"
                                                   << "";
        QTest::newRow("dot and double slash") << "/mnt/srv/./Dati//a.fdb"
                                              << R"(\\SRV\D\Dati\a.fdb)"
                                              << "/mnt/srv/Dati/a.fdb";
        QTest::newRow("dot-dot into a share") << "/mnt/nfs/../srv/a.fdb"
                                              << R"(\\SRV\D\a.fdb)"
                                              << "/mnt/srv/a.fdb";
        QTest::newRow("gvfs") << "/run/user/1000/gvfs/smb-share:server=srv,share=d/Dati/a.fdb"
                              << R"(\\srv\d\Dati\a.fdb)"
                              << "/mnt/srv/Dati/a.fdb";
        QTest::newRow("gvfs folder") << "/run/user/1000/gvfs/smb-share:server=srv,share=d/"
                                     << R"(\\srv\d\)"
                                     << "/mnt/srv/";
        QTest::newRow("gvfs escapes, user and domain, no table line")
            << "/run/user/1001/gvfs/smb-share:domain=WORK,server=nas,share=dati%20comuni%2C1,user=mario/a.fdb"
            << R"(\\nas\dati comuni,1\a.fdb)"
            << R"(\\nas\dati comuni,1\a.fdb)";

        const QStringList local{"/home/mario/a.fdb",
                                "/mnt/nfs/a.fdb",
                                "/mnt/srv/local/a.fdb",
                                "/mnt/srvx/a.fdb",
                                "/mnt/sr",
                                "/mnt/over/a.fdb",
                                "/mnt/bad/a.fdb",
                                "/mnt/srv/../nfs/a.fdb",
                                "/../mnt/srv/a.fdb",
                                "/run/user/1000/gvfs/sftp:host=nas/a.fdb",
                                "/run/user/1000/gvfs/smb-share:server=nas/a.fdb",
                                "/run/user/1000/gvfs/",
                                "/run/user/me/gvfs/smb-share:server=srv,share=d/a.fdb",
                                "mnt/srv/a.fdb",
                                "",
                                "/"};
        for (const QString& path : local)
            QTest::newRow(qPrintable("stays: " + path)) << path << path << "";
    }
    void networkForm()
    {
        QFETCH(QString, path);
        QFETCH(QString, network);
        QFETCH(QString, back);
        QCOMPARE(Network(path), network);
        QCOMPARE(Local(network), back.isEmpty() ? path : back);
    }

    void localPath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("local");
        QTest::newRow("letter case as SMB") << R"(\\srv\d\DATI\dati.ini)"
                                            << "/mnt/srv/DATI/dati.ini";
        QTest::newRow("source folders as a prefix") << R"(\\SRV\archivi\magazzino\2024\dati.ini)"
                                                    << "/mnt/mag/dati.ini";
        QTest::newRow("slashes below the share") << R"(\\SRV\D\Dati/x/dati.ini)"
                                                 << "/mnt/srv/Dati/x/dati.ini";
        QTest::newRow("dot-dot within the share") << R"(\\SRV\D\x\..\dati.ini)"
                                                  << "/mnt/srv/dati.ini";

        const QStringList unchanged{
            R"(\\srv\Archivi\Magazzino\dati.ini)",  // the source's folder not a prefix
            R"(\\SRV\D\local\dati.ini)",            // another mount inside the share
            R"(\\SRV\G\dati.ini)",                  // a mount on top of the share
            R"(\\SRV\D\..\E\dati.ini)",
            R"(\\NAS\Public\dati.ini)",
            R"(E:\Etichette\dati.ini)",
            "/mnt/srv/dati.ini",
            R"(\\SRV)",
            R"(\\SRV\)",
            R"(\\\SRV\D\dati.ini)",
            R"(\\S/RV\D\dati.ini)",
            R"(\\)",
            R"(\)",
            ""};
        for (const QString& name : unchanged)
            QTest::newRow(qPrintable("stays: " + name)) << name << name;
    }
    void localPath()
    {
        QFETCH(QString, name);
        QFETCH(QString, local);
        QCOMPARE(Local(name), local);
    }

    // A desktop mount's shares are folders below its root, found only by looking there.
    void gvfsShares()
    {
        const QString root = QFileInfo(FDir.path()).canonicalFilePath() + "/gv fs";
        const QString share = root + "/smb-share:domain=WORK,server=nas,share=dati%20comuni,user=mario";
        QVERIFY(QDir().mkpath(share + "/Etichette"));
        QVERIFY(QDir().mkpath(root + "/smb-share:server=nas,share=altro"));
        WriteTable("gvfsd-fuse " + MountField(root) + " fuse.gvfsd-fuse rw 0 0\n");

        QCOMPARE(Network(share + "/Etichette/a.fdb"), R"(\\nas\dati comuni\Etichette\a.fdb)");
        QCOMPARE(Local(R"(\\NAS\Dati Comuni\Etichette\dati.ini)"), share + "/Etichette/dati.ini");
        QCOMPARE(Local(R"(\\nas\dati comuni\)"), share + "/");
        QCOMPARE(Local(R"(\\nas\terzo\dati.ini)"), R"(\\nas\terzo\dati.ini)");
    }

    // The open dialog may hand over a path through a link to the mount, and a new file's name.
    void linkIntoShare()
    {
        const QString base = QFileInfo(FDir.path()).canonicalFilePath();
        QVERIFY(QDir().mkpath(base + "/share/Dati"));
        QVERIFY(QFile::link(base + "/share", base + "/link"));
        WriteTable("//SRV/D " + MountField(base + "/share") + " cifs rw 0 0\n");

        QCOMPARE(Network(base + "/link/Dati/nuovo.fdb"), R"(\\SRV\D\Dati\nuovo.fdb)");
        QCOMPARE(Network(base + "/link/"), R"(\\SRV\D\)");
        QCOMPARE(Network(base + "/elsewhere/a.fdb"), base + "/elsewhere/a.fdb");
    }

    // A share mounted or unmounted since the last call counts at once; no table, no shares.
    void tableReadAtEachCall()
    {
        QCOMPARE(Network("/mnt/srv/a.fdb"), R"(\\SRV\D\a.fdb)");
        WriteTable("//SRV/D /mnt/other cifs rw 0 0\n");
        QCOMPARE(Network("/mnt/srv/a.fdb"), "/mnt/srv/a.fdb");
        QCOMPARE(Local(R"(\\SRV\D\a.fdb)"), "/mnt/other/a.fdb");
        QVERIFY(QFile::remove(FTableFile));
        QCOMPARE(Network("/mnt/other/a.fdb"), "/mnt/other/a.fdb");
        QCOMPARE(Local(R"(\\SRV\D\a.fdb)"), R"(\\SRV\D\a.fdb)");
    }

    void hugeNames()
    {
        const std::string deep = [] {
            std::string folders;
            for (int i = 0; i < 200000; ++i)
                folders += "a/";
            return folders;
        }();
        std::string network = NetworkFormOfLocalPath("/mnt/srv/" + deep + "x.fdb");
        QVERIFY(network.starts_with(R"(\\SRV\D\a\a\)"));
        QCOMPARE(LocalPathOfNetworkForm(network), "/mnt/srv/" + deep + "x.fdb");
        for (const char c : {'/', '\\', ':', '.'}) {
            const std::string same(1 << 20, c);
            QCOMPARE(LocalPathOfNetworkForm(same), same);
            QVERIFY(!NetworkFormOfLocalPath(same).empty());
        }
    }

    // Whatever the input or the table, a name comes back unchanged or in the other form.
    void randomNames()
    {
        std::mt19937 random(9);
        const std::string alphabet = "/\\\\:.a DdSRV%2=,smb-share:server=share=\n\t0";
        const auto text = [&](size_t maxLength) {
            std::string made(random() % (maxLength + 1), ' ');
            for (char& c : made)
                c = alphabet[random() % alphabet.size()];
            return made;
        };
        const auto check = [&](const std::string& input) {
            const std::string network = NetworkFormOfLocalPath(input);
            const std::string local = LocalPathOfNetworkForm(input);
            QVERIFY2(network == input || network.starts_with(R"(\\)"), input.c_str());
            QVERIFY2(local == input || local.starts_with("/"), input.c_str());
        };
        for (int i = 0; i < 3000; ++i)
            check(text(40));
        for (int i = 0; i < 300; ++i) {
            WriteTable(QByteArray::fromStdString(text(200)));
            check("/mnt/srv/" + text(20));
            check(R"(\\SRV\D\)" + text(20));
        }
    }
};

QTEST_GUILESS_MAIN(TestSmbMounts)
#include "test_smb_mounts.moc"
