#pragma once
// Every modal message box of the program goes through here, so that a test can answer the boxes
// a handler opens, in order, without any being shown.
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace vigla {

struct Box
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QString text;
    QStringList buttons; // labels with their accelerators; the first is the default
    QWidget* parent = nullptr; // none: the box shows even while the main window is folded
};

class MessageBoxes
{
public:
    // Modal; the index of the button pressed, 0 when the box was closed some other way.
    static int exec(const Box& box);

    // While set, no box is shown: each is handed to the answerer, which returns the button
    // pressed. It may spin the event loop first, as a user would leave a real box open.
    using Answerer = std::function<int(const Box&)>;
    static void answerWith(Answerer answerer);
};

} // namespace vigla
