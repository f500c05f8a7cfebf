// The server location prompt: the two-field dialog driven with keys and clicks, and what
// AskServerLocation hands back and writes for each way of leaving it.

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "archive/Kebin2.h"
#include "archive/archive_connection.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"
#include "tests/support/ModalAnswerer.h"

namespace {

// The accented letter is why the text goes through fromUtf8. promptAsShown compares it with the
// label's text exactly, so the "\r\n" in the middle must match too.
const QString kPrompt = QString::fromUtf8(
    "Inserire il nome del computer e la lettera della sua\r\n"
    "unità disco dove risulta ospitato (o sarà ospitato) il database");

// Asked again before each step, because a <Tab> moves the focus and a later key must land where an
// operator's would. The form itself takes the keys when nothing has the focus.
QWidget* KeyTarget(TKebIn2Form* form)
{
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr ? focus : form;
}

// Plays a script on the dialog as the operator would: plain characters are typed where the focus
// is, and <Tab>, <Return>, <Enter> (keypad), <Esc>, <ClickOK>, <ClickCancel>, <CloseBox> (the
// window system's close request) and <Close> (close() from the program) are single steps.
void Play(TKebIn2Form* form, const QString& script)
{
    // Group 1 is the name of a step, group 2 a run of plain characters. "SRV<Tab>D<Return>" gives
    // four matches: SRV typed, Tab, D typed, Return. A "<" can't be typed this way, since it opens
    // a step.
    static const QRegularExpression token("<(\\w+)>|([^<]+)");
    for (const QRegularExpressionMatch& m : token.globalMatch(script)) {
        if (!m.captured(2).isEmpty()) {
            QTest::keyClicks(KeyTarget(form), m.captured(2));
            continue;
        }
        const QString step = m.captured(1);
        if (step == "Tab") {
            QTest::keyClick(KeyTarget(form), Qt::Key_Tab);
        } else if (step == "Return") {
            QTest::keyClick(KeyTarget(form), Qt::Key_Return);
        } else if (step == "Enter") {
            QTest::keyClick(KeyTarget(form), Qt::Key_Enter, Qt::KeypadModifier);
        } else if (step == "Esc") {
            QTest::keyClick(KeyTarget(form), Qt::Key_Escape);
        } else if (step == "ClickOK") {
            QTest::mouseClick(form->OKBtn, Qt::LeftButton);
        } else if (step == "ClickCancel") {
            QTest::mouseClick(form->CancelBtn, Qt::LeftButton);
        } else if (step == "CloseBox") {
            // Sent to the QWindow, so the request reaches the dialog by way of its native window,
            // while the <Close> step calls the widget directly. The dialog must have been shown by
            // then, or there is no window handle.
            QCloseEvent close;
            QCoreApplication::sendEvent(form->windowHandle(), &close);
        } else if (step == "Close") {
            form->close();
        } else {
            // Ends the whole program, so that a misspelt step can't pass for a script that merely
            // left the dialog open.
            qFatal("unknown step %s", qPrintable(step));
        }
    }
}

// What the test saw of one modal run of the dialog.
struct DialogRun
{
    // -1 is none of the answers the tests expect (0 closed, 1 OK, 2 Cancel), so a run whose end
    // was never seen can't match one of them.
    short Answer = -1;      // FAnswer when the run ended
    bool LeftOpen = false;  // the script did not end the run (the test closed it)
    bool WasActive = false;
    // Becomes null when the dialog is destroyed, which is how the tests tell that
    // AskServerLocation has released it.
    QPointer<TKebIn2Form> Form;
};

// Queues the answers to the prompt: the message "Non trovato dati.ini" is dismissed, then the
// script is played on the dialog once it is active. Before the script runs, inspect sees the
// dialog as shown.
void AnswerPrompt(ModalAnswerer& answerer, const QString& script, DialogRun& run,
                  std::function<void(TKebIn2Form*)> inspect = {})
{
    answerer.Then(ModalAnswerer::Press("OK"));
    // The script and inspect are copied into the closure, but run is held by reference: it must
    // still exist when the dialog comes up, which is later than this function's return.
    answerer.Then([script, &run, inspect](QWidget* widget) {
        auto* form = qobject_cast<TKebIn2Form*>(widget);
        // Some other window came in the dialog's place. Closing it lets the modal call end, and
        // LeftOpen makes answers() fail with a message.
        if (form == nullptr) {
            run.LeftOpen = true;
            widget->close();
            return;
        }
        run.Form = form;
        // Typing relies on QApplication::focusWidget(), which is null until one of the program's
        // windows is active. A timeout is only recorded here; promptAsShown checks it.
        run.WasActive = QTest::qWaitForWindowActive(form);
        // FAnswer has to be copied at the moment the dialog ends, as the form is gone once
        // AskServerLocation returns. The connection is made before the script plays, or a quick
        // end would be missed.
        QObject::connect(form, &QDialog::finished, form, [form, &run] { run.Answer = form->FAnswer; });
        if (inspect)
            inspect(form);
        Play(form, script);
        // Without this a script that does not close the dialog would leave the modal run waiting.
        // The reject comes after LeftOpen is set, so the answer it produces isn't taken for the
        // script's.
        if (form->isVisible()) {
            run.LeftOpen = true;
            form->reject();
        }
    });
}

QString Folder(const QTemporaryDir& dir)
{
    // The closing slash matters: file names are made by appending "dati.ini" straight to this
    // string.
    return dir.path() + "/";
}

void WriteFile(const QString& name, const QByteArray& bytes)
{
    QFile file(name);
    // On failure QVERIFY records it and by default returns from this helper alone; the calling
    // test goes on. The file is closed, and so flushed, when the helper ends.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray ReadFile(const QString& name)
{
    QFile file(name);
    // A file that can't be opened reads as no bytes, just like an empty one. Callers that care
    // about the difference check for existence themselves.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines of section CONFIG as "key=value": the key without the blanks around it, the value
// exactly as it stands after the "=".
QStringList ConfigLines(const QString& fileName)
{
    QStringList lines;
    bool inConfig = false;
    for (QString line : QString::fromUtf8(ReadFile(fileName)).split('\n')) {
        line.remove('\r');
        if (line.trimmed().startsWith('[')) {
            // Every section header sets the flag afresh, so keys of a section that follows CONFIG
            // are left out.
            inConfig = line.trimmed().compare("[CONFIG]", Qt::CaseInsensitive) == 0;
        } else if (inConfig && line.contains('=')) {
            // Only the first "=" separates, and the value is not trimmed: "Nome Server=  SRV 2 "
            // keeps its two leading blanks and the trailing one.
            const qsizetype eq = line.indexOf('=');
            lines << line.left(eq).trimmed() + "=" + line.mid(eq + 1);
        }
    }
    // Sorting makes the comparison independent of the order in the file, so expected lists must be
    // in sorted order too. A key written twice still shows up as two lines.
    lines.sort();
    return lines;
}

}  // namespace

// The first four tests build TKebIn2Form themselves and look at the bare dialog; promptAsShown,
// answers and writeFails reach it through AskServerLocation. Qt Test pairs each _data slot with
// the test of the same name and runs that test once for each row.
class TestAskServerLocation : public QObject
{
    Q_OBJECT

private slots:
    void designedForm();
    void layoutAsShown_data();
    void layoutAsShown();
    void promptSizesItself();
    void focusAndTabOrder();
    void promptAsShown();
    void answers_data();
    void answers();
    void writeFails_data();
    void writeFails();
};

// The dialog as designed, before its user changes it.
void TestAskServerLocation::designedForm()
{
    QWidget owner;
    TKebIn2Form form(&owner);
    QCOMPARE(form.FAnswer, short(0));
    QCOMPARE(form.objectName(), QString("KebIn2Form"));
    QCOMPARE(form.windowTitle(), QString("Dialog"));
    QCOMPARE(form.Label1->text(), QString("Inserisci data e numero:"));
    QCOMPARE(form.Edit1->text(), QString("Edit1"));
    QCOMPARE(form.Edit2->text(), QString());
    QCOMPARE(form.OKBtn->text(), QString("OK"));
    QCOMPARE(form.CancelBtn->text(), QString("Cancel"));
    QVERIFY(form.OKBtn->isDefault());
    QVERIFY(form.font().bold());
    // Designed at 96 dpi as 12 pixels high.
    QCOMPARE(form.font().pointSize(), 9);
    // Each child must show the form's own font, so that a font set on the form later reaches all
    // of them.
    for (QWidget* child : form.findChildren<QWidget*>())
        QCOMPARE(child->font(), form.font());
    QCOMPARE(form.Bevel1->frameShape(), QFrame::Box);
    QCOMPARE(form.Bevel1->frameShadow(), QFrame::Sunken);

    // The standard glyphs of the two button kinds.
    const auto glyph = [&form](QStyle::StandardPixmap which) {
        // Icons have no useful equality, so both sides are rendered at 16 pixels with the form's
        // style and compared as images.
        return form.style()->standardIcon(which).pixmap(16).toImage();
    };
    // Two null icons would render to equal null images; this check keeps the comparison below from
    // passing that way.
    QVERIFY(!form.OKBtn->icon().isNull());
    QCOMPARE(form.OKBtn->icon().pixmap(16).toImage(), glyph(QStyle::SP_DialogOkButton));
    QCOMPARE(form.CancelBtn->icon().pixmap(16).toImage(), glyph(QStyle::SP_DialogCancelButton));

    // Neither box limits what is typed.
    const QString longText(40000, 'x');
    // 40000 characters is more than QLineEdit's default maximum of 32767, so an unchanged default
    // would cut the text. insert() adds at the cursor, which leaves the designed "Edit1" in front.
    form.Edit1->insert(longText);
    form.Edit2->insert(longText + "\\:/<>");
    QCOMPARE(form.Edit1->text(), "Edit1" + longText);
    QCOMPARE(form.Edit2->text(), longText + "\\:/<>");
}

void TestAskServerLocation::layoutAsShown_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("geometry");
    // Rectangles are x, y, width, height within the form, and the first column is the object name
    // the test searches for. Label1 has no row because its size depends on its text and font.
    QTest::newRow("Bevel1") << "Bevel1" << QRect(8, 8, 313, 89);
    QTest::newRow("OKBtn") << "OKBtn" << QRect(93, 108, 77, 27);
    QTest::newRow("CancelBtn") << "CancelBtn" << QRect(177, 108, 77, 27);
    QTest::newRow("Edit2") << "Edit2" << QRect(168, 56, 127, 20);
    QTest::newRow("Edit1") << "Edit1" << QRect(24, 56, 129, 20);
}

// Absolute geometry survives showing: no layout moves or stretches anything.
void TestAskServerLocation::layoutAsShown()
{
    QFETCH(QString, control);
    QFETCH(QRect, geometry);
    QWidget owner;
    TKebIn2Form form(&owner);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* widget = form.findChild<QWidget*>(control);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(form.Label1->pos(), QPoint(13, 32));
    QCOMPARE(form.Label1->size(), form.Label1->sizeHint());
}

// The prompt follows its text and font, set before showing or while shown.
void TestAskServerLocation::promptSizesItself()
{
    QWidget owner;
    TKebIn2Form form(&owner);
    form.Label1->setText("A much longer prompt than the designed one");
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.Label1->size(), form.Label1->sizeHint());

