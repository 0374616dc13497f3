#include "window/MaskEdit.h"

#include "window/OneLine.h"

#include "platform/Ansi.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>
#include <QWindow>
#include <QtGlobal>
#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace vigla {

namespace {

const QString InvalidInput = QStringLiteral("Invalid input value.  Use escape key to abandon changes");

// Qt's own menu texts, so that Qt's translation catalogue applies to them.
QString menuText(const char* text, QKeySequence::StandardKey key)
{
    QString shown = QLineEdit::tr(text);
    const QKeySequence seq(key);
    if (!seq.isEmpty() && QGuiApplication::styleHints()->showShortcutsInContextMenus())
        shown += QLatin1Char('\t') + seq.toString(QKeySequence::NativeText);
    return shown;
}

// A trailing line break, which a copied line often brings, is no part of what is pasted.
QString clipLine(const QString& clip)
{
    qsizetype end = clip.size();
    while (end > 0 && (clip.at(end - 1) == u'\n' || clip.at(end - 1) == u'\r'))
        --end;
    return clip.left(end);
}

} // namespace

// Every change of QLineEdit's text passes a validator, whoever makes it: QLineEdit's own slots,
// the accessibility interface (which sets the whole text), a drop. This one hands each to the field,
// which applies it through the mask's rules or takes it back.
class TMaskEdit::Gate : public QValidator
{
public:
    explicit Gate(TMaskEdit* field)
        : QValidator(field)
        , field_(field)
    {
    }
    State validate(QString& input, int& pos) const override
    {
        field_->takeChange(input, pos);
        return Acceptable;
    }

private:
    TMaskEdit* const field_;
};

TMaskEdit::TMaskEdit(QWidget* parent)
    : QLineEdit(parent)
    , rules_("", DateSeparator, TimeSeparator)
{
    // Dropped text would go in unchecked; dragging out is harmless but off too, as in QLineEdit.
    setAcceptDrops(false);
    setDragEnabled(false);
    setValidator(new Gate(this));
}

TMaskEdit::~TMaskEdit()
{
    watchWindow(false);
}

QString TMaskEdit::editMask() const
{
    return mask_;
}

void TMaskEdit::setEditMask(const QString& mask)
{
    try {
        rules_ = MaskRules(toAnsi(mask), DateSeparator, TimeSeparator);
    } catch (const std::invalid_argument& e) {
        qWarning("TMaskEdit: mask \"%s\" refused: %s", qPrintable(mask), e.what());
        return;
    }
    mask_ = mask;
    setFieldText(QString());
}

QString TMaskEdit::fieldText() const
{
    return text_;
}

void TMaskEdit::setFieldText(const QString& text)
{
    text_ = text.isEmpty() ? fromAnsi(rules_.emptyText()) : text;
    focusInText_ = text_;
    refresh(0);
}

void TMaskEdit::refuse()
{
    QApplication::beep();
}

QString TMaskEdit::alignedText() const
{
    const std::string text = toAnsi(text_);
    const std::string aligned = rules_.aligned(text);
    return aligned == text ? text_ : fromAnsi(aligned);
}

QString TMaskEdit::shownText() const
{
    // Empty positions show the blank character only while editing, as the classic control did.
    const QString aligned = alignedText();
    return hasFocus() ? fromAnsi(rules_.displayText(toAnsi(aligned))) : aligned;
}

void TMaskEdit::takeChange(QString& input, int& pos)
{
    // Our own showing of the field's text, with or without the blank characters, is no change.
    const QString aligned = alignedText();
    if (input == aligned || input == fromAnsi(rules_.displayText(toAnsi(aligned))))
        return;
    // The span that changed is edited as the user would: selected, then typed or pasted over.
    const QString before = shownText();
    TextChange c = changeBetween(before, input);
    QString added = input.mid(c.from, input.size() - c.from - c.tail);
    // A text longer than the field can hold is refused whole, as a paste running past the end is,
    // rather than read as an insertion typed over what follows it; but the clipboard's text put in
    // is the accessible paste, which Qt makes an insertion: a paste there, as Ctrl+V makes it.
    const bool longer = input.size() > std::max<qsizetype>(before.size(), static_cast<qsizetype>(rules_.length()));
    if (longer && !pastedAt(before, input, c))
        return refuseChange(input, pos, before);
    if (longer)
        added = clipLine(input.mid(c.from, input.size() - before.size()));
    const auto to = static_cast<std::size_t>(before.size() - c.tail);
    MaskRules::State s { toAnsi(aligned), static_cast<std::size_t>(c.from) };
    bool ok = !isReadOnly() && (s.cursor == to || rules_.eraseRange(s, s.cursor, to));
    if (ok && !added.isEmpty())
        ok = rules_.paste(s, toAnsi(oneLine(added, false)));
    if (!ok)
        return refuseChange(input, pos, before);
    text_ = fromAnsi(s.text);
    input = shownText();
    pos = static_cast<int>(s.cursor);
}

