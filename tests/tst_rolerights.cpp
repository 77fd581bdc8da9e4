#include "CommandRights.h"
#include "Database.h"
#include "EventLog.h"
#include "LoginDialog.h"
#include "MainWindow.h"
#include "PasswordHash.h"
#include "RecordGridModel.h"
#include "RecordGridView.h"
#include "RecordStore.h"
#include "ServerCore.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "Translation.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QtTest>
#include <memory>

namespace {
// The ruled commands in a fixed order, then the three that no role touches.
const QStringList Commands = { "Action1", "Action2", "Action4", "Action12", "Action13", "Action23", "DBGrid1",
    "Action22", "Action16", "Action5", "Action15", "Action24", "Action25", "Action9", "Action10", "Action11",
    "Action17", "Action18", "Action19", "Action20", "Action21", "Action3", "Action6", "Action7" };

CallRecord call(int n, const QString& ext)
{
    CallRecord r;
    r.C1 = QStringLiteral("2026-02-01");
    r.C2 = QStringLiteral("10:00:0%1").arg(n);
    r.C3 = ext;
    r.C4 = QStringLiteral("07400000%1").arg(n);
    r.C8 = QStringLiteral("Intrare");
    r.C10 = QStringLiteral("1");
    r.CNP = QStringLiteral("2026020110000000000000%1").arg(n, 3, 10, QLatin1Char('0'));
    return r;
}
} // namespace

// The window fixture and the command states as one string in the order of Commands.
class Fixture : public WindowFixture
{
public:
    QString states() const
    {
        QString s;
        for (const QString& c : Commands) {
            s += enabled(c) ? '1' : '0';
        }
        return s;
    }
};

class TestRoleRights : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { EventLog::instance().setEcho(false); }
    void commandStatesPerRole_data();
    void commandStatesPerRole();
    void typedCredentials_data();
    void typedCredentials();
    void legacyPasswordIsHashedOnSave();
    void extensionLimitsTheViewAndLogOutStopsPlaybackFirst();
    void automaticLogin_data();
    void automaticLogin();
    void loginCommandUsesTheDialog();
};

void TestRoleRights::commandStatesPerRole_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("states");
    QTest::addColumn<bool>("loggedIn");
    //                                    1 2 4 12 13 23 G 22 16 5 15 24 25 9..21    3 6 7
    QTest::newRow("Administrator") << "Administrator" << "011111111111100000000111" << true;
    QTest::newRow("Supervisor") << "Supervisor" << "011011111111100000000111" << true;
    QTest::newRow("User") << "User" << "010000111111100000000111" << true;
    QTest::newRow("case differs") << "administrator" << "100000000000000000000111" << false;
    QTest::newRow("unknown role") << "Guest" << "100000000000000000000111" << false;
}

// Every command's state for each role, through the real window; log-out then
// brings back the logged-out table, an empty user panel and a hidden grid.
void TestRoleRights::commandStatesPerRole()
{
    QFETCH(QString, role);
    QFETCH(QString, states);
    QFETCH(bool, loggedIn);
    Fixture f;
    const QString nobody = "100000000000000000000111";
    QCOMPARE(f.states(), nobody); // the start-up locks everything
    QVERIFY(f.addUser("op", hashPassword("pw"), role, "Operator Unu", ""));
    QCOMPARE(f.core->logIn("op", "pw"), loggedIn);
    QCOMPARE(f.states(), states);
    QCOMPARE(f.window->grid()->isVisibleTo(f.window.get()), loggedIn);
    QCOMPARE(f.core->loggedIn(), loggedIn);
    const QString panel = f.window->statusPanelText(ServerCore::PanelUser);
    if (loggedIn) {
        QCOMPARE(panel, f.core->translator().MessageTexts[14] + " Operator Unu (" + role + ")");
        QVERIFY(panel.startsWith("Utilizator:"));
        QVERIFY(f.window->findChild<QAction*>("Action22")->isChecked());
    } else {
        QVERIFY(panel.isEmpty());
        QCOMPARE(f.core->globals.UserDisplayName, QStringLiteral("Fara utilizator"));
    }
    // The pure table agrees with the window.
    const RoleRights r = RoleRights::forRole(role);
    for (int i = 0; i < CommandRights::ruledCommands().size(); ++i) {
        const QString c = CommandRights::ruledCommands().at(i);
        QCOMPARE(CommandRights::enabled(c, r), states.at(Commands.indexOf(c)) == '1');
    }
    f.core->globals.ExitRequested = true;
    if (loggedIn) {
        f.window->findChild<QAction*>("Action2")->trigger();
    } else {
        f.core->Action2Execute(); // the command itself is disabled
    }
    QCOMPARE(f.states(), nobody);
    QVERIFY(f.window->statusPanelText(ServerCore::PanelUser).isEmpty());
    QVERIFY(!f.window->grid()->isVisibleTo(f.window.get()));
    QCOMPARE(f.core->globals.UserRole, QStringLiteral("Fara drepturi"));
    QVERIFY(f.core->globals.UserExtension.isEmpty());
    QVERIFY(!f.core->globals.ExitRequested); // a change of user clears the exit request
}

