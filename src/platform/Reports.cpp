#include "platform/Reports.h"

#include "platform/Boxes.h"

#include <QMessageBox>

namespace vigla {

QString Reports::caption() const
{
    return title_.left(63);
}

QString Reports::text(const QString& message)
{
    return message + QLatin1Char('.');
}

void Reports::show(const QString& message) const
{
    // No parent: the report must show even while the main window is folded to its icon.
    MessageBoxes::exec({ QMessageBox::Critical, caption(), text(message), {}, nullptr });
}

void Reports::later(const QString& message)
{
    pending_ << message;
    if (pending_.size() > 1 || reporting_)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // One box at a time: a report queued while another is open waits for it to close.
            reporting_ = true;
            while (!pending_.isEmpty())
                show(pending_.takeFirst());
            reporting_ = false;
        },
        Qt::QueuedConnection);
}

} // namespace vigla
