// The application's fold and return on the offscreen platform, each desktop's answer played by the
// test: the X11 window manager's word (what it writes in WM_STATE and _NET_WM_STATE, read off the
// window), and on Wayland, which answers nothing, the toplevel's activation.
#include "platform/Application.h"

#include <QApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

using namespace vigla;
using Fold = TApplication::Fold;
using Return = TApplication::Return;
using fold::Action;
using fold::Event;
using fold::Stage;

namespace {
const QString Folded = QStringLiteral("Vigla - Caff\u00e8 pron");
const QString Caption = QStringLiteral("Vigla");
// The desktop's time to answer, shortened: the test plays the desktop's answers itself.
constexpr int CheckMs = 50;
} // namespace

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
    // Returns once the fold's check has run: a precise timer of the same length started after
    // minimize() times out after the check's own.
    static void pastTheCheck()
    {
        QEventLoop loop;
        QTimer::singleShot(CheckMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    void start(TApplication::Desktop desktop)
    {
        app_->setDesktop(desktop);
        QVERIFY(activate(window_));
    }
    void checkFolded(Fold fold)
    {
        QCOMPARE(app_->fold(), fold);
        QVERIFY(app_->isMinimized());
        QCOMPARE(window_->isVisible(), fold != Fold::Hidden);
        QCOMPARE(window_->windowTitle(), Folded);
        QCOMPARE(window_->windowIconText(), Folded);
    }
    void checkUp()
    {
        QCOMPARE(app_->fold(), Fold::Shown);
        QVERIFY(!app_->isMinimized());
        QVERIFY(window_->isVisible());
        QCOMPARE(window_->windowTitle(), Caption);
    }

private slots:
    // The one transition, every event in every stage. Columns: the stage before; each cell the
    // stage after, and "+" where the window is asked to minimise, "-" where it is withdrawn.
    void theFoldsTransitions_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<QStringList>("after"); // from Shown, Asked, Folded, Silent, Hidden
        const auto row = [](const char* name, Event e, QStringList after) { QTest::newRow(name) << int(e) << after; };
        row("Ok", Event::Ok, { "Asked+", "Asked+", "Asked+", "Asked+", "Asked+" });
        row("Ok, unseen", Event::OkUnseen, { "Silent+", "Silent+", "Silent+", "Silent+", "Silent+" });
        row("manager folded", Event::ManagerFolded, { "Folded", "Folded", "Folded", "Folded", "Hidden" });
        row("manager unfolded", Event::ManagerUnfolded, { "Shown", "Asked", "Shown", "Silent", "Hidden" });
        row("keyboard lost", Event::KeyboardLost, { "Shown", "Folded", "Folded", "Silent", "Hidden" });
        row("keyboard back", Event::KeyboardBack, { "Shown", "Asked", "Shown", "Shown", "Hidden" });
        row("state minimised", Event::StateMinimised, { "Folded", "Asked", "Folded", "Silent", "Hidden" });
        row("state normal", Event::StateNormal, { "Shown", "Asked", "Shown", "Silent", "Hidden" });
        row("check ended", Event::CheckEnded, { "Shown", "Hidden-", "Folded", "Silent", "Hidden" });
        row("return", Event::Return, { "Shown", "Shown", "Shown", "Shown", "Shown" });
    }
    void theFoldsTransitions()
    {
        QFETCH(int, event);
        QFETCH(QStringList, after);
        const QStringList names { "Shown", "Asked", "Folded", "Silent", "Hidden" };
        const QString marks[] = { "", "+", "-" }; // Action::None, Minimise, Hide
        for (int from = 0; from < names.size(); ++from) {
            const fold::Step step = fold::next(Stage(from), Event(event));
            QCOMPARE(names.value(int(step.stage)) + marks[int(step.action)], after[from]);
        }
    }

    void init()
    {
        app_ = new TApplication(nullptr, CheckMs);
        app_->setTitle(Folded);
        window_ = new QWidget;
        window_->setWindowTitle(Caption);
        app_->setMainWindow(window_);
        other_ = new QWidget;
        other_->setWindowTitle(QStringLiteral("altro"));
        window_->show();
        other_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        QVERIFY(QTest::qWaitForWindowExposed(other_));
    }
    void cleanup()
    {
        delete app_;
        delete window_;
        delete other_;
    }

    // X11: the manager's word decides, never the map state. The offscreen window stays mapped and
    // exposed throughout, as mutter keeps a minimised X window.
    void x11TheManagersWordDecidesTheFold_data()
    {
        QTest::addColumn<QList<bool>>("said"); // the manager's word after Ok's request, in order
        QTest::addColumn<bool>("afterCheck"); // said once the check has run
        QTest::addColumn<int>("fold");
        QTest::newRow("iconic, window kept mapped (mutter)") << QList<bool> { true } << false << int(Fold::Minimised);
        QTest::newRow("normal, then iconic") << QList<bool> { false, true } << false << int(Fold::Minimised);
        QTest::newRow("no answer (Weston's XWayland)") << QList<bool> {} << false << int(Fold::Hidden);
        QTest::newRow("normal only") << QList<bool> { false } << false << int(Fold::Hidden);
        // Past the check the window is withdrawn: a manager's word still on its way changes nothing.
        QTest::newRow("late answer, folded") << QList<bool> { true } << true << int(Fold::Hidden);
        QTest::newRow("late answer, not folded") << QList<bool> { false } << true << int(Fold::Hidden);
    }
    void x11TheManagersWordDecidesTheFold()
    {
        QFETCH(QList<bool>, said);
        QFETCH(bool, afterCheck);
        QFETCH(int, fold);
        start(TApplication::Desktop::X11);
        app_->minimize();
        if (afterCheck)
            pastTheCheck();
        for (bool folded : said)
            app_->windowManagerSays(folded);
        pastTheCheck();
        checkFolded(Fold(fold));

        QSignalSpy visibility(window_->windowHandle(), &QWindow::visibleChanged);
        QCOMPARE(app_->restore(), Return::CameBack);
        checkUp();
        QCOMPARE(visibility.size(), fold == int(Fold::Hidden) ? 1 : 0); // a minimised window is not shown anew
        QCOMPARE(app_->restore(), Return::AlreadyUp);
    }

    // Folded by the manager's button or a task bar (no Ok), and taken back by the user from it: the
    // title follows, and the moment finds the window up and changes nothing.
    void x11TheUsersOwnFoldAndReturn()
    {
        start(TApplication::Desktop::X11);
        app_->windowManagerSays(true);
        checkFolded(Fold::Minimised);
        app_->windowManagerSays(false);
        checkUp();
        app_->minimize();
        app_->windowManagerSays(true);
        app_->windowManagerSays(false); // taken back from the task bar before the moment
        checkUp();
        pastTheCheck();
        checkUp();
        QSignalSpy visibility(window_->windowHandle(), &QWindow::visibleChanged);
        QCOMPARE(app_->restore(), Return::AlreadyUp);
        QCOMPARE(visibility.size(), 0);
        QCOMPARE(window_->windowTitle(), Caption);
        // Withdrawn by the program, the manager's "not folded" that follows changes nothing.
        app_->minimize();
        pastTheCheck();
        app_->windowManagerSays(false);
        checkFolded(Fold::Hidden);
    }

    // Wayland answers nothing to a minimise: the toplevel's activation shows what the compositor
    // did. Qt reports the window unfolded at once there, as played after minimize().
    void waylandTheActivationDecidesTheFold_data()
    {
        QTest::addColumn<bool>("activeAtOk");
        QTest::addColumn<bool>("compositorTakesTheKeyboard");
        QTest::addColumn<int>("fold");
        QTest::addColumn<int>("stage");
        QTest::newRow("honoured (GNOME, KDE, Weston)") << true << true << int(Fold::Minimised) << int(Stage::Folded);
        QTest::newRow("ignored, still active (sway)") << true << false << int(Fold::Hidden) << int(Stage::Hidden);
        QTest::newRow("not active when asked") << false << false << int(Fold::Minimised) << int(Stage::Silent);
    }
    void waylandTheActivationDecidesTheFold()
    {
        QFETCH(bool, activeAtOk);
        QFETCH(bool, compositorTakesTheKeyboard);
        QFETCH(int, fold);
        QFETCH(int, stage);
        start(TApplication::Desktop::Wayland);
        if (!activeAtOk)
            QVERIFY(activate(other_));
        app_->minimize();
        window_->setWindowState(Qt::WindowNoState);
        if (compositorTakesTheKeyboard)
            QVERIFY(activate(other_));
        pastTheCheck();
        checkFolded(Fold(fold));
        QCOMPARE(int(app_->stage()), stage);

        // Back as a new toplevel, the only kind every compositor shows, asking for activation.
        QSignalSpy visibility(window_->windowHandle(), &QWindow::visibleChanged);
        QCOMPARE(app_->restore(), Return::CameBack);
        checkUp();
        const QList<QVariantList> anew { { false }, { true } };
        const QList<QVariantList> shown { { true } };
        QCOMPARE(visibility, fold == int(Fold::Hidden) ? shown : anew);
        QVERIFY(QTest::qWaitForWindowActive(window_));
    }

    // Taken back from the compositor's fold: active again, the only sign the program gets; the moment
    // then finds it up. Left again since, nothing says it is still up: shown anew at the moment.
    void waylandTheUsersReturn()
    {
        start(TApplication::Desktop::Wayland);
        app_->minimize();
        window_->setWindowState(Qt::WindowNoState);
        QVERIFY(activate(other_));
        checkFolded(Fold::Minimised);
        QVERIFY(activate(window_));
        checkUp();
        QSignalSpy visibility(window_->windowHandle(), &QWindow::visibleChanged);
        QCOMPARE(app_->restore(), Return::AlreadyUp);
        QCOMPARE(visibility.size(), 0);

        QVERIFY(activate(other_));
        QCOMPARE(app_->restore(), Return::CameBack);
        QCOMPARE(visibility, (QList<QVariantList> { { false }, { true } }));
        checkUp();
    }

    // No window manager at all (the offscreen platform as it is): nothing folds, so Ok hides.
    void withoutAWindowManagerOkHides()
    {
        start(TApplication::Desktop::None);
        app_->minimize();
        pastTheCheck();
        checkFolded(Fold::Hidden);
        QCOMPARE(app_->restore(), Return::CameBack);
        checkUp();
    }
};

QTEST_MAIN(TestApplication)
#include "tst_application.moc"
