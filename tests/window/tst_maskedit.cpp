// The masked edit field as the user meets it: keys, paste, Esc and leaving the field, on a real
// widget next to a second focusable one. Runs on the offscreen platform: the test's environment
// sets QT_QPA_PLATFORM=offscreen (see tests/CMakeLists.txt); run by hand, set it yourself.
#include "window/MaskEdit.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

using vigla::TMaskEdit;

namespace {

// The tests read this mask as five positions: two hour digits, a separator and two minute digits.
// An empty field reads "  .  ", so the colon written here comes out as a point, and the first hour
// digit may stay blank when the field is left.
const QString kTimeMask = QStringLiteral("!90:00;1;_");
// leavingIncomplete compares this with the signal's argument character for character, the two
// spaces after the full stop included.
const QString kMessage = QStringLiteral("Invalid input value.  Use escape key to abandon changes");

// Counts the beeps in place of making them.
class CountingEdit : public TMaskEdit
{
public:
    using TMaskEdit::createMaskContextMenu;
    using TMaskEdit::TMaskEdit;
    // Starts at 0 for each test row, because init() makes a new field. Tests that check a total of
    // their own can therefore compare it with a plain number.
    int beeps = 0;

protected:
    // Replaces the base class's reaction entirely, so a refused edit leaves no other trace than
    // the count.
    void refuse() override { ++beeps; }
};

// Finds the first action whose text starts with the given one, once the '&' mnemonic marks are
// removed. Comparing only the start lets a shortcut hint follow the name. text() returns a copy,
// so the action itself keeps its mnemonic.
QAction* menuAction(QMenu* menu, const QString& text)
{
    // Separators are passed over because they are actions too, usually with an empty text.
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator() && action->text().remove(QLatin1Char('&')).startsWith(text))
            return action;
    }
    // Null means no such entry, which is what contextMenu() expects for Undo and Redo.
    return nullptr;
}

} // namespace

// Qt Test runs init() before and cleanup() after each data row, so a row starts with a fresh
// window, an empty masked field that has the focus, and no beeps. The clipboard is the exception:
// it belongs to the application and keeps its text from one test to the next, so a test that reads
// it sets it first.
class TestMaskEdit : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> window_;
    // Owned by window_ as its child. The pointer is valid from init() to cleanup() and must not be
    // deleted or kept beyond that.
    CountingEdit* edit_ = nullptr;
    // Owned by window_ like edit_. It is the place the focus goes to when the masked field is
    // left.
    QLineEdit* other_ = nullptr;

    // Mouse events sent to this window are routed to the child under the position, as the
    // platform's are; sent straight to a widget they would skip that step. It exists only once the
    // window has been shown.
    QWindow* handle() const { return window_->windowHandle(); }
    // The middle of a widget, where the window's own events find it.
    QPoint at(const QWidget* w) const { return w->mapTo(window_.get(), w->rect().center()); }

    // The time field changed and left with its hour blank.
    void makeIncomplete()
    {
        // Setting "1 .00" directly would not do: a text that was only stored may be left even when
        // incomplete. So a complete time is stored, which is what Esc goes back to, and then
        // changed by keys.
        edit_->setFieldText(QStringLiteral("12.00"));
        // Home and Right put the cursor at position 1, and Delete blanks the 2 there without
        // pulling the rest to the left: "12.00" becomes "1 .00".
        QTest::keyClick(edit_, Qt::Key_Home);
        QTest::keyClick(edit_, Qt::Key_Right);
        QTest::keyClick(edit_, Qt::Key_Delete);
        // A failed comparison returns from this helper only; the calling test is marked as failed
        // but runs on.
        QCOMPARE(edit_->fieldText(), QStringLiteral("1 .00"));
    }

