// The real program under a real window manager (openbox) on the accessibility
// session's display, which has no system tray: "Ascunde", the close box with
// "Close in Tray" and "Start in Tray" minimise (iconify) the window, as the
// window manager records it, and the manager brings it back. The test's own
// window-manager probe says no before the manager starts and yes once it runs.
#include "A11y.h"
#include "E2eSupport.h"
#include "EventLog.h"
#include "SettingKeys.h"
#include "SettingsStore.h"
#include "WindowManager.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <memory>

namespace {
// Runs xdotool; true when it ends well. `out` receives what it printed.
bool xdotool(const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    const bool ok = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (out) {
        *out = p.readAllStandardOutput().trimmed();
    }
    return ok;
}

// Whether window `id` (as xwininfo names it, "0x…") has the keyboard focus.
bool focused(const QString& id)
{
    QByteArray out;
    bool ok = false;
    return xdotool({ QStringLiteral("getwindowfocus") }, &out) && out.toULongLong() == id.toULongLong(&ok, 16) && ok;
}
} // namespace

class TestA11yWm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void minimiseRoads_data();
    void minimiseRoads();

private:
    QProcess m_manager;
};

void TestA11yWm::initTestCase()
{
    if (!A11y::inSession()) {
        QSKIP("runs inside an accessibility session (tests/support/a11y.py session)");
    }
    EventLog::instance().setEcho(false);
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    QVERIFY2(!openbox.isEmpty(), "openbox is not installed (scripts/install-deps.sh)");
    QVERIFY(!WindowManager::canMinimise()); // a bare display
    m_manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_manager.start(openbox, { QStringLiteral("--sm-disable") });
    QVERIFY2(m_manager.waitForStarted(), qPrintable(m_manager.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(WindowManager::canMinimise(), E2e::EventWaitMs);
}

void TestA11yWm::cleanupTestCase()
{
    if (m_manager.state() != QProcess::NotRunning) {
        m_manager.terminate();
        if (!m_manager.waitForFinished(10000)) {
            m_manager.kill();
            m_manager.waitForFinished();
        }
    }
}

void TestA11yWm::minimiseRoads_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("closeInTray");
    QTest::addColumn<bool>("startInTray");
    QTest::newRow("Ascunde") << "Ascunde" << false << false;
    QTest::newRow("Ascunde, close in tray") << "Ascunde" << true << false;
    QTest::newRow("close box, close in tray") << "close box" << true << false;
    QTest::newRow("start in tray") << "start" << false << true;
}

void TestA11yWm::minimiseRoads()
{
    QFETCH(QString, road);
    QFETCH(bool, closeInTray);
    QFETCH(bool, startInTray);
    TempProgramFolder folder;
    const quint16 smtpPort = E2e::freePort();
    {
        E2eSeed seed(folder);
        QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
        QVERIFY(seed.settings().SetParam_String(QString(SettingKeys::PortVM), QString::number(smtpPort)));
        QVERIFY(seed.setNotificationsOff());
        QVERIFY(seed.settings().SetParam_Boolean(QString(SettingKeys::CloseInTray), closeInTray));
        QVERIFY(seed.settings().SetParam_Boolean(QString(SettingKeys::StartInTray), startInTray));
    }
    // The shipped administrator (empty name and password) is logged in automatically.
    E2eServer server(folder);
    QVERIFY2(server.startOnDisplay(smtpPort), qPrintable(server.error() + "\n" + server.output()));
    A11y a11y;
    QVERIFY2(a11y.waitForState("push button", "Opţiuni", "sensitive"), qPrintable(a11y.lastError()));
    // A minimised window's accessible name is its icon text, which it has none
    // of: the window is then found by the start of its title on the X server.
    QString title = a11y.first("push button", "Opţiuni").value("window").toString();
    if (title.isEmpty()) {
        title = QStringLiteral("Orvendal");
    }

    if (road == QLatin1String("start")) {
        // The automatic login minimises a window that was on the screen.
        QTRY_COMPARE_WITH_TIMEOUT(A11y::managedState(title), QStringLiteral("Iconic"), E2e::EventWaitMs);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(A11y::managedState(title), QStringLiteral("Normal"), E2e::EventWaitMs);
        if (road == QLatin1String("Ascunde")) {
            QVERIFY2(a11y.click("push button", "Ascunde"), qPrintable(a11y.lastError()));
        } else {
            // Alt+F4 asks the window manager to close the window that has the
            // focus, which may come a moment after the window is made active.
            const QString id = A11y::managedWindow(title);
            QVERIFY(xdotool({ "windowactivate", "--sync", id }));
            QTRY_VERIFY_WITH_TIMEOUT(focused(id), E2e::EventWaitMs);
            QVERIFY(xdotool({ "key", "--clearmodifiers", "alt+F4" }));
        }
        QTRY_COMPARE_WITH_TIMEOUT(A11y::managedState(title), QStringLiteral("Iconic"), E2e::EventWaitMs);
    }
    QVERIFY(server.isRunning());
    // Without a tray to hide into, a tray option leaves the window minimised and says so.
    if (closeInTray || startInTray) {
        QVERIFY2(
            !a11y.find("status bar", "Nu există zonă de notificare: fereastra rămâne minimizată.", {}, 20).isEmpty(),
            qPrintable(a11y.lastError()));
    }

    // The task bar's click: the window manager makes it active, and it is back.
    QVERIFY(xdotool({ "windowactivate", "--sync", A11y::managedWindow(title) }));
    QTRY_COMPARE_WITH_TIMEOUT(A11y::managedState(title), QStringLiteral("Normal"), E2e::EventWaitMs);
    const QString shown = a11y.first("push button", "Opţiuni").value("window").toString();
    QVERIFY2(shown.startsWith(title), qPrintable(shown));
    QVERIFY2(a11y.waitForState("frame", shown, "showing"), qPrintable(a11y.lastError()));
    QVERIFY2(server.stopCleanly(), qPrintable(server.error() + "\n" + server.output().right(8000)));
}

QTEST_MAIN(TestA11yWm)
#include "tst_a11y_wm.moc"
