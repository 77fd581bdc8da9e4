#include "IntakeTimer.h"

#include "Clock.h"
#include "Database.h"
#include "DbWrite.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "Globals.h"
#include "IntakeInterfaces.h"
#include "MessageIntake.h"
#include "SafeFile.h"
#include "WorkQueues.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <exception>

namespace {

const QString kMailSuffix = QStringLiteral(".msg");
const QString kDropSuffix = QStringLiteral(".inf");

bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && name != QLatin1String(".") && name != QLatin1String("..");
}

bool folderExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

} // namespace

IntakeTimer::IntakeTimer(
    const AppPaths& paths, WorkQueues& queues, CallRecordSink& calls, MessageIntake& intake, QObject* parent)
    : QObject(parent)
    , m_paths(paths)
    , m_queues(queues)
    , m_calls(calls)
    , m_intake(intake)
{
    TMVerifica.setInterval(Idle);
    connect(&TMVerifica, &QTimer::timeout, this, &IntakeTimer::drain);
    m_queues.nudgeIntake = [this] { nudge(); };
}

IntakeTimer::~IntakeTimer() { m_queues.nudgeIntake = nullptr; }

void IntakeTimer::start()
{
    applyInterval();
    TMVerifica.start();
}

void IntakeTimer::nudge()
{
    int expected = Idle;
    if (!m_interval.compare_exchange_strong(expected, Nudged)) {
        // A wait for a mail still being written is no reason to keep a queued one waiting.
        expected = Settling;
        if (!m_interval.compare_exchange_strong(expected, Nudged)) {
            return;
        }
    }
    // The QTimer belongs to this object's thread; a producer elsewhere hands the
    // change over through the event queue.
    if (QThread::currentThread() == thread()) {
        if (!m_inTick) {
            applyInterval();
        }
    } else {
        QMetaObject::invokeMethod(
            this, [this] { applyInterval(); }, Qt::QueuedConnection);
    }
}

void IntakeTimer::setInterval(int ms) { m_interval.store(ms); }

void IntakeTimer::applyInterval()
{
    const int ms = m_interval.load();
    if (TMVerifica.interval() != ms) {
        TMVerifica.setInterval(ms);
    }
}

QStringList IntakeTimer::scan(const QString& folder, const QString& suffix) const
{
    QStringList names;
    // Links and other entries that are no regular file are listed too: the
    // intake refuses them into "Failed/" instead of leaving them there unsaid.
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    const qint64 now = Clock::instance().tickMs();
    for (const QString& name : entries) {
        if (!name.endsWith(suffix, Qt::CaseInsensitive)) {
            continue;
        }
        const auto retry = m_retry.constFind(folder + name);
        if (retry == m_retry.constEnd() || retry->dueMs <= now) {
            names << name;
        }
    }
    return names;
}

qint64 IntakeTimer::retryPauseMs(int tries)
{
    qint64 pause = FirstRetryMs;
    for (int i = 1; i < tries && pause < MaxRetryMs; ++i) {
        pause *= 2;
    }
    return std::min(pause, MaxRetryMs);
}

void IntakeTimer::failedTry(Retry& retry, const QString& what, const QString& why)
{
    retry.tries += 1;
    const qint64 pause = retryPauseMs(retry.tries);
    retry.dueMs = Clock::instance().tickMs() + pause;
    const QString wait
        = pause >= 60000 ? QStringLiteral("%1 min").arg(pause / 60000) : QStringLiteral("%1 s").arg(pause / 1000);
    EventLog::instance().Evenimente(EventTexts::text("ID0675").arg(what, why, QString::number(retry.tries + 1), wait));
}

void IntakeTimer::scheduleRetry(const QString& path, const QString& why)
{
    failedTry(m_retry[path], QFileInfo(path).fileName(), why);
}

bool IntakeTimer::callRecordDue() const { return !m_queues.PendingCallRecords.isEmpty() || callRetryDue(); }

bool IntakeTimer::callRetryDue() const
{
    const qint64 now = Clock::instance().tickMs();
    return std::any_of(
        m_callRetry.cbegin(), m_callRetry.cend(), [now](const CallRetry& r) { return r.retry.dueMs <= now; });
}

