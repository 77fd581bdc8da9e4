// The mailbox list's telephony: its delete-messages command dials the deletion on
// the voice line, its caption follows the voice line's state, and a successful
// deletion shows the reset counters in the open list.

#include "MailboxBook.h"
#include "MailboxCommands.h"
#include "MailboxListDialog.h"
#include "MessageDeletion.h"
#include "RecordStore.h"
#include "ServerCore.h"
#include "SimulatedTelephony.h"
#include "TestSupport.h"

#include <QTest>

class TestMailboxTelephony : public QObject
{
    Q_OBJECT
private slots:
    void deleteCommandAndCaption();
};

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

QTEST_MAIN(TestMailboxTelephony)
#include "tst_mailboxtelephony.moc"