    // While the dialog is shown the label may be resized only after events are processed, hence
    // the retrying comparison.
    form.Label1->setText("one\ntwo");
    QTRY_COMPARE(form.Label1->size(), form.Label1->sizeHint());
    // Matching the size hint would not prove that the line break counts; two full line heights do.
    QVERIFY(form.Label1->height() >= 2 * form.Label1->fontMetrics().lineSpacing());
    QFont font = form.font();
    font.setPointSize(20);
    form.setFont(font);
    QTRY_COMPARE(form.Label1->size(), form.Label1->sizeHint());
    QCOMPARE(form.Label1->pos(), QPoint(13, 32));
}

// Frame, placement, the focus at the start and the Tab cycle of a shown dialog.
void TestAskServerLocation::focusAndTabOrder()
{
    QWidget owner;
    // The owner's centre is near (100, 50), so a dialog centred on it would miss the screen's
    // centre on an ordinary display.
    owner.setGeometry(0, 0, 200, 100);
    owner.show();
    TKebIn2Form form(&owner);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QCOMPARE(form.windowFlags(),
             Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QCOMPARE(form.size(), QSize(329, 148));
    // Minimum, maximum and current size being equal is what stops the operator from resizing the
    // dialog.
    QCOMPARE(form.minimumSize(), QSize(329, 148));
    QCOMPARE(form.maximumSize(), QSize(329, 148));
    // Centred on the screen, not on the owner.
    const QPoint centre = form.screen()->geometry().center();
    QVERIFY2((form.frameGeometry().center() - centre).manhattanLength() <= 1,
             qPrintable(QString("dialog at %1,%2").arg(form.x()).arg(form.y())));

    QCOMPARE(QApplication::focusWidget(), form.Edit1);
    // Starts from Edit1, goes once round and one step further. The fifth Tab ends on Edit2, from
    // where the Backtab below has to return to Edit1.
    const QList<QWidget*> cycle = {form.Edit2, form.OKBtn, form.CancelBtn, form.Edit1, form.Edit2};
    for (QWidget* next : cycle) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), form.Edit1);
    QCOMPARE(form.FAnswer, short(0));
}

