// The real program's window driven from outside, as a screen reader sees it:
// the login dialog's inputs and buttons, the commands as captioned buttons, the
// record grid as a table whose cells read the stored values, and a voice mail
// arriving over SMTP as the monitor's newest row without a click.
#include "A11y.h"
#include "Database.h"
#include "E2eSupport.h"
#include "EventLog.h"
#include "Helpers.h"
#include "IntakeTestSupport.h"
#include "PasswordHash.h"
#include "SettingKeys.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTest>
#include <memory>

namespace {
const QString AdminPassword = QStringLiteral("parolă'1");

CallRecord seeded(int n, const QString& ext, const QString& number, const QString& type)
{
    CallRecord r;
    r.C1 = QStringLiteral("2026-04-0%1").arg(n);
    r.C2 = QStringLiteral("10:1%1:00").arg(n);
    r.C3 = ext;
    r.C4 = number;
    r.C5 = QStringLiteral("2");
    r.C6 = QStringLiteral("00:01:0%1").arg(n);
    r.C7 = QString();
    r.C8 = type;
    r.C10 = QStringLiteral("1");
    r.CNP = QStringLiteral("20260401101000000000000%1").arg(n, 2, 10, QLatin1Char('0'));
    return r;
}
} // namespace

class TestA11yWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void loginDialogIsFoundAndUsed();
    void commandsAreCaptionedButtons();
    void gridReadsTheStoredValues();
    void voiceMailBecomesTheNewestRow();

private:
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<E2eServer> m_server;
    QList<CallRecord> m_rows;
    quint16 m_smtpPort = 0;
    A11y m_a11y;
};

void TestA11yWindow::initTestCase()
{
    if (!A11y::inSession()) {
        QSKIP("runs inside an accessibility session (tests/support/a11y.py session)");
    }
    EventLog::instance().setEcho(false);
    m_folder = std::make_unique<TempProgramFolder>();
    m_smtpPort = E2e::freePort();
    {
        E2eSeed seed(*m_folder);
        QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
        using namespace SettingKeys;
        QVERIFY(seed.setPorts(m_smtpPort, 0));
        QVERIFY(seed.settings().SetParam_Boolean(QString(MailNotification), false));
        QVERIFY(seed.settings().SetParam_Boolean(QString(SMSNotification), false));
        QVERIFY(seed.addMailbox(QStringLiteral("305"), QStringLiteral("305")));
        m_rows = { seeded(1, "201", "0722111222", "Intrare"), seeded(2, "202", "0733444555", "Iesire"),
            seeded(3, "201", "205", "Interior") };
        for (const CallRecord& r : m_rows) {
            QVERIFY2(seed.addCallRow(r), qPrintable(seed.error()));
        }
    }
    {
        // The administrator has a name and a password here, so the automatic
        // login finds nobody and the login dialog comes up.
        QSqlDatabase db = Database::open("a11y-seed", m_folder->mainDatabase(), Database::OpenMode::OpenExisting);
        QSqlQuery q(db);
        q.prepare("UPDATE \"Users\" SET C0 = 'admin', C1 = ? WHERE C2 = 'Administrator'");
        q.addBindValue(hashPassword(AdminPassword));
        QVERIFY(q.exec());
    }
    Database::close("a11y-seed");
    m_server = std::make_unique<E2eServer>(*m_folder);
    m_server->setEnvironment("QT_QPA_PLATFORM", "xcb");
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    QVERIFY2(m_server->waitForSmtp(m_smtpPort), qPrintable(m_server->output()));
}

void TestA11yWindow::cleanupTestCase()
{
    if (m_server) {
        QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error() + "\n" + m_server->output().right(8000)));
    }
}

