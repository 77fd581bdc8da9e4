// The window with a system tray: run in an accessibility session, where a
// stand-in tray (fake_tray_watcher.py) on the session bus lets the program put
// its icon into the tray, so hiding into it can be tried for real.
#include "A11y.h"
#include "E2eSupport.h"
#include "EventLog.h"
#include "SingleInstance.h"
#include "Translation.h"
#include "WindowFixture.h"

#include <QStatusBar>

#include <QProcess>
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

private:
    QProcess m_watcher;
};

void TestA11yTray::initTestCase()
{
    if (!A11y::inSession()) {
        QSKIP("runs inside an accessibility session (tests/support/a11y.py session)");
    }
    EventLog::instance().setEcho(false);
    m_watcher.start(E2e::python(), { E2e::script("fake_tray_watcher.py") });
    QVERIFY2(m_watcher.waitForReadyRead(E2e::EventWaitMs), "the stand-in tray did not say it is ready");
    QCOMPARE(m_watcher.readLine().trimmed(), QByteArray("ready"));
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
}

void TestA11yTray::cleanupTestCase()
{
    if (m_watcher.state() != QProcess::NotRunning) {
        m_watcher.terminate();
        m_watcher.waitForFinished(5000);
    }
}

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

QTEST_MAIN(TestA11yTray)
#include "tst_a11y_tray.moc"