private slots:
    // The order matters: the window must be shown and active before a widget in it can have the
    // focus, and every test below types into a field that already has it.
    void init()
    {
        window_ = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(window_.get());
        edit_ = new CountingEdit(window_.get());
        edit_->setEditMask(kTimeMask);
        // Created after edit_, so it comes next in the tab order. With only these two to focus,
        // Backtab from edit_ wraps round to it as well.
        other_ = new QLineEdit(window_.get());
        layout->addWidget(edit_);
        layout->addWidget(other_);
        window_->show();
        window_->activateWindow();
        // Activation arrives through the event loop. Without this wait the keys of the first steps
        // could meet a field without focus.
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        edit_->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(edit_->hasFocus());
    }

    // Deletes both fields with the window. It runs after a failed test too, so a failure leaves no
    // window behind to take the activation from the next row.
    void cleanup() { window_.reset(); }

    // Each row gives a stored text, the keys pressed on it, the field text they must end with and
    // the number of beeps. The cursor stands at the first position when the keys begin.
    void keys_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QTestEventList>("events");
        QTest::addColumn<QString>("fieldText");
        QTest::addColumn<int>("beeps");

        // The event list is taken by value, so e can be cleared and filled again for the next row.
        auto row = [](const char* name, const char* start, QTestEventList events, const char* text, int beeps) {
            QTest::newRow(name) << QString::fromLatin1(start) << events << QString::fromLatin1(text) << beeps;
        };
        QTestEventList e;
        e.addKeyClicks(QStringLiteral("0930"));
        // The third digit steps over the separator by itself: 0 and 9 go to positions 0 and 1, 3
        // and 0 to positions 3 and 4.
        row("digits", "", e, "09.30", 0);
        e.clear();
        // Right moves past the first position without writing to it, so 9 lands at position 1 and
        // the first stays blank.
        e.addKeyClick(Qt::Key_Right);
        e.addKeyClicks(QStringLiteral("930"));
        row("first digit left blank", "", e, " 9.30", 0);
        e.clear();
        e.addKeyClicks(QStringLiteral("09.30"));
        row("separator typed", "", e, "09.30", 0);
        e.clear();
        // Three of the four keys are refused: a, x and also the colon, since the separator shown
        // is a point. The 9 is taken at the first position, and a refused key does not move the
        // cursor.
        e.addKeyClicks(QStringLiteral("a9:x"));
        row("letters refused", "", e, "9 .  ", 3);
        e.clear();
        // End puts the cursor at 5 and two Lefts at 3, so the 7 replaces the 4 of "12.45". Typing
        // overwrites and never pushes digits along.
        e.addKeyClick(Qt::Key_End);
        e.addKeyClick(Qt::Key_Left);
        e.addKeyClick(Qt::Key_Left);
        e.addKeyClicks(QStringLiteral("7"));
        row("overwrite after moving", "12.45", e, "12.75", 0);
        e.clear();
        // End stands behind the last position, where there is nothing to overwrite.
        e.addKeyClick(Qt::Key_End);
        e.addKeyClicks(QStringLiteral("6"));
        row("typing at the end refused", "12.45", e, "12.45", 1);
        e.clear();
        e.addKeyClick(Qt::Key_End);
        // The first two presses blank the 5 and the 4. The third steps over the separator and
        // blanks the 2, leaving "1 .  " with the separator in place.
        for (int i = 0; i < 3; ++i)
            e.addKeyClick(Qt::Key_Backspace);
        row("backspace over the separator", "12.45", e, "1 .  ", 0);
        e.clear();
        e.addKeyClick(Qt::Key_Backspace);
        row("backspace at the start refused", "12.45", e, "12.45", 1);
        e.clear();
        e.addKeyClick(Qt::Key_Delete);
        row("delete", "12.45", e, " 2.45", 0);
        e.clear();
        // The selection is blanked first and the digit then goes to its start, so nothing of
        // "12.45" is left but the separator.
        e.addKeyClick(Qt::Key_A, Qt::ControlModifier);
        e.addKeyClicks(QStringLiteral("7"));
        row("typing over a selection", "12.45", e, "7 .  ", 0);
        e.clear();
        // Three steps select "12.", separator included. Erasing blanks the two digits only.
        e.addKeyClick(Qt::Key_Right, Qt::ShiftModifier);
        e.addKeyClick(Qt::Key_Right, Qt::ShiftModifier);
        e.addKeyClick(Qt::Key_Right, Qt::ShiftModifier);
        e.addKeyClick(Qt::Key_Backspace);
        row("backspace over a selection", "12.45", e, "  .45", 0);
        e.clear();
        e.addKeyClick(Qt::Key_A, Qt::ControlModifier);
        e.addKeyClick(Qt::Key_X, Qt::ControlModifier);
        row("cut", "12.45", e, "  .  ", 0);
        e.clear();
        // The Backspace gives "12.4 " without a beep; the one beep counted is for Ctrl+Z, which
        // does not bring the 5 back.
        e.addKeyClick(Qt::Key_End);
        e.addKeyClick(Qt::Key_Backspace);
        e.addKeyClick(Qt::Key_Z, Qt::ControlModifier);
        row("undo refused", "12.45", e, "12.4 ", 1);
        e.clear();
        e.addKeyClick(Qt::Key_End);
        e.addKeyClick(Qt::Key_Backspace, Qt::ControlModifier);
        row("delete word refused", "12.45", e, "12.45", 1);
        e.clear();
        // "9.30" has four characters and is first laid out in the mask as " 9.30". The 1 then
        // fills the blank first position and gives "19.30".
        e.addKeyClicks(QStringLiteral("1"));
        row("a stored text fitted by the first edit", "9.30", e, "19.30", 0);
        e.clear();
        // Laying a stored text out in the mask waits for an edit that is accepted: a refused key
        // leaves "abc" at its three characters.
        e.addKeyClicks(QStringLiteral("x"));
        row("a stored text kept by a refused key", "abc", e, "abc", 1);
    }

    void keys()
    {
        QFETCH(QString, start);
        QFETCH(QTestEventList, events);
        QFETCH(QString, fieldText);
        QFETCH(int, beeps);

        edit_->setFieldText(start);
        events.simulate(edit_);
        QCOMPARE(edit_->fieldText(), fieldText);
        QCOMPARE(edit_->beeps, beeps);
        // The display has one character for each character of the field text, whether a blank is
        // shown as '_' or as a space.
        QCOMPARE(edit_->text().size(), fieldText.size());
    }

    // Empty positions show '_' only while the field has the focus.
    void display()
    {
        // The blanks at both ends are positions of the mask, so the first and the last show '_'.
        edit_->setFieldText(QStringLiteral(" 9.3 "));
        QCOMPARE(edit_->text(), QStringLiteral("_9.3_"));
        other_->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(other_->hasFocus());
        QCOMPARE(edit_->text(), QStringLiteral(" 9.3 "));
        QCOMPARE(edit_->fieldText(), QStringLiteral(" 9.3 "));
        edit_->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(edit_->hasFocus());
        QCOMPARE(edit_->text(), QStringLiteral("_9.3_"));
        // A text that does not fit the mask is shown as it stands, without '_' positions, even
        // with the focus.
        edit_->setFieldText(QStringLiteral("abc"));
        QCOMPARE(edit_->text(), QStringLiteral("abc"));
    }

    // Here fieldText is what the program reads back and shown is what the field displays after it
    // has been left; the two differ when a stored text lacks blanks that the mask has.
    void setFieldText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fieldText");
        QTest::addColumn<QString>("shown");
        auto row = [](const char* name, const QString& text, const char* field, const char* shown) {
            QTest::newRow(name) << text << QString::fromLatin1(field) << QString::fromLatin1(shown);
        };
        // An empty text is the one case where the text read back differs from the text stored: it
        // becomes the empty mask.
        row("empty", QString(), "  .  ", "  .  ");
        row("letters", QStringLiteral("abc"), "abc", "abc");
        // The field's own texts with their blanks trimmed are shown with them again.
        row("short", QStringLiteral("9.30"), "9.30", " 9.30");
        // A lone separator is the empty mask without its blanks, so the display regains all five
        // positions while the program still reads ".".
        row("untouched, trimmed", QStringLiteral("."), ".", "  .  ");
        // The colon does not match the separator of the field, so no blank is added in front and
        // the text is shown unchanged.
        row("another separator", QStringLiteral("9:30"), "9:30", "9:30");
        row("long", QStringLiteral("123456789012"), "123456789012", "123456789012");
        row("fitting", QStringLiteral("09.30"), "09.30", "09.30");
    }

    // Taken as it is, and left as it is when the user only passes through the field.
    void setFieldText()
    {
        QFETCH(QString, text);
        QFETCH(QString, fieldText);
        QFETCH(QString, shown);
        // Watching starts before the text is stored, so a report from storing it would count as
        // well.
        QSignalSpy invalid(edit_, &TMaskEdit::invalidInput);
        edit_->setFieldText(text);
        QCOMPARE(edit_->fieldText(), fieldText);
        QTest::keyClick(edit_, Qt::Key_Tab);
        QTRY_VERIFY(other_->hasFocus());
        QCOMPARE(edit_->fieldText(), fieldText);
        QCOMPARE(edit_->text(), shown);
        // Gives a report that is still queued the chance to arrive before the count is taken as
        // final.
        QCoreApplication::processEvents();
        QCOMPARE(invalid.count(), 0);
    }

    void escapeRestores()
    {
        // Storing the text sets what Esc returns to: the typed 3 makes it "32.00", and Esc brings
        // back "12.00".
        edit_->setFieldText(QStringLiteral("12.00"));
        QTest::keyClicks(edit_, QStringLiteral("3"));
        QCOMPARE(edit_->fieldText(), QStringLiteral("32.00"));
        QTest::keyClick(edit_, Qt::Key_Escape);
        QCOMPARE(edit_->fieldText(), QStringLiteral("12.00"));

        // what the field had when the user entered it, whatever was typed in between
        other_->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(other_->hasFocus());
        edit_->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(edit_->hasFocus());
        // Several edits and a cursor key lie between entering and Esc. One Esc takes them all back
        // at once, not step by step.
        QTest::keyClicks(edit_, QStringLiteral("0930"));
        QTest::keyClick(edit_, Qt::Key_Home);
        QTest::keyClick(edit_, Qt::Key_Delete);
        QTest::keyClick(edit_, Qt::Key_Escape);
        QCOMPARE(edit_->fieldText(), QStringLiteral("12.00"));
    }

    // Esc in the field closes no dialog and fires no shortcut, changed field or not.
    void escapeStaysInField()
    {
        // A dialog of its own is needed, since a QDialog rejects itself on an Esc that reaches it,
        // and that would show here as a closed dialog and a rejected signal.
        QDialog dialog;
        auto* layout = new QHBoxLayout(&dialog);
        auto* edit = new TMaskEdit(&dialog);
        edit->setEditMask(kTimeMask);
        auto* plain = new QLineEdit(&dialog);
        layout->addWidget(edit);
        layout->addWidget(plain);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        int fired = 0;
        auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), &dialog);
        connect(shortcut, &QShortcut::activated, this, [&fired] { ++fired; });
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        edit->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(edit->hasFocus());

        // The first Esc meets an unchanged field and the second a changed one. Neither may get
        // through to the dialog or the shortcut.
        QTest::keyClick(edit, Qt::Key_Escape);
        QTest::keyClicks(edit, QStringLiteral("1"));
        QTest::keyClick(edit, Qt::Key_Escape);
        QCOMPARE(edit->fieldText(), QStringLiteral("  .  "));
        QCOMPARE(fired, 0);
        QCoreApplication::processEvents();
        QVERIFY(dialog.isVisible());
        QCOMPARE(rejected.count(), 0);

        // while from a plain field the same key does reach the dialog
        delete shortcut;
        // The shortcut had to go first: it would consume the key before the dialog saw it, and
        // rejected would stay at 0. This last part proves that the dialog does react to Esc, so
        // the checks above mean something.
        plain->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(plain->hasFocus());
        QTest::keyClick(plain, Qt::Key_Escape);
        QCOMPARE(rejected.count(), 1);
    }

    void leavingIncomplete_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("tab") << QStringLiteral("tab");
        QTest::newRow("backtab") << QStringLiteral("backtab");
        QTest::newRow("mouse click") << QStringLiteral("click");
        QTest::newRow("focus set elsewhere") << QStringLiteral("setFocus");
    }

    // A changed field with a required position empty keeps the focus and says so, once.
    void leavingIncomplete()
    {
        QFETCH(QString, how);
        makeIncomplete();
        QSignalSpy invalid(edit_, &TMaskEdit::invalidInput);
        // Counted from here, so that only the attempt to leave matters and not the keys that
        // prepared the field.
        const int beeps = edit_->beeps;
        if (how == QLatin1String("tab"))
            QTest::keyClick(edit_, Qt::Key_Tab);
        else if (how == QLatin1String("backtab"))
            QTest::keyClick(edit_, Qt::Key_Backtab, Qt::ShiftModifier);
        else if (how == QLatin1String("click"))
            QTest::mouseClick(handle(), Qt::LeftButton, {}, at(other_));
        else
            other_->setFocus(Qt::MouseFocusReason);

        // The report need not come within the key or mouse event itself, so the test waits for it.
        QTRY_COMPARE(invalid.count(), 1);
        QCOMPARE(invalid.at(0).at(0).toString(), kMessage);
        QTRY_VERIFY(edit_->hasFocus());
        QCOMPARE(edit_->beeps, beeps + 1);
        QCOMPARE(edit_->fieldText(), QStringLiteral("1 .00"));
        // The '_' shows that the field is displayed as focused again, while the field text keeps
        // its plain blank.
        QCOMPARE(edit_->text(), QStringLiteral("1_.00"));
        // no second round of its own
        QTest::qWait(50);
        // Taking the focus back must not count as another attempt to leave, which would report
        // again and again.
        QCOMPARE(invalid.count(), 1);
        QVERIFY(edit_->hasFocus());

        // Esc abandons the change, and the field can be left
        QTest::keyClick(edit_, Qt::Key_Escape);
        // With its old text back the field counts as unchanged, so the Tab that follows leaves
        // without a second report.
        QCOMPARE(edit_->fieldText(), QStringLiteral("12.00"));
        QTest::keyClick(edit_, Qt::Key_Tab);
        QTRY_VERIFY(other_->hasFocus());
        QCoreApplication::processEvents();
        QCOMPARE(invalid.count(), 1);
    }

    void pressLeavingCancelled_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("press and release together") << QStringLiteral("together");
        QTest::newRow("double click together") << QStringLiteral("double");
        QTest::newRow("release after the report") << QStringLiteral("later");
    }

    // A press that would leave the field clicks nothing, however its release follows: the field
    // keeps the focus and says so once. Press and release go in through the window, as the
    // platform's do, with no event loop between them, as a real mouse's arrive.
    void pressLeavingCancelled()
    {
        QFETCH(QString, how);
        auto* button = new QPushButton(QStringLiteral("OK"), window_.get());
        auto* box = new QCheckBox(QStringLiteral("Suono"), window_.get());
        window_->layout()->addWidget(button);
        window_->layout()->addWidget(box);
        // Widgets added to the layout of a visible window are shown from the event loop. Until
        // then they have no proper place for at() to return, and clicks would miss them.
        QTRY_VERIFY(box->isVisible());
        QSignalSpy clicked(button, &QPushButton::clicked);
        QSignalSpy invalid(edit_, &TMaskEdit::invalidInput);
        makeIncomplete();
        const int beeps = edit_->beeps;
        // The field stays incomplete from one target to the next, so each gets its own attempt to
        // leave. A push button and a check box are both tried, since one would emit clicked and
        // the other change its state.
        for (QAbstractButton* target : { static_cast<QAbstractButton*>(button), static_cast<QAbstractButton*>(box) }) {
            const int reports = invalid.count();
            if (how == QLatin1String("together")) {
                QTest::mouseClick(handle(), Qt::LeftButton, {}, at(target));
            } else if (how == QLatin1String("double")) {
                // This sends two presses, yet the checks below allow one report for both.
                QTest::mouseDClick(handle(), Qt::LeftButton, {}, at(target));
            } else {
                // Waiting for the report runs the event loop between press and release, so the
                // release comes when the field already has the focus back.
                QTest::mousePress(handle(), Qt::LeftButton, {}, at(target));
                QTRY_COMPARE(invalid.count(), reports + 1);
                QVERIFY(edit_->hasFocus());
                QTest::mouseRelease(handle(), Qt::LeftButton, {}, at(target));
            }
            QVERIFY(edit_->hasFocus());
            QTRY_COMPARE(invalid.count(), reports + 1);
            // A second report that is still queued would arrive here; the count is then compared
            // once more.
            QCoreApplication::processEvents();
            QCOMPARE(invalid.count(), reports + 1);
            QVERIFY(edit_->hasFocus());
        }
        QCOMPARE(clicked.count(), 0);
        QVERIFY(!box->isChecked());
        // One beep for each of the two targets.
        QCOMPARE(edit_->beeps, beeps + 2);

        // Esc abandons the change; then the click goes through
        QTest::keyClick(edit_, Qt::Key_Escape);
        // The same click that was cancelled above now checks the box and moves the focus, so the
        // earlier result came from the field and not from a missed position.
        QTest::mouseClick(handle(), Qt::LeftButton, {}, at(box));
        QVERIFY(box->isChecked());
        QVERIFY(box->hasFocus());
    }

    // Pressing where nothing takes the focus is no leaving.
    void pressOnTheWindowItself()
    {
        makeIncomplete();
        QSignalSpy invalid(edit_, &TMaskEdit::invalidInput);
        const QPoint corner(1, 1);
        // Makes sure the point lies in the margin of the layout; a change of layout that puts a
        // widget there fails here instead of testing something else.
        QVERIFY(!window_->childAt(corner));
        QTest::mouseClick(handle(), Qt::LeftButton, {}, corner);
        QCoreApplication::processEvents();
        QCOMPARE(invalid.count(), 0);
        QVERIFY(edit_->hasFocus());
    }

    // The typed column uses two control characters for keys: '\b' is Backspace and '\x1b' is
    // Right, as leavingFreely() reads them.
    void leavingFreely_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("typed");
        QTest::newRow("untouched empty") << QString() << QString();
        QTest::newRow("untouched incomplete") << QStringLiteral("1 .00") << QString();
        QTest::newRow("changed and complete") << QString() << QStringLiteral("0930");
        // The literal is split because a hex escape takes every hex digit that follows: written in
        // one piece, 930 would become part of the character code.
        QTest::newRow("optional hour left blank") << QString()
                                                  << QStringLiteral("\x1b"
                                                                    "930");
        // Typing 1 and erasing it gives the empty mask again. Its required positions are blank,
        // but the text equals the one at entry, so it is no change to report.
        QTest::newRow("changed and changed back") << QString() << QStringLiteral("1\b");
    }

    void leavingFreely()
    {
        QFETCH(QString, start);
        QFETCH(QString, typed);
        edit_->setFieldText(start);
        for (QChar c : typed) {
            if (c == QLatin1Char('\b'))
                QTest::keyClick(edit_, Qt::Key_Backspace);
            else if (c == QLatin1Char('\x1b'))
                QTest::keyClick(edit_, Qt::Key_Right);
            else
                QTest::keyClicks(edit_, QString(c));
        }
        // Only the leaving is watched here; the typing before it is covered by the beep count at
        // the end.
        QSignalSpy invalid(edit_, &TMaskEdit::invalidInput);
        QTest::keyClick(edit_, Qt::Key_Tab);
        QTRY_VERIFY(other_->hasFocus());
        // Leaves time for a late report or for the field to take the focus back, either of which
        // would fail the checks that follow.
        QTest::qWait(20);
        QVERIFY(other_->hasFocus());
        QCOMPARE(invalid.count(), 0);
        QCOMPARE(edit_->beeps, 0);
    }

    // Another window taking the activation is no leaving of the field; the edit goes on after it.
    void anotherWindowActivated()
    {
        makeIncomplete();
        QSignalSpy invalid(edit_, &TMaskEdit::invalidInput);
        QWidget second;
        second.show();
        second.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&second));
        // The focus does go away with the activation, so the blank is shown as a space, but no
        // report may follow from it.
        QVERIFY(!edit_->hasFocus());
        QCOMPARE(edit_->text(), QStringLiteral("1 .00"));
        second.hide();
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        QTRY_VERIFY(edit_->hasFocus());
        QCOMPARE(invalid.count(), 0);

        QTest::keyClick(edit_, Qt::Key_Tab);
        QTRY_COMPARE(invalid.count(), 1);
        QTRY_VERIFY(edit_->hasFocus());
        QTest::keyClick(edit_, Qt::Key_Escape);
        // Coming back from another window is no new entry into the field: if it were, Esc would
        // restore "1 .00", the text at that moment, and not "12.00".
        QCOMPARE(edit_->fieldText(), QStringLiteral("12.00"));
    }

    // The owner answers with a modal box straight from the signal: one box, then back in the field.
    void modalBoxFromTheSignal()
    {
        makeIncomplete();
        int boxes = 0;
        // exec() runs a nested event loop inside the signal, so the field's focus events arrive
        // while its own emit has not returned yet. A second report from there would open a second
        // box.
        connect(edit_, &TMaskEdit::invalidInput, this, [this, &boxes](const QString& message) {
            ++boxes;
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Vigla"), message, QMessageBox::Ok, window_.get());
            int tries = 0;
            // Accepts the box only once it is active, so that the activation has really moved to
            // it. It tries every 10 ms and gives up waiting after 500 tries, about five seconds,
            // so the test cannot hang. It is a named std::function because it has to pass itself
            // to the next timer.
            std::function<void()> closeWhenActive = [&] {
                if (box.isActiveWindow() || ++tries > 500)
                    box.accept();
                else
                    QTimer::singleShot(10, &box, closeWhenActive);
            };
            // Has to be queued before exec(), which does not return until the box is closed. With
            // the box as context, a timer cannot fire after the box is gone.
            QTimer::singleShot(0, &box, closeWhenActive);
            box.exec();
        });
        QTest::keyClick(edit_, Qt::Key_Tab);
        QTRY_COMPARE(boxes, 1);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        // a window manager gives the activation back; the offscreen platform leaves that to us
        if (!window_->isActiveWindow())
            window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        QTRY_VERIFY(edit_->hasFocus());
        // A second box would open in this time if regaining the focus counted as leaving again.
        QTest::qWait(50);
        QCOMPARE(boxes, 1);
        QVERIFY(edit_->hasFocus());
        QCOMPARE(edit_->fieldText(), QStringLiteral("1 .00"));

        QTest::keyClick(edit_, Qt::Key_Escape);
        QCOMPARE(edit_->fieldText(), QStringLiteral("12.00"));
        QTest::keyClick(edit_, Qt::Key_Tab);
        QTRY_VERIFY(other_->hasFocus());
        QCOMPARE(boxes, 1);
    }

    // A paste is taken whole or not at all, and a refused one beeps once however many characters
    // are wrong.
    void paste_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("selectAll");
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("fieldText");
        QTest::addColumn<int>("beeps");
        QTest::newRow("time") << QString() << false << QStringLiteral("09.30") << QStringLiteral("09.30") << 0;
        // Without a separator in the clipboard the digits step over the one in the mask, as typed
        // digits do.
        QTest::newRow("digits only") << QString() << false << QStringLiteral("0930") << QStringLiteral("09.30") << 0;
        QTest::newRow("over a selection")
            << QStringLiteral("11.11") << true << QStringLiteral("12") << QStringLiteral("12.  ") << 0;
        // The 2 would fit the first position, but the letter behind it refuses the paste as a
        // whole and nothing is written.
        QTest::newRow("a letter refuses all")
            << QStringLiteral("11.11") << false << QStringLiteral("2a") << QStringLiteral("11.11") << 1;
        // Six characters do not fit five positions, and the surplus is not cut off.
        QTest::newRow("too long") << QString() << true << QStringLiteral("09.300") << QStringLiteral("  .  ") << 1;
    }

    void paste()
    {
        QFETCH(QString, start);
        QFETCH(bool, selectAll);
        QFETCH(QString, clip);
        QFETCH(QString, fieldText);
        QFETCH(int, beeps);
        edit_->setFieldText(start);
        if (selectAll)
            edit_->selectAll();
        QGuiApplication::clipboard()->setText(clip);
        QTest::keyClick(edit_, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit_->fieldText(), fieldText);
        QCOMPARE(edit_->beeps, beeps);
    }

    // The menu's editing actions go through the rules; there is no undo to get round them.
    void contextMenu()
    {
        edit_->setFieldText(QStringLiteral("12.45"));
        edit_->selectAll();
        // The caller owns the menu. It is never shown: the actions are triggered directly, so no
        // popup loop runs.
        std::unique_ptr<QMenu> menu(edit_->createMaskContextMenu());
        QVERIFY(!menuAction(menu.get(), QStringLiteral("Undo")));
        QVERIFY(!menuAction(menu.get(), QStringLiteral("Redo")));
        QAction* cut = menuAction(menu.get(), QStringLiteral("Cut"));
        QVERIFY(cut && cut->isEnabled());
        cut->trigger();
        QCOMPARE(edit_->fieldText(), QStringLiteral("  .  "));
        // The clipboard gets the text as selected, separator included.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("12.45"));

        // This deletes the first menu, so cut must not be used from here on. The new menu takes
        // its enabled states from the field and the clipboard as they are now.
        menu.reset(edit_->createMaskContextMenu());
        QAction* paste = menuAction(menu.get(), QStringLiteral("Paste"));
        QVERIFY(paste && paste->isEnabled());
        // The clipboard changes after the menu was made, and the same action is triggered for both
        // texts: Paste reads the clipboard when triggered, not when the menu is built.
        QGuiApplication::clipboard()->setText(QStringLiteral("7x"));
        paste->trigger();
        QCOMPARE(edit_->fieldText(), QStringLiteral("  .  "));
        QCOMPARE(edit_->beeps, 1);
        QGuiApplication::clipboard()->setText(QStringLiteral("0930"));
        paste->trigger();
        QCOMPARE(edit_->fieldText(), QStringLiteral("09.30"));

        // Start 1 and length 3 cover "9.3" in "09.30". The two digits are blanked and the
        // separator stays: "0 . 0".
        edit_->setSelection(1, 3);
        menu.reset(edit_->createMaskContextMenu());
        QAction* erase = menuAction(menu.get(), QStringLiteral("Delete"));
        QVERIFY(erase && erase->isEnabled());
        erase->trigger();
        QCOMPARE(edit_->fieldText(), QStringLiteral("0 . 0"));
    }

    // The selection is given by start and length in the stored text: in "9:5" the hour is at 0,
    // the separator at 1 and the minutes at 2.
    void overAStoredText_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("fieldText");
        QTest::addColumn<int>("beeps");
        auto row = [](const char* name, const char* start, int from, int length, const char* how, const char* what,
                       const char* text, int beeps) {
            QTest::newRow(name) << QString::fromLatin1(start) << from << length << QString::fromLatin1(how)
                                << QString::fromLatin1(what) << QString::fromLatin1(text) << beeps;
        };
        row("paste over all", "9:5", 0, 3, "paste", "0930", "09.30", 0);
        row("paste with the separator over all", "9:5", 0, 3, "paste", "09.30", "09.30", 0);
        // A refused paste leaves the stored text as it was, not even laid out in the mask.
        row("paste longer than the mask refused", "9:5", 0, 3, "paste", "093000", "9:5", 1);
        // The 9 outside the selection goes to the second hour position, and the pasted 30 fills
        // both minute positions.
        row("paste over the minutes", "9:5", 2, 1, "paste", "30", " 9.30", 0);
        row("paste over the separator and the minutes", "9:5", 1, 2, "paste", ".30", " 9.30", 0);
        // The mirror case: 10 fills the hour, and the 5 that was not selected stays in the minutes
        // at their right position, giving "10. 5".
        row("paste over the hour", "9:5", 0, 1, "paste", "10", "10. 5", 0);
        // A typed digit goes to the first of the two minute positions, unlike a stored one: " 9.7
        // ".
        row("typing over the minutes", "9:5", 2, 1, "type", "7", " 9.7 ", 0);
        row("typing over all", "9:5", 0, 3, "type", "1", "1 .  ", 0);
        row("delete of the hour", "9:5", 0, 1, "delete", "", "  . 5", 0);
        // The old text is longer than the mask, which does not matter once all of it is replaced.
        row("paste over all of a long text", "123456", 0, 6, "paste", "0930", "09.30", 0);
        row("paste over all of letters", "abc", 0, 3, "paste", "0930", "09.30", 0);
    }

    // Replaces the selection as a user would: a paste of `what`, typing it, or the Delete key.
    void editSelection(const QString& how, const QString& what)
    {
        // Takes parameters, so Qt Test does not run it as a test although it stands among the
        // private slots. The Delete branch ignores what.
        if (how == QLatin1String("paste")) {
            QGuiApplication::clipboard()->setText(what);
            QTest::keyClick(edit_, Qt::Key_V, Qt::ControlModifier);
        } else if (how == QLatin1String("type")) {
            QTest::keyClicks(edit_, what);
        } else {
            QTest::keyClick(edit_, Qt::Key_Delete);
        }
    }

    // The selection is of the stored text as shown; what replaces it takes its place, and nothing
    // else of the field changes.
    void overAStoredText()
    {
        QFETCH(QString, start);
        QFETCH(int, from);
        QFETCH(int, length);
        QFETCH(QString, how);
        QFETCH(QString, what);
        QFETCH(QString, fieldText);
        QFETCH(int, beeps);
        edit_->setFieldText(start);
        // Shows that positions in the stored text and on screen are the same, which the selection
        // below depends on.
        QCOMPARE(edit_->text(), start);
        edit_->setSelection(from, length);
        editSelection(how, what);
        QCOMPARE(edit_->fieldText(), fieldText);
        QCOMPARE(edit_->beeps, beeps);
    }

    // A stored letter beyond ASCII that the file's code page holds is one position, as on screen:
    // every edit of a stored text that does not fit ends as it does with an ASCII letter there.
    void anAccentedLetterIsOnePosition_data() { overAStoredText_data(); }
    void anAccentedLetterIsOnePosition()
    {
        // The expected text and beeps of the rows are not fetched: the ASCII run of the same edit
        // supplies the expected text.
        QFETCH(QString, start);
        QFETCH(int, from);
        QFETCH(int, length);
        QFETCH(QString, how);
        QFETCH(QString, what);
        // Storing a text starts the field afresh, so one widget serves for all the runs of a row.
        auto edited = [&](const QString& stored) {
            edit_->setFieldText(stored);
            edit_->setSelection(from, length);
            editSelection(how, what);
            return edit_->fieldText();
        };
        // Each position in turn holds the letter, so that it stands before, in and after the edit.
        for (qsizetype at = 0; at < start.size(); ++at) {
            QString ascii = start;
            QString accented = start;
            ascii[at] = QLatin1Char('x');
            accented[at] = QChar(0x00e8);
            // The x marks where the letter ended up. No row has an x of its own, so each one
            // replaced is the letter; if the edit removed it, there is nothing to replace and the
            // two results must simply be equal.
            QString expected = edited(ascii);
            expected.replace(QLatin1Char('x'), QChar(0x00e8));
            QCOMPARE(edited(accented), expected);
        }
    }

    // Here from and to are both offsets, with to excluded, not a start and a length: the minutes
    // of "10.15" are 3 to 5.
    void accessibleEdits_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("fieldText");
        QTest::addColumn<int>("beeps");
        auto row = [](const char* name, const char* start, const char* how, int from, int to, const char* what,
                       const char* text, int beeps) {
            QTest::newRow(name) << QString::fromLatin1(start) << QString::fromLatin1(how) << from << to
                                << QString::fromLatin1(what) << QString::fromLatin1(text) << beeps;
        };
        // "set" is AT-SPI's SetTextContents, which Qt makes a replaceText() of the whole text.
        row("set", "10.15", "set", 0, 0, "10.31", "10.31", 0);
        row("set, digits only", "10.15", "set", 0, 0, "1031", "10.31", 0);
        row("set, the hour blank", "10.15", "set", 0, 0, " 9.30", " 9.30", 0);
        row("set, letters refused", "10.15", "set", 0, 0, "ab", "10.15", 1);
        row("set, longer than the mask refused", "10.15", "set", 0, 0, "10.315", "10.15", 1);
        // Unlike a stored text, one set from outside has to fit the mask, so the colon is refused.
        row("set, another separator refused", "10.15", "set", 0, 0, "10:31", "10.15", 1);
        row("set, empty erases all", "10.15", "set", 0, 0, "", "  .  ", 0);
        row("set over a stored text that does not fit", "9.5", "set", 0, 0, "0930", "09.30", 0);
        // The field's width is fixed: what is inserted would push its text past the end.
        row("insert refused", "1 .15", "insert", 1, 1, "2", "1 .15", 1);
        row("insert past the end refused", "10.15", "insert", 5, 5, "1", "10.15", 1);
        row("replace the minutes", "10.15", "replace", 3, 5, "45", "10.45", 0);
        row("delete the minutes", "10.15", "delete", 3, 5, "", "10.  ", 0);
        // AT-SPI's PasteText, which Qt makes an insertText() of the clipboard's text: as Ctrl+V there.
        row("paste over the minutes", "10.15", "paste", 3, 3, "30", "10.30", 0);
        row("paste of a whole time", "  .  ", "paste", 0, 0, "0930", "09.30", 0);
        // The line break at the end is dropped, not counted as a sixth character.
        row("paste of a copied line", "  .  ", "paste", 0, 0, "09.30\n", "09.30", 0);
        // The text is the same before and after, but the paste is accepted and must not beep.
        row("paste next to the same digit", "10.15", "paste", 4, 4, "5", "10.15", 0);
        // Only two positions are left from 3 on, so the three digits are refused together.
        row("paste past the end refused", "10.15", "paste", 3, 3, "300", "10.15", 1);
        row("paste of letters refused", "10.15", "paste", 0, 0, "ab", "10.15", 1);
        row("QLineEdit::setText", "10.15", "setText", 0, 0, "11.00", "11.00", 0);
        row("QLineEdit::setText refused", "10.15", "setText", 0, 0, "1x.00", "10.15", 1);
    }

    // What is shown, what the accessibility interface reports and what the program reads are one
    // text, whoever edits it; an edit from outside goes through the mask's rules as typing does.
    void accessibleEdits()
    {
        QFETCH(QString, start);
        QFETCH(QString, how);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, what);
        QFETCH(QString, fieldText);
        QFETCH(int, beeps);
        edit_->setFieldText(start);
        // The insert and paste rows make the same insertText() call and differ only in whether the
        // text equals the clipboard's. The filler keeps an insert from being taken for a paste.
        QGuiApplication::clipboard()->setText(how == QLatin1String("paste") ? what : QStringLiteral("clip"));
        // Qt keeps the interface and deletes it with the widget, so it is not deleted here.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(edit_);
        QVERIFY(accessible && accessible->editableTextInterface() && accessible->textInterface());
        QAccessibleEditableTextInterface* editable = accessible->editableTextInterface();
        if (how == QLatin1String("paste"))
            editable->insertText(from, QGuiApplication::clipboard()->text());
        else if (how == QLatin1String("set"))
            editable->replaceText(0, accessible->textInterface()->characterCount(), what);
        else if (how == QLatin1String("insert"))
            editable->insertText(from, what);
        else if (how == QLatin1String("replace"))
            editable->replaceText(from, to, what);
        else if (how == QLatin1String("delete"))
            editable->deleteText(from, to);
        else
            edit_->setText(what);
        QCOMPARE(edit_->fieldText(), fieldText);
        QCOMPARE(edit_->beeps, beeps);
        // Every row ends with a text that fits the mask, so with the focus each blank must show as
        // '_'.
        QString shown = fieldText;
        shown.replace(QLatin1Char(' '), QLatin1Char('_'));
        QCOMPARE(edit_->text(), shown);
        QCOMPARE(accessible->text(QAccessible::Value), shown);
        QCOMPARE(accessible->textInterface()->text(0, accessible->textInterface()->characterCount()), shown);

        // and the same text once the field is left
        other_->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(other_->hasFocus());
        QCOMPARE(edit_->text(), fieldText);
        QCOMPARE(accessible->text(QAccessible::Value), fieldText);
        QCOMPARE(edit_->fieldText(), fieldText);
    }

    // An edit QLineEdit would make on its own, here its insert() slot, is taken back.
    void ownEditsTakenBack()
    {
        edit_->setFieldText(QStringLiteral("12.45"));
        edit_->setCursorPosition(1);
        // One call is one refused edit: a single beep for three letters, with the text put back as
        // it was.
        edit_->insert(QStringLiteral("abc"));
        QCOMPARE(edit_->fieldText(), QStringLiteral("12.45"));
        QCOMPARE(edit_->text(), QStringLiteral("12.45"));
        QCOMPARE(edit_->beeps, 1);
    }

    // A committed input-method string is typed like keys.
    void inputMethod()
    {
        QInputMethodEvent digits(QString(), {});
        // Both characters arrive in one event and are placed one after the other, at positions 0
        // and 1.
        digits.setCommitString(QStringLiteral("09"));
        QCoreApplication::sendEvent(edit_, &digits);
        QCOMPARE(edit_->fieldText(), QStringLiteral("09.  "));
        QInputMethodEvent letter(QString(), {});
        letter.setCommitString(QStringLiteral("é"));
        QCoreApplication::sendEvent(edit_, &letter);
        QCOMPARE(edit_->fieldText(), QStringLiteral("09.  "));
        QCOMPARE(edit_->beeps, 1);
        // A correction of the digit before the cursor: that one replaced, the rest kept.
        edit_->setFieldText(QStringLiteral("12.34"));
        edit_->setCursorPosition(5);
        QInputMethodEvent corrected(QString(), {});
        // The replacement starts one character before the cursor and is one long: with the cursor
        // at 5 that is the 4 of "12.34". It is accepted, so the beep count stays at 1.
        corrected.setCommitString(QStringLiteral("5"), -1, 1);
        QCoreApplication::sendEvent(edit_, &corrected);
        QCOMPARE(edit_->fieldText(), QStringLiteral("12.35"));
        QCOMPARE(edit_->beeps, 1);
        // A composition under way, over a selection, leaves both alone.
        edit_->selectAll();
        // Only composition text and nothing committed. A plain QLineEdit would delete the
        // selection as soon as composing starts.
        QInputMethodEvent preedit(QStringLiteral("\u00b4"), {});
        QCoreApplication::sendEvent(edit_, &preedit);
        QCOMPARE(edit_->fieldText(), QStringLiteral("12.35"));
        QCOMPARE(edit_->selectedText(), QStringLiteral("12.35"));
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestMaskEdit)
#include "tst_maskedit.moc"
