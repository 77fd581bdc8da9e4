/*
 * Tests the shared EventLog singleton, the window that mirrors it, the dialog button styling and
 * the login dialog. initTestCase turns echo off once, and init clears the log before every test,
 * so each test counts lines from zero. Log tests read back through lines(). Window tests compare
 * the window's memo with those same lines. Login tests end the dialog by button, key, close or
 * exec, then read LoginAccepted, LoginUser and LoginPassword.
 */
#include "Clock.h"
#include "DialogStyle.h"
#include "EventLog.h"
#include "EventLogWindow.h"
#include "LoginDialog.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

class TestEventLog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { EventLog::instance().setEcho(false); }
    // The log is one instance for the whole run, so without this clear the counts of 249, 200 and
    // 1 below would include lines from earlier tests.
    void init() { EventLog::instance().clear(); }

    void lineFormat();
    void trimsToNewest200();
    void clearOnEmptyIsHarmless();
    void appendFromWorkerThread();

    void buttonStyle();

    void windowShowsLinesWrittenWhileHidden();
    void clearButtonEmptiesLogAndMemo();

    void loginResult_data();
    void loginResult();
    void loginSecondShowing();
    void loginModal();
};

void TestEventLog::lineFormat()
{
    // The clock's 870 ms never appear: a line keeps whole seconds, as in "[2017-03-14 09:05:12] =
    // ".
    FakeClock clock(QDateTime(QDate(2017, 3, 14), QTime(9, 5, 12, 870)));
    ScopedClock scoped(&clock);
    EventLog::instance().Evenimente(QStringLiteral("Mesaj salvat : 301"));
    // An empty message still makes a line, ending in "= " with nothing after it.
    EventLog::instance().Evenimente(QString());
    QCOMPARE(EventLog::instance().lines(),
        QStringList({ QStringLiteral("[2017-03-14 09:05:12] = Mesaj salvat : 301"),
            QStringLiteral("[2017-03-14 09:05:12] = ") }));
}

// Trimming is not done on every append past 200: at 249 lines all are kept, the 250th append cuts
// to the newest 200 (events 250 - 200 = 50 up to 249), and the next append leaves 201.
void TestEventLog::trimsToNewest200()
{
    EventLog& log = EventLog::instance();
    for (int i = 0; i < 249; ++i) {
        log.Evenimente(QStringLiteral("event %1").arg(i));
    }
    QCOMPARE(log.lines().size(), 249);
    QVERIFY(log.lines().first().endsWith(QStringLiteral("] = event 0")));

    log.Evenimente(QStringLiteral("event 249"));
    const QStringList lines = log.lines();
    QCOMPARE(lines.size(), 200);
    QVERIFY2(lines.first().endsWith(QStringLiteral("] = event 50")), qPrintable(lines.first()));
    QVERIFY2(lines.last().endsWith(QStringLiteral("] = event 249")), qPrintable(lines.last()));

    log.Evenimente(QStringLiteral("event 250"));
    QCOMPARE(log.lines().size(), 201);
}

void TestEventLog::clearOnEmptyIsHarmless()
{
    // The spy proves that clearing an already empty log emits no changed signal, so views are not
    // redrawn for nothing.
    QSignalSpy spy(&EventLog::instance(), &EventLog::changed);
    EventLog::instance().clear();
    QVERIFY(EventLog::instance().lines().isEmpty());
    QCOMPARE(spy.count(), 0);
}

void TestEventLog::appendFromWorkerThread()
{
    QThread* deliveredOn = nullptr;
    // With a direct connection the lambda runs on whichever thread emits, so deliveredOn records
    // the emitting thread.
    QMetaObject::Connection c = connect(
        &EventLog::instance(), &EventLog::changed, this, [&deliveredOn] { deliveredOn = QThread::currentThread(); },
        Qt::DirectConnection);
    QScopedPointer<QThread> worker(
        QThread::create([] { EventLog::instance().Evenimente(QStringLiteral("from worker")); }));
    worker->start();
    // The 10 s bound makes a hung worker fail the test instead of blocking the run.
    QVERIFY(worker->wait(10000));
    QCOMPARE(EventLog::instance().lines().size(), 1);
    QVERIFY(EventLog::instance().lines().first().endsWith(QStringLiteral("] = from worker")));
    // The line is already stored when the worker ends, but changed arrives only later, while
    // QTRY_VERIFY spins the event loop. The next check shows it is emitted on the test thread, not
    // the worker.
    QTRY_VERIFY(deliveredOn != nullptr);
    QCOMPARE(deliveredOn, QThread::currentThread());
    disconnect(c);
}

