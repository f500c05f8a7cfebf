/*
 * Checks how the program's title is derived, how messages are ended and how they appear in boxes.
 * Two tests compare plain string functions with rows of input and expected output; the other two
 * open message boxes and compare what a ModalAnswerer saw of them. All run under the TApplication
 * that main creates first.
 */
#include <QMessageBox>
#include <QtTest>

#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "tests/support/ModalAnswerer.h"

// Q_OBJECT in a .cpp file needs the .moc include at the end. Qt Test runs the private slots as
// tests and takes the rows for title from title_data, and likewise for the other pairs.
class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    void title_data()
    {
        QTest::addColumn<QString>("programFile");
        QTest::addColumn<QString>("title");
        QTest::newRow("installed") << "/usr/bin/brannick"
                                   << "brannick";
        QTest::newRow("upper case") << "/opt/LABELS.EXE"
                                    << "Labels";
        // The first letter keeps its case and only the rest is lowered: LABELS.EXE gives "Labels",
        // but bRANNICK gives "brannick".
        QTest::newRow("first kept") << "bRANNICK"
                                    << "brannick";
        QTest::newRow("cut at first dot") << "/a.b/Stampa.Etichette.bin"
                                          << "Stampa";
        QTest::newRow("dot in folder only") << "/home/x.y/Banco"
                                            << "Banco";
        QTest::newRow("leading dot") << "/tmp/.hidden"
                                     << "";
        QTest::newRow("digits") << "/tmp/ETI2000"
                                << "Eti2000";
    }
    void title()
    {
        QFETCH(QString, programFile);
        QFETCH(QString, title);
        QCOMPARE(QString::fromStdString(TitleFromProgramFile(programFile.toStdString())), title);
    }

    // The rows fit one rule: a dot is added when the last byte lies above '.' (0x2E). The digit 2
    // (0x32) and ? (0x3F) get one, while ) (0x29), ! (0x21) and a blank (0x20) do not.
    void finalDot_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("ends in dot") << "Fatto."
                                     << "Fatto.";
        QTest::newRow("letter") << "Errore"
                                << "Errore.";
        QTest::newRow("digit") << "Codice 42"
                               << "Codice 42.";
        QTest::newRow("question mark") << "Pronto?"
                                       << "Pronto?.";
        QTest::newRow("bracket") << "Errore (grave)"
                                 << "Errore (grave)";
        QTest::newRow("exclamation") << "Attenzione!"
                                     << "Attenzione!";
        QTest::newRow("blank") << "Fine "
                               << "Fine ";
        // In UTF-8 this text ends in the byte 0xA0, which is negative as a signed char, so a
        // signed comparison with '.' would leave the dot out.
        QTest::newRow("accented") << "Città"
                                  << "Città.";
    }
    void finalDot()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(MessageWithDot(message.toStdString())), shown);
    }

    // What leaves an event handler is shown (EAbort is not) and the loop goes on.
    void defaultHandler_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("Exception") << 0 << QStringList{"Unable to write to /x/dati.ini."};
        QTest::newRow("EAbort") << 1 << QStringList{};
        // The standard leaves the text of what() to the library, so this row relies on one that
        // answers "std::bad_alloc".
        QTest::newRow("std::exception") << 2 << QStringList{"std::bad_alloc."};
    }
    void defaultHandler()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, shown);
        ModalAnswerer answerer;
        QObject target;
        QTimer::singleShot(0, &target, [kind] {
            if (kind == 0)
                throw EIniFileException("Unable to write to /x/dati.ini");
            if (kind == 1)
                throw EAbort("");
            throw std::bad_alloc();
        });
        bool after = false;
        // Both timers fire inside the loop that QTRY_VERIFY runs. This later one can set the flag
        // only if the loop outlived the throw, which also proves the EAbort row, where no box
        // appears.
        QTimer::singleShot(50, &target, [&after] { after = true; });
        QTRY_VERIFY(after);
        QCOMPARE(answerer.Texts(), shown);
        for (const SeenModal& seen : answerer.Seen()) {
            QCOMPARE(seen.Title.toStdString(), ApplicationTitle());
            QCOMPARE(seen.Icon, QMessageBox::Critical);
        }
    }

    void boxes()
    {
        ModalAnswerer answerer;
        ShowMessage("<b>Archivi</b>");
        MessageDlg("Nessun archivio collegato", TMsgDlgType::mtWarning);
        MessageDlg("Stampa effettuata", TMsgDlgType::mtInformation);
        // A failing QCOMPARE leaves the test, so checking the count first keeps the indexes below
        // in range.
        QCOMPARE(answerer.Seen().size(), std::size_t(3));
        QCOMPARE(answerer.Seen()[0].Title.toStdString(), ApplicationTitle());
        QCOMPARE(answerer.Seen()[0].Icon, QMessageBox::NoIcon);
        QCOMPARE(answerer.Seen()[1].Title, QString("Warning"));
        QCOMPARE(answerer.Seen()[1].Icon, QMessageBox::Warning);
        QCOMPARE(answerer.Seen()[2].Title, QString("Information"));
        QCOMPARE(answerer.Seen()[2].Icon, QMessageBox::Information);
    }
};

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TestApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_application.moc"
