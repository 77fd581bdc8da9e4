// The real program under a real window manager (openbox) on the accessibility
// session's display, which has no system tray (or one that goes away after the
// start): "Ascunde", the close box with "Close in Tray" and "Start in Tray"
// minimise (iconify) the window, as the window manager records it, and the
// manager brings it back. Each window's name on the X server, which the
// manager's title bar shows, is its caption alone. The test's own
// window-manager probe says no before the manager starts and yes once it runs.
#include "A11y.h"
#include "A11yServer.h"
#include "A11yTray.h"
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

// The names the X server holds for window `id`: _NET_WM_NAME (UTF-8, which a
// window manager shows) and WM_NAME, as xprop reads them in this UTF-8 locale.
QStringList xNames(const QString& id)
{
    QProcess p;
    p.start(QStringLiteral("xprop"), { "-id", id, "-notype", "_NET_WM_NAME", "WM_NAME" });
    p.waitForFinished(10000);
    QStringList names;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const qsizetype quote = line.indexOf(QLatin1String(" = \""));
        if (quote > 0 && line.endsWith(QLatin1Char('"'))) {
            names << line.left(quote) + QLatin1Char('=') + line.mid(quote + 4).chopped(1);
        }
    }
    return names;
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
    void captionsAreTheirOwnText_data();
    void captionsAreTheirOwnText();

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
    QTest::addColumn<bool>("trayGone"); // a tray holds the icon at the start and is gone at the press
    QTest::newRow("Ascunde") << "Ascunde" << false << false << false;
    QTest::newRow("Ascunde, close in tray") << "Ascunde" << true << false << false;
    QTest::newRow("close box, close in tray") << "close box" << true << false << false;
    QTest::newRow("start in tray") << "start" << false << true << false;
    QTest::newRow("Ascunde, close in tray, tray gone") << "Ascunde" << true << false << true;
    QTest::newRow("close box, close in tray, tray gone") << "close box" << true << false << true;
}

void TestA11yWm::minimiseRoads()
{
    QFETCH(QString, road);
    QFETCH(bool, closeInTray);
    QFETCH(bool, startInTray);
    QFETCH(bool, trayGone);
    A11yTray tray;
    if (trayGone) {
        QVERIFY2(tray.start(), tray.output().constData());
    }
    A11yServer program([&](SettingsStore& settings) {
        return settings.SetParam_Boolean(QString(SettingKeys::CloseInTray), closeInTray)
            && settings.SetParam_Boolean(QString(SettingKeys::StartInTray), startInTray);
    });
    QVERIFY2(program.start(), qPrintable(program.error()));
    E2eServer& server = program.server();
    A11y a11y;
    QVERIFY2(a11y.waitForState("push button", "Opţiuni", "sensitive"), qPrintable(a11y.lastError()));
    // A minimised window's accessible name is its icon text, which it has none
    // of: the window is then found by the start of its title on the X server.
    QString title = a11y.first("push button", "Opţiuni").value("window").toString();
    if (title.isEmpty()) {
        title = QStringLiteral("Orvendal");
    }
    if (trayGone) {
        QVERIFY2(tray.waitForItemOf(server.processId()), tray.output().constData());
        tray.stop();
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

void TestA11yWm::captionsAreTheirOwnText_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("main");
    QTest::addColumn<QString>("options"); // the command and its dialog's caption
    QTest::addColumn<QString>("cancel");
    QTest::newRow("Romanian") << 0 << "Orvendal - Mesagerie vocală"
                              << "Opţiuni"
                              << "Renunţă";
    QTest::newRow("English") << 1 << "Orvendal - Voice mail"
                             << "Options"
                             << "Cancel";
}

// What the window manager shows in a title bar (and a task bar lists) is the
// window's caption byte for byte, without the program's name added to it.
void TestA11yWm::captionsAreTheirOwnText()
{
    QFETCH(int, language);
    QFETCH(QString, main);
    QFETCH(QString, options);
    QFETCH(QString, cancel);
    A11yServer program([language](SettingsStore& settings) {
        return settings.SetParam_Integer(QString(SettingKeys::Language), language);
    });
    QVERIFY2(program.start(), qPrintable(program.error()));
    E2eServer& server = program.server();
    A11y a11y;
    QVERIFY2(a11y.waitForState("push button", options, "sensitive"), qPrintable(a11y.lastError()));
    QCOMPARE(a11y.first("push button", options).value("window").toString(), main);
    const QStringList mainNames{ "_NET_WM_NAME=" + main, "WM_NAME=" + main };
    QString id;
    QTRY_VERIFY_WITH_TIMEOUT(!(id = A11y::managedWindow(main)).isEmpty(), E2e::EventWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(xNames(id), mainNames, 10000);

    QVERIFY2(a11y.click("push button", options), qPrintable(a11y.lastError()));
    QVERIFY2(!a11y.first("dialog", options).isEmpty(), qPrintable(a11y.lastError()));
    QString dialog;
    QTRY_VERIFY_WITH_TIMEOUT(!(dialog = A11y::managedWindow(options)).isEmpty(), E2e::EventWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(xNames(dialog), (QStringList{ "_NET_WM_NAME=" + options, "WM_NAME=" + options }), 10000);
    QVERIFY2(a11y.click("push button", cancel, options), qPrintable(a11y.lastError()));
    QVERIFY2(a11y.waitUntilGone("dialog", options), qPrintable(a11y.lastError()));
    QCOMPARE(xNames(id), mainNames);
    QVERIFY2(server.stopCleanly(), qPrintable(server.error() + "\n" + server.output().right(8000)));
}

QTEST_MAIN(TestA11yWm)
#include "tst_a11y_wm.moc"
