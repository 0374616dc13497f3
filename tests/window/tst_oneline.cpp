// The one-line rule of the plain text fields: what comes in is made one line, what the field held
// stays as it was. Runs on the offscreen platform (see tests/CMakeLists.txt).
#include "window/OneLine.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QtTest>

using vigla::OneLineValidator;

namespace {

// Read from a settings file: a tab, control characters and the code page's unassigned bytes as
// the crossing makes them (U+0081 ...).
const QString kStored = QString::fromUtf8("a\tb\u0081c\u009dd\u0001e\u007ff\u008d\u008f\u0090g");

} // namespace

class TestOneLine : public QObject
{
    Q_OBJECT

private slots:
    void edits_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("text");
        const QString s = kStored;
        QTest::newRow("left alone") << "none" << 0 << QString() << s;
        QTest::newRow("typed at the end") << "type" << int(s.size()) << "xy" << s + "xy";
        QTest::newRow("typed at the start") << "type" << 0 << "z"
                                            << "z" + s;
        QTest::newRow("backspace after the tab") << "backspace" << 2 << QString() << QString(s).remove(1, 1);
        QTest::newRow("paste between, made one line")
            << "paste" << 1 << "1\t2\r\n3\u0007" << QString(s).insert(1, QStringLiteral("1 2 3"));
        QTest::newRow("accessibility set, the rest kept")
            << "set" << 0 << QString(s).replace(0, 1, QStringLiteral("A\t")) << QString(s).replace(0, 1, "A ");
        QTest::newRow("accessibility insert") << "insert" << 4 << "\u0090!" << QString(s).insert(4, u'!');
        QTest::newRow("the program's setText, made one line") << "setText" << 0 << "x\ty\u0081"
                                                              << "x y";
    }

    // The field starts with the stored text; each edit changes only what it brings in.
    void edits()
    {
        QFETCH(QString, how);
        QFETCH(int, at);
        QFETCH(QString, what);
        QFETCH(QString, text);
        QLineEdit field;
        field.setValidator(new OneLineValidator(true, &field));
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        OneLineValidator::setStoredText(&field, kStored);
        QCOMPARE(field.text(), kStored);
        field.setCursorPosition(at);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&field);
        QVERIFY(accessible && accessible->editableTextInterface());
        if (how == QLatin1String("type")) {
            QTest::keyClicks(&field, what);
        } else if (how == QLatin1String("backspace")) {
            QTest::keyClick(&field, Qt::Key_Backspace);
        } else if (how == QLatin1String("paste")) {
            QGuiApplication::clipboard()->setText(what);
            QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
        } else if (how == QLatin1String("set")) {
            accessible->editableTextInterface()->replaceText(0, accessible->textInterface()->characterCount(), what);
        } else if (how == QLatin1String("insert")) {
            accessible->editableTextInterface()->insertText(at, what);
        } else if (how == QLatin1String("setText")) {
            field.setText(what);
        }
        QCOMPARE(field.text(), text);
        QCOMPARE(accessible->text(QAccessible::Value), text);
    }
};

QTEST_MAIN(TestOneLine)
#include "tst_oneline.moc"
