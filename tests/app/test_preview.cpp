// Choosing an archive in the main window and previewing its labels, on the real embedded engine:
// every outcome of a choice, the order of the rows, their texts, closing with an archive open.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QtTest>

#include "app/BaseMain.h"
#include "platform/database/IBDatabase.h"
#include "platform/database/IBQuery.h"
#include "platform/files/SmbMounts.h"
#include "platform/printing/PrintSystem.h"
#include "platform/ui/Application.h"
#include "tests/app/WindowDriver.h"
#include "tests/database/test_query_support.h"
#include "tests/support/RecordingPrintSystem.h"

namespace {

const QByteArray kLabels =
    "CREATE TABLE VARNOCKR (TESTATA INTEGER, RIGA INTEGER, REPORT_ETICHETTA VARCHAR(200), NOTE "
    "VARCHAR(20));\n"
    "INSERT INTO VARNOCKR VALUES (2, 1, '^XA^FDdue uno^FS^XZ', 'c');\n"
    "INSERT INTO VARNOCKR VALUES (1, 2, '^XA^FDCitt\xE0 \xE8 l\xE0^FS^XZ', 'b');\n"
    "INSERT INTO VARNOCKR VALUES (1, 1, '^XA^FDuno uno^FS^XZ', 'a');\n"
    "INSERT INTO VARNOCKR VALUES (10, 0, '^XA^FDdieci^FS^XZ', 'd');\n";

const QStringList kRows = {"1|1|^XA^FDuno uno^FS^XZ|a", QString::fromUtf8("1|2|^XA^FDCittà è là^FS^XZ|b"),
                           "2|1|^XA^FDdue uno^FS^XZ|c", "10|0|^XA^FDdieci^FS^XZ|d"};

}  // namespace

class TestPreview : public QObject
{
    Q_OBJECT

    TTestArchives FArchives;
    RecordingPrintSystem FPrinters;
    QString FLabels;

private slots:
    void initTestCase()
    {
        SetPrintSystem(&FPrinters);
        FLabels = FArchives.Create("etichette.fdb", kLabels);
    }
    void cleanupTestCase() { SetPrintSystem(nullptr); }

    void openedInOrder()
    {
        TBaseMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        ModalAnswerer answerer;
        ChooseArchive(form, answerer, FLabels);
        QCOMPARE(form.EditArchivio->text(), FLabels);
        QVERIFY(form.ButtonStampa->isEnabled());
        QVERIFY(form.QueryAnteprima->Active());
        QCOMPARE(form.QueryAnteprima->SQL(), (std::vector<std::string>{"SELECT", "  *", "FROM", "  VARNOCKR",
                                                                       "ORDER BY", "  TESTATA,", "  RIGA"}));
        QCOMPARE(GridTitles(form), (QStringList{"TESTATA", "RIGA", "REPORT_ETICHETTA", "NOTE"}));
        QTRY_COMPARE(GridRows(form), kRows);
        QTRY_COMPARE(form.GridAnteprima->currentIndex().row(), 0);
        QVERIFY(answerer.Seen().size() == 1);  // the open dialog alone
        // With BRANNICK_SCREENSHOT set to a file name, the window as the operator sees it now.
        if (const QString shot = qEnvironmentVariable("BRANNICK_SCREENSHOT"); !shot.isEmpty())
            form.grab().save(shot);

        // The same archive again: detached, attached anew, the first row current again.
        PickRow(form, 2);
        QCOMPARE(form.QueryAnteprima->FieldByName("NOTE").AsString(), std::string("c"));
        ChooseArchive(form, answerer, FLabels);
        QVERIFY(form.QueryAnteprima->Active());
        QTRY_COMPARE(form.GridAnteprima->currentIndex().row(), 0);
        QCOMPARE(form.QueryAnteprima->FieldByName("NOTE").AsString(), std::string("a"));
        QTRY_COMPARE(GridRows(form), kRows);
    }

