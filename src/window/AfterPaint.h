#pragma once
// Runs an action once a window has been painted and its picture sent to the display, or after a
// while if no paint comes (a window left folded, a display that paints nothing).
#include <functional>

class QWidget;

namespace vigla {

void afterFirstPaint(QWidget* window, std::function<void()> action, int atMostMilliseconds = 100);

} // namespace vigla