// The dialog's two inputs are found by their labels and its buttons by their
// captions; a wrong password logs nobody in, the right one (with a quote) does.
void TestA11yWindow::loginDialogIsFoundAndUsed()
{
    const QString dialog = QStringLiteral("Autentificare");
    QVERIFY2(!m_a11y.first("dialog", dialog).isEmpty(), qPrintable(m_a11y.lastError()));
    QVERIFY(!m_a11y.first("text", "Utilizator", dialog).isEmpty());
    QVERIFY(!m_a11y.first("password text", "Parolă", dialog).isEmpty());
    QVERIFY(!m_a11y.first("push button", "Renunţă", dialog).isEmpty());
    QVERIFY(m_a11y.setText("text", "Utilizator", "admin", dialog));
    QVERIFY(m_a11y.setText("password text", "Parolă", "gresit", dialog));
    QVERIFY2(m_a11y.click("push button", "Bine", dialog), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.waitUntilGone("dialog", dialog), qPrintable(m_a11y.lastError()));
    QVERIFY(!A11y::hasState(m_a11y.first("push button", "Închide"), "sensitive"));

    QVERIFY2(m_a11y.click("push button", "Deschide"), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.waitForState("dialog", dialog, "showing"), qPrintable(m_a11y.lastError()));
    // A new showing keeps the name and has an empty password.
    QCOMPARE(m_a11y.first("text", "Utilizator", dialog).value("text").toString(), QStringLiteral("admin"));
    QCOMPARE(m_a11y.first("password text", "Parolă", dialog).value("text").toString(), QString());
    QVERIFY(m_a11y.setText("password text", "Parolă", AdminPassword, dialog));
    QVERIFY(m_a11y.click("push button", "Bine", dialog));
    QVERIFY2(m_a11y.waitForState("push button", "Închide", "sensitive"), qPrintable(m_a11y.lastError()));
    QVERIFY(!A11y::hasState(m_a11y.first("push button", "Deschide"), "sensitive"));
    QVERIFY(!m_a11y.find("label", "Utilizator: Administrator (Administrator)").isEmpty());
}

void TestA11yWindow::commandsAreCaptionedButtons()
{
    const QStringList enabled = { "Închide", "Ieşire", "Redare", "Salvează", "Exportă", "Căsuţe vocale", "Utilizatori",
        "Opţiuni", "Personalizare limbă", "Evenimente", "Arată", "Ascunde" };
    const QStringList disabled
        = { "Deschide", "Pauză", "Stop", "La început", "Înapoi", "Înainte", "La sfârşit", "Volum +", "Volum -" };
    for (const QString& caption : enabled + disabled) {
        const QJsonObject button = m_a11y.first("push button", caption);
        QVERIFY2(!button.isEmpty(), qPrintable(m_a11y.lastError()));
        QVERIFY2(A11y::hasState(button, "sensitive") == enabled.contains(caption), qPrintable(caption));
    }
    // The two exclusive views are toggles, each on two ribbon buttons that show its mark.
    const QJsonArray monitor = m_a11y.find("check box", "Monitor");
    const QJsonArray filter = m_a11y.find("check box", "Filtrare");
    QCOMPARE(monitor.size(), 2);
    QCOMPARE(filter.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(A11y::hasState(monitor[i].toObject(), "checked"));
        QVERIFY(!A11y::hasState(filter[i].toObject(), "checked"));
        QVERIFY(A11y::hasState(filter[i].toObject(), "sensitive"));
    }
}

void TestA11yWindow::gridReadsTheStoredValues()
{
    const A11y::Table t = m_a11y.table();
    QVERIFY2(t.ok, qPrintable(m_a11y.lastError()));
    QCOMPARE(t.columns,
        QStringList({ "Data", "Ora", "Interior", "Numar format / CLIP", "Trunchi", "Durata conversatie",
            "Durata inregistrare", "Tip apel" }));
    QCOMPARE(t.rows.size(), m_rows.size());
    for (int r = 0; r < m_rows.size(); ++r) {
        const QStringList expected{ m_rows[r].C1, m_rows[r].C2, m_rows[r].C3, m_rows[r].C4, m_rows[r].C5, m_rows[r].C6,
            m_rows[r].C7, m_rows[r].C8 };
        QCOMPARE(t.rows[r], expected);
    }
}

// Received over SMTP, stored by the intake, shown as the monitor's last row with
// nobody touching the window. (How soon is for a benchmark to say: on a busy
// machine the wait is long.)
void TestA11yWindow::voiceMailBecomesTheNewestRow()
{
    const QString sent = E2e::sendMail(m_smtpPort, "305@pbx.local", IntakeTest::simpleVoiceMail(7));
    QVERIFY2(sent.isEmpty(), qPrintable(sent));
    const A11y::Table t = m_a11y.table("Numar format / CLIP", "07441");
    QVERIFY2(t.ok, qPrintable(m_a11y.lastError()));
    qInfo("the row showed %.2f s after the mail was accepted", t.elapsed);
    QCOMPARE(t.rows.size(), m_rows.size() + 1);
    QCOMPARE(t.rows.last().at(2), QStringLiteral("305"));
}

QTEST_MAIN(TestA11yWindow)
#include "tst_a11y_window.moc"
