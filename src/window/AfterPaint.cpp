#include "window/AfterPaint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <utility>

namespace vigla {

namespace {

class PaintWatch : public QObject
{
public:
    PaintWatch(QWidget* window, std::function<void()> action, int atMost)
        : QObject(window)
        , action_(std::move(action))
    {
        setObjectName(QStringLiteral("afterFirstPaint")); // a pending action, findable among the window's
        window->installEventFilter(this);
        QTimer::singleShot(atMost, this, [this] { run(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The paint is sent to the display once the window's paint events are all delivered:
        // after them, from the event loop.
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            QTimer::singleShot(0, this, [this] { run(); });
        }
        return false;
    }

private:
    void run()
    {
        if (done_)
            return;
        done_ = true;
        deleteLater();
        action_();
    }

    std::function<void()> action_;
    bool painted_ = false;
    bool done_ = false;
};

} // namespace

void afterFirstPaint(QWidget* window, std::function<void()> action, int atMostMilliseconds)
{
    new PaintWatch(window, std::move(action), atMostMilliseconds);
}

} // namespace vigla
