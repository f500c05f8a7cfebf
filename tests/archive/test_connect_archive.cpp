// The archive search, case by case: the settings file beside the chosen file, the answers of the
// client library, and then the database names tried in order, the messages and the dialog shown,
// the result. Network folders are reached through a fixture mount table whose SMB shares are
// temporary folders, so their settings files are real files too.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "archive/Kebin2.h"
#include "archive/archive_connection.h"
#include "platform/core/Exceptions.h"
#include "platform/database/IBDatabase.h"
#include "platform/files/SmbMounts.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/support/RecordingClientLibrary.h"

namespace {

// "attach NAME" and "create NAME" from the stand-in's record.
QStringList NamesTried(const QStringList& calls)
{
    QStringList tried;
    for (const QString& call : calls) {
        if (call.startsWith("attach ") || call.startsWith("create "))
            tried << call.left(call.indexOf(" user="));
    }
    return tried;
}

const char* const kNotFound = "Non trovato dati.ini";
const char* const kFailed = "Apertura / creazione del database non riuscita!";
const char* const kCreated = "Effettuata creazione data base";
const char* const kNetworkError =
    "Errore: nonostante le configurazioni, il particolare percorso di rete sta rendendo impossibile "
    "l'attivazione del database";

}  // namespace

class TestConnectArchive : public QObject
{
    Q_OBJECT

    QTemporaryDir FRoot;
    QString FLocal;  // a local archive folder, ending in "/"

    QString Expand(QString text) const { return text.replace("{F}", FLocal); }

