// The other-settings and users dialogs of the real program, used from outside as
// a screen reader does: the other-settings dialog opened from the options
// dialog stores a changed value in `Parameters`; a user added in the users
// dialog logs in through the login dialog with the rights of its role.
#include "A11y.h"
#include "Database.h"
#include "E2eSupport.h"
#include "EventLog.h"
#include "PasswordHash.h"
#include "SettingKeys.h"
#include "SettingsStore.h"

#include <QSqlQuery>
#include <QTest>
#include <memory>

namespace {

const QString Probe = QStringLiteral("a11y-dialogs-probe");

} // namespace

class TestA11yDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void otherSettingsSavedFromTheOptionsDialog();
    void userAddedInTheUsersDialogLogsIn();

private:
    // A value of `Parameters` as the server stored it, read on a connection of our own.
    bool storedFlag(const QString& key, bool* exists);

    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<E2eServer> m_server;
    A11y m_a11y;
};

void TestA11yDialogs::initTestCase()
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
        using namespace SettingKeys;
        QVERIFY(seed.setPorts(smtpPort, 0));
        QVERIFY(seed.settings().SetParam_Boolean(QString(MailNotification), false));
        QVERIFY(seed.settings().SetParam_Boolean(QString(SMSNotification), false));
    }
    // The shipped administrator (empty name and password) is logged in automatically.
    m_server = std::make_unique<E2eServer>(*m_folder);
    m_server->setEnvironment("QT_QPA_PLATFORM", "xcb");
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    QVERIFY2(m_server->waitForSmtp(smtpPort), qPrintable(m_server->output()));
    QVERIFY(Database::open(Probe, m_folder->mainDatabase(), Database::OpenMode::OpenExisting).isOpen());
}

void TestA11yDialogs::cleanupTestCase()
{
    Database::close(Probe);
    if (m_server) {
        QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error() + "\n" + m_server->output().right(8000)));
    }
}

bool TestA11yDialogs::storedFlag(const QString& key, bool* exists)
{
    SettingsStore settings(Probe, SettingsStore::Flavour::ReadOnly);
    *exists = settings.Param_Exists(key);
    return settings.GetParam_Boolean(key, false);
}

void TestA11yDialogs::otherSettingsSavedFromTheOptionsDialog()
{
    QVERIFY2(m_a11y.waitForState("push button", "Opţiuni", "sensitive"), qPrintable(m_a11y.lastError()));
    bool exists = true;
    storedFlag(QStringLiteral("Multiple records"), &exists);
    QVERIFY(!exists);

    const QString options = QStringLiteral("Opţiuni");
    const QString other = QStringLiteral("Alte setări");
    QVERIFY2(m_a11y.click("push button", "Opţiuni"), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("page tab", "Diverse", options), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", "Alte setări", options), qPrintable(m_a11y.lastError()));

    // Every value shows, each control named by its label.
    const QJsonObject multiple = m_a11y.first("check box", "Înregistrări multiple", other);
    QVERIFY2(!multiple.isEmpty(), qPrintable(m_a11y.lastError()));
    QVERIFY(!A11y::hasState(multiple, "checked"));
    QVERIFY(!m_a11y.first("slider", "Căutare mesaj +", other).isEmpty());
    QVERIFY(!m_a11y.find("combo box", {}, other).isEmpty());

    QVERIFY2(m_a11y.click("check box", "Înregistrări multiple", other), qPrintable(m_a11y.lastError()));
    QVERIFY2(
        m_a11y.waitForState("check box", "Înregistrări multiple", "checked", other), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", "Setează", other), qPrintable(m_a11y.lastError()));
    QTRY_VERIFY2_WITH_TIMEOUT(storedFlag(QStringLiteral("Multiple records"), &exists) && exists,
        "\"Multiple records\" stored in Parameters", E2e::EventWaitMs);
    QVERIFY2(m_a11y.waitUntilGone("dialog", other), qPrintable(m_a11y.lastError()));

    QVERIFY2(m_a11y.click("push button", "Renunţă", options), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.waitUntilGone("dialog", options), qPrintable(m_a11y.lastError()));
}

void TestA11yDialogs::userAddedInTheUsersDialogLogsIn()
{
    const QString users = QStringLiteral("Utilizatori");
    QVERIFY2(m_a11y.waitForState("push button", users, "sensitive"), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", users), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", "Insert", users), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.setText("text", "Utilizator", "maria", users), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.setText("password text", "Parolă", "it's mine", users), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.choose("Tip Utilizator", "Supervisor", users), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.setText("text", "Nume Utilizator", "Maria Pop", users), qPrintable(m_a11y.lastError()));
    // Typed into a masked field, and not readable from outside.
    QVERIFY(m_a11y.first("password text", "Parolă", users).value("text").toString() != QStringLiteral("it's mine"));
    // The dialog's own translation of its save button.
    QVERIFY2(m_a11y.click("push button", "Salvează", users), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.waitUntilGone("dialog", users), qPrintable(m_a11y.lastError()));

    {
        QSqlQuery q(QSqlDatabase::database(Probe));
        QVERIFY(q.exec(QStringLiteral("SELECT C1, C2, C3 FROM \"Users\" WHERE C0 = 'maria'")));
        QVERIFY(q.next());
        QVERIFY(isPasswordHash(q.value(0).toString()));
        QVERIFY(passwordMatches(q.value(0).toString(), QStringLiteral("it's mine")));
        QCOMPARE(q.value(1).toString(), QStringLiteral("Supervisor"));
        QCOMPARE(q.value(2).toString(), QStringLiteral("Maria Pop"));
    }

    // Log out, and in as the new user.
    QVERIFY2(m_a11y.click("push button", "Închide"), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.waitForState("push button", "Deschide", "sensitive"), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", "Deschide"), qPrintable(m_a11y.lastError()));
    const QString login = QStringLiteral("Autentificare");
    QVERIFY2(m_a11y.setText("text", "Utilizator", "maria", login), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.setText("password text", "Parolă", "it's mine", login), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", "Bine", login), qPrintable(m_a11y.lastError()));
    QVERIFY2(!m_a11y.find("label", "Utilizator: Maria Pop (Supervisor)").isEmpty(), qPrintable(m_a11y.lastError()));
    // A supervisor has the options but not the users.
    QVERIFY(A11y::hasState(m_a11y.first("push button", "Opţiuni"), "sensitive"));
    QVERIFY(!A11y::hasState(m_a11y.first("push button", users), "sensitive"));
}

QTEST_MAIN(TestA11yDialogs)
#include "tst_a11y_dialogs.moc"