void TMaskEdit::refuseChange(QString& input, int& pos, const QString& before)
{
    refuse();
    input = before;
    pos = cursorPosition();
}

bool TMaskEdit::pastedAt(const QString& before, const QString& input, TextChange& c)
{
    if (c.from + c.tail != before.size())
        return false; // something was taken out as well
    const QString clip = QGuiApplication::clipboard()->text();
    if (clip.isEmpty() || input.size() - before.size() != clip.size())
        return false;
    // Where the clipboard's text repeats what is next to it, the insertion could be at either
    // place: the first is taken.
    auto insertedAt = [&](qsizetype at) {
        return at >= 0 && QStringView(input).left(at) == QStringView(before).left(at)
            && QStringView(input).mid(at, clip.size()) == clip
            && QStringView(input).mid(at + clip.size()) == QStringView(before).mid(at);
    };
    qsizetype at = c.from;
    if (!insertedAt(at))
        return false;
    while (insertedAt(at - 1))
        --at;
    c.from = at;
    c.tail = before.size() - at;
    return true;
}

void TMaskEdit::refresh(int cursor)
{
    const QString shown = shownText();
    if (shown != text())
        setText(shown);
    setCursorPosition(cursor);
}

void TMaskEdit::refreshKeepingSelection()
{
    const int start = selectionStart();
    const int length = selectionLength();
    const int cursor = cursorPosition();
    refresh(cursor);
    if (start < 0)
        return;
    if (cursor == start)
        setSelection(start + length, -length);
    else
        setSelection(start, length);
}

bool TMaskEdit::edit(Op op, std::string_view arg)
{
    MaskRules::State s { toAnsi(alignedText()), static_cast<std::size_t>(cursorPosition()) };
    bool ok = !isReadOnly();
    const bool selection = hasSelectedText();
    if (ok && selection) {
        const auto start = static_cast<std::size_t>(selectionStart());
        ok = rules_.eraseRange(s, start, start + static_cast<std::size_t>(selectionLength()));
    }
    if (ok) {
        switch (op) {
        case Op::Type:
            for (char c : arg)
                ok = ok && rules_.typeChar(s, c);
            break;
        case Op::Paste:
            ok = rules_.paste(s, arg);
            break;
        case Op::Backspace:
            ok = selection || rules_.backspace(s);
            break;
        case Op::Delete:
            ok = selection || rules_.deleteForward(s);
            break;
        case Op::Erase:
            ok = selection;
            break;
        }
    }
    if (!ok) {
        refuse();
        return false;
    }
    text_ = fromAnsi(s.text);
    refresh(static_cast<int>(s.cursor));
    return true;
}

void TMaskEdit::pasteFrom(bool selectionClipboard)
{
    const QString clip
        = QGuiApplication::clipboard()->text(selectionClipboard ? QClipboard::Selection : QClipboard::Clipboard);
    edit(Op::Paste, toAnsi(oneLine(clipLine(clip), false)));
}

void TMaskEdit::cutSelection()
{
    if (!hasSelectedText())
        return;
    copy();
    edit(Op::Erase);
}

bool TMaskEdit::event(QEvent* e)
{
    // Tab and Shift+Tab are refused before the focus moves at all.
    if (e->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(e);
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab)
            && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && refuseLeaving()) {
            e->accept();
            return true;
        }
    }
    // Esc belongs to the field: no window shortcut or dialog may take it.
    if (e->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        e->accept();
        return true;
    }
    return QLineEdit::event(e);
}

void TMaskEdit::keyPressEvent(QKeyEvent* e)
{
    e->accept();
    if (e->key() == Qt::Key_Escape) {
        if (text_ != focusInText_) {
            text_ = focusInText_;
            refresh(0);
        }
    } else if (e->matches(QKeySequence::Paste)) {
        pasteFrom(false);
    } else if (e->matches(QKeySequence::Cut)) {
        cutSelection();
    } else if (e->matches(QKeySequence::Undo) || e->matches(QKeySequence::Redo)
        || e->matches(QKeySequence::DeleteStartOfWord) || e->matches(QKeySequence::DeleteEndOfWord)
        || e->matches(QKeySequence::DeleteEndOfLine) || e->matches(QKeySequence::DeleteCompleteLine)) {
        refuse();
    } else if (e->key() == Qt::Key_Backspace) {
        edit(Op::Backspace);
    } else if (e->key() == Qt::Key_Delete) {
        edit(Op::Delete);
    } else if (const QString t = e->text(); !t.isEmpty() && t.at(0).isPrint()
               && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        edit(Op::Type, toAnsi(t));
    } else {
        // Moving, selecting, copying, Enter; the rest is ignored and goes on to the parent.
        QLineEdit::keyPressEvent(e);
    }
}

void TMaskEdit::inputMethodEvent(QInputMethodEvent* e)
{
    // What the input method takes back around the cursor is selected, and the commit typed over it.
    const int from = std::max(0, cursorPosition() + e->replacementStart());
    const int length = std::min(e->replacementLength(), static_cast<int>(text().size()) - from);
    if (length > 0)
        setSelection(from, length);
    // A preedit alone changes nothing: only what is committed is typed.
    if (!e->commitString().isEmpty() || length > 0)
        edit(Op::Type, toAnsi(e->commitString()));
    e->accept();
}