void TestEventLog::buttonStyle()
{
    // $00BBGGRR: the red byte is the lowest one.
    QCOMPARE(DialogStyle::serverNormal(), QColor(0x63, 0xA0, 0xE4));
    QCOMPARE(DialogStyle::hoverColor(), QColor(0xFF, 0xA4, 0x48));
    QCOMPARE(DialogStyle::launcherNormal(), QColor(0x8D, 0xB2, 0xE3));

    QPushButton button;
    DialogStyle::applyButtonStyle(&button);
    // NoFocus keeps the styled button from taking keyboard focus.
    QCOMPARE(button.focusPolicy(), Qt::NoFocus);
    QCOMPARE(DialogStyle::buttonColor(&button), DialogStyle::serverNormal());
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&button, &enter);
    QCOMPARE(DialogStyle::buttonColor(&button), DialogStyle::hoverColor());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    QCOMPARE(DialogStyle::buttonColor(&button), DialogStyle::serverNormal());

    // A button styled with its own colour returns to that colour on leave, not to the default one.
    DialogStyle::applyButtonStyle(&button, DialogStyle::launcherNormal());
    QCOMPARE(DialogStyle::buttonColor(&button), DialogStyle::launcherNormal());
    QCoreApplication::sendEvent(&button, &enter);
    QCoreApplication::sendEvent(&button, &leave);
    QCOMPARE(DialogStyle::buttonColor(&button), DialogStyle::launcherNormal());
}

void TestEventLog::windowShowsLinesWrittenWhileHidden()
{
    EventLogWindow window;
    // The default title starts with a blank, and the comparison keeps it.
    QCOMPARE(window.windowTitle(), QStringLiteral(" Monitor evenimente"));
    EventLog::instance().Evenimente(QStringLiteral("while hidden"));

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Showing the window maximizes it.
    QVERIFY(window.windowState() & Qt::WindowMaximized);
    QVERIFY(window.memo()->toPlainText().endsWith(QStringLiteral("] = while hidden")));

    EventLog::instance().Evenimente(QStringLiteral("while shown"));
    // The memo holds exactly the log's lines, one per text line, in the same order.
    QCOMPARE(window.memo()->toPlainText().split(QLatin1Char('\n')), EventLog::instance().lines());

    window.closeButton()->click();
    QVERIFY(!window.isVisible());
    EventLog::instance().Evenimente(QStringLiteral("after closing"));
    window.show();
    // All three lines are there ("while hidden", "while shown", "after closing"), so the line
    // written while the window was closed shows up when it is shown again.
    QCOMPARE(window.memo()->toPlainText().split(QLatin1Char('\n')).size(), 3);
}

void TestEventLog::clearButtonEmptiesLogAndMemo()
{
    EventLogWindow window;
    window.setTexts(QStringLiteral("Event monitor"), QStringLiteral("Clear"), QStringLiteral("Close"));
    QCOMPARE(window.clearButton()->text(), QStringLiteral("Clear"));
    EventLog::instance().Evenimente(QStringLiteral("one"));
    EventLog::instance().Evenimente(QStringLiteral("two"));
    window.show();
    QVERIFY(!window.memo()->toPlainText().isEmpty());

    window.clearButton()->click();
    // The button empties the log itself, not only the memo.
    QVERIFY(EventLog::instance().lines().isEmpty());
    QVERIFY(window.memo()->toPlainText().isEmpty());
    // The window stays open after clearing.
    window.clearButton()->click(); // on an empty log: nothing happens
    QVERIFY(window.memo()->toPlainText().isEmpty());
    QVERIFY(window.isVisible());
}

// The first three ways accept the login and the last two reject it, as the data rows show.
enum class LoginEnd { OkButton, EnterInUser, EnterInPassword, CancelButton, CloseBox };

void TestEventLog::loginResult_data()
{
    QTest::addColumn<LoginEnd>("end");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");

    // Texts are taken as typed: blanks and quotes stay.
    QTest::newRow("ok button") << LoginEnd::OkButton << QStringLiteral(" Ana ") << QStringLiteral("p'a ss") << true;
    QTest::newRow("enter in user") << LoginEnd::EnterInUser << QStringLiteral("admin") << QStringLiteral("x") << true;
    QTest::newRow("enter in password") << LoginEnd::EnterInPassword << QStringLiteral("Ştefan")
                                       << QStringLiteral("Parolă1") << true;
    // Empty user and password still count as accepted; the dialog does not check them.
    QTest::newRow("empty, ok") << LoginEnd::OkButton << QString() << QString() << true;
    QTest::newRow("cancel") << LoginEnd::CancelButton << QStringLiteral("admin") << QStringLiteral("x") << false;
    QTest::newRow("close box") << LoginEnd::CloseBox << QStringLiteral("admin") << QStringLiteral("x") << false;
}

