/*
 * Checks the conversion between local paths and \\server\share names against a mount table that
 * the test writes itself, in place of the machine's own. initTestCase points the converter at a
 * file in a temporary folder, and init fills that file with kTable before each test function and
 * each data row. The table-driven tests take their expected values from kTable, so a changed line
 * there can change several rows. The later tests overwrite or remove the file, or create real
 * folders and links where the answer depends on what is on disk. The last two feed in huge and
 * random text.
 */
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
// lines the kernel escapes, and mounts that show a folder of their share (their root).
const char* const kTable =
    "22 1 0:21 / /sys rw,nosuid shared:7 - sysfs sysfs rw\n"
    "1 0 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 1 0:40 / /mnt/srv/e rw - smb3 //OTHER/E rw,vers=3.1.1\n"
    "41 1 0:41 / /mnt/srv rw shared:20 master:3 propagate_from:2 - cifs //SRV/D rw,vers=3.0\n"
    "42 41 8:17 / /mnt/srv/local rw - ext4 /dev/sdb1 rw\n"
    "43 1 0:41 /Dati /mnt/dati rw - cifs //SRV/D/Dati rw\n"
    "44 1 0:44 / /mnt/mag rw - smb3 //srv/Archivi/Magazzino/2024 rw\n"
    "45 1 0:45 / /mnt/my\\040share rw - cifs //SRV/Dati\\040Comuni rw\n"
    "46 1 0:46 / /mnt/tab\\011and\\134back rw - cifs //SRV/F rw\n"
    "47 1 0:47 / /mnt/nfs rw - nfs4 nas:/export rw\n"
    "48 1 0:48 / /mnt/over rw - cifs //SRV/G rw\n"
    "49 48 0:49 / /mnt/over rw - tmpfs tmpfs rw\n"
    "50 1 0:50 / /mnt/bad rw - cifs //NOSHARE rw\n"
    "51 30 0:51 / /run/user/1000/gvfs rw,nosuid shared:9 - fuse.gvfsd-fuse gvfsd-fuse rw\n"
    // A share's folder bound elsewhere, and a share mounted inside that.
    "60 1 0:41 /Dati/Etichette /mnt/bind rw shared:20 - cifs //SRV/D rw\n"
    "61 60 0:40 / /mnt/bind/altro rw - smb3 //OTHER/E rw\n"
    // A folder below a mount of a share's folder, bound: root from the share's top, or from the
    // source's folder when the kernel could not open the share's top.
    "62 1 0:41 /Dati/2024 /mnt/anno rw - cifs //SRV/D/Dati rw\n"
    "63 1 0:44 /Scaffale /mnt/scaffale rw - smb3 //srv/Archivi/Magazzino/2024 rw\n"
    // The same, where the bound folder has the name of the source's own folder: the superblock's
    // other mount tells which way its roots are written.
    "67 1 0:67 / /mnt/h rw - cifs //SRV/H/Dati rw\n"
    "68 1 0:67 /Dati /mnt/hdati rw - cifs //SRV/H/Dati rw\n"
    // A desktop share's folder bound elsewhere; a bind of a local folder is no share.
    "64 1 0:51 /smb-share:server=nas,share=dati/Etichette /mnt/gbind rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
    "65 1 0:51 /sftp:host=nas/x /mnt/sftp rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
    "66 1 8:1 /srv/dati /mnt/ldati rw - ext4 /dev/sda1 rw\n"
    // Lines that are no mount: too few fields, no separator, a root that is no path.
    "70 1 0:70 / /mnt/corta rw - cifs\n"
    "71 1 0:71 / /mnt/senza rw cifs //SRV/D rw\n"
    "72 1 0:72 Dati /mnt/relativa rw - cifs //SRV/D rw\n";

// One line of a mount table.
QByteArray MountLine(const QByteArray& source, const QByteArray& point, const QByteArray& type,
                     const QByteArray& root = "/")
{
    // The fields are mount id, parent id, device, root, mount point, options and optional fields,
    // then after the lone dash the type, source and superblock options. Blanks separate them, so a
    // path holding one must go through MountField first.
    return "90 1 0:90 " + root + " " + point + " rw,relatime shared:1 - " + type + " " + source + " rw\n";
}

