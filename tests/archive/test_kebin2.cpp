// TKebIn2Form's two boxes hand on one line only: whatever way a text with line breaks comes in, the
// box keeps the text before and after it and of the new text its first line, so that a pasted
// "SRV\r\nD" can't turn into a settings line of its own or a refused write.

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include "archive/Kebin2.h"

class TestKebin2 : public QObject
{
    Q_OBJECT

private slots:
    void lineBreaksNotHandedOn_data();
    void lineBreaksNotHandedOn();
};

enum Way { Paste, Insert, SetText };

void TestKebin2::lineBreaksNotHandedOn_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<QString>("before");  // the box's text, the caret after its first character
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("after");

    QTest::newRow("pasted CR LF") << int(Paste) << QString() << "SRV\r\nD"
                                  << "SRV";
    QTest::newRow("pasted LF, text around kept") << int(Paste) << "AB"
                                                 << "rv1\nrest"
                                                 << "Arv1B";
    QTest::newRow("pasted lone CR") << int(Paste) << QString() << "SRV\rD"
                                    << "SRV";
    QTest::newRow("pasted Unicode line separator")
        << int(Paste) << QString() << QString("SRV\u2028D") << "SRV";
    QTest::newRow("pasted line break first") << int(Paste) << "AB"
                                             << "\r\nSRV"
                                             << "AB";
    QTest::newRow("pasted one line kept whole") << int(Paste) << QString() << " SRV 1 "
                                                << " SRV 1 ";
    QTest::newRow("inserted") << int(Insert) << QString() << "SRV\nD"
                              << "SRV";
    QTest::newRow("set by the program") << int(SetText) << "AB"
                                        << "SRV\r\n[ALTRO]"
                                        << "SRV";
}

void TestKebin2::lineBreaksNotHandedOn()
{
    QFETCH(int, way);
    QFETCH(QString, before);
    QFETCH(QString, text);
    QFETCH(QString, after);

    QWidget owner;
    TKebIn2Form form(&owner);
    for (QLineEdit* box : {form.Edit1, form.Edit2}) {
        box->setText(before);
        box->setCursorPosition(before.isEmpty() ? 0 : 1);
        switch (way) {
            case Paste:
                QApplication::clipboard()->setText(text);
                QTest::keySequence(box, QKeySequence::Paste);
                break;
            case Insert:
                box->insert(text);
                break;
            case SetText:
                box->setText(text);
                break;
        }
        QCOMPARE(box->text(), after);
    }
}

QTEST_MAIN(TestKebin2)
#include "test_kebin2.moc"