void TestEventLog::loginResult()
{
    QFETCH(LoginEnd, end);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, accepted);

    LoginDialog dialog;
    QCOMPARE(dialog.passwordEdit()->echoMode(), QLineEdit::Password);
    // NoFocus on OK keeps focus in the edits, so Return is typed into an edit.
    QCOMPARE(dialog.okButton()->focusPolicy(), Qt::NoFocus);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.userEdit()->insert(user); // as typed; keyClicks() cannot type beyond Latin-1
    dialog.passwordEdit()->insert(password);

    switch (end) {
    case LoginEnd::OkButton:
        dialog.okButton()->click();
        break;
    case LoginEnd::EnterInUser:
        QTest::keyClick(dialog.userEdit(), Qt::Key_Return);
        break;
    case LoginEnd::EnterInPassword:
        // The keypad Enter key is sent with KeypadModifier, as a real keypad sends it.
        QTest::keyClick(dialog.passwordEdit(), Qt::Key_Enter, Qt::KeypadModifier);
        break;
    case LoginEnd::CancelButton:
        dialog.cancelButton()->click();
        break;
    case LoginEnd::CloseBox:
        dialog.close();
        break;
    }

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.LoginAccepted(), accepted);
    // result() agrees with LoginAccepted(), so exec() callers and LoginAccepted() callers see the
    // same outcome.
    QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    // A rejected dialog reports an empty user and password even though text was typed.
    QCOMPARE(dialog.LoginUser(), accepted ? user : QString());
    QCOMPARE(dialog.LoginPassword(), accepted ? password : QString());
}

void TestEventLog::loginSecondShowing()
{
    LoginDialog dialog;
    dialog.show();
    QTest::keyClicks(dialog.userEdit(), QStringLiteral("ana"));
    QTest::keyClicks(dialog.passwordEdit(), QStringLiteral("secret"));
    dialog.okButton()->click();
    QVERIFY(dialog.LoginAccepted());

    // Shown again: the user name stays, the password is gone (Enter alone must not
    // confirm the previous user's password), the results start empty until OK.
    dialog.show();
    QVERIFY(!dialog.LoginAccepted());
    QVERIFY(dialog.LoginUser().isEmpty());
    QVERIFY(dialog.LoginPassword().isEmpty());
    QCOMPARE(dialog.userEdit()->text(), QStringLiteral("ana"));
    QCOMPARE(dialog.passwordEdit()->text(), QString());
    // Return in the emptied password field accepts with an empty password, not the previous one.
    QTest::keyClick(dialog.passwordEdit(), Qt::Key_Return);
    QVERIFY(dialog.LoginAccepted());
    QCOMPARE(dialog.LoginPassword(), QString());
    // Cancel after an earlier accepted showing clears the results again.
    dialog.show();
    dialog.cancelButton()->click();
    QVERIFY(!dialog.LoginAccepted());
    QVERIFY(dialog.LoginUser().isEmpty());
}

void TestEventLog::loginModal()
{
    LoginDialog dialog;
    dialog.setTexts(QStringLiteral("Login"), QStringLiteral("Enter name and password"), QStringLiteral("User"),
        QStringLiteral("Password"), QStringLiteral("OK"), QStringLiteral("Cancel"));
    QCOMPARE(dialog.okButton()->text(), QStringLiteral("OK"));
    // The zero-delay timer fires only once exec() has started its own event loop, so the typing
    // and the click happen inside the modal loop and end it.
    QTimer::singleShot(0, &dialog, [&dialog] {
        QTest::keyClicks(dialog.userEdit(), QStringLiteral("op"));
        QTest::keyClicks(dialog.passwordEdit(), QStringLiteral("pw"));
        dialog.okButton()->click();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(dialog.LoginAccepted());
    QCOMPARE(dialog.LoginUser(), QStringLiteral("op"));
    QCOMPARE(dialog.LoginPassword(), QStringLiteral("pw"));
}

// QTEST_MAIN, unlike the GUI-less entry point, creates an application object that can show
// widgets.
QTEST_MAIN(TestEventLog)
#include "tst_eventlog.moc"
