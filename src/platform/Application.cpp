#include "platform/Application.h"

#include "platform/Boxes.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace vigla {

namespace {

// Long enough for a window manager to have iconified the window, on a loaded machine too.
constexpr int FoldCheckMs = 1000;

// Qt's Wayland platform can ask for a window to be minimised but has no request to undo it.
bool canRestoreMinimized()
{
    return QGuiApplication::platformName() != QLatin1String("wayland");
}

} // namespace

TApplication::TApplication(QObject* parent)
    : QObject(parent)
    , restoresMinimized_(canRestoreMinimized())
{
}

void TApplication::setTitle(const QString& title)
{
    title_ = title;
    if (!mainWindow_)
        return;
    mainWindow_->setWindowIconText(title_);
    if (folded_)
        mainWindow_->setWindowTitle(title_);
}

void TApplication::setMainWindow(QWidget* window)
{
    if (mainWindow_)
        mainWindow_->removeEventFilter(this);
    mainWindow_ = window;
    if (mainWindow_) {
        mainWindow_->installEventFilter(this);
        mainWindow_->setWindowIconText(title_);
    }
}

void TApplication::minimize()
{
    if (!mainWindow_)
        return;
    if (!folded_) {
        caption_ = mainWindow_->windowTitle();
        folded_ = true;
    }
    // Task bars show the title of a folded window; the icon shows its icon name. Both carry ours.
    mainWindow_->setWindowTitle(title_);
    mainWindow_->setWindowIconText(title_);
    mainWindow_->showMinimized();
    if (!restoresMinimized_) {
        // The compositor is asked, and tells nothing back: Qt reports the window unfolded at once.
        // It stays folded for us until the user comes back to it or restore() shows it anew.
        unreported_ = true;
        return;
    }
    // Some window managers ignore the request (Weston's for XWayland knows no iconic state): a
    // window still on screen once the manager had its chance is folded by hiding it.
    QTimer::singleShot(FoldCheckMs, this, [this] {
        if (folded_ && !hidden_ && mainWindow_ && mainWindow_->isVisible() && mainWindow_->windowHandle()
            && mainWindow_->windowHandle()->isExposed())
            foldByHiding();
    });
}

void TApplication::foldByHiding()
{
    hidden_ = true;
    mainWindow_->hide();
}

void TApplication::restore()
{
    if (!mainWindow_)
        return;
    // Where the platform cannot take a window back from the compositor's fold, nothing says whether
    // one that is not active is folded still (the user may have folded it since): only a new toplevel
    // is sure to be shown.
    const bool anew = hidden_ || (!restoresMinimized_ && mainWindow_->isVisible() && !mainWindow_->isActiveWindow());
    if (!anew && !isMinimized())
        return;
    if (anew && !hidden_)
        mainWindow_->hide();
    hidden_ = false;
    unreported_ = false;
    mainWindow_->setWindowState(mainWindow_->windowState() & ~Qt::WindowMinimized);
    // Shown anew, a hidden window is a new toplevel, which every compositor puts on screen.
    mainWindow_->show();
    if (folded_) {
        folded_ = false;
        mainWindow_->setWindowTitle(caption_);
    }
    mainWindow_->raise();
    mainWindow_->activateWindow();
}

bool TApplication::isMinimized() const
{
    return mainWindow_ && (hidden_ || unreported_ || mainWindow_->isMinimized());
}

bool TApplication::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != mainWindow_)
        return QObject::eventFilter(watched, event);
    if (unreported_) {
        // The only sign that the user took the window back from the compositor's fold.
        if (event->type() == QEvent::WindowActivate) {
            unreported_ = false;
            folded_ = false;
            mainWindow_->setWindowTitle(caption_);
        }
        return QObject::eventFilter(watched, event);
    }
    if (event->type() == QEvent::WindowStateChange) {
        // Folded by the window manager or a task bar, it shows our title as a fold by minimize() does.
        if (!folded_ && mainWindow_->isMinimized()) {
            caption_ = mainWindow_->windowTitle();
            folded_ = true;
            mainWindow_->setWindowTitle(title_);
            mainWindow_->setWindowIconText(title_);
        }
        // However the window comes back (the alarm or the user), its caption is its own again.
        else if (folded_ && !mainWindow_->isMinimized()) {
            folded_ = false;
            mainWindow_->setWindowTitle(caption_);
        }
    }
    return QObject::eventFilter(watched, event);
}

QString TApplication::reportCaption() const
{
    return title_.left(63);
}

QString TApplication::reportText(const QString& message)
{
    return message + QLatin1Char('.');
}

void TApplication::showMessage(const QString& message)
{
    // No parent: the report must show even while the main window is folded to its icon.
    MessageBoxes::exec({ QMessageBox::Critical, reportCaption(), reportText(message), {}, nullptr });
}

void TApplication::reportLater(const QString& message)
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
                showMessage(pending_.takeFirst());
            reporting_ = false;
        },
        Qt::QueuedConnection);
}

} // namespace vigla