// A mount table field as the kernel writes it.
QByteArray MountField(const QString& path)
{
    // The backslash must be replaced first. In the other order "a b" would become "a\040b" and
    // then "a\134040b", which reads back as a name with a literal \040 in it.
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
    // Set once in initTestCase, because the path depends on FDir.
    QString FTableFile;

    void WriteTable(const QByteArray& table)
    {
        // The file closes when this function returns, so the whole table is on disk before the
        // next conversion reads it.
        QFile file(FTableFile);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(table);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        FTableFile = FDir.filePath("mounts");
        // The file need not exist yet: init writes it before the first test.
        SetMountTableFile(FTableFile.toStdString());
    }
    // Runs before each data row as well, so a test that replaced or removed the table leaves
    // nothing behind for the next one.
    void init() { WriteTable(kTable); }

    // A local path and its network form; `back` is where the network form leads again (the path
    // itself when empty).
    void networkForm_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("network");
        QTest::addColumn<QString>("back");
        // Mount 41 shows //SRV/D from its top at /mnt/srv, so what follows the mount point,
        // /Dati/archivio.fdb, is appended to \\SRV\D with its slashes turned.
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
        // Mount 43 has root /Dati and source //SRV/D/Dati. Both name the same folder, so Dati must
        // appear once in the result. On the way back mounts 41 and 43 both fit, and the earlier
        // line, /mnt/srv, is expected.
        QTest::newRow("source folder, first mount of the share back") << "/mnt/dati/a.fdb"
                                                                      << R"(\\SRV\D\Dati\a.fdb)"
                                                                      << "/mnt/srv/Dati/a.fdb";
        // Here the root adds what the source lacks: //SRV/D plus /Dati/Etichette.
        QTest::newRow("bind mount of a share's folder") << "/mnt/bind/a.fdb"
                                                        << R"(\\SRV\D\Dati\Etichette\a.fdb)"
                                                        << "/mnt/srv/Dati/Etichette/a.fdb";
        QTest::newRow("bind mount of a share's folder, as folder") << "/mnt/bind/"
                                                                   << R"(\\SRV\D\Dati\Etichette\)"
                                                                   << "/mnt/srv/Dati/Etichette/";
        // The innermost mount decides: /mnt/bind/altro is //OTHER/E, although /mnt/bind around it
        // belongs to //SRV/D. The way back takes the first line for //OTHER/E, /mnt/srv/e.
        QTest::newRow("share inside a bind mount") << "/mnt/bind/altro/x/a.fdb"
                                                   << R"(\\OTHER\E\x\a.fdb)"
                                                   << "/mnt/srv/e/x/a.fdb";
        // The root /Dati/2024 starts with the source's folder Dati, so it counts from the share's
        // top and replaces that folder: \\SRV\D plus \Dati\2024.
        QTest::newRow("bind below a source folder, root from the share's top") << "/mnt/anno/a.fdb"
                                                                               << R"(\\SRV\D\Dati\2024\a.fdb)"
                                                                               << "/mnt/srv/Dati/2024/a.fdb";
        // The root /Scaffale doesn't start with the source's folders Magazzino/2024, so it is
        // added after them.
        QTest::newRow("bind below a source folder, root from the source's folder")
            << "/mnt/scaffale/a.fdb"
            << R"(\\srv\Archivi\Magazzino\2024\Scaffale\a.fdb)"
            << "/mnt/mag/Scaffale/a.fdb";
        // Root /Dati with source //SRV/H/Dati could be read either way. Mount 67 has the same
        // device, 0:67, and the same source with root "/", which shows that roots count from the
        // source's folder. Dati therefore appears twice.
        QTest::newRow("bind of a folder named as the source's folder") << "/mnt/hdati/a.fdb"
                                                                       << R"(\\SRV\H\Dati\Dati\a.fdb)"
                                                                       << "/mnt/h/Dati/a.fdb";
        // The source field says just gvfsd-fuse, so server and share have to come from the first
        // folder of the root, smb-share:server=nas,share=dati.
        QTest::newRow("desktop share's folder bound") << "/mnt/gbind/a.fdb"
                                                      << R"(\\nas\dati\Etichette\a.fdb)"
                                                      << "";
        QTest::newRow("share inside a share") << "/mnt/srv/e/x/a.fdb"
                                              << R"(\\OTHER\E\x\a.fdb)"
                                              << "";
        // /mnt/srv/e is a prefix of this path as text but not as a folder, so the path belongs to
        // /mnt/srv.
        QTest::newRow("whole components") << "/mnt/srv/ex/a.fdb"
                                          << R"(\\SRV\D\ex\a.fdb)"
                                          << "";
        QTest::newRow("blanks escaped") << "/mnt/my share/Etichette/a.fdb"
                                        << R"(\\SRV\Dati Comuni\Etichette\a.fdb)"
                                        << "";
        QTest::newRow("tab and backslash escaped") << "/mnt/tab\tand\\back/a.fdb"
                                                   << R"(\\SRV\F\a.fdb)"
                                                   << "";
        // The network form has lost the dot and the double slash, so the way back gives the tidied
        // path and not the one put in.
        QTest::newRow("dot and double slash") << "/mnt/srv/./Dati//a.fdb"
                                              << R"(\\SRV\D\Dati\a.fdb)"
                                              << "/mnt/srv/Dati/a.fdb";
        // The dots are resolved before a mount is picked. By its first folders alone this path
        // would belong to the NFS mount and stay local.
        QTest::newRow("dot-dot into a share") << "/mnt/nfs/../srv/a.fdb"
                                              << R"(\\SRV\D\a.fdb)"
                                              << "/mnt/srv/a.fdb";
        // Server and share are compared without regard to case, so \\srv\d leads back to the mount
        // of //SRV/D.
        QTest::newRow("gvfs") << "/run/user/1000/gvfs/smb-share:server=srv,share=d/Dati/a.fdb"
                              << R"(\\srv\d\Dati\a.fdb)"
                              << "/mnt/srv/Dati/a.fdb";
        QTest::newRow("gvfs folder") << "/run/user/1000/gvfs/smb-share:server=srv,share=d/"
                                     << R"(\\srv\d\)"
                                     << "/mnt/srv/";
        // The table has no line for user 1001, so the path's own form must be enough. %20 and %2C
        // decode to a blank and a comma, while domain and user don't show in the name. With no
        // mount to lead back to, the network name stays as it is.
        QTest::newRow("gvfs escapes, user and domain, no table line")
            << "/run/user/1001/gvfs/smb-share:domain=WORK,server=nas,share=dati%20comuni%2C1,user=mario/a.fdb"
            << R"(\\nas\dati comuni,1\a.fdb)"
            << R"(\\nas\dati comuni,1\a.fdb)";

        // Each of these is outside a share for its own reason: /mnt/over has a tmpfs mounted on
        // top of the share, /mnt/srv/local is a disk inside one, /mnt/bad has a source without a
        // share name, and corta, senza and relativa rest on malformed table lines.
        const QStringList local{"/home/mario/a.fdb",
                                "/mnt/nfs/a.fdb",
                                "/mnt/srv/local/a.fdb",
                                "/mnt/srvx/a.fdb",
                                "/mnt/sr",
                                "/mnt/over/a.fdb",
                                "/mnt/bad/a.fdb",
                                "/mnt/sftp/a.fdb",
                                "/mnt/ldati/a.fdb",
                                "/mnt/corta/a.fdb",
                                "/mnt/senza/a.fdb",
                                "/mnt/relativa/a.fdb",
                                "/mnt/srv/../nfs/a.fdb",
                                "/../mnt/srv/a.fdb",
                                "/run/user/1000/gvfs/sftp:host=nas/a.fdb",
                                "/run/user/1000/gvfs/smb-share:server=nas/a.fdb",
                                "/run/user/1000/gvfs/",
                                "/run/user/me/gvfs/smb-share:server=srv,share=d/a.fdb",
                                "mnt/srv/a.fdb",
                                "",
                                "/"};
        // With the third column empty, networkForm also checks that the reverse conversion leaves
        // the path alone.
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
        // Case is ignored in matching server and share, but DATI below them must come out as
        // written, since local folder names can differ by case.
        QTest::newRow("letter case as SMB") << R"(\\srv\d\DATI\dati.ini)"
                                            << "/mnt/srv/DATI/dati.ini";
        // The source's own folders are part of what must match. All of
        // //srv/Archivi/Magazzino/2024 is used up, which leaves dati.ini below /mnt/mag.
        QTest::newRow("source folders as a prefix") << R"(\\SRV\archivi\magazzino\2024\dati.ini)"
                                                    << "/mnt/mag/dati.ini";
        QTest::newRow("slashes below the share") << R"(\\SRV\D\Dati/x/dati.ini)"
                                                 << "/mnt/srv/Dati/x/dati.ini";
        // x\.. cancels out inside the share. The unchanged name \\SRV\D\..\E below climbs above
        // the share's top instead.
        QTest::newRow("dot-dot within the share") << R"(\\SRV\D\x\..\dati.ini)"
                                                  << "/mnt/srv/dati.ini";
        // Mount 64 shows \\nas\dati from its folder Etichette down, so that folder is taken off
        // the name and x\dati.ini remains.
        QTest::newRow("only through a bind mount") << R"(\\NAS\Dati\Etichette\x\dati.ini)"
                                                   << "/mnt/gbind/x/dati.ini";

        // A name stays as it is when no mount shows that very file. \\SRV\D\local would become
        // /mnt/srv/local, which is a local disk and so a different file. The rest are names with
        // an empty or missing server or share, a slash inside the server name, a drive letter, or
        // a path that is local already.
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
        // The temporary folder may itself be reached through a link, so its real path goes into
        // the table and the expected results. The blank in "gv fs" puts the table's escaping to
        // use as well.
        const QString root = QFileInfo(FDir.path()).canonicalFilePath() + "/gv fs";
        const QString share = root + "/smb-share:domain=WORK,server=nas,share=dati%20comuni,user=mario";
        QVERIFY(QDir().mkpath(share + "/Etichette"));
        // A second share on the same server, so that matching the server alone isn't enough.
        QVERIFY(QDir().mkpath(root + "/smb-share:server=nas,share=altro"));
        WriteTable(MountLine("gvfsd-fuse", MountField(root), "fuse.gvfsd-fuse"));

        QCOMPARE(Network(share + "/Etichette/a.fdb"), R"(\\nas\dati comuni\Etichette\a.fdb)");
        // "Dati Comuni" has to match the folder's decoded share name, dati%20comuni, in any case.
        // The result keeps the folder name as it is on disk, escapes, domain and user included.
        // The file dati.ini doesn't exist and needn't.
        QCOMPARE(Local(R"(\\NAS\Dati Comuni\Etichette\dati.ini)"), share + "/Etichette/dati.ini");
        QCOMPARE(Local(R"(\\nas\dati comuni\)"), share + "/");
        // No folder stands for the share terzo, so the name comes back unchanged.
        QCOMPARE(Local(R"(\\nas\terzo\dati.ini)"), R"(\\nas\terzo\dati.ini)");
    }

    // The open dialog may hand over a path through a link to the mount, and a new file's name.
    void linkIntoShare()
    {
        const QString base = QFileInfo(FDir.path()).canonicalFilePath();
        QVERIFY(QDir().mkpath(base + "/share/Dati"));
        QVERIFY(QFile::link(base + "/share", base + "/link"));
        // The table names the real folder and not the link, so /link/Dati matches this mount only
        // once the link is resolved.
        WriteTable(MountLine("//SRV/D", MountField(base + "/share"), "cifs"));

        // nuovo.fdb doesn't exist, so the link must be resolved through the folders that do, with
        // the file name kept after them.
        QCOMPARE(Network(base + "/link/Dati/nuovo.fdb"), R"(\\SRV\D\Dati\nuovo.fdb)");
        QCOMPARE(Network(base + "/link/"), R"(\\SRV\D\)");
        // Neither this folder nor the file exists, and a path that can't be resolved outside the
        // share still has to come back whole.
        QCOMPARE(Network(base + "/elsewhere/a.fdb"), base + "/elsewhere/a.fdb");
    }

    // A share mounted or unmounted since the last call counts at once; no table, no shares.
    void tableReadAtEachCall()
    {
        QCOMPARE(Network("/mnt/srv/a.fdb"), R"(\\SRV\D\a.fdb)");
        // The new table has this one line, so /mnt/srv stops being a share and \\SRV\D now leads
        // to /mnt/other.
        WriteTable(MountLine("//SRV/D", "/mnt/other", "cifs"));
        QCOMPARE(Network("/mnt/srv/a.fdb"), "/mnt/srv/a.fdb");
        QCOMPARE(Local(R"(\\SRV\D\a.fdb)"), "/mnt/other/a.fdb");
        // A missing table is no error: both conversions return their input.
        QVERIFY(QFile::remove(FTableFile));
        QCOMPARE(Network("/mnt/other/a.fdb"), "/mnt/other/a.fdb");
        QCOMPARE(Local(R"(\\SRV\D\a.fdb)"), R"(\\SRV\D\a.fdb)");
    }

    void hugeNames()
    {
        // 200000 rounds of "a/" give 400000 characters, far beyond what the system accepts as a
        // path, so the conversion can't rely on the file system taking the name. Recursion for
        // each folder would also risk the stack here.
        const std::string deep = [] {
            std::string folders;
            for (int i = 0; i < 200000; ++i)
                folders += "a/";
            return folders;
        }();
        std::string network = NetworkFormOfLocalPath("/mnt/srv/" + deep + "x.fdb");
        QVERIFY(network.starts_with(R"(\\SRV\D\a\a\)"));
        QCOMPARE(LocalPathOfNetworkForm(network), "/mnt/srv/" + deep + "x.fdb");
        // A mebibyte of one separator, colon or dot holds no server and share, so it must come
        // back as it was. The other direction is held just to a result that isn't empty.
        for (const char c : {'/', '\\', ':', '.'}) {
            const std::string same(1 << 20, c);
            QCOMPARE(LocalPathOfNetworkForm(same), same);
            QVERIFY(!NetworkFormOfLocalPath(same).empty());
        }
    }

    // Whatever the input or the table, a name comes back unchanged or in the other form.
    void randomNames()
    {
        // The fixed seed gives the same sequence on each run, so a failing input can be had again.
        std::mt19937 random(9);
        // Characters that matter to the parsers are repeated, which makes them likelier: the
        // backslash stands here twice. Letters are drawn one by one, not as whole words.
        const std::string alphabet = "/\\\\:.a DdSRV%2=,smb-share:server=share=\n\t0";
        const auto text = [&](size_t maxLength) {
            // The length runs from 0 to maxLength inclusive, so empty names and empty tables can
            // occur too.
            std::string made(random() % (maxLength + 1), ' ');
            for (char& c : made)
                c = alphabet[random() % alphabet.size()];
            return made;
        };
        const auto check = [&](const std::string& input) {
            // The same text goes through both conversions, whichever form it resembles.
            const std::string network = NetworkFormOfLocalPath(input);
            const std::string local = LocalPathOfNetworkForm(input);
            QVERIFY2(network == input || network.starts_with(R"(\\)"), input.c_str());
            QVERIFY2(local == input || local.starts_with("/"), input.c_str());
        };
        // This round runs against kTable, as init left it; the next one replaces the table each
        // time.
        for (int i = 0; i < 3000; ++i)
            check(text(40));
        for (int i = 0; i < 300; ++i) {
            WriteTable(QByteArray::fromStdString(text(200)));
            // With a random table, a fixed start that looks like a share gets the input past the
            // first checks more often than random text would.
            check("/mnt/srv/" + text(20));
            check(R"(\\SRV\D\)" + text(20));
        }
    }
};

QTEST_GUILESS_MAIN(TestSmbMounts)
#include "test_smb_mounts.moc"
