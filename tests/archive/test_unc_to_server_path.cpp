// UncToServerPath: a network folder \\host\share\... turned into the server's own
// path host:D:\..., or the named-share warning.

#include <QtTest>

#include <string>

#include "archive/archive_connection.h"
#include "platform/ui/Application.h"
#include "tests/support/ModalAnswerer.h"

namespace {

// Runs UncToServerPath over tables of folders and checks four things: its result, the converted
// path, the named-share flag and the message box. Rows from a data function go to the test slot of
// the same name, which calls the Convert helper; the helper queues the OK press, makes the call
// and gathers the outputs in an Outcome. A false result goes with a path and no box, a true one
// with a single warning box. The test slot owns the answerer, so it can still look at the boxes
// once the helper has returned. The last test calls the function directly and checks only its
// inputs.
const QByteArray kWarningStart =
    "Attenzione: il disco con gli archivi è stato condiviso in rete con un nome - ";
// The box text is compared whole in Convert, so a change of wording in the program has to be made
// in these two constants too.
const QByteArray kWarningEnd =
    " - e non con la lettera che lo identifica. Si consiglia di correggere la condivisione oppure "
    "di correggere manualmente la sezione Percorso Nel Server nel file Dati.ini accanto al database";

// The pieces are joined as UTF-8 bytes and decoded once, so accents in the wording and in the
// share name come out alike. An empty share leaves the two dashes with nothing but spaces between
// them.
QString WarningFor(const QByteArray& share)
{
    return QString::fromUtf8(kWarningStart + share + kWarningEnd);
}

// Rows are written with "/" for "\" so that the tables stay readable: \\SRV\D\ is //SRV/D/.
QByteArray B(const char* text)
{
    // Every slash is turned, so a path that has to keep its slashes, such as a Linux folder, must
    // be given as a plain QByteArray instead.
    return QByteArray(text).replace('/', '\\');
}

// What one call leaves behind: its return value and the two arguments it writes through.
struct Outcome
{
    // True means the warning was shown and there is no path to use; false means Converted holds
    // the path.
    bool Result = false;
    std::string Converted;
    bool NamedShare = false;
};

// One call, with the message boxes it shows answered by pressing their OK button.
Outcome Convert(ModalAnswerer& answerer, const QByteArray& folder, const QByteArray& serverFolder,
                bool namedShareBefore, const char* convertedBefore = "")
{
    // A named copy, so that it can be compared with the original bytes after the call. That check
    // ends in qFatal because QVERIFY and QCOMPARE return without a value, which a function
    // returning Outcome can't do.
    const std::string archiveFolder = folder.toStdString();
    Outcome outcome;
    outcome.Converted = convertedBefore;
    // The starting value is part of the case: a drive share leaves the flag as it finds it.
    outcome.NamedShare = namedShareBefore;
    // Queued before the call, because a modal box holds up UncToServerPath until it is answered.
    answerer.Then(ModalAnswerer::Press("OK"));
    outcome.Result =
        UncToServerPath(archiveFolder, serverFolder.toStdString(), outcome.Converted, outcome.NamedShare);
    // The caller goes on using its folder.
    if (archiveFolder != folder.toStdString())
        qFatal("ArchiveFolder changed");
    return outcome;
}

}  // namespace

// Qt Test pairs a slot with its data function by name, so the two must be renamed together. The
// member Convert hides the helper of that name inside the class, hence the :: in front of the
// helper's calls.
class TestUncToServerPath : public QObject
{
    Q_OBJECT

private slots:
    void Convert_data();
    void Convert();
    void FolderNotStartingWithTwoBackslashes_data();
    void FolderNotStartingWithTwoBackslashes();
    void ArchiveFolderUnchanged();
};

