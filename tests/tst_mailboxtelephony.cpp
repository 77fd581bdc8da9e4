// The mailbox list's telephony: its delete-messages command dials the deletion on
// the voice line, its caption follows the voice line's state, and a successful
// deletion shows the reset counters in the open list.

#include "Database.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "MailboxBook.h"
#include "MailboxCommands.h"
#include "MailboxListDialog.h"
#include "MessageDeletion.h"
#include "RecordStore.h"
#include "ServerCore.h"
#include "SimulatedTelephony.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

class TestMailboxTelephony : public QObject
{
    Q_OBJECT
private slots:
    void deleteCommandAndCaption();
    void lockedDatabaseResetsCountersLater();
};

// Mailbox 305 holding 50 messages (12.5 MB), admitted; the voice line ready and idle.
static void addMailbox305(ServerCore& core)
{
    core.recordStore().ensureMailboxTable();
    Mailbox m = MailboxBook::newMailbox();
    m.C1 = QStringLiteral("305");
    m.C4 = 50;
    m.C5 = 12.5;
    core.recordStore().appendMailbox(m);
    core.globals.ActiveMailboxes = QStringLiteral("|305|");
    core.globals.DialLineIndex = 0;
    core.globals.DialLineReady = true;
    core.globals.DialLineState = QStringLiteral("IDLE");
}

void TestMailboxTelephony::deleteCommandAndCaption()
{
    TempProgramFolder folder;
    QVERIFY(folder.isValid());
    auto exchange = std::make_unique<SimulatedTelephony>();
    SimulatedTelephony* ex = exchange.get();
    ex->addLine(QStringLiteral("Voice"));
    ServerCore core(folder.path(), std::move(exchange));
    core.FormCreate();
    QVERIFY(core.mainDatabaseOpen());
    addMailbox305(core);

    MailboxCommands commands(core, nullptr);
    MailboxListDialog* dialog = commands.dialog();
    QCOMPARE(dialog->voiceLineCaption(), QString());

    QVERIFY(commands.book().deleteMessages(QStringLiteral("305")));
    QCOMPARE(ex->journal(), QStringList{ "MakeCall:Voice:4826,200,91,4,305,72" });
    QTRY_COMPARE(dialog->voiceLineCaption(), QStringLiteral("CONNECTED"));

    core.messageDeletion().TMFormeazaTimer();
    QCOMPARE(core.recordStore().mailbox(QStringLiteral("305"))->C4, 0);
    QTRY_COMPARE(dialog->voiceLineCaption(), QString());
    QCOMPARE(core.globals.DialLineState, QStringLiteral("IDLE"));
}

void TestMailboxTelephony::lockedDatabaseResetsCountersLater()
{
    TempProgramFolder folder;
    QVERIFY(folder.isValid());
    auto exchange = std::make_unique<SimulatedTelephony>();
    exchange->addLine(QStringLiteral("Voice"));
    ServerCore core(folder.path(), std::move(exchange));
    core.FormCreate();
    QVERIFY(core.mainDatabaseOpen());
    addMailbox305(core);
    core.messageDeletion().Stergemesaje(QStringLiteral("305"));
    QVERIFY(core.messageDeletion().deletionUnderWay());

    const QString other = QStringLiteral("mailboxLocker");
    {
        // Another connection holds the write lock, as another program would.
        QSqlDatabase locker = Database::open(other, folder.mainDatabase(), Database::OpenMode::OpenExisting);
        QVERIFY(locker.isOpen());
        QSqlQuery lock(locker);
        QVERIFY2(lock.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(lock.lastError().text()));
        EventLog::instance().clear();

        // The deletion succeeded on the exchange; the counters' write does not
        // wait out the long busy timeout on the window's thread and fails.
        QElapsedTimer took;
        took.start();
        core.messageDeletion().TMFormeazaTimer();
        QVERIFY2(took.elapsed() < Database::BusyTimeoutMs / 2, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(core.recordStore().mailbox(QStringLiteral("305"))->C4, 50);
        QVERIFY(EventLog::instance()
                    .lines()
                    .join(QLatin1Char('\n'))
                    .contains(EventTexts::text("ID0598").arg(QStringLiteral("305"))));
        // Still locked at the minute tick: tried, kept for the next one.
        core.messageDeletion().TMVerificaMesajeTimer();
        QCOMPARE(core.recordStore().mailbox(QStringLiteral("305"))->C4, 50);

        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    }
    Database::close(other);

    // The next minute tick writes them, once.
    core.messageDeletion().TMVerificaMesajeTimer();
    QCOMPARE(core.recordStore().mailbox(QStringLiteral("305"))->C4, 0);
    QCOMPARE(core.recordStore().mailbox(QStringLiteral("305"))->C5, 0.0);
    // A message counted afterwards stays counted: the reset is not repeated.
    QVERIFY(core.recordStore().countMessage(QStringLiteral("305"), 1.0));
    core.messageDeletion().TMVerificaMesajeTimer();
    QCOMPARE(core.recordStore().mailbox(QStringLiteral("305"))->C4, 1);
}

QTEST_MAIN(TestMailboxTelephony)
#include "tst_mailboxtelephony.moc"
