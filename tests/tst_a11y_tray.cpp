// The window with a system tray: run in an accessibility session, where a
// stand-in tray (fake_tray_watcher.py) on the session bus lets the program put
// its icon into the tray, so hiding into it can be tried for real. The stand-in
// is stopped and started again to be a tray that goes away after the start,
// comes back, or comes only after the start.
#include "A11y.h"
#include "A11yServer.h"
#include "A11yTray.h"
#include "E2eSupport.h"
#include "EventLog.h"
#include "SettingKeys.h"
#include "SettingsStore.h"
#include "SingleInstance.h"
#include "Translation.h"
#include "WindowFixture.h"

#include <QStatusBar>

#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QtTest>

class TestA11yTray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void closeBoxHidesIntoTheTray();
    void startInTrayHidesAndTheTrayBringsBack();
    void secondCopyBringsTheWindowOutOfTheTray();
    void hideWithoutAWindowManager_data();
    void hideWithoutAWindowManager();
    void trayGoneAtThePressKeepsTheWindow_data();
    void trayGoneAtThePressKeepsTheWindow();
    void windowInTheTrayComesBackWhenTheTrayGoes();
    void iconGoesIntoATrayThatComesAfterTheStart();

private:
    A11yTray m_tray;
};

void TestA11yTray::initTestCase()
{
    if (!A11y::inSession()) {
        QSKIP("runs inside an accessibility session (tests/support/a11y.py session)");
    }
    EventLog::instance().setEcho(false);
    QVERIFY2(m_tray.start(), m_tray.output().constData());
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
}

void TestA11yTray::cleanupTestCase() { m_tray.stop(); }

// "Close in Tray": the close box hides the window (the program goes on), "Arată"
// shows it again, and the exit command really closes it.
void TestA11yTray::closeBoxHidesIntoTheTray()
{
    WindowFixture f;
    QVERIFY(f.window->trayAvailable());
    f.core->options.CloseInTray = true;
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get(), E2e::EventWaitMs));
    QVERIFY(!f.window->close());
    QTRY_VERIFY_WITH_TIMEOUT(!f.window->isVisible(), E2e::EventWaitMs);
    QVERIFY(f.core->Timer2.isActive()); // still running
    QVERIFY(f.window->statusBar()->currentMessage().isEmpty()); // no "no tray" notice

    f.window->Action6->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(f.window->isVisible(), E2e::EventWaitMs);
    QVERIFY(!f.window->isMinimized());

    f.window->Action3->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!f.window->isVisible(), E2e::EventWaitMs);
    QVERIFY(!f.core->Timer2.isActive()); // closed
}

void TestA11yTray::startInTrayHidesAndTheTrayBringsBack()
{
    WindowFixture f;
    f.core->options.StartInTray = true;
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get(), E2e::EventWaitMs));
    f.core->Timer3Timer(); // the automatic login then minimises into the tray
    QTRY_VERIFY_WITH_TIMEOUT(!f.window->isVisible(), E2e::EventWaitMs);
    QVERIFY(f.core->loggedIn());

    emit f.window->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    QTRY_VERIFY_WITH_TIMEOUT(f.window->isVisible(), E2e::EventWaitMs);
    QVERIFY(!f.window->isMinimized());
}

void TestA11yTray::secondCopyBringsTheWindowOutOfTheTray()
{
    WindowFixture f;
    AppDubluServer first(f.core->paths);
    QCOMPARE(first.Verifica(), AppDubluServer::Registration::Own);
    QVERIFY(first.Start());
    f.window->followInstance(first);
    f.core->options.CloseInTray = true;
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get(), E2e::EventWaitMs));
    QVERIFY(!f.window->close());
    QTRY_VERIFY_WITH_TIMEOUT(!f.window->isVisible(), E2e::EventWaitMs);

    AppDubluServer second(f.core->paths);
    QCOMPARE(second.Verifica(), AppDubluServer::Registration::OtherCopy);
    AppDubluClient client;
    client.Start(second.serverName(), second.AppHandle());
    QTRY_VERIFY_WITH_TIMEOUT(client.AppRaspuns, E2e::EventWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(f.window->isVisible(), E2e::EventWaitMs);
    QVERIFY(!f.window->isMinimized());
}

void TestA11yTray::hideWithoutAWindowManager_data()
{
    QTest::addColumn<bool>("closeInTray");
    QTest::newRow("close in tray") << true;
    QTest::newRow("no tray option") << false;
}

// This display has a tray but no window manager, so nothing minimises: with a
// tray option "Ascunde" hides the window into the tray at once (where the
// minimise would have ended); without one the window stays and says why.
void TestA11yTray::hideWithoutAWindowManager()
{
    QFETCH(bool, closeInTray);
    WindowFixture f;
    QVERIFY(f.window->trayAvailable());
    QVERIFY(!f.window->canMinimise());
    f.core->options.CloseInTray = closeInTray;
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get(), E2e::EventWaitMs));
    f.window->Action7->trigger();
    if (closeInTray) {
        QTRY_VERIFY_WITH_TIMEOUT(!f.window->isVisible(), E2e::EventWaitMs);
        QVERIFY(f.window->statusBar()->currentMessage().isEmpty());
        f.window->Action6->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(f.window->isVisible(), E2e::EventWaitMs);
    } else {
        QTest::qWait(50);
        QVERIFY(f.window->isVisible());
        QCOMPARE(f.window->statusBar()->currentMessage(), f.core->translator().text(QStringLiteral("ID0960")));
        QCOMPARE(f.window->statusBar()->currentMessage(),
            QStringLiteral("Niciun manager de ferestre nu o poate minimiza: fereastra rămâne deschisă."));
    }
    QVERIFY(!f.window->isMinimized());
}