void TestRoleRights::typedCredentials_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("display"); // empty: nobody logged in
    QTest::newRow("hashed password with a quote") << "ana" << "parolă'; --" << "Ana";
    QTest::newRow("wrong password") << "ana" << "parola" << "";
    QTest::newRow("quote in the name") << "ana' OR '1'='1" << "x" << "";
    QTest::newRow("quote in the password") << "ana" << "' OR '1'='1" << "";
    QTest::newRow("comment in the name") << "' OR 1=1 --" << "" << "";
    QTest::newRow("legacy plain text") << "vechi" << "o'k" << "Vechi";
    QTest::newRow("legacy, case differs") << "vechi" << "O'K" << "";
    QTest::newRow("the name is not trimmed") << "ana " << "parolă'; --" << "";
    QTest::newRow("first of two rows") << "dublu" << "x" << "Primul";
    QTest::newRow("shipped administrator") << "" << "" << "Administrator";
    QTest::newRow("empty password is no wildcard") << "ana" << "" << "";
}

// Typed texts are compared, never executed: a quote changes nothing but the
// comparison, and a real password holding one works.
void TestRoleRights::typedCredentials()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, display);
    Fixture f;
    QVERIFY(f.addUser("ana", hashPassword("parolă'; --"), "User", "Ana", "201"));
    QVERIFY(f.addUser("vechi", "o'k", "Supervisor", "Vechi", ""));
    QVERIFY(f.addUser("dublu", hashPassword("x"), "User", "Primul", ""));
    QVERIFY(f.addUser("dublu", hashPassword("x"), "Administrator", "Al doilea", ""));
    QCOMPARE(f.core->logIn(user, password), !display.isEmpty());
    QCOMPARE(f.core->globals.UserDisplayName, display.isEmpty() ? QStringLiteral("Fara utilizator") : display);
    // The close-with-password check accepts exactly the same pairs.
    QCOMPARE(f.core->closePasswordAccepted(user, password), !display.isEmpty());
}

void TestRoleRights::legacyPasswordIsHashedOnSave()
{
    Fixture f;
    QVERIFY(f.addUser("vechi", "secret'1", "User", "Vechi", ""));
    QVERIFY(f.core->logIn("vechi", "secret'1"));
    f.core->Action2Execute();

    // Saving the row again (as the users dialog does) stores the hash.
    QSqlQuery q(QSqlDatabase::database(Database::MainConnection));
    QVERIFY(q.exec("SELECT rowid, C1 FROM \"Users\" WHERE C0 = 'vechi'") && q.next());
    const qint64 rowid = q.value(0).toLongLong();
    const QString stored = passwordForStorage(q.value(1).toString());
    QVERIFY(isPasswordHash(stored));
    QCOMPARE(passwordForStorage(stored), stored); // a hash is never hashed twice
    q.prepare("UPDATE \"Users\" SET C1 = ? WHERE rowid = ?");
    q.addBindValue(stored);
    q.addBindValue(rowid);
    QVERIFY(q.exec());
    QVERIFY(q.exec("SELECT C1 FROM \"Users\" WHERE C0 = 'vechi'") && q.next());
    QVERIFY(!q.value(0).toString().contains("secret"));

    QVERIFY(!f.core->logIn("vechi", stored)); // the stored text itself is no password
    QVERIFY(f.core->logIn("vechi", "secret'1"));
}