bool IntakeTimer::takeCallRecord(CallRetry& taken)
{
    const qint64 now = Clock::instance().tickMs();
    for (qsizetype i = 0; i < m_callRetry.size(); ++i) {
        if (m_callRetry.at(i).retry.dueMs <= now) {
            taken = m_callRetry.takeAt(i);
            return true;
        }
    }
    if (m_queues.PendingCallRecords.isEmpty()) {
        return false;
    }
    taken = CallRetry{ m_queues.PendingCallRecords.takeFirst(), {}, true };
    return true;
}

bool IntakeTimer::markTaken(CallRetry& taken, bool* takenBefore)
{
    bool marked = true;
    const bool before = m_queues.callRecordTaken(taken.line, &marked, taken.head);
    taken.head = false;
    if (takenBefore) {
        *takenBefore = before;
    }
    if (!marked) {
        // Unmarked, a kill after its rows would have it stored twice.
        callRecordLater(taken, "ID0677");
    }
    return marked;
}

void IntakeTimer::callRecordLater(CallRetry taken, const char* whyId)
{
    failedTry(taken.retry, EventTexts::text("ID0676").arg(taken.line.trimmed()), EventTexts::text(whyId));
    m_callRetry.append(taken);
}

void IntakeTimer::logCallRecord(CallRetry taken)
{
    // The line leaves the journal only once the call log has it. A line the
    // last run had taken may be in the call log already: a kill came between
    // its rows and its leaving the journal. So may a line whose earlier try
    // failed half-way (its day rows written, `Records` locked).
    bool takenBefore = false;
    if (!markTaken(taken, &takenBefore)) {
        return;
    }
    const QString line = taken.line.trimmed();
    const bool mayBeLogged = takenBefore || taken.retry.tries > 0;
    try {
        if (mayBeLogged && m_calls.finishLogged(line)) {
            EventLog::instance().Evenimente(EventTexts::text(takenBefore ? "ID0678" : "ID0679").arg(line));
        } else if (!m_calls.adaugaapel(line)) {
            callRecordLater(taken, "ID0680");
            return;
        } else if (taken.retry.tries > 0) {
            EventLog::instance().Evenimente(EventTexts::text("ID0681").arg(line));
        }
    } catch (...) {
        callRecordLater(taken, "ID0682");
        return;
    }
    m_queues.callRecordDone(taken.line);
}

int IntakeTimer::logCallBatch(int most)
{
    // The head of the queue, as long as its lines were never taken before: a
    // line the last run had taken may be in the call log already, and is
    // checked on its own.
    QList<CallRetry> taken;
    QStringList lines;
    int handled = 0;
    while (lines.size() < most && !m_queues.PendingCallRecords.isEmpty()
        && !m_queues.TakenCallRecords.contains(m_queues.PendingCallRecords.first())) {
        CallRetry next{ m_queues.PendingCallRecords.takeFirst(), {}, true };
        ++handled;
        if (!markTaken(next)) {
            continue;
        }
        lines << next.line.trimmed();
        taken << next;
    }
    if (taken.isEmpty()) {
        return handled;
    }
    // The lines leave the journal in the transaction that writes their rows
    // to `Records`, so one is never gone without them.
    const auto settle = [&](const QList<int>& logged) {
        QStringList done;
        for (const int i : logged) {
            done << taken.at(i).line;
        }
        if (!m_queues.callRecordsDone(done)) {
            throw DbError(EventTexts::text("ID0669"), EventTexts::text("ID0806"), true);
        }
    };
    QList<bool> logged;
    try {
        logged = m_calls.logCalls(lines, settle);
    } catch (...) {
        // every line comes again
    }
    for (qsizetype i = 0; i < taken.size(); ++i) {
        if (!logged.value(i)) {
            callRecordLater(taken.at(i), "ID0680");
        }
    }
    return handled;
}