void TestA11yTray::trayGoneAtThePressKeepsTheWindow_data()
{
    QTest::addColumn<bool>("closeBox"); // the close box, else "Ascunde"
    QTest::newRow("Ascunde") << false;
    QTest::newRow("close box") << true;
}

// The tray was there at the start and is gone at the press: nothing here
// minimises the window and no tray would bring it back, so it stays and says why.
void TestA11yTray::trayGoneAtThePressKeepsTheWindow()
{
    QFETCH(bool, closeBox);
    const auto restart = qScopeGuard([this] { QVERIFY(m_tray.start()); });
    WindowFixture f;
    QVERIFY(f.window->trayAvailable());
    f.core->options.CloseInTray = true;
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get(), E2e::EventWaitMs));
    m_tray.stop();
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable()); // as Qt sees it too
    if (closeBox) {
        QVERIFY(!f.window->close());
    } else {
        f.window->Action7->trigger();
    }
    QTest::qWait(200);
    QVERIFY(f.window->isVisible());
    QVERIFY(!f.window->isMinimized());
    QVERIFY(f.core->Timer2.isActive()); // not closed either
    QCOMPARE(f.window->statusBar()->currentMessage(),
        QStringLiteral("Nu există zonă de notificare în care să se ascundă: fereastra rămâne deschisă."));
}

// The tray the window hid into goes away: the window comes back on the screen
// and says why. The tray comes back: the icon is in it again, and "Ascunde"
// hides into it once more.
void TestA11yTray::windowInTheTrayComesBackWhenTheTrayGoes()
{
    const auto restart = qScopeGuard([this] {
        if (!m_tray.isRunning()) {
            QVERIFY(m_tray.start());
        }
    });
    WindowFixture f;
    QVERIFY(f.window->trayAvailable());
    f.core->options.CloseInTray = true;
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get(), E2e::EventWaitMs));
    f.window->Action7->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!f.window->isVisible(), E2e::EventWaitMs);

    m_tray.stop();
    // The bus says so at once; a window that stays away fails well inside the
    // test function's time (a failed wait waits twice as long again).
    QTRY_VERIFY_WITH_TIMEOUT(f.window->isVisible(), 30000);
    QVERIFY(!f.window->isMinimized());
    QCOMPARE(f.window->statusBar()->currentMessage(), f.core->translator().text(QStringLiteral("ID0860")));

    QVERIFY2(m_tray.start(), m_tray.output().constData());
    QVERIFY2(m_tray.waitForItemOf(QCoreApplication::applicationPid()), m_tray.output().constData());
    QVERIFY(f.window->isVisible()); // a tray that comes back takes nothing off the screen
    f.window->Action7->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!f.window->isVisible(), E2e::EventWaitMs);
    f.window->Action6->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(f.window->isVisible(), E2e::EventWaitMs);
}

// The real program started before the desktop's tray (a session's panel that
// comes up late): its icon goes into the tray once one is there, and then
// "Ascunde" with "Close in Tray" hides the window into it.
void TestA11yTray::iconGoesIntoATrayThatComesAfterTheStart()
{
    m_tray.stop();
    const auto restart = qScopeGuard([this] {
        if (!m_tray.isRunning()) {
            QVERIFY(m_tray.start());
        }
    });
    A11yServer program(
        [](SettingsStore& settings) { return settings.SetParam_Boolean(QString(SettingKeys::CloseInTray), true); });
    QVERIFY2(program.start(), qPrintable(program.error()));
    E2eServer& server = program.server();
    A11y a11y;
    QVERIFY2(a11y.waitForState("push button", "Ascunde", "sensitive"), qPrintable(a11y.lastError()));
    const QString title = a11y.first("push button", "Ascunde").value("window").toString();
    QVERIFY(A11y::hasState(a11y.first("frame", title), "showing"));

    QVERIFY2(m_tray.start(), m_tray.output().constData());
    QVERIFY2(m_tray.waitForItemOf(server.processId()), m_tray.output().constData());
    QVERIFY2(a11y.click("push button", "Ascunde"), qPrintable(a11y.lastError()));
    QVERIFY2(a11y.waitUntilGone("frame", title), qPrintable(a11y.lastError()));
    QVERIFY(server.isRunning());

    // And that tray going away brings the window back.
    m_tray.stop();
    QVERIFY2(a11y.waitForState("frame", title, "showing"), qPrintable(a11y.lastError()));
    QVERIFY2(!a11y.find("status bar", "Nu există zonă de notificare în care să se ascundă: fereastra rămâne deschisă.",
                      {}, 20)
                  .isEmpty(),
        qPrintable(a11y.lastError()));
    QVERIFY2(server.stopCleanly(), qPrintable(server.error() + "\n" + server.output().right(8000)));
}

QTEST_MAIN(TestA11yTray)
#include "tst_a11y_tray.moc"