// No settings: the message, then the dialog as AskServerLocation makes it. A drive letter in the
// file does not go into the right box. With BRANNICK_SCREENSHOT set to a file name, the dialog as
// shown is saved there (and, on an X display, the whole screen beside it).
void TestAskServerLocation::promptAsShown()
{
    QTemporaryDir dir;
    // A drive without a server name is not enough to skip the prompt.
    WriteFile(Folder(dir) + "dati.ini", "[CONFIG]\r\nLettera Disco Server=E\r\n");
    QWidget owner;
    ModalAnswerer answerer;
    DialogRun run;
    // Everything to be checked is copied out while the dialog is up, since the form no longer
    // exists when the comparisons are made.
    QString title, text, edit1, edit2, family, labelFont;
    QWidget* focus = nullptr;
    QRect label;
    int lineSpacing = 0;
    bool regular = false;
    double points = 0;
    AnswerPrompt(answerer, "<Esc>", run, [&](TKebIn2Form* form) {
        title = form->windowTitle();
        text = form->Label1->text();
        edit1 = form->Edit1->text();
        edit2 = form->Edit2->text();
        // Serves as a yes or no: by the time it is tested the form is destroyed, so the pointer
        // may be compared with null but not followed.
        focus = QApplication::focusWidget() == form->Edit1 ? form->Edit1 : nullptr;
        label = form->Label1->geometry();
        lineSpacing = form->Label1->fontMetrics().lineSpacing();
        family = form->font().family();
        points = form->font().pointSizeF();
        regular = !form->font().bold() && !form->font().italic();
        labelFont = form->Label1->font() == form->font() ? "form's" : form->Label1->font().toString();
        const QString shot = qEnvironmentVariable("BRANNICK_SCREENSHOT");
        if (!shot.isEmpty()) {
            form->grab().save(shot);
            // The program run here grabs the X root window and is waited for, so the dialog is
            // still up in the picture. "a.png" gives "a-screen.png".
            if (qEnvironmentVariableIsSet("DISPLAY"))
                QProcess::execute("import",
                                  {"-window", "root", QString(shot).replace(".png", "-screen.png")});
        }
    });
    std::string server = "old", drive = "old";
    AskServerLocation(server, drive, Folder(dir).toStdString(), &owner);

    QCOMPARE(answerer.Seen().size(), size_t(2));
    QCOMPARE(answerer.Seen()[0].ClassName, QString("QMessageBox"));
    QCOMPARE(answerer.Seen()[0].Title, QString::fromStdString(ApplicationTitle()));
    QCOMPARE(answerer.Seen()[0].Text, QString("Non trovato dati.ini"));
    QCOMPARE(answerer.Seen()[0].Icon, QMessageBox::NoIcon);
    QCOMPARE(answerer.Seen()[1].ClassName, QString("TKebIn2Form"));
    QVERIFY(run.WasActive);
    QCOMPARE(title, QString("Non trovato dati.ini"));
    QCOMPARE(text, kPrompt);
    QCOMPARE(edit1, QString());
    QCOMPARE(edit2, QString());
    QVERIFY2(focus != nullptr, "the caret is not in Edit1");
    // The designed font was bold and 9 points; AskServerLocation replaces it with regular 8-point
    // Arial, and the label must follow.
    QCOMPARE(family, QString("Arial"));
    QCOMPARE(points, 8.0);
    QVERIFY(regular);
    QCOMPARE(labelFont, QString("form's"));
    // Ten pixels above the designed 32. With the boxes designed at y 56, that leaves 34 pixels for
    // the two lines instead of 24.
    QCOMPARE(label.topLeft(), QPoint(13, 22));
    QVERIFY2(label.height() >= 2 * lineSpacing, "the prompt does not show two lines");
    QVERIFY(run.Form.isNull());  // released before AskServerLocation returned
    // Esc gives no server name, but the drive read from the file is still handed back.
    QCOMPARE(server, std::string());
    QCOMPARE(drive, std::string("E"));
}