int IntakeTimer::callBatchSize(qint64 msLeft) const
{
    // As many as the time left is likely to take, by the cost measured so far,
    // and no more than are marked taken already (each further one would cost a
    // durable write of its own).
    const qint64 fit = std::clamp<qint64>(msLeft * 1000 / std::max<qint64>(m_callCostUs, 1), 1, MarkAhead);
    const int marked = m_queues.markedAhead();
    return marked > 0 ? int(std::min<qint64>(fit, marked)) : int(fit);
}

void IntakeTimer::settle(const QString& path, MessageIntake::Outcome outcome)
{
    if (outcome == MessageIntake::Outcome::Deferred) {
        scheduleRetry(path, m_intake.lastFailure());
        return;
    }
    const auto retry = m_retry.constFind(path);
    if (retry != m_retry.constEnd()) {
        m_retry.erase(retry);
        if (outcome == MessageIntake::Outcome::Stored) {
            EventLog::instance().Evenimente(EventTexts::text("ID0683").arg(QFileInfo(path).fileName()));
        }
    }
    if (SafeFile::exists(path) && !MessageIntake::setAside(path, EventTexts::text("ID0684"))) {
        scheduleRetry(path, EventTexts::text("ID0685"));
    }
}

void IntakeTimer::drain()
{
    if (m_inTick) {
        return;
    }
    // Another process's lock on the main database makes a write fail soon
    // instead of holding the event loop; the item is tried again later.
    const Database::ConnectionMode shortWaits(
        QString::fromLatin1(Database::MainConnection), Database::ShortBusyTimeoutMs);
    // The window follows the round's writes once, at its end.
    struct Hold
    {
        CallRecordSink& calls;
        explicit Hold(CallRecordSink& c)
            : calls(c)
        {
            calls.holdChanges(true);
        }
        ~Hold() { calls.holdChanges(false); }
    } hold(m_calls);
    // Items a stop interrupted after their files were gone are completed first,
    // once a start; when one could not be, again after a growing pause.
    if (!m_interruptedFinished && m_interruptedRetry.dueMs <= Clock::instance().tickMs()) {
        m_interruptedFinished = m_intake.finishInterrupted();
        if (!m_interruptedFinished) {
            m_interruptedRetry.tries += 1;
            m_interruptedRetry.dueMs = Clock::instance().tickMs() + retryPauseMs(m_interruptedRetry.tries);
        }
    }
    QElapsedTimer spent;
    spent.start();
    bool othersHadTurn = false;
    for (;;) {
        const bool callsDue = callRecordDue();
        // Call records go first, but mail and drops get a turn in every round
        // once half of its time is spent, so a steady stream of call records
        // never holds them back.
        if (callsDue && (othersHadTurn || spent.elapsed() < BudgetMs / 2)) {
            const qint64 callsUntil = othersHadTurn ? BudgetMs : BudgetMs / 2;
            // The lines about to be taken are marked in one durable write, then
            // taken as one batch: each day written in one durable commit.
            m_queues.markCallRecordsAhead(MarkAhead);
            QElapsedTimer batch;
            batch.start();
            const int taken = step(callBatchSize(callsUntil - spent.elapsed()), true);
            if (taken > 0) {
                m_callCostUs = std::max<qint64>(1, batch.nsecsElapsed() / 1000 / taken);
            }
        } else {
            step(0, false);
            othersHadTurn = true;
            if (!callsDue && m_interval.load() != Fast) {
                break;
            }
        }
        // A round ends once its time is spent, but never before mail and drops
        // had their turn: one slow call record must not take it from them.
        if (spent.elapsed() >= BudgetMs && othersHadTurn) {
            break;
        }
    }
    if (callRecordDue()) {
        setInterval(Fast);
    } else if (!m_queues.UnjournalledCallRecords.isEmpty()) {
        // Back when the journal is to be tried again.
        const qint64 wait = std::max<qint64>(0, m_queues.journalRetryDueMs() - Clock::instance().tickMs());
        if (wait < m_interval.load()) {
            setInterval(int(wait));
        }
    }
    applyInterval();
}

void IntakeTimer::TMVerificaTimer() { step(1, false); }

