#include "IntakeTimer.h"

#include "EventLog.h"
#include "Globals.h"
#include "IntakeInterfaces.h"
#include "MessageIntake.h"
#include "WorkQueues.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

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
    connect(&TMVerifica, &QTimer::timeout, this, &IntakeTimer::TMVerificaTimer);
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
        return;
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
    const QStringList entries
        = QDir(folder).entryList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : entries) {
        if (name.endsWith(suffix, Qt::CaseInsensitive) && !m_stuck.contains(folder + name)) {
            names << name;
        }
    }
    return names;
}

void IntakeTimer::settleLeftover(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        return;
    }
    if (!MessageIntake::setAside(path, QStringLiteral("was left behind by its intake"))) {
        m_stuck.insert(path);
    }
}

void IntakeTimer::TMVerificaTimer()
{
    // A tick reached again from inside a handler that waits is skipped; the
    // outer tick sets the interval when it ends.
    if (m_inTick) {
        return;
    }
    m_inTick = true;
    setInterval(Stalled);
    try {
        if (!m_queues.PendingCallRecords.isEmpty()) {
            // The line leaves the journal only once the call log has it.
            const QString line = m_queues.PendingCallRecords.takeFirst();
            m_calls.adaugaapel(line.trimmed());
            m_queues.callRecordDone(line);
            setInterval(Fast);
        } else {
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
                    EventLog::instance().Evenimente(QStringLiteral("Queued mail file name refused: ") + queued);
                } else if (QFileInfo(path).isFile()) {
                    m_intake.Adaugamesaj(queued);
                    settleLeftover(path);
                    setInterval(Fast);
                }
            } else {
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
                    if (found.isEmpty()) {
                        setInterval(Idle);
                    } else {
                        m_intake.Adaugamesaj(found.first());
                        settleLeftover(messages + found.first());
                        setInterval(found.size() > 1 ? Fast : MailsDone);
                    }
                }
                const QString drops = m_paths.AudioRecordsPath;
                if (folderExists(drops)) {
                    // The first drop that has settled is taken; one still being
                    // written is passed over and does not hold up those behind it.
                    const QStringList found = scan(drops, kDropSuffix);
                    bool taken = false;
                    for (const QString& name : found) {
                        if (m_intake.AdaugaAudio(drops + name) != MessageIntake::Outcome::Waiting) {
                            settleLeftover(drops + name);
                            taken = true;
                            break;
                        }
                    }
                    setInterval(taken && found.size() > 1 ? Fast : Idle);
                }
            }
        }
    } catch (const std::exception& e) {
        EventLog::instance().Evenimente(QStringLiteral("Intake tick failed: ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        EventLog::instance().Evenimente(QStringLiteral("Intake tick failed"));
    }
    m_inTick = false;
    applyInterval();
}
