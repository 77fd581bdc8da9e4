#include "MessageDeletion.h"

#include "Clock.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "Globals.h"
#include "ITelephony.h"
#include "OptionsStore.h"
#include "RuntimeOptions.h"
#include "WorkQueues.h"

MessageDeletion::MessageDeletion(
    TelephonyControl& control, RuntimeGlobals& globals, RuntimeOptions& options, WorkQueues& queues, QObject* parent)
    : QObject(parent)
    , m_control(control)
    , m_globals(globals)
    , m_options(options)
    , m_queues(queues)
{
    TMFormeaza.setSingleShot(false);
    connect(&TMFormeaza, &QTimer::timeout, this, &MessageDeletion::TMFormeazaTimer);
}

QString MessageDeletion::dialSequence(const RuntimeOptions& options, const QString& mailbox)
{
    return QStringList{ options.VoiceMailAccess, options.AdministratorMailbox, options.AdministratorMenu,
        options.MaintenaceMenu, mailbox, options.DeleteMessages }
        .join(QLatin1Char(','));
}

// A delay of 0 would judge the call at once and a negative one never.
int MessageDeletion::delayMs(int delaySeconds) { return delaySeconds < 1 ? FallbackDelayMs : delaySeconds * 1000; }

qsizetype MessageDeletion::queuedIndex(const QString& mailbox) const
{
    for (qsizetype i = 0; i < m_queues.MailboxesToClear.size(); ++i) {
        if (m_queues.MailboxesToClear.at(i).compare(mailbox, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

void MessageDeletion::TMVerificaMesajeTimer()
{
    retryCounterResets();
    if (m_options.AutomaticDelete) {
        try {
            queueDailyWindow();
        } catch (...) {
        }
    }
    if (!m_queues.MailboxesToClear.isEmpty()) {
        Stergemesaje(m_queues.MailboxesToClear.constFirst());
    }
}

void MessageDeletion::retryCounterResets()
{
    if (!resetCounters) {
        return;
    }
    for (qsizetype i = 0; i < m_countersToReset.size();) {
        try {
            resetCounters(m_countersToReset.at(i)); // false: the mailbox is gone, nothing left to reset
            m_countersToReset.removeAt(i);
            emit mailboxListChanged();
        } catch (...) {
            ++i; // still not written; the failure is on the event log
        }
    }
}

void MessageDeletion::queueDailyWindow()
{
    const QTime now = Clock::instance().now().time();
    const bool inWindow = OptionsStore::clearWindowContains(now, m_globals.StartClear, m_globals.StopClear);
    if (inWindow && !m_globals.ClearWindowDone) {
        m_globals.ClearWindowDone = true;
        const QStringList numbers = mailboxNumbers ? mailboxNumbers() : QStringList();
        for (const QString& number : numbers) {
            if (m_globals.isMailboxActive(number) && queuedIndex(number) < 0) {
                m_queues.MailboxesToClear.append(number);
            }
        }
    }
    if (!inWindow && now > m_globals.StopClear && m_globals.ClearWindowDone) {
        m_globals.ClearWindowDone = false;
    }
}

void MessageDeletion::Stergemesaje(const QString& sm)
{
    // A deletion call under way is judged by its own timer; a second request
    // would make it end without its success being recorded.
    if (deletionUnderWay()) {
        return;
    }
    m_globals.ClearingMailbox.clear();
    if (!m_globals.DialLineReady || sm.isEmpty() || m_globals.DialLineState != QLatin1String("IDLE")) {
        return;
    }
    try {
        ITAPICall* call = m_control.Lines()->Item(m_globals.DialLineIndex)->MakeCall(dialSequence(m_options, sm));
        if (call) {
            m_globals.ClearingMailbox = sm;
            TMFormeaza.setInterval(delayMs(m_options.DelayDelete));
            TMFormeaza.start();
        }
    } catch (...) {
    }
}

void MessageDeletion::dialLineStateChanged(const QString& state)
{
    if ((state == QLatin1String("IDLE") || state == QLatin1String("BUSY")) && TMFormeaza.isActive()) {
        TMFormeaza.stop();
    }
}

// The call is still up after the delay: the voice mail took the delete command.
void MessageDeletion::TMFormeazaTimer()
{
    TMFormeaza.stop();
    ITAPILine* line = nullptr;
    try {
        line = m_control.Lines()->Item(m_globals.DialLineIndex);
        if (line->Calls()->Count() > 0 && !m_globals.ClearingMailbox.isEmpty()) {
            const QString mailbox = m_globals.ClearingMailbox;
            try {
                if (!resetCounters || !resetCounters(mailbox)) {
                    EventLog::instance().Evenimente(EventTexts::text("ID0598").arg(mailbox));
                }
            } catch (const std::exception& e) {
                EventLog::instance().Evenimente(
                    EventTexts::text("ID0598").arg(mailbox) + QStringLiteral(" : ") + QString::fromUtf8(e.what()));
                // A database that could not be written (another program's lock)
                // is tried again at the minute tick.
                if (!m_countersToReset.contains(mailbox, Qt::CaseInsensitive)) {
                    m_countersToReset << mailbox;
                }
            }
            const qsizetype queued = queuedIndex(mailbox);
            if (queued >= 0) {
                m_queues.MailboxesToClear.removeAt(queued);
            }
            m_globals.ClearingMailbox.clear();
            emit mailboxListChanged();
        }
    } catch (...) {
    }
    if (!line) {
        return;
    }
    // From the last call back, so a control that drops ended calls at once
    // cannot make the walk skip one.
    try {
        for (int i = line->Calls()->Count() - 1; i >= 0; --i) {
            try {
                line->Calls()->Item(i)->End();
            } catch (...) {
            }
        }
    } catch (...) {
    }
}