void TestAskServerLocation::answers_data()
{
    // Null and empty mean different things in the first two columns, so a row without a file or a
    // dialog must use a default-constructed value, not "".
    QTest::addColumn<QByteArray>("before");    // dati.ini before the call; null: no file
    QTest::addColumn<QString>("script");       // played on the dialog; null: no dialog expected
    QTest::addColumn<int>("answer");           // FAnswer when the dialog closed
    QTest::addColumn<QString>("server");       // ServerName back
    QTest::addColumn<QString>("drive");        // DriveLetter back
    QTest::addColumn<QStringList>("written");  // section CONFIG after; null: file unchanged

    const QByteArray none;
    const QByteArray both = "[CONFIG]\r\nNome Server=SRV1\r\nLettera Disco Server=E\r\n";
    const QByteArray driveOnly = "[CONFIG]\r\nLettera Disco Server=E\r\n";
    const QStringList unchanged;

    // With a server name in the file nothing is asked. The -1 is only a filler: answers() doesn't
    // compare the answer when no dialog is expected.
    QTest::newRow("server and drive in the file") << both << QString() << -1 << "SRV1"
                                                  << "E" << unchanged;
    QTest::newRow("server in the file, no drive")
        << QByteArray("[CONFIG]\r\nNome Server=SRV1\r\n") << QString() << -1 << "SRV1"
        << "" << unchanged;

    QTest::newRow("click OK") << none << "SRV<Tab>D<ClickOK>" << 1 << "SRV"
                              << "D" << QStringList{"Lettera Disco Server=D", "Nome Server=SRV"};
    // An empty right box adds no drive line to the file, whereas the server line is written even
    // when empty, as the row with both boxes empty shows.
    QTest::newRow("Enter in Edit1") << none << "SRV<Return>" << 1 << "SRV"
                                    << "" << QStringList{"Nome Server=SRV"};
    QTest::newRow("keypad Enter in Edit1") << none << "SRV<Enter>" << 1 << "SRV"
                                           << "" << QStringList{"Nome Server=SRV"};
    QTest::newRow("Enter in Edit2") << none << "SRV<Tab>D<Return>" << 1 << "SRV"
                                    << "D" << QStringList{"Lettera Disco Server=D", "Nome Server=SRV"};
    QTest::newRow("Enter on OKBtn") << none << "SRV<Tab>D<Tab><Return>" << 1 << "SRV"
                                    << "D" << QStringList{"Lettera Disco Server=D", "Nome Server=SRV"};
    // Four Tabs lead through Edit2, OK and Cancel back to Edit1. Arriving by Tab selects the text,
    // so X replaces SRV; without the selection the result would be different.
    QTest::newRow("Tab back round to Edit1 selects its text")
        << none << "SRV<Tab><Tab><Tab><Tab>X<Return>" << 1 << "X"
        << "" << QStringList{"Nome Server=X"};
    QTest::newRow("OK with both boxes empty") << none << "<ClickOK>" << 1 << ""
                                              << "" << QStringList{"Nome Server="};
    // The caller gets the empty drive as typed, yet the file keeps its E. After a Cancel the
    // caller would get E instead, as a later row shows.
    QTest::newRow("drive in the file, OK with the right box empty")
        << driveOnly << "SRV<Return>" << 1 << "SRV"
        << "" << QStringList{"Lettera Disco Server=E", "Nome Server=SRV"};
    QTest::newRow("drive in the file, new drive typed")
        << driveOnly << "SRV<Tab>F<Return>" << 1 << "SRV"
        << "F" << QStringList{"Lettera Disco Server=F", "Nome Server=SRV"};
    // An empty server name counts as none and brings up the prompt. Alias shows that keys the
    // prompt knows nothing of survive the write.
    QTest::newRow("empty server and other keys in the file")
        << QByteArray("[CONFIG]\r\nNome Server=\r\nAlias=ARC\r\n") << "SRV<Return>" << 1 << "SRV"
        << "" << QStringList{"Alias=ARC", "Nome Server=SRV"};
    QTest::newRow("blanks and a two-character drive kept")
        << none << "  SRV 2 <Tab>D:<Return>" << 1 << "  SRV 2 "
        << "D:" << QStringList{"Lettera Disco Server=D:", "Nome Server=  SRV 2 "};

    QTest::newRow("click Cancel") << none << "SRV<Tab>D<ClickCancel>" << 2 << ""
                                  << "" << unchanged;
    // Return presses the button that has the focus, so here it cancels although OK is the form's
    // default.
    QTest::newRow("Enter on CancelBtn") << none << "SRV<Tab>D<Tab><Tab><Return>" << 2 << ""
                                        << "" << unchanged;
    QTest::newRow("Esc in Edit1") << none << "SRV<Esc>" << 2 << ""
                                  << "" << unchanged;
    QTest::newRow("Esc on OKBtn") << none << "SRV<Tab>D<Tab><Esc>" << 2 << ""
                                  << "" << unchanged;
    QTest::newRow("drive in the file, Cancel") << driveOnly << "SRV<Tab>F<Esc>" << 2 << ""
                                               << "E" << unchanged;
    // Closing leaves FAnswer at its initial 0 instead of Cancel's 2, but the outcome is the same:
    // what was typed is dropped and nothing is written.
    QTest::newRow("close box") << none << "SRV<Tab>D<CloseBox>" << 0 << ""
                               << "" << unchanged;
    QTest::newRow("close box, drive in the file") << driveOnly << "SRV<CloseBox>" << 0 << ""
                                                  << "E" << unchanged;
    QTest::newRow("closed by the program") << none << "SRV<Close>" << 0 << ""
                                           << "" << unchanged;
}

