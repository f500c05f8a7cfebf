// Start-up without the database client library: no window, the "Application Error" box (also on
// stderr) and exit code 1.

#include <QProcess>
#include <QtTest>

#include "app/Brannick.h"
#include "platform/ui/Application.h"
#include "tests/support/ModalAnswerer.h"

namespace {
const QString kMessage =
    "InterBase library gds32.dll not found in the path. Please install InterBase to use this "
    "functionality.\n";
}

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void missingLibraryInProcess()
    {
        qputenv("BRANNICK_CLIENT_LIBRARY", "/nonexistent/libfbclient.so.2");
        ModalAnswerer answerer;
        const int exitCode = Brannick(*static_cast<TApplication*>(qApp));
        QCOMPARE(exitCode, 1);
        QCOMPARE(answerer.Seen().size(), std::size_t(1));
        QCOMPARE(answerer.Seen()[0].Title, QString("Application Error"));
        QCOMPARE(answerer.Seen()[0].Icon, QMessageBox::Critical);
        const QString text = answerer.Seen()[0].Text;
        QVERIFY2(QRegularExpression("^Exception EIBClientError in module test_startup at [0-9A-F]{8}\\.\\n")
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
        QVERIFY2(text.endsWith("\n" + kMessage), qPrintable(text));
        QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                             [](QWidget* w) { return w->isVisible(); }));
    }

    // The real program says the same on stderr before its box, which a test can't press: it is
    // ended once the text is there.
    void missingLibraryProgram()
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("BRANNICK_CLIENT_LIBRARY", "libdoes-not-exist.so");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.start(BRANNICK_BINARY, {});
        QVERIFY(program.waitForStarted());
        QByteArray err;
        for (int i = 0; i < 200 && !err.contains(kMessage.toUtf8()); ++i) {
            program.waitForReadyRead(100);
            err += program.readAllStandardError();
        }
        program.kill();
        program.waitForFinished();
        // Qt may say things of its own on stderr too.
        const QRegularExpression report("Exception EIBClientError in module brannick at [0-9A-F]{8}\\.\n" +
                                        QRegularExpression::escape(kMessage));
        QVERIFY2(report.match(QString::fromUtf8(err)).hasMatch(), err.constData());
    }
};

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup.moc"
