#pragma once
// Answers the message boxes a handler opens, through the program's own box seam, recording what
// each one would have shown. No box is shown and nothing polls for one.
#include "platform/Boxes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QThread>
#include <functional>

struct SeenBox
{
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    bool parentless = false;
};

class BoxAnswers
{
public:
    BoxAnswers()
    {
        vigla::MessageBoxes::answerWith([this](const vigla::Box& box) {
            // A real box runs its own event loop until answered: so does this one, while the test
            // wants the box left open.
            QElapsedTimer waited;
            waited.start();
            while (answerWhen && !answerWhen() && waited.elapsed() < maxWaitMs)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
            QStringList buttons = box.buttons;
            if (buttons.isEmpty())
                buttons << QStringLiteral("OK");
            seen << SeenBox { box.caption, box.text, box.icon, buttons, box.parent == nullptr };
            return 0;
        });
    }
    ~BoxAnswers() { vigla::MessageBoxes::answerWith({}); }
    BoxAnswers(const BoxAnswers&) = delete;
    BoxAnswers& operator=(const BoxAnswers&) = delete;

    QList<SeenBox> seen;
    // While it returns false a box stays open (at most maxWaitMs), so a test can watch the program
    // go on behind it.
    std::function<bool()> answerWhen;
    int maxWaitMs = 5000;
};
