#pragma once
// A masked edit field on the rules of MaskRules. fieldText() holds a blank for each empty position;
// text() is what is shown, so it has the mask's blank character there while the field has focus.
// The two are one text: any other change of text() (setText(), insert(), the accessibility
// interface) is an edit made through the mask's rules, or refused and taken back. The program puts
// its texts in with setFieldText(), which takes them as they are; one of the field's own form whose
// blanks were lost ("9.30") is shown with them (" 9.30"), and reads the same.
#include "mask/MaskRules.h"
#include "window/OneLine.h"

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <string_view>

class QMenu;
class QWindow;

namespace vigla {

class TMaskEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(QString editMask READ editMask WRITE setEditMask)

signals:
    // Leaving a changed field with a required position empty; the owner reports it. Emitted from
    // the event loop once the focus is back in the field, so the owner may open a modal box at once.
    // A mouse press that would leave it (on another control of the window, not the menu bar) is
    // taken from the window with its release before any widget sees it, so it clicks nothing.
    void invalidInput(const QString& message);

public:
    // The separators that ':' and '/' in a mask stand for.
    static constexpr char DateSeparator = '/';
    static constexpr char TimeSeparator = '.';

    explicit TMaskEdit(QWidget* parent = nullptr);
    ~TMaskEdit() override;

    QString editMask() const;
    // Empties the field to the new mask's pattern. An unsupported mask is refused with a warning.
    void setEditMask(const QString& mask);

    // The field's text as the program stores it: blanks in empty positions, separators kept.
    QString fieldText() const;
    // Put in by the program: taken as it is, even when it does not fit; empty gives the empty pattern.
    // It is also what Esc goes back to.
    void setFieldText(const QString& text);
    // Changed and incomplete since the user entered it: the field refuses to give up the focus.
    bool holdsFocus() const;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

    // A refused key, paste or exit; beeps.
    virtual void refuse();
    // Cut, Copy, Paste, Delete and Select All, the editing ones going through the mask's rules.
    QMenu* createMaskContextMenu();

private:
    class Gate;
    // A change of QLineEdit's text made by anything but this class: input becomes what the rules
    // make of it, or the text as it was.
    void takeChange(QString& input, int& pos);
    void refuseChange(QString& input, int& pos, const QString& before);
    // Whether input is before with the clipboard's text inserted; c is then where.
    static bool pastedAt(const QString& before, const QString& input, TextChange& c);
    // text_ in the field's own form where only its blanks were lost: what is shown and edited.
    QString alignedText() const;
    QString shownText() const;

    enum class Op { Type, Backspace, Delete, Paste, Erase };
    // Applies a rule to the text and cursor (the selection erased first, where there is one).
    bool edit(Op op, std::string_view arg = {});
    void pasteFrom(bool selectionClipboard);
    void cutSelection();
    // Shows the text (blank characters while focused) with the cursor, or keeping the selection.
    void refresh(int cursor);
    void refreshKeepingSelection();
    void bounceBack();
    // Beeps and queues the report when the field must not be left now; true then.
    bool refuseLeaving();
    bool pressLeaves(const QPoint& windowPos) const;
    void watchWindow(bool on);

    MaskRules rules_;
    QString mask_;
    QString text_; // the field's text, blanks in empty positions
    QString focusInText_; // what Esc goes back to
    bool inSession_ = false; // from taking the focus until leaving it within the window
    bool bouncing_ = false;
    QPointer<QWindow> watched_; // the window's own, while in a session
    Qt::MouseButtons swallowing_; // pressed without effect: their releases are taken as well
};

} // namespace vigla