void TestAskServerLocation::answers()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, script);
    QFETCH(int, answer);
    QFETCH(QString, server);
    QFETCH(QString, drive);
    QFETCH(QStringList, written);

    QTemporaryDir dir;
    const QString ini = Folder(dir) + "dati.ini";
    if (!before.isNull())
        WriteFile(ini, before);
    QWidget owner;
    ModalAnswerer answerer;
    DialogRun run;
    if (!script.isNull())
        AnswerPrompt(answerer, script, run);

    // Values no row expects, so an output that AskServerLocation failed to set would be noticed.
    std::string serverName = "stale", driveLetter = "stale";
    AskServerLocation(serverName, driveLetter, Folder(dir).toStdString(), &owner);

    if (script.isNull()) {
        QCOMPARE(answerer.Seen().size(), size_t(0));
    } else {
        QCOMPARE(answerer.Seen().size(), size_t(2));
        QCOMPARE(answerer.Seen()[0].Text, QString("Non trovato dati.ini"));
        QCOMPARE(answerer.Seen()[1].ClassName, QString("TKebIn2Form"));
        QVERIFY2(!run.LeftOpen, "the script did not end the dialog");
        QCOMPARE(int(run.Answer), answer);
        QVERIFY(run.Form.isNull());
    }
    QCOMPARE(QString::fromStdString(serverName), server);
    QCOMPARE(QString::fromStdString(driveLetter), drive);
    if (written.isEmpty()) {
        // Existence is compared separately because ReadFile can't tell a missing file from an
        // empty one: a cancelled prompt must not leave an empty dati.ini behind.
        QCOMPARE(QFile::exists(ini), !before.isNull());
        QCOMPARE(ReadFile(ini), before);
    } else {
        QCOMPARE(ConfigLines(ini), written);
    }
}