void TMaskEdit::mouseReleaseEvent(QMouseEvent* e)
{
    // X11's middle-button paste, which QLineEdit would insert as it is.
    if (e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        deselect();
        pasteFrom(true);
        e->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(e);
}

QMenu* TMaskEdit::createMaskContextMenu()
{
    auto* menu = new QMenu(this);
    const bool selection = hasSelectedText();
    const bool writable = !isReadOnly();
    auto add = [&](const char* text, QKeySequence::StandardKey key, bool enabled, auto slot) {
        QAction* action = menu->addAction(menuText(text, key));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
    };
    add("Cu&t", QKeySequence::Cut, selection && writable, [this] { cutSelection(); });
    add("&Copy", QKeySequence::Copy, selection, [this] { copy(); });
    add("&Paste", QKeySequence::Paste, writable && !QGuiApplication::clipboard()->text().isEmpty(),
        [this] { pasteFrom(false); });
    add("Delete", QKeySequence::UnknownKey, selection && writable, [this] { edit(Op::Erase); });
    menu->addSeparator();
    add("Select All", QKeySequence::SelectAll, !text().isEmpty() && selectedText() != text(), [this] { selectAll(); });
    return menu;
}

void TMaskEdit::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu* menu = createMaskContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void TMaskEdit::focusInEvent(QFocusEvent* e)
{
    // Coming back from a message box or another window, or being sent back here, goes on with the
    // same edit: Esc still restores what the field had when the user entered it.
    if (!inSession_) {
        inSession_ = true;
        focusInText_ = text_;
    }
    watchWindow(true);
    QLineEdit::focusInEvent(e);
    refreshKeepingSelection();
}

void TMaskEdit::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    const Qt::FocusReason reason = e->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
        if (text_ != focusInText_ && !rules_.isComplete(toAnsi(text_))) {
            refuse();
            bounceBack();
        } else {
            inSession_ = false;
            watchWindow(false);
        }
    }
    refreshKeepingSelection();
}

void TMaskEdit::bounceBack()
{
    // Queued: the focus change under way completes first, and the owner's modal box is then opened
    // outside any focus event. A second exit before the timer fires adds nothing.
    if (bouncing_)
        return;
    bouncing_ = true;
    QTimer::singleShot(0, this, [this] {
        bouncing_ = false;
        if (!isVisible() || !isEnabled())
            return;
        setFocus(Qt::OtherFocusReason);
        emit invalidInput(InvalidInput);
    });
}

bool TMaskEdit::holdsFocus() const
{
    return inSession_ && text_ != focusInText_ && !rules_.isComplete(toAnsi(text_));
}

bool TMaskEdit::refuseLeaving()
{
    if (!hasFocus() || text_ == focusInText_ || rules_.isComplete(toAnsi(text_)))
        return false;
    // One beep and one report for one attempt, however many presses it brings (a double click).
    if (!bouncing_) {
        refuse();
        bounceBack();
    }
    return true;
}

bool TMaskEdit::pressLeaves(const QPoint& windowPos) const
{
    // An open menu has the mouse to itself; a press on the menu bar opens a menu, which is no leaving.
    if (QApplication::activePopupWidget())
        return false;
    QWidget* top = window();
    for (QWidget* w = top->childAt(windowPos); w && w != top; w = w->parentWidget()) {
        if (w == this || qobject_cast<QMenuBar*>(w))
            return false;
        if (w->isEnabled() && (qobject_cast<QAbstractButton*>(w) || (w->focusPolicy() & Qt::ClickFocus)))
            return true;
    }
    return false; // a label or a panel: the focus stays where it is anyway
}

void TMaskEdit::watchWindow(bool on)
{
    // On the window's own events only: the press is taken before the window hands it to a widget,
    // which gives the focus and starts a click, and a release already queued behind it goes too.
    QWindow* handle = on ? window()->windowHandle() : nullptr;
    if (watched_ == handle)
        return;
    if (watched_)
        watched_->removeEventFilter(this);
    watched_ = handle;
    swallowing_ = {};
    if (watched_)
        watched_->installEventFilter(this);
}

bool TMaskEdit::eventFilter(QObject* watched, QEvent* e)
{
    if (watched != watched_)
        return QLineEdit::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* m = static_cast<QMouseEvent*>(e);
        if (pressLeaves(m->position().toPoint()) && refuseLeaving()) {
            swallowing_ |= m->button();
            return true;
        }
        swallowing_ &= ~m->button(); // a release lost while a box was open belongs to no press now
        break;
    }
    case QEvent::MouseButtonRelease: {
        const auto* m = static_cast<QMouseEvent*>(e);
        if (swallowing_ & m->button()) {
            swallowing_ &= ~m->button();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QLineEdit::eventFilter(watched, e);
}

} // namespace vigla
