#pragma once
// What the form library's application object gave the program: its title, folding the main window
// to its icon and back, and the standard error report.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;

namespace vigla {

class TApplication : public QObject
{
    Q_OBJECT

public:
    explicit TApplication(QObject* parent = nullptr);

    QString title() const { return title_; }
    // Shown under the icon (the window's icon name) and, while folded, as the window's title.
    void setTitle(const QString& title);

    void setMainWindow(QWidget* window);
    QWidget* mainWindow() const { return mainWindow_; }
    // Where the window manager does not fold it, the window is hidden instead. Where the window cannot
    // be taken back once minimised (Wayland), it is minimised all the same, so that a task bar shows
    // it; restore() then shows it anew.
    void minimize();
    // Back in its former place and size, raised and active; nothing when it is not folded.
    void restore();
    bool isMinimized() const;
    // Whether the platform can take a minimised window back (all but Qt's Wayland), as the running
    // platform says; tests set it to play one that cannot.
    void setPlatformRestoresMinimized(bool restores) { restoresMinimized_ = restores; }

    // The standard error report: a modal box captioned with the title, the message with a full stop.
    void showMessage(const QString& message);
    // The same, after the running handler has returned; reports queued together come one after the other.
    void reportLater(const QString& message);

    // The caption and text of a report, as the box shows them.
    QString reportCaption() const;
    static QString reportText(const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void foldByHiding();

    QString title_;
    QPointer<QWidget> mainWindow_;
    QString caption_; // the main window's own caption, given back when it comes back from the icon
    bool folded_ = false;
    bool restoresMinimized_;
    bool hidden_ = false; // folded by hiding the window
    bool unreported_ = false; // folded by a compositor that never says whether it still is
    QStringList pending_;
    bool reporting_ = false;
};

} // namespace vigla