    // The folder where the settings file of an archive folder really lies.
    QString RealFolder(const QString& folder) const
    {
        if (folder == "{F}")
            return FLocal;
        return QString::fromStdString(LocalPathOfNetworkForm(folder.toStdString()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FRoot.isValid());
        FLocal = FRoot.path() + "/local/";
        for (const char* dir : {"local", "D/Dati", "Archivi/Magazzino"})
            QVERIFY(QDir(FRoot.path()).mkpath(dir));
        QFile table(FRoot.path() + "/mounts");
        QVERIFY(table.open(QIODevice::WriteOnly));
        table.write(("30 1 0:30 / " + FRoot.path() + "/D rw - cifs //SRV/D rw\n" + "31 1 0:31 / " +
                     FRoot.path() + "/Archivi rw - cifs //SRV/Archivi rw\n")
                        .toUtf8());
        table.close();
        SetMountTableFile((FRoot.path() + "/mounts").toStdString());
    }

    void cleanupTestCase() { SetMountTableFile("/proc/self/mountinfo"); }

    void search_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("settings");      // the lines of dati.ini, empty for no file
        QTest::addColumn<QStringList>("existing");  // databases the stand-in attaches
        QTest::addColumn<bool>("createWorks");
        QTest::addColumn<QString>("dialogAnswer");  // "SERVER|DRIVE" for OK, empty for Cancel
        QTest::addColumn<QStringList>("tried");
        QTest::addColumn<QStringList>("messages");  // every modal widget's text, "dialog" for the prompt
        QTest::addColumn<bool>("result");

        const QString local = "{F}";
        QTest::newRow("chosen folder attached")
            << local << "etichette.fdb"
            << "" << QStringList{"{F}etichette.fdb"} << false << "" << QStringList{"attach {F}etichette.fdb"}
            << QStringList{} << true;
        QTest::newRow("empty file name") << local << ""
                                         << "" << QStringList{"{F}archivio.fdb"} << false << ""
                                         << QStringList{"attach {F}archivio.fdb"} << QStringList{} << true;
        QTest::newRow("server and alias")
            << local << "x.fdb"
            << "Nome Server=SRV\nAlias=Etichette" << QStringList{"SRV:Etichette"} << false << ""
            << QStringList{"attach SRV:Etichette"} << QStringList{} << true;
        QTest::newRow("alias created")
            << local << "x.fdb"
            << "Nome Server=SRV\nAlias=Etichette" << QStringList{} << true << ""
            << QStringList{"attach SRV:Etichette", "create SRV:Etichette"} << QStringList{kCreated} << true;
        QTest::newRow("server without alias")
            << local << "x.fdb"
            << "Nome Server=SRV" << QStringList{} << false << ""
            << QStringList{"attach {F}x.fdb", "create {F}x.fdb", "attach SRV:{F}x.fdb", "create SRV:{F}x.fdb"}
            << QStringList{} << false;
        QTest::newRow("alias without server") << local << "x.fdb"
                                              << "Alias=Etichette" << QStringList{"{F}x.fdb"} << false << ""
                                              << QStringList{"attach {F}x.fdb"} << QStringList{} << true;
        QTest::newRow("alias failing, then chosen folder")
            << local << "x.fdb"
            << "Nome Server=SRV\nAlias=Etichette" << QStringList{"{F}x.fdb"} << false << ""
            << QStringList{"attach SRV:Etichette", "create SRV:Etichette", "attach {F}x.fdb"} << QStringList{}
            << true;
        QTest::newRow("created in chosen folder")
            << local << "x.fdb"
            << "" << QStringList{} << true << "" << QStringList{"attach {F}x.fdb", "create {F}x.fdb"}
            << QStringList{kCreated} << true;
        QTest::newRow("nothing, dialog cancelled")
            << local << "x.fdb"
            << "" << QStringList{} << false << "" << QStringList{"attach {F}x.fdb", "create {F}x.fdb"}
            << QStringList{kNotFound, "dialog", kFailed} << false;
        QTest::newRow("nothing, server asked")
            << local << "x.fdb"
            << "Lettera Disco Server=E" << QStringList{"SRV:{F}x.fdb"} << false << "SRV|D"
            << QStringList{"attach {F}x.fdb", "create {F}x.fdb", "attach SRV:{F}x.fdb"}
            << QStringList{kNotFound, "dialog"} << true;
        QTest::newRow("nothing, empty server confirmed")
            << local << "x.fdb"
            << "" << QStringList{} << false << "|" << QStringList{"attach {F}x.fdb", "create {F}x.fdb"}
            << QStringList{kNotFound, "dialog", kFailed} << false;

        // A shared database folder is tried alone, and no message follows.
        for (const char* folderValue : {"Archivi\\Magazzino", "Archivi\\Magazzino\\"})
            QTest::newRow(qPrintable(QString("shared folder ") + folderValue))
                << local << "" << QString("Nome Server=SRV\nPercorsoDatabase=") + folderValue << QStringList{}
                << false << "" << QStringList{} << QStringList{} << false;

        // Network folders: a drive-letter share is tried on its server by the server's own path.
        QTest::newRow("drive-letter share")
            << "\\\\SRV\\D\\Dati\\"
            << "x.fdb"
            << "" << QStringList{"SRV:D:\\Dati\\x.fdb"} << false << ""
            << QStringList{"attach SRV:D:\\Dati\\x.fdb"} << QStringList{} << true;
        QTest::newRow("drive-letter share, asked server keeps its path")
            << "\\\\SRV\\D\\Dati\\"
            << "x.fdb"
            << "Nome Server=BACKUP\nLettera Disco Server=E" << QStringList{"BACKUP:E:\\Dati\\x.fdb"} << false
            << ""
            << QStringList{"attach SRV:D:\\Dati\\x.fdb", "create SRV:D:\\Dati\\x.fdb",
                           "attach BACKUP:E:\\Dati\\x.fdb"}
            << QStringList{} << true;
        QTest::newRow("named share without server folder")
            << "\\\\SRV\\Archivi\\Magazzino\\" << "x.fdb" << "" << QStringList{} << true << "" << QStringList{}
            << QStringList{"Attenzione: il disco con gli archivi è stato condiviso in rete con un nome - Archivi - e "
                           "non con la lettera che lo identifica. Si consiglia di correggere la condivisione oppure "
                           "di correggere manualmente la sezione Percorso Nel Server nel file Dati.ini accanto al "
                           "database"}
            << false;
        QTest::newRow("named share with server folder")
            << "\\\\SRV\\Archivi\\Magazzino\\"
            << "x.fdb"
            << "Percorso Nel Server=E:\\Dati\\Magazzino" << QStringList{"SRV:E:\\Dati\\Magazzino\\x.fdb"}
            << false << "" << QStringList{"attach SRV:E:\\Dati\\Magazzino\\x.fdb"} << QStringList{} << true;
        QTest::newRow("named share with server folder failing")
            << "\\\\SRV\\Archivi\\Magazzino\\"
            << "x.fdb"
            << "Percorso Nel Server=E:\\Dati\\Magazzino" << QStringList{} << false << ""
            << QStringList{"attach SRV:E:\\Dati\\Magazzino\\x.fdb", "create SRV:E:\\Dati\\Magazzino\\x.fdb"}
            << QStringList{kNetworkError} << false;
        // A Linux server's folder: the file follows a slash, and a failure asks no other server.
        QTest::newRow("named share with Linux server folder")
            << "\\\\SRV\\Archivi\\Magazzino\\"
            << "x.fdb"
            << "Percorso Nel Server=/srv/archivi/magazzino" << QStringList{"SRV:/srv/archivi/magazzino/x.fdb"}
            << false << "" << QStringList{"attach SRV:/srv/archivi/magazzino/x.fdb"} << QStringList{} << true;
        QTest::newRow("named share with Linux server folder failing")
            << "\\\\SRV\\Archivi\\Magazzino\\"
            << "x.fdb"
            << "Nome Server=BACKUP\nPercorso Nel Server=/srv/archivi/" << QStringList{} << false << ""
            << QStringList{"attach SRV:/srv/archivi/x.fdb", "create SRV:/srv/archivi/x.fdb"}
            << QStringList{kNetworkError} << false;
    }

