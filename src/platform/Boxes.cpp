/*
 * Puts up a modal box built from a Box and returns the index of the button pressed, unless an
 * answerer is set, which then decides instead.
 */
#include "platform/Boxes.h"

#include <QPushButton>
#include <utility>

namespace vigla {

namespace {
MessageBoxes::Answerer& answerer()
{
    static MessageBoxes::Answerer a;
    return a;
}
} // namespace

int MessageBoxes::exec(const Box& box)
{
    // Called through a copy, so an answerer that calls answerWith() while it runs does not destroy
    // itself.
    if (const Answerer a = answerer())
        return a(box);

    QMessageBox shown(box.icon, box.caption, box.text, QMessageBox::NoButton, box.parent);
    if (!box.parent)
        shown.setWindowModality(Qt::ApplicationModal);
    QList<QPushButton*> buttons;
    for (const QString& label : box.buttons)
        buttons << shown.addButton(label, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    if (buttons.isEmpty())
        buttons << shown.addButton(QMessageBox::Ok);
    shown.setDefaultButton(buttons.first());
    shown.exec();
    // indexOf gives -1 when no listed button was clicked; callers then get 0, the same as for the
    // first button.
    const int pressed = static_cast<int>(buttons.indexOf(shown.clickedButton()));
    return pressed < 0 ? 0 : pressed;
}

void MessageBoxes::answerWith(Answerer a)
{
    answerer() = std::move(a);
}

} // namespace vigla
