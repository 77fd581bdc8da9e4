/*
 * Builds the mailbox list once per window. It creates a book and a model over the main database
 * connection, then the list dialog, and wires server signals into them. The book is owned through
 * unique_ptr, while the model and dialog are Qt children of this object and of the window.
 */
#include "MailboxCommands.h"

#include "CallLog.h"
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
    // Both lambdas read through m_core when they are called, so the current CTI lines and deletion
    // service are used each time.
    m_dialog->ctiLines = [this] { return m_core.options.CtiLines; };
    m_book->deleteMessagesHook = [this](const QString& mailbox) { m_core.messageDeletion().Stergemesaje(mailbox); };
    m_dialog->setVoiceLineState(core.ctiLines().dialLineCaption());
    connect(&core.ctiLines(), &CtiLineMonitor::dialLineCaptionChanged, m_dialog,
        &MailboxListDialog::setVoiceLineState);
    // Intake raised a mailbox's counters, or a deletion call zeroed them: an open
    // list shows it (the editor works on its own copy and loses nothing).
    auto refresh = [this] {
        // A hidden list is not reloaded on these signals.
        if (m_dialog->isVisible()) {
            m_model->reload();
        }
    };
    connect(&core.callLog(), &CallLog::mailboxesChanged, this, refresh);
    connect(&core.messageDeletion(), &MessageDeletion::mailboxListChanged, this, refresh);
}

MailboxCommands::~MailboxCommands() = default;

void MailboxCommands::Action4Execute() { m_dialog->exec(); }