int IntakeTimer::step(int callRecords, bool batch)
{
    // A tick reached again from inside a handler that waits is skipped; the
    // outer tick sets the interval when it ends.
    if (m_inTick) {
        return 0;
    }
    m_inTick = true;
    setInterval(Stalled);
    int taken = 0;
    try {
        // Lines whose journal write failed are written first; only then may
        // the intake take them.
        m_queues.retryJournal();
        // A line due for another try, or one the last run had taken, is taken
        // alone: it may be in the call log already.
        if (batch && callRecords > 0 && !callRetryDue()) {
            taken = logCallBatch(callRecords);
        }
        if (CallRetry line; taken == 0 && callRecords > 0 && takeCallRecord(line)) {
            logCallRecord(std::move(line));
            taken = 1;
        }
        if (taken > 0) {
            setInterval(Fast);
        } else {
            takeOthers();
        }
    } catch (const std::exception& e) {
        EventLog::instance().Evenimente(EventTexts::text("ID0686").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        EventLog::instance().Evenimente(EventTexts::text("ID0687"));
    }
    m_inTick = false;
    applyInterval();
    return taken;
}

void IntakeTimer::takeOthers()
{
    QString queued;
    bool haveQueued = false;
    {
        QMutexLocker lock(&m_queues.mutex);
        if (!m_queues.PendingMessages.isEmpty()) {
            queued = m_queues.PendingMessages.takeFirst();
            haveQueued = true;
        }
    }
    if (haveQueued) {
        const QString path = m_paths.MessagesPath + queued;
        if (!isPlainFileName(queued)) {
            EventLog::instance().Evenimente(EventTexts::text("ID0688").arg(queued));
        } else if (SafeFile::exists(path)) {
            settle(path, m_intake.Adaugamesaj(queued));
            setInterval(Fast);
            return;
        }
        // A name dropped without a mail leaves the long pause, unless more
        // mails are queued: they are taken at once.
        QMutexLocker lock(&m_queues.mutex);
        if (!m_queues.PendingMessages.isEmpty()) {
            setInterval(Fast);
        }
        return;
    }
    bool moreMail = false;
    bool mailWaiting = false;
    const QString messages = m_paths.MessagesPath;
    if (folderExists(messages)) {
        QStringList found;
        {
            // A file whose name is queued meanwhile belongs to the queue.
            QMutexLocker lock(&m_queues.mutex);
            found = scan(messages, kMailSuffix);
            for (const QString& name : std::as_const(m_queues.PendingMessages)) {
                found.removeAll(name);
            }
        }
        // Another program may still be writing a mail here: it is judged only
        // once it has settled, and does not hold up those behind it.
        const auto ready = std::find_if(found.cbegin(), found.cend(),
            [&messages](const QString& name) { return MessageIntake::mailReady(messages + name); });
        mailWaiting = ready != found.cbegin();
        if (ready == found.cend()) {
            setInterval(mailWaiting ? Settling : Idle);
        } else {
            settle(messages + *ready, m_intake.Adaugamesaj(*ready));
            moreMail = ready + 1 != found.cend();
            setInterval(moreMail ? Fast : mailWaiting ? Settling : MailsDone);
        }
    }
    const QString drops = m_paths.AudioRecordsPath;
    if (folderExists(drops)) {
        // The first drop that has settled is taken; one still being
        // written is passed over and does not hold up those behind it.
        const QStringList found = scan(drops, kDropSuffix);
        bool taken = false;
        for (const QString& name : found) {
            const MessageIntake::Outcome outcome = m_intake.AdaugaAudio(drops + name);
            if (outcome != MessageIntake::Outcome::Waiting) {
                settle(drops + name, outcome);
                taken = true;
                break;
            }
        }
        // The drops' answer stands for the step unless leftover mail is still
        // waiting: that comes back at once, whatever the drops' folder holds.
        const int dropsInterval = (taken && found.size() > 1) || moreMail ? Fast : Idle;
        setInterval(mailWaiting ? std::min<int>(dropsInterval, Settling) : dropsInterval);
    }
}
