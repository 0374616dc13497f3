#include "window/MaskEdit.h"

#include "window/OneLine.h"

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
#include <stdexcept>

namespace vigla {

namespace {

const QString kInvalidInput = QStringLiteral("Invalid input value.  Use escape key to abandon changes");

// Qt's own menu texts, so that Qt's translation catalogue applies to them.
QString menuText(const char* text, QKeySequence::StandardKey key)
{
    QString shown = QLineEdit::tr(text);
    const QKeySequence seq(key);
    if (!seq.isEmpty() && QGuiApplication::styleHints()->showShortcutsInContextMenus())
        shown += QLatin1Char('\t') + seq.toString(QKeySequence::NativeText);
    return shown;
}

} // namespace

TMaskEdit::TMaskEdit(QWidget* parent)
    : QLineEdit(parent)
    , rules_("", kDateSeparator, kTimeSeparator)
{
    // Dropped text would go in unchecked; dragging out is harmless but off too, as in QLineEdit.
    setAcceptDrops(false);
    setDragEnabled(false);
    // Whatever edit QLineEdit might still make on its own is taken back.
    connect(this, &QLineEdit::textEdited, this, [this] {
        refresh(cursorPosition());
        refuse();
    });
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
        rules_ = MaskRules(mask.toStdString(), kDateSeparator, kTimeSeparator);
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
    text_ = text.isEmpty() ? QString::fromStdString(rules_.emptyText()) : text;
    focusInText_ = text_;
    refresh(0);
}

void TMaskEdit::refuse()
{
    QApplication::beep();
}

void TMaskEdit::refresh(int cursor)
{
    // Empty positions show the blank character only while editing, as the classic control did.
    const QString shown = hasFocus() ? QString::fromStdString(rules_.displayText(text_.toStdString())) : text_;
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
    MaskRules::State s { text_.toStdString(), static_cast<std::size_t>(cursorPosition()) };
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
    text_ = QString::fromStdString(s.text);
    refresh(static_cast<int>(s.cursor));
    return true;
}

void TMaskEdit::pasteFrom(bool selectionClipboard)
{
    const QString clip
        = QGuiApplication::clipboard()->text(selectionClipboard ? QClipboard::Selection : QClipboard::Clipboard);
    // One line as in the other fields; a trailing line break, which a copied line often brings, is
    // left for the rules to drop.
    qsizetype end = clip.size();
    while (end > 0 && (clip.at(end - 1) == u'\n' || clip.at(end - 1) == u'\r'))
        --end;
    edit(Op::Paste, oneLine(clip.left(end), false).toStdString());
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
        edit(Op::Type, t.toStdString());
    } else {
        // Moving, selecting, copying, Enter; the rest is ignored and goes on to the parent.
        QLineEdit::keyPressEvent(e);
    }
}

void TMaskEdit::inputMethodEvent(QInputMethodEvent* e)
{
    if (!e->commitString().isEmpty())
        edit(Op::Type, e->commitString().toStdString());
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
        if (text_ != focusInText_ && !rules_.isComplete(text_.toStdString())) {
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
        emit invalidInput(kInvalidInput);
    });
}

bool TMaskEdit::holdsFocus() const
{
    return inSession_ && text_ != focusInText_ && !rules_.isComplete(text_.toStdString());
}

bool TMaskEdit::refuseLeaving()
{
    if (!hasFocus() || text_ == focusInText_ || rules_.isComplete(text_.toStdString()))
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
