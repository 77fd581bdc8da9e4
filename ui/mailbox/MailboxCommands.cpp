#include "MailboxCommands.h"

#include "CtiLineMonitor.h"
#include "Database.h"
#include "MailboxBook.h"
#include "MailboxListDialog.h"
#include "MailboxListModel.h"
#include "MessageDeletion.h"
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
    m_book->deleteMessagesHook = [this](const QString& mailbox) { m_core.messageDeletion().Stergemesaje(mailbox); };
    m_dialog->setVoiceLineState(core.ctiLines().dialLineCaption());
    connect(&core.ctiLines(), &CtiLineMonitor::dialLineCaptionChanged, m_dialog, &MailboxListDialog::setVoiceLineState);
    // A deletion that succeeded reset a mailbox's counters: an open list shows them.
    connect(&core.messageDeletion(), &MessageDeletion::mailboxListChanged, this, [this] {
        if (m_dialog->isVisible()) {
            m_model->reload();
        }
    });
}

MailboxCommands::~MailboxCommands() = default;

void MailboxCommands::Action4Execute() { m_dialog->exec(); }