// The values of a row follow the order of the columns and must have exactly their types. A bare
// string literal would go in as a QString and not fit a QByteArray column, so literals are wrapped
// in QByteArray or B.
void TestUncToServerPath::Convert_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("serverFolder");
    QTest::addColumn<bool>("namedShareBefore");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("namedShare");
    QTest::addColumn<QByteArray>("converted");    // looked at when the result is false
    QTest::addColumn<QByteArray>("warnedShare");  // the share the warning names, when the result is true

    // Empty bytes, used for three things: no server folder, a path that isn't looked at, and no
    // share name to expect.
    const QByteArray none;

    // The worked examples, all for the host SRV.
    QTest::newRow("drive share, empty server folder")
        << B("//SRV/D/Dati/Magazzino/") << none << false << false << false << B("SRV:D:/Dati/Magazzino/")
        << none;
    QTest::newRow("drive share, any server folder")
        << B("//SRV/D/Dati/Magazzino/") << B("E:/Altrove/") << false << false << false
        << B("SRV:D:/Dati/Magazzino/") << none;
    QTest::newRow("root of a drive share")
        << B("//SRV/F/") << none << false << false << false << B("SRV:F:/") << none;
    QTest::newRow("root of a drive share, any server folder")
        << B("//SRV/F/") << B("E:/Altrove") << false << false << false << B("SRV:F:/") << none;
    // The name Archivi doesn't tell the drive, so the server folder takes the place of share and
    // folders together: SRV, a colon, then E:\Dati\Magazzino\. The flag turns true although the
    // conversion succeeds.
    QTest::newRow("named share, server folder with backslash")
        << B("//SRV/Archivi/Magazzino/") << B("E:/Dati/Magazzino/") << false << false << true
        << B("SRV:E:/Dati/Magazzino/") << none;
    QTest::newRow("named share, server folder without backslash")
        << B("//SRV/Archivi/Magazzino/") << B("E:/Dati/Magazzino") << false << false << true
        << B("SRV:E:/Dati/Magazzino/") << none;
    QTest::newRow("root of a named share")
        << B("//SRV/Archivi/") << B("E:/Archivi/") << false << false << true << B("SRV:E:/Archivi/") << none;
    // With neither a drive letter nor a server folder there is nothing to build a path from: the
    // warning names the share and the result is true.
    QTest::newRow("named share, empty server folder")
        << B("//SRV/Archivi/Magazzino/") << none << false << true << true << none << QByteArray("Archivi");

    // Edge cases of the Part.
    QTest::newRow("drive letter keeps its case")
        << B("//srv/d/dati/") << none << false << false << false << B("srv:d:/dati/") << none;
    // One character is enough to count as a drive, even when it isn't a letter.
    QTest::newRow("digit as drive letter")
        << B("//SRV/1/Dati/") << none << false << false << false << B("SRV:1:/Dati/") << none;
    // Two characters, so not a drive share, although the name begins with a drive letter.
    QTest::newRow("D$ is a named share: warning")
        << B("//SRV/D$/Dati/") << none << false << true << true << none << QByteArray("D$");
    QTest::newRow("D$ is a named share: server folder")
        << B("//SRV/D$/Dati/") << B("D:/Dati") << false << false << true << B("SRV:D:/Dati/") << none;
    // The flag goes in true and stays true: a drive share doesn't reset it, so a caller that uses
    // the variable again must clear it first.
    QTest::newRow("drive share leaves NamedShare true")
        << B("//SRV/D/Dati/") << B("E:/Altrove/") << true << false << true << B("SRV:D:/Dati/") << none;
    // Nothing below the share is carried over, so a\b\c\d\e is lost and the server folder has to
    // be the complete path.
    QTest::newRow("named share, deep folders dropped") << B("//SRV/Archivi/a/b/c/d/e/") << B("E:/Dati")
                                                       << false << false << true << B("SRV:E:/Dati/") << none;
    // It already ends in a backslash, so no second one is added.
    QTest::newRow("named share, server folder a lone backslash")
        << B("//SRV/Archivi/") << B("/") << false << false << true << B("SRV:/") << none;
    QTest::newRow("named share, server folder a drive")
        << B("//SRV/Archivi/") << B("E:") << false << false << true << B("SRV:E:/") << none;
    QTest::newRow("host with dots") << B("//192.168.1.20/D/Dati/") << none << false << false << false
                                    << B("192.168.1.20:D:/Dati/") << none;
    QTest::newRow("host with dots, named share")
        << B("//srv.ditta.local/Archivi/") << B("E:/Archivi") << false << false << true
        << B("srv.ditta.local:E:/Archivi/") << none;
    // The second tag has no slash because B would turn it into a backslash, which would end the
    // share name there.
    QTest::newRow("share name shown as it is, not as markup")
        << B("//SRV/<b>Dati & co<b>/") << none << false << true << true << none
        << QByteArray("<b>Dati & co<b>");
    QTest::newRow("share name with accents")
        << B("//SRV/Città/") << none << false << true << true << none << QByteArray("Città");
    QTest::newRow("named share, NamedShare true before")
        << B("//SRV/Archivi/") << none << true << true << true << none << QByteArray("Archivi");

    // A server folder in Linux form takes the file after a slash: one is added when missing, and
    // nothing else of the folder changes.
    const QByteArray linuxFolder("/srv/archivi/magazzino/");
    QTest::newRow("Linux server folder with final slash")
        << B("//SRV/Archivi/Magazzino/") << linuxFolder << false << false << true
        << QByteArray("SRV:/srv/archivi/magazzino/") << none;
    QTest::newRow("Linux server folder without final slash")
        << B("//SRV/Archivi/Magazzino/") << QByteArray("/srv/archivi/magazzino") << false << false << true
        << QByteArray("SRV:/srv/archivi/magazzino/") << none;
    QTest::newRow("Linux server folder, deep folders dropped")
        << B("//SRV/Archivi/a/b/c/") << QByteArray("/srv/archivi") << false << false << true
        << QByteArray("SRV:/srv/archivi/") << none;
    QTest::newRow("Linux server folder, the root")
        << B("//SRV/Archivi/") << QByteArray("/") << false << false << true << QByteArray("SRV:/") << none;
    // The folder begins with a slash, so a slash closes it too, and the backslash inside the name
    // doesn't make it a Windows path.
    QTest::newRow("Linux server folder, a backslash in a name kept")
        << B("//SRV/Archivi/") << QByteArray("/srv/a\\b") << false << false << true
        << QByteArray("SRV:/srv/a\\b/") << none;
    QTest::newRow("Linux server folder ignored for a drive share")
        << B("//SRV/D/Dati/") << linuxFolder << false << false << false << B("SRV:D:/Dati/") << none;

    // Folders that don't meet the precondition: a named share whose name is what follows the host
    // (up to the next backslash or the end, empty when nothing follows).
    QTest::newRow("no host: warning")
        << B("///D/Dati/") << none << false << true << true << none << QByteArray("D");
    // The third backslash ends an empty host, so the path begins with the bare colon. The share D
    // isn't taken as a drive here.
    QTest::newRow("no host: server folder")
        << B("///D/Dati/") << B("E:/X/") << false << false << true << B(":E:/X/") << none;
    QTest::newRow("no share: warning")
        << B("//SRV//Dati/") << none << false << true << true << none << QByteArray();
    QTest::newRow("no share: server folder")
        << B("//SRV//Dati/") << B("E:/X/") << false << false << true << B("SRV:E:/X/") << none;
    QTest::newRow("host and backslash only")
        << B("//SRV/") << none << false << true << true << none << QByteArray();
    QTest::newRow("host only") << B("//SRV") << none << false << true << true << none << QByteArray();
    QTest::newRow("host only: server folder")
        << B("//SRV") << B("E:/X/") << false << false << true << B("SRV:E:/X/") << none;
    QTest::newRow("no backslash after a one-letter share")
        << B("//SRV/D") << none << false << true << true << none << QByteArray("D");
    QTest::newRow("no backslash after a one-letter share: server folder")
        << B("//SRV/D") << B("E:/X/") << false << false << true << B("SRV:E:/X/") << none;
    QTest::newRow("no backslash after a named share")
        << B("//SRV/Archivi") << none << false << true << true << none << QByteArray("Archivi");
    // A doubled backslash further on is enough to make D a named share, so the path isn't
    // converted to D: and the warning names D.
    QTest::newRow("two backslashes later in the path")
        << B("//SRV/D/Dati//Magazzino/") << none << false << true << true << none << QByteArray("D");
    QTest::newRow("two backslashes later in the path: server folder")
        << B("//SRV/D/Dati//Magazzino/") << B("E:/X/") << false << false << true << B("SRV:E:/X/") << none;
    QTest::newRow("two backslashes at the end")
        << B("//SRV/D/Dati//") << none << false << true << true << none << QByteArray("D");
    QTest::newRow("lone two backslashes") << B("//") << none << false << true << true << none << QByteArray();
    QTest::newRow("lone two backslashes: server folder")
        << B("//") << B("E:/X/") << false << false << true << B(":E:/X/") << none;
    QTest::newRow("three backslashes") << B("///") << none << false << true << true << none << QByteArray();
    QTest::newRow("four backslashes") << B("////") << none << false << true << true << none << QByteArray();
    QTest::newRow("one backslash") << B("/") << none << false << true << true << none << QByteArray();
    // Even with nothing to name, the warning is shown, with an empty share name.
    QTest::newRow("empty folder") << QByteArray() << none << false << true << true << none << QByteArray();
    QTest::newRow("empty folder: server folder")
        << QByteArray() << B("E:/X/") << false << false << true << B(":E:/X/") << none;
}

