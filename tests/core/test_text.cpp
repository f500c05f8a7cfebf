/*
 * Checks the Windows-1252 conversion, the two case-blind comparisons, the prefix test and the
 * quoting on plain strings, with no application object behind them. names() runs once for each row
 * of names_data(); the other two tests carry their own values.
 */
#include <QtTest>

#include "platform/core/Cp1252.h"
#include "platform/core/Text.h"

class TestText : public QObject
{
    Q_OBJECT

private slots:
    void cp1252()
    {
        // 0x81 has no character of its own in the code page, so it must pass through as U+0081 for
        // the bytes to come back unchanged.
        const std::string bytes = "Citt\xE0 \x80 \x92\x93\x81";
        const std::u16string text = DecodeCp1252(bytes);
        QCOMPARE(QString::fromStdU16String(text), QString::fromUtf8("Città € ’“\u0081"));
        QCOMPARE(EncodeCp1252(text), bytes);
        QCOMPARE(EncodeCp1252(u"\u4E2D"), std::string("?"));
    }

    void names_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("ascii");
        QTest::addColumn<bool>("cp1252");
        QTest::newRow("letters") << QByteArray("Nome Server") << QByteArray("nome SERVER") << true << true;
        QTest::newRow("lengths differ") << QByteArray("REPORT") << QByteArray("REPORT_") << false << false;
        // Accented capitals fold only in the Windows comparison; UTF-8 bytes stay apart in both.
        QTest::newRow("Windows accents") << QByteArray("CITT\xC0") << QByteArray("citt\xE0") << false << true;
        QTest::newRow("S caron") << QByteArray("\x8A") << QByteArray("\x9A") << false << true;
        // 0xD7 and 0xF7 lie 0x20 apart like the accented letters around them, so folding by that
        // offset alone would wrongly join them.
        QTest::newRow("multiplication sign") << QByteArray("\xD7") << QByteArray("\xF7") << false << false;
        QTest::newRow("UTF-8") << QByteArray("citt\xC3\xA0") << QByteArray("citt\xC3\x80") << false << false;
    }
    void names()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, ascii);
        QFETCH(bool, cp1252);
        QCOMPARE(SameText(a.toStdString(), b.toStdString()), ascii);
        QCOMPARE(SameTextCp1252(a.toStdString(), b.toStdString()), cp1252);
        // Swapped arguments show that the result does not depend on the side.
        QCOMPARE(SameTextCp1252(b.toStdString(), a.toStdString()), cp1252);
    }

    void prefixesAndQuotes()
    {
        QVERIFY(StartsWithText("Password=x", "password="));
        QVERIFY(!StartsWithText("pass", "password="));
        // A quote inside the text is doubled, the backslash is not: l'archivio becomes
        // l''archivio.
        QCOMPARE(Quoted("C:\\l'archivio.fdb", '\''), std::string("'C:\\l''archivio.fdb'"));
        QCOMPARE(Quoted("Op\"1", '"'), std::string("\"Op\"\"1\""));
        QCOMPARE(Quoted("", '"'), std::string("\"\""));
    }
};

QTEST_APPLESS_MAIN(TestText)
#include "test_text.moc"