    void search()
    {
        QFETCH(QString, folder);
        QFETCH(QString, fileName);
        QFETCH(QString, settings);
        QFETCH(QStringList, existing);
        QFETCH(bool, createWorks);
        QFETCH(QString, dialogAnswer);
        QFETCH(QStringList, tried);
        QFETCH(QStringList, messages);
        QFETCH(bool, result);

        const QString settingsFile = RealFolder(folder) + "dati.ini";
        QFile::remove(settingsFile);
        if (!settings.isEmpty()) {
            QFile file(settingsFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(("[CONFIG]\r\n" + settings.replace("\n", "\r\n") + "\r\n").toUtf8());
        }

        RecordingClientLibrary library;
        std::vector<std::string> names;
        for (const QString& name : existing)
            names.push_back(Expand(name).toStdString());
        library.AttachSucceedsFor(names);
        if (createWorks)
            library.CreateSucceeds();

        ModalAnswerer answerer;
        if (!dialogAnswer.isEmpty()) {
            answerer.Then(ModalAnswerer::Press("OK"));  // "Non trovato dati.ini"
            answerer.Then([dialogAnswer](QWidget* widget) {
                auto* form = qobject_cast<TKebIn2Form*>(widget);
                QVERIFY(form != nullptr);
                form->Edit1->setText(dialogAnswer.section('|', 0, 0));
                form->Edit2->setText(dialogAnswer.section('|', 1, 1));
                form->OKBtn->click();
            });
        }

        TIBDatabase connection(library.Table());
        const bool answer =
            ConnectArchive(connection, Expand(folder).toStdString(), fileName.toStdString(), "", "", nullptr);

        QStringList expected;
        for (const QString& name : tried)
            expected << Expand(name);
        QCOMPARE(NamesTried(library.Calls()), expected);
        QStringList seen;
        for (const SeenModal& modal : answerer.Seen())
            seen << (modal.ClassName == "TKebIn2Form" ? QString("dialog") : modal.Text);
        QCOMPARE(seen, messages);
        QCOMPARE(answer, result);
        QCOMPARE(connection.Connected(), result);
    }

    // The shared database folder's name, which the connection refuses before the client library
    // sees it (this computer can't open a database through a share).
    void sharedFolderName_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("name");
        QTest::newRow("no final backslash") << "Nome Server=SRV\nPercorsoDatabase=Archivi\\Magazzino"
                                            << "\\\\SRV\\Archivi\\Magazzino\\archivio.fdb";
        QTest::newRow("final backslash") << "Nome Server=SRV\nPercorsoDatabase=Archivi\\Magazzino\\"
                                         << "\\\\SRV\\Archivi\\Magazzino\\archivio.fdb";
        QTest::newRow("no server") << "PercorsoDatabase=Archivi"
                                   << "\\\\\\Archivi\\archivio.fdb";
    }
    void sharedFolderName()
    {
        QFETCH(QString, settings);
        QFETCH(QString, name);
        QFile file(FLocal + "dati.ini");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(("[CONFIG]\n" + settings + "\n").toUtf8());
        file.close();
        RecordingClientLibrary library;
        library.CreateSucceeds();
        ModalAnswerer answerer;
        TIBDatabase connection(library.Table());
        QVERIFY(!ConnectArchive(connection, FLocal.toStdString(), "", "", "", nullptr));
        QCOMPARE(QString::fromStdString(connection.DatabaseName()), name);
        QVERIFY(answerer.Seen().empty());
        QVERIFY(!QFile::exists(QDir::current().filePath(name)));
    }

    // A failed settings write while asking reaches the caller, with nothing attached.
    void settingsWriteFails()
    {
        RecordingClientLibrary library;
        ModalAnswerer answerer;
        answerer.Then(ModalAnswerer::Press("OK"));
        answerer.Then([](QWidget* widget) {
            auto* form = qobject_cast<TKebIn2Form*>(widget);
            form->Edit1->setText("SRV");
            form->OKBtn->click();
        });
        TIBDatabase connection(library.Table());
        // The folder is a file: nothing can be written below it.
        const QString folder = FRoot.path() + "/mounts/";
        QVERIFY_THROWS_EXCEPTION(EIniFileException,
                                 ConnectArchive(connection, folder.toStdString(), "x.fdb", "", "", nullptr));
        QCOMPARE(answerer.Texts(), (QStringList{kNotFound, ""}));
        QVERIFY(!connection.Connected());
    }
};

QTEST_MAIN(TestConnectArchive)
#include "test_connect_archive.moc"