// Checks one row. The result decides what else is compared: the path when it is false, the box
// when it is true, since a path left after a warning has no expected value.
void TestUncToServerPath::Convert()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, serverFolder);
    QFETCH(bool, namedShareBefore);
    QFETCH(bool, result);
    QFETCH(bool, namedShare);
    QFETCH(QByteArray, converted);
    QFETCH(QByteArray, warnedShare);

    ModalAnswerer answerer;
    const Outcome outcome = ::Convert(answerer, folder, serverFolder, namedShareBefore);

    QCOMPARE(outcome.Result, result);
    QCOMPARE(outcome.NamedShare, namedShare);
    if (!result) {
        QCOMPARE(QByteArray::fromStdString(outcome.Converted), converted);
        QCOMPARE(answerer.Seen().size(), size_t(0));
    } else {
        // The plain message box: the application title, no icon, the OK button.
        QCOMPARE(answerer.Seen().size(), size_t(1));
        // Safe to take only after the size check above, which leaves the function when no box was
        // seen.
        const SeenModal& box = answerer.Seen().front();
        QCOMPARE(box.ClassName, QString("QMessageBox"));
        QCOMPARE(box.Title, QString::fromStdString(ApplicationTitle()));
        QCOMPARE(box.Icon, QMessageBox::NoIcon);
        // The share must appear exactly as it was written in the folder, tags and accents
        // included.
        QCOMPARE(box.Text, WarningFor(warnedShare));
    }
}