    // The outcomes that follow an archive already on show.
    void outcomes_data()
    {
        QTest::addColumn<QString>("choice");  // what the operator picks
        QTest::addColumn<bool>("pathShown");  // EditArchivio shows the new path
        QTest::addColumn<bool>("attached");
        QTest::addColumn<bool>("stampa");
        QTest::addColumn<QStringList>("rows");      // the grid afterwards
        QTest::addColumn<QStringList>("messages");  // after the open dialog
        QTest::newRow("dialog cancelled") << "" << false << true << true << kRows << QStringList{};
        QTest::newRow("new name: created, opening failed")
            << "nuovo.fdb" << true << true << true << QStringList{}
            << QStringList{"Effettuata creazione data base", "error"};
        QTest::newRow("not attached after trying")
            << "rotto.fdb" << true << false << false << QStringList{}
            << QStringList{"Non trovato dati.ini", "TKebIn2Form",
                           "Apertura / creazione del database non riuscita!"};
        const QStringList namedShareWarning{
            "Attenzione: il disco con gli archivi è stato condiviso in rete con un nome - Archivi - e "
            "non con la lettera che lo identifica. Si consiglia di correggere la condivisione oppure "
            "di correggere manualmente la sezione Percorso Nel Server nel file Dati.ini accanto al "
            "database"};
        QTest::newRow("network name typed: the same as through the mount")
            << "typed" << true << true << false << kRows << namedShareWarning;
        QTest::newRow("no attach tried: named share")
            << "share" << true << true << false << kRows << namedShareWarning;
    }
    void outcomes()
    {
        QFETCH(QString, choice);
        QFETCH(bool, pathShown);
        QFETCH(bool, attached);
        QFETCH(bool, stampa);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, messages);

        QTemporaryDir folder;
        QString path;
        if (choice == "nuovo.fdb") {
            path = folder.filePath("nuovo.fdb");
        } else if (choice == "rotto.fdb") {
            // A file that is no database: neither attached nor replaced.
            path = folder.filePath("rotto.fdb");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("non un database");
        } else if (choice == "share" || choice == "typed") {
            // A file on an SMB share mounted under its name.
            QVERIFY(QDir(folder.path()).mkpath("Archivi/Magazzino"));
            QFile table(folder.filePath("mounts"));
            QVERIFY(table.open(QIODevice::WriteOnly));
            table.write("30 1 0:30 / " + QFile::encodeName(folder.filePath("Archivi")) +
                        " rw - cifs //SRV/Archivi rw\n");
            table.close();
            SetMountTableFile(folder.filePath("mounts").toStdString());
            path = choice == "typed" ? "\\\\SRV\\Archivi\\Magazzino\\etichette.fdb"
                                     : folder.filePath("Archivi/Magazzino/etichette.fdb");
        }

        TBaseMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        ModalAnswerer answerer;
        ChooseArchive(form, answerer, FLabels);
        answerer.Clear();
        ChooseArchive(form, answerer, path);
        SetMountTableFile("/proc/self/mountinfo");

