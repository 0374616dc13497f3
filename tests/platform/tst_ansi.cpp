// The crossing between the core's Windows-1252 bytes and Qt's strings.
#include "platform/Ansi.h"

#include <QTest>

using namespace vigla;

// Qt Test runs a slot once for each row that the slot of the same name ending in _data adds.
class TstAnsi : public QObject
{
    Q_OBJECT

private slots:
    void everyByteComesBack()
    {
        // Byte 0 goes in as well, so the size check below fails if a conversion stops at a null.
        std::string all;
        for (int b = 0; b < 256; ++b)
            all += static_cast<char>(b);
        const QString text = fromAnsi(all);
        QCOMPARE(text.size(), qsizetype(256));
        QVERIFY(isAnsi(text));
        QCOMPARE(toAnsi(text), all);
    }

    void codePage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QByteArray("Ciao 12.30") << QStringLiteral("Ciao 12.30");
        QTest::newRow("latin-1 letters") << QByteArray("caff\xe8 \xe0 pi\xf9") << QString::fromUtf8("caffè à più");
        QTest::newRow("euro") << QByteArray("\x80") << QString(QChar(0x20AC));
        QTest::newRow("quotes and dashes")
            << QByteArray("\x93x\x94 \x96 \x97") << QString::fromUtf8("\u201cx\u201d \u2013 \u2014");
        QTest::newRow("last of the block") << QByteArray("\x9f") << QString(QChar(0x0178));
        // The page has no character for 0x81; it must map to the code point of the same number, or
        // the round trip of all 256 bytes would lose it.
        QTest::newRow("unassigned byte") << QByteArray("\x81") << QString(QChar(0x0081));
    }
    void codePage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(fromAnsi(bytes.toStdString()), text);
        QCOMPARE(QByteArray::fromStdString(toAnsi(text)), bytes);
    }

    void whatThePageLacksBecomesOneQuestionMarkACharacter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("hebrew") << QString::fromUtf8("a\u05d0b") << QByteArray("a?b");
        // U+1F600 is two UTF-16 units in a QString (0xD83D, 0xDE00) yet must give one question
        // mark, so units cannot be converted one by one.
        QTest::newRow("outside the basic plane") << QString::fromUtf8("ok \U0001F600!") << QByteArray("ok ?!");
        QTest::newRow("mixed") << QString::fromUtf8(" Zo\u00eb \u05d0 \U0001F600 ok") << QByteArray(" Zo\xeb ? ? ok");
        // Half of a surrogate pair, with no partner to join, still counts as one character.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArray("?");
    }
    void whatThePageLacksBecomesOneQuestionMarkACharacter()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        // One character outside the page is enough to make the whole text fail, whatever surrounds
        // it.
        QVERIFY(!isAnsi(text));
        QCOMPARE(QByteArray::fromStdString(toAnsi(text)), bytes);
    }
};

QTEST_APPLESS_MAIN(TstAnsi)
#include "tst_ansi.moc"