// The archive search lets through any folder with two backslashes in a row. One that doesn't begin
// with them breaks the precondition: a named share, whatever name it is given.
void TestUncToServerPath::FolderNotStartingWithTwoBackslashes_data()
{
    QTest::addColumn<QByteArray>("folder");

    QTest::newRow("drive path with two backslashes") << B("C:/Dati//Magazzino/");
    QTest::newRow("Linux path with two backslashes") << QByteArray("/srv/etichette\\\\nuove/");
    // Holds a complete drive share after the x, yet is still treated as a named share, because the
    // two backslashes must come first.
    QTest::newRow("backslashes in the middle") << B("x//SRV/D/Dati/");
    QTest::newRow("one character") << QByteArray("x");
}

// Each folder is tried twice, without a server folder and then with one, to see both outcomes of a
// named share.
void TestUncToServerPath::FolderNotStartingWithTwoBackslashes()
{
    QFETCH(QByteArray, folder);

    ModalAnswerer answerer;
    const Outcome warned = ::Convert(answerer, folder, QByteArray(), false);
    QVERIFY(warned.Result);
    QVERIFY(warned.NamedShare);
    QCOMPARE(answerer.Seen().size(), size_t(1));
    // Only the two ends of the text are compared, which leaves open the share name between them.
    QVERIFY(answerer.Seen().front().Text.startsWith(QString::fromUtf8(kWarningStart)));
    QVERIFY(answerer.Seen().front().Text.endsWith(QString::fromUtf8(kWarningEnd)));

    // Forgets the first call's box; otherwise the count of zero at the end would find it.
    answerer.Clear();
    const Outcome configured = ::Convert(answerer, folder, B("E:/X"), false);
    QVERIFY(!configured.Result);
    QVERIFY(configured.NamedShare);
    // The host taken from such a folder is left open, so only the end is compared: E:\X gains its
    // final backslash and follows the colon.
    QVERIFY(QByteArray::fromStdString(configured.Converted).endsWith(B(":E:/X/")));
    QCOMPARE(answerer.Seen().size(), size_t(0));
}

// On every path the folder passed in stays as it was, also when the caller hands the same string
// for ArchiveFolder and ServerFolder.
void TestUncToServerPath::ArchiveFolderUnchanged()
{
    ModalAnswerer answerer;
    // A drive share, a named share, a drive root, a host alone, an empty folder and a doubled
    // backslash; with the two server folders below, that makes twelve calls.
    for (const QByteArray& text : {B("//SRV/D/Dati/"), B("//SRV/Archivi/Magazzino/"), B("//SRV/F/"),
                                   B("//SRV"), QByteArray(), B("//SRV/D/a//b/")}) {
        for (const QByteArray& server : {QByteArray(), B("E:/X")}) {
            // Fresh copies for each call, so a change made through them would show against the
            // untouched byte arrays.
            const std::string folder = text.toStdString();
            const std::string serverFolder = server.toStdString();
            std::string converted = "prima";
            bool namedShare = false;
            // The result is left unread, as only the two inputs matter here.
            UncToServerPath(folder, serverFolder, converted, namedShare);
            QCOMPARE(QByteArray::fromStdString(folder), text);
            QCOMPARE(QByteArray::fromStdString(serverFolder), server);
        }
    }
}

// Sets up the application object that the message boxes need, then runs the slots. The moc file is
// included after it because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestUncToServerPath)
#include "test_unc_to_server_path.moc"
