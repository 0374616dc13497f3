#pragma once
// Answers the modal boxes a handler opens, recording what each one showed.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>

struct SeenBox
{
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    bool parentless = false;
};

class ModalWatcher : public QObject
{
public:
    explicit ModalWatcher()
    {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, &ModalWatcher::poll);
        timer_.start();
    }
    QList<SeenBox> seen;
    // While it returns false a box stays open (at most maxPolls polls), so a test can watch the
    // program go on behind it.
    std::function<bool()> answerWhen;
    int maxPolls = 500;

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (answerWhen && !answerWhen() && waited_++ < maxPolls)
            return;
        waited_ = 0;
        SeenBox s { box->windowTitle(), box->text(), box->icon(), {}, box->parentWidget() == nullptr };
        for (QAbstractButton* b : box->buttons())
            s.buttons << b->text();
        seen << s;
        box->buttons().first()->click();
    }

    QTimer timer_;
    int waited_ = 0;
};