// A user with an extension sees only its rows; a log-out stops playback while
// the restricted view is still shown, then widens nothing (the grid is hidden).
void TestRoleRights::extensionLimitsTheViewAndLogOutStopsPlaybackFirst()
{
    Fixture f;
    RecordStore& store = f.core->recordStore();
    for (int i = 1; i <= 6; ++i) {
        store.records().append(call(i, i % 2 ? "201" : "202"));
    }
    QVERIFY(f.addUser("ana", hashPassword("pw"), "User", "Ana", "201"));
    QVERIFY(f.core->logIn("ana", "pw"));
    RecordGridModel* model = f.window->gridModel();
    QCOMPARE(model->rowCount(), 3);
    for (int c = 0; c < RecordGridModel::VisibleColumns; ++c) {
        model->sortByColumn(c);
        for (int r = 0; r < model->rowCount(); ++r) {
            QCOMPARE(model->record(r).C3, QStringLiteral("201"));
        }
    }
    QCOMPARE(f.window->grid()->currentRow(), 2); // on the last row

    QString extensionAtStop;
    bool playEnabledAtStop = false;
    int stops = 0;
    QObject::connect(f.window.get(), &MainWindow::playbackStopRequested, [&] {
        ++stops;
        extensionAtStop = model->extension();
        playEnabledAtStop = f.window->Action5->isEnabled();
    });
    f.window->Action2->trigger();
    QCOMPARE(stops, 1);
    QCOMPARE(extensionAtStop, QStringLiteral("201"));
    QVERIFY(playEnabledAtStop);
    QVERIFY(!f.window->Action5->isEnabled());
    QVERIFY(!f.window->grid()->isVisibleTo(f.window.get()));

    // An administrator without an extension sees every row.
    QVERIFY(f.core->logIn("", ""));
    QCOMPARE(model->rowCount(), 6);
}

void TestRoleRights::automaticLogin_data()
{
    QTest::addColumn<bool>("shippedRow");
    QTest::newRow("shipped administrator") << true;
    QTest::newRow("no empty administrator") << false;
}

// After the start-up the shipped administrator is logged in, shown and given its
// commands; without such a row the login dialog comes up.
void TestRoleRights::automaticLogin()
{
    QFETCH(bool, shippedRow);
    Fixture f;
    if (!shippedRow) {
        QSqlQuery q(QSqlDatabase::database(Database::MainConnection));
        QVERIFY(q.exec("UPDATE \"Users\" SET C1 = 'x'"));
    }
    f.window->show();
    bool dialogShown = false;
    QTimer::singleShot(300, [&] {
        if (auto* d = qobject_cast<LoginDialog*>(QApplication::activeModalWidget())) {
            dialogShown = true;
            d->cancelButton()->click();
        }
    });
    f.core->Timer3Timer();
    QTest::qWait(500);
    QCOMPARE(dialogShown, !shippedRow);
    QCOMPARE(f.core->loggedIn(), shippedRow);
    QCOMPARE(f.window->Action12->isEnabled(), shippedRow);
    QCOMPARE(f.window->grid()->isVisible(), shippedRow);
    QCOMPARE(f.window->statusPanelText(ServerCore::PanelUser).contains("Administrator"), shippedRow);

    // The log-in command while somebody is logged in shows nothing.
    if (shippedRow) {
        QTimer::singleShot(200, [&] {
            if (auto* d = qobject_cast<LoginDialog*>(QApplication::activeModalWidget())) {
                dialogShown = true;
                d->cancelButton()->click();
            }
        });
        f.window->Action1Execute();
        QTest::qWait(300);
        QVERIFY(!dialogShown);
    }
}

// The log-in command through its dialog: typed texts, OK, rights applied; the
// next showing has the password field empty.
void TestRoleRights::loginCommandUsesTheDialog()
{
    Fixture f;
    QVERIFY(f.addUser("maria", hashPassword("pa'ss"), "Supervisor", "Maria", ""));
    f.window->show();
    QTimer::singleShot(100, [&] {
        auto* d = qobject_cast<LoginDialog*>(QApplication::activeModalWidget());
        QVERIFY(d);
        d->userEdit()->setText("maria");
        QTest::keyClicks(d->passwordEdit(), "pa'ss");
        QTest::keyClick(d->passwordEdit(), Qt::Key_Return);
    });
    f.window->Action1->trigger();
    QVERIFY(f.core->loggedIn());
    QCOMPARE(f.core->globals.UserRole, QStringLiteral("Supervisor"));
    f.window->Action2->trigger();

    QString passwordShown = "unset";
    QTimer::singleShot(100, [&] {
        auto* d = qobject_cast<LoginDialog*>(QApplication::activeModalWidget());
        QVERIFY(d);
        passwordShown = d->passwordEdit()->text();
        QCOMPARE(d->userEdit()->text(), QStringLiteral("maria"));
        QTest::keyClick(d->passwordEdit(), Qt::Key_Return); // Enter alone: an empty password
    });
    f.window->Action1->trigger();
    QCOMPARE(passwordShown, QString());
    QVERIFY(!f.core->loggedIn());
}

QTEST_MAIN(TestRoleRights)
#include "tst_rolerights.moc"
