// The application's fold where the platform can ask for a minimise but cannot undo it and is told
// nothing back (Qt's Wayland): played here by reporting the window unfolded at once, as Qt does
// there, on a platform that keeps its windows' activation.
#include "platform/Application.h"

#include <QApplication>
#include <QEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <QWindow>

using namespace vigla;

class TestApplication : public QObject
{
    Q_OBJECT

    QWidget* window_ = nullptr;
    QWidget* other_ = nullptr; // the window the user works in meanwhile
    TApplication* app_ = nullptr;

    static bool activate(QWidget* w)
    {
        w->activateWindow();
        return QTest::qWaitForWindowActive(w);
    }

private slots:
    void init()
    {
        app_ = new TApplication;
        app_->setPlatformRestoresMinimized(false);
        app_->setTitle(QStringLiteral("Vigla - Caff\u00e8 pron"));
        window_ = new QWidget;
        window_->setWindowTitle(QStringLiteral("Vigla"));
        app_->setMainWindow(window_);
        other_ = new QWidget;
        other_->setWindowTitle(QStringLiteral("altro"));
        window_->show();
        other_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        QVERIFY(QTest::qWaitForWindowExposed(other_));
        QVERIFY(activate(window_));
        app_->minimize();
        // What Qt's Wayland platform reports right after asking the compositor to minimise.
        window_->setWindowState(Qt::WindowNoState);
        QCoreApplication::processEvents();
        // The compositor folds the window: the keyboard goes elsewhere.
        QVERIFY(activate(other_));
    }
    void cleanup()
    {
        delete app_;
        delete window_;
        delete other_;
    }

    void theFoldOutlivesTheReportThatItEnded()
    {
        QVERIFY(app_->isMinimized());
        QCOMPARE(window_->windowTitle(), QStringLiteral("Vigla - Caff\u00e8 pron"));
        QCOMPARE(window_->windowIconText(), QStringLiteral("Vigla - Caff\u00e8 pron"));
    }

    // From a task bar: the window is active again, the only sign the program gets.
    void theUserTakingItBackUnfoldsIt()
    {
        QVERIFY(activate(window_));
        QVERIFY(!app_->isMinimized());
        QCOMPARE(window_->windowTitle(), QStringLiteral("Vigla"));
        // The moment then finds the window before the user: nothing is shown anew.
        QSignalSpy visibility(window_->windowHandle(), &QWindow::visibleChanged);
        app_->restore();
        QCOMPARE(visibility.size(), 0);
        QVERIFY(window_->isVisible());
    }

    // Nothing says whether the compositor still has it folded: it is shown anew, as a new window.
    void theMomentShowsItAnew()
    {
        QSignalSpy visibility(window_->windowHandle(), &QWindow::visibleChanged);
        app_->restore();
        QCOMPARE(visibility, (QList<QVariantList> { { false }, { true } }));
        QVERIFY(window_->isVisible());
        QVERIFY(!app_->isMinimized());
        QCOMPARE(window_->windowTitle(), QStringLiteral("Vigla"));
    }

    // Taken back and left again (the user may fold it from the compositor's own controls): the
    // moment shows an inactive window anew all the same.
    void aWindowLeftSinceIsShownAnewAtTheMoment()
    {
        QVERIFY(activate(window_));
        QVERIFY(activate(other_));
        QSignalSpy visibility(window_->windowHandle(), &QWindow::visibleChanged);
        app_->restore();
        QCOMPARE(visibility, (QList<QVariantList> { { false }, { true } }));
        QVERIFY(window_->isVisible());
    }
};

QTEST_MAIN(TestApplication)
#include "tst_application.moc"
