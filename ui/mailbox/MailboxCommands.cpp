#include "MailboxCommands.h"

#include "Database.h"
#include "EventLog.h"
#include "MailboxBook.h"
#include "MailboxListDialog.h"
#include "MailboxListModel.h"
#include "ServerCore.h"

MailboxCommands::MailboxCommands(ServerCore& core, QWidget* window)
    : QObject(window)
    , m_core(core)
{
    const MailboxTable table(QString::fromLatin1(Database::MainConnection));
    m_book = std::make_unique<MailboxBook>(table, core.settings(), core.globals, core.translator());
    m_model = new MailboxListModel(table, core.globals, this);
    m_dialog = new MailboxListDialog(*m_book, *m_model, core.translator(), window);
    m_dialog->ctiLines = [this] { return m_core.options.CtiLines; };
    m_book->deleteMessagesHook = [](const QString& mailbox) {
        // The deletion dialling is not part of this build yet.
        EventLog::instance().Evenimente(
            QStringLiteral("Mailbox %1: deleting messages on the exchange is not available").arg(mailbox));
    };
}

MailboxCommands::~MailboxCommands() = default;

void MailboxCommands::Action4Execute() { m_dialog->exec(); }
