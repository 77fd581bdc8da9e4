// The real program on a bare X display (no window manager, no system tray), used
// from outside as a screen reader does: the windows that open maximised fill the
// screen themselves, "Ascunde" keeps the window and says why for a moment, and a
// cancelled options dialog puts back what it showed, also a value never stored.
#include "A11y.h"
#include "E2eSupport.h"
#include "EventLog.h"
#include "MainWindow.h"
#include "SettingKeys.h"
#include "SettingsStore.h"
#include "WindowManager.h"

#include <QTest>
#include <memory>

class TestA11yBare : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void optionsCancelPutsBackWhatItShowed_data();
    void optionsCancelPutsBackWhatItShowed();
    void eventLogAndUsersFillTheScreen_data();
    void eventLogAndUsersFillTheScreen();
    void hideWithNothingThatMinimisesSaysWhy();

private:
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<E2eServer> m_server;
    A11y m_a11y;
};

void TestA11yBare::initTestCase()
{
    if (!A11y::inSession()) {
        QSKIP("runs inside an accessibility session (tests/support/a11y.py session)");
    }
    EventLog::instance().setEcho(false);
    m_folder = std::make_unique<TempProgramFolder>();
    const quint16 smtpPort = E2e::freePort();
    {
        E2eSeed seed(*m_folder);
        QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
        // "Port Ravik" is never stored: the link's port is the design's 1353.
        QVERIFY(seed.settings().SetParam_String(QString(SettingKeys::PortVM), QString::number(smtpPort)));
        QVERIFY(seed.setNotificationsOff());
    }
    // The shipped administrator (empty name and password) is logged in automatically.
    m_server = std::make_unique<E2eServer>(*m_folder);
    QVERIFY2(m_server->startOnDisplay(smtpPort), qPrintable(m_server->error() + "\n" + m_server->output()));
    QVERIFY2(m_a11y.waitForState("push button", "Opţiuni", "sensitive"), qPrintable(m_a11y.lastError()));
}

void TestA11yBare::cleanupTestCase()
{
    if (m_server) {
        QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error() + "\n" + m_server->output().right(8000)));
    }
}

void TestA11yBare::optionsCancelPutsBackWhatItShowed_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("saveFirst"); // "Setează" first, which refuses the value
    QTest::newRow("1354") << "1354" << false;
    QTest::newRow("70000, refused") << "70000" << true;
}

void TestA11yBare::optionsCancelPutsBackWhatItShowed()
{
    QFETCH(QString, typed);
    QFETCH(bool, saveFirst);
    const QString options = QStringLiteral("Opţiuni");
    const QString port = QStringLiteral("Port conectare Ravik");
    QVERIFY2(m_a11y.click("push button", options), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("page tab", "Diverse", options), qPrintable(m_a11y.lastError()));
    QCOMPARE(m_a11y.first("text", port, options).value("text").toString(), QStringLiteral("1353"));
    QVERIFY2(m_a11y.setText("text", port, typed, options), qPrintable(m_a11y.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(m_a11y.first("text", port, options, 0).value("text").toString(), typed, 10000);
    if (saveFirst) {
        // The refusal stands over the dialog, under the same title.
        QVERIFY2(m_a11y.click("push button", "Setează", options), qPrintable(m_a11y.lastError()));
        QVERIFY2(m_a11y.click("push button", "OK", options), qPrintable(m_a11y.lastError()));
        QVERIFY2(m_a11y.waitUntilGone("push button", "OK", options), qPrintable(m_a11y.lastError()));
    }
    QVERIFY2(m_a11y.click("push button", "Renunţă", options), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.waitUntilGone("dialog", options), qPrintable(m_a11y.lastError()));

    // Reopened, it shows the port in force again.
    QVERIFY2(m_a11y.click("push button", options), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("page tab", "Diverse", options), qPrintable(m_a11y.lastError()));
    QCOMPARE(m_a11y.first("text", port, options).value("text").toString(), QStringLiteral("1353"));
    QVERIFY2(m_a11y.click("push button", "Renunţă", options), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.waitUntilGone("dialog", options), qPrintable(m_a11y.lastError()));
}

void TestA11yBare::eventLogAndUsersFillTheScreen_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("window");
    QTest::newRow("event log") << "Evenimente"
                               << "Evenimente";
    QTest::newRow("users") << "Utilizatori"
                           << "Utilizatori";
}

// Asked to open maximised where nothing maximises: each takes the screen itself,
// as the main window and the mailbox list do, so a log line reads whole and the
// users' last column shows.
void TestA11yBare::eventLogAndUsersFillTheScreen()
{
    QFETCH(QString, command);
    QFETCH(QString, window);
    QVERIFY2(m_a11y.waitForState("push button", command, "sensitive"), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", command), qPrintable(m_a11y.lastError()));
    QVERIFY2(!m_a11y.first("dialog", window).isEmpty(), qPrintable(m_a11y.lastError()));
    const QSize screen = A11y::screenSize();
    QVERIFY(screen.isValid() && !screen.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(A11y::windowSize(window), screen, 10000);
    if (window == QLatin1String("Utilizatori")) {
        const A11y::Table t = m_a11y.table({}, {}, A11y::WaitS, window);
        QVERIFY2(t.ok && t.area.isValid() && !t.headers.isEmpty(), qPrintable(m_a11y.lastError()));
        for (int c = 0; c < t.headers.size(); ++c) {
            const QRect h = t.headers.at(c);
            if (h.isValid() && !h.isEmpty()) {
                QVERIFY2(h.right() <= t.area.right(), qPrintable(t.columns.value(c)));
            }
        }
    }
    QVERIFY2(m_a11y.click("push button", "Renunţă", window), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.waitUntilGone("dialog", window), qPrintable(m_a11y.lastError()));
}

// No tray option is on, so the missing tray is no reason: nothing minimises the window.
void TestA11yBare::hideWithNothingThatMinimisesSaysWhy()
{
    const QString why = QStringLiteral("Niciun manager de ferestre nu o poate minimiza: fereastra rămâne deschisă.");
    const QJsonArray frames = m_a11y.find("frame", {});
    QVERIFY2(!frames.isEmpty(), qPrintable(m_a11y.lastError()));
    const QString title = frames.first().toObject().value("name").toString();
    QVERIFY(!WindowManager::canMinimise()); // nothing here minimises a window
    QVERIFY2(m_a11y.click("push button", "Ascunde"), qPrintable(m_a11y.lastError()));
    QVERIFY2(!m_a11y.find("status bar", why, {}, 20).isEmpty(), qPrintable(m_a11y.lastError()));
    QVERIFY(A11y::hasState(m_a11y.first("frame", title), "showing"));
    QCOMPARE(A11y::windowSize(title), A11y::screenSize());
    // The notice passes and gives the status bar back to the date, the clock, the
    // user and the state; the window is still there.
    QVERIFY2(
        m_a11y.waitUntilGone("status bar", why, {}, MainWindow::MessageMs / 1000 + 60), qPrintable(m_a11y.lastError()));
    QVERIFY(A11y::hasState(m_a11y.first("frame", title), "showing"));
    QVERIFY(A11y::managedState(title).isEmpty()); // no window manager
    bool dateShows = false;
    for (const QJsonValue& label : m_a11y.find("label", {}, title)) {
        dateShows = dateShows
            || (label.toObject().value("name").toString().startsWith(QStringLiteral("Data: "))
                && A11y::hasState(label.toObject(), "showing"));
    }
    QVERIFY(dateShows);
}

QTEST_MAIN(TestA11yBare)
#include "tst_a11y_bare.moc"