void TestAskServerLocation::writeFails_data()
{
    QTest::addColumn<bool>("folderIsFile");
    QTest::newRow("folder missing") << false;
    QTest::newRow("folder is a file") << true;
}

// A confirmed answer that can't be written: the write error leaves AskServerLocation as it is,
// the dialog is gone, and nothing has been created.
void TestAskServerLocation::writeFails()
{
    QFETCH(bool, folderIsFile);
    QTemporaryDir dir;
    // In the first row nothing is at this path; in the second a plain file is, so
    // "archivi/dati.ini" can't be created in either.
    const QString place = dir.path() + "/archivi";
    if (folderIsFile)
        WriteFile(place, "not a folder");
    const std::string folder = (place + "/").toStdString();

    QWidget owner;
    ModalAnswerer answerer;
    DialogRun run;
    AnswerPrompt(answerer, "SRV<Tab>D<Return>", run);
    std::string serverName, driveLetter;
    QString error;
    // If nothing is thrown, error stays empty and the comparison of the message fails, so silence
    // doesn't pass for success.
    try {
        AskServerLocation(serverName, driveLetter, folder, &owner);
    } catch (const EIniFileException& e) {
        error = QString::fromStdString(e.Message());
    } catch (const std::exception& e) {
        QFAIL(qPrintable(QString("not EIniFileException: ") + e.what()));
    }
    // The dialog had already been confirmed with OK, so the error belongs to the writing and not
    // to the prompt.
    QCOMPARE(run.Answer, short(1));
    QCOMPARE(error, QString::fromStdString("Unable to write to " + folder + "dati.ini"));
    QVERIFY(run.Form.isNull());
    QCOMPARE(QFileInfo(place).isFile(), folderIsFile);
    QVERIFY(!QFileInfo::exists(place + "/dati.ini"));
    // Hidden entries are listed as well, so a leftover temporary file would be found, and so would
    // a folder created on the way.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             folderIsFile ? QStringList{"archivi"} : QStringList{});
}

// Supplies main() with the application object the widgets need. The include after it brings in the
// meta-object code for the Q_OBJECT class defined in this source file.
QTEST_MAIN(TestAskServerLocation)
#include "test_ask_server_location.moc"