        const QString shown =
            choice == "share" || choice == "typed" ? "\\\\SRV\\Archivi\\Magazzino\\etichette.fdb" : path;
        QCOMPARE(form.EditArchivio->text(), pathShown ? shown : FLabels);
        QCOMPARE(form.DatabaseVarnock->Connected(), attached);
        QCOMPARE(form.ButtonStampa->isEnabled(), stampa);
        QTRY_COMPARE(GridRows(form), rows);
        QStringList seen;
        for (const SeenModal& modal : answerer.Seen()) {
            if (modal.ClassName == "QFileDialog")
                continue;
            seen << (modal.Icon == QMessageBox::Critical ? QString("error")
                     : modal.ClassName == "QMessageBox"  ? modal.Text
                                                         : modal.ClassName);
        }
        QCOMPARE(seen, messages);
        if (choice == "nuovo.fdb") {
            // The server's own words: the new, empty archive has no label table.
            QVERIFY2(answerer.Seen().back().Text.contains("VARNOCKR"),
                     qPrintable(answerer.Seen().back().Text));
            QVERIFY(!form.QueryAnteprima->Active());
        }
        if (choice == "rotto.fdb") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("non un database"));
        }
    }

    // A file on a share mounted under its drive letter is named as the network knows it, tried on
    // its server by the server's own path, and its dati.ini is read through the mount. The hosts
    // are in the .invalid domain, which no resolver knows: the attempts fail at once.
    void driveLetterShare_data()
    {
        QTest::addColumn<bool>("typed");  // the network name typed instead of the file picked
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("lastTried");
        for (const bool typed : {false, true}) {
            const QString how = typed ? ", typed" : "";
            QTest::newRow(qPrintable("no server in dati.ini" + how))
                << typed << QByteArray()
                << QStringList{"Non trovato dati.ini", "TKebIn2Form",
                               "Apertura / creazione del database non riuscita!"}
                << "srv.invalid:D:\\Etichette\\archivio.fdb";
            QTest::newRow(qPrintable("server and drive in dati.ini" + how))
                << typed << QByteArray("[CONFIG]\r\nNome Server=altro.invalid\r\nLettera Disco Server=E\r\n")
                << QStringList{} << "altro.invalid:E:\\Etichette\\archivio.fdb";
        }
    }
    void driveLetterShare()
    {
        QFETCH(bool, typed);
        QFETCH(QByteArray, settings);
        QFETCH(QStringList, messages);
        QFETCH(QString, lastTried);
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkpath("D/Etichette"));
        QFile table(folder.filePath("mounts"));
        QVERIFY(table.open(QIODevice::WriteOnly));
        table.write("30 1 0:30 / " + QFile::encodeName(folder.filePath("D")) +
                    " rw - cifs //srv.invalid/D rw\n");
        table.close();
        if (!settings.isEmpty()) {
            QFile ini(folder.filePath("D/Etichette/dati.ini"));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(settings);
        }
        SetMountTableFile(folder.filePath("mounts").toStdString());

        TBaseMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        ModalAnswerer answerer;
        ChooseArchive(form, answerer,
                      typed ? "\\\\srv.invalid\\D\\Etichette\\archivio.fdb"
                            : folder.filePath("D/Etichette/archivio.fdb"));
        SetMountTableFile("/proc/self/mountinfo");

        QCOMPARE(form.EditArchivio->text(), QString("\\\\srv.invalid\\D\\Etichette\\archivio.fdb"));
        QStringList seen;
        for (const SeenModal& modal : answerer.Seen())
            if (modal.ClassName != "QFileDialog")
                seen << (modal.ClassName == "QMessageBox" ? modal.Text : modal.ClassName);
        QCOMPARE(seen, messages);
        QCOMPARE(QString::fromStdString(form.DatabaseVarnock->DatabaseName()), lastTried);
        QVERIFY(!form.DatabaseVarnock->Connected());
        QVERIFY(!form.ButtonStampa->isEnabled());
        // Nothing was made on the share: the archive is the server's to open.
        QVERIFY(!QFile::exists(folder.filePath("D/Etichette/archivio.fdb")));
    }

    // The dialog offers exactly the archives of a folder, under the description the operators know.
    void dialogFilter()
    {
        QTemporaryDir folder;
        for (const char* name : {"a.fdb", "b.gdb", "c.txt", "d.fdb.bak", "e.FDB"}) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        TBaseMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        ModalAnswerer answerer;
        QStringList listed;
        QString title, filter;
        answerer.Then([&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            title = dialog->windowTitle();
            filter = dialog->findChild<QComboBox*>("fileTypeCombo")->currentText();
            dialog->setDirectory(folder.path());
            auto* view = dialog->findChild<QListView*>("listView");
            // The folder is read in the background.
            for (int i = 0; i < 100 && view->model()->rowCount(view->rootIndex()) < 3; ++i)
                QTest::qWait(20);
            QTest::qWait(100);
            for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
                listed << view->model()->index(r, 0, view->rootIndex()).data().toString();
            dialog->reject();
        });
        form.ButtonArchivio->click();
        QCOMPARE(title, QString("Selezione archivio Varnock"));
        QCOMPARE(filter, QString("Archivi Interbase (*.gdb;*.fdb)"));
        listed.sort();
        // Letter case doesn't matter, as on the Windows computers the archives come from.
        QCOMPARE(listed, (QStringList{"a.fdb", "b.gdb", "e.FDB"}));
    }

    // Closing with an archive on show ends its transaction and lets go of the file, silently.
    void closingWithArchiveOpen()
    {
        auto* form = new TBaseMainForm;
        form->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<TBaseMainForm> alive(form);
        form->show();
        ModalAnswerer answerer;
        ChooseArchive(*form, answerer, FLabels);
        QVERIFY(form->QueryAnteprima->Active());
        answerer.Clear();
        form->ButtonChiudi->click();
        QTRY_VERIFY(alive.isNull());
        QVERIFY(answerer.Seen().empty());
        // Nothing holds the archive any more: another attachment can have it.
        QCOMPARE(FArchives.Select(FLabels, "SELECT COUNT(*) FROM VARNOCKR"), QStringList{"4"});
    }
};

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TestPreview test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_preview.moc"
