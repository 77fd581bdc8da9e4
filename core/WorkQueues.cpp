#include "WorkQueues.h"

#include "Clock.h"
#include "EventLog.h"
#include "EventTexts.h"

#include <QThread>

#include <algorithm>

bool WorkQueues::journalCallRecords(const QStringList& lines)
{
    if (lines.isEmpty() && UnjournalledCallRecords.isEmpty()) {
        return true;
    }
    if (!callJournal) {
        PendingCallRecords.append(lines);
        return true;
    }
    // Lines still waiting go first, so the order of arrival holds.
    if (!writeJournal(lines)) {
        if (!UnjournalledCallRecords.isEmpty()) {
            journalFailed();
        }
        return false;
    }
    return true;
}

bool WorkQueues::writeJournal(const QStringList& lines)
{
    QStringList appended;
    if (!callJournal->append(UnjournalledCallRecords + lines, m_keptParts, &appended)) {
        return false;
    }
    if (!UnjournalledCallRecords.isEmpty()) {
        EventLog::instance().Evenimente(EventTexts::text("ID0658").arg(UnjournalledCallRecords.size()));
    }
    UnjournalledCallRecords.clear();
    m_journalTries = 0;
    PendingCallRecords.append(appended);
    if (!m_keptParts.isEmpty()) {
        settleKeptFile();
    }
    return true;
}

bool WorkQueues::queueCallRecords(const QStringList& lines)
{
    if (journalCallRecords(lines)) {
        return true;
    }
    holdCallRecords(lines);
    return false;
}

void WorkQueues::holdCallRecords(const QStringList& lines)
{
    const bool firstFailure = UnjournalledCallRecords.isEmpty();
    UnjournalledCallRecords.append(lines);
    if (firstFailure && !lines.isEmpty()) {
        journalFailed();
    }
}

bool WorkQueues::takeCallRecords(const QStringList& lines, QString* error)
{
    if (lines.isEmpty() && UnjournalledCallRecords.isEmpty()) {
        return true;
    }
    if (!callJournal) {
        return journalCallRecords(lines);
    }
    // While lines wait in the file, a read does not wait for the lock each time.
    const bool due = m_keptParts.isEmpty() || Clock::instance().tickMs() >= m_journalDueMs;
    if (due && writeJournal(lines)) {
        return true;
    }
    QString failure;
    if (keepInFile(lines, &failure)) {
        if (due) {
            journalFailed();
        }
        return true;
    }
    if (!due && writeJournal(lines)) {
        return true;
    }
    if (!UnjournalledCallRecords.isEmpty()) {
        journalFailed();
    }
    if (error) {
        *error = failure;
    }
    return false;
}

bool WorkQueues::keepInFile(const QStringList& lines, QString* error)
{
    if (!callSpill) {
        *error = EventTexts::text("ID0660");
        return false;
    }
    if (m_keptFileBlocked) {
        *error = callSpill->path();
        return false;
    }
    // Lines held in memory only (another producer's) go in first: the file's
    // parts lead UnjournalledCallRecords, in order.
    const CallRecordSpill::Part part{ CallRecordSpill::newId(),
        UnjournalledCallRecords.mid(keptCallRecords()) + lines };
    if (part.lines.isEmpty()) {
        return true;
    }
    QString failure;
    if (!callSpill->append(part, &failure)) {
        *error = callSpill->path() + QStringLiteral(" : ") + failure;
        return false;
    }
    m_keptParts.append({ part.id, part.lines.size() });
    UnjournalledCallRecords.append(lines);
    return true;
}

void WorkQueues::journalFailed()
{
    m_journalTries += 1;
    qint64 pause = FirstJournalRetryMs;
    for (int i = 1; i < m_journalTries && pause < MaxJournalRetryMs; ++i) {
        pause *= 2;
    }
    pause = std::min(pause, MaxJournalRetryMs);
    m_journalDueMs = Clock::instance().tickMs() + pause;
    const QString waiting = QString::number(UnjournalledCallRecords.size());
    const QString next = QString::number(m_journalTries + 1);
    if (callSpill && keptCallRecords() == UnjournalledCallRecords.size()) {
        EventLog::instance().Evenimente(
            EventTexts::text("ID0810").arg(waiting, callSpill->path(), next, QString::number(pause)));
    } else {
        EventLog::instance().Evenimente(EventTexts::text("ID0659").arg(waiting, next, QString::number(pause)));
    }
}

bool WorkQueues::retryJournal(bool now)
{
    if (UnjournalledCallRecords.isEmpty()) {
        return true;
    }
    if (!now && Clock::instance().tickMs() < m_journalDueMs) {
        return false;
    }
    return journalCallRecords({});
}

bool WorkQueues::journalBeforeClose(int budgetMs)
{
    const qint64 deadline = Clock::instance().tickMs() + budgetMs;
    while (!UnjournalledCallRecords.isEmpty()) {
        if (callJournal && writeJournal({})) {
            break;
        }
        if (!callJournal || Clock::instance().tickMs() >= deadline) {
            return keepForNextStart();
        }
        QThread::msleep(50);
    }
    return true;
}

qsizetype WorkQueues::keptCallRecords() const
{
    qsizetype n = 0;
    for (const CallRecordJournal::FilePart& part : m_keptParts) {
        n += part.lines;
    }
    return n;
}

bool WorkQueues::keepForNextStart()
{
    // The kept file's parts keep their ids: a part the journal has taken
    // already is still left out at the next start.
    CallRecordSpill::Contents contents;
    qsizetype at = 0;
    for (const CallRecordJournal::FilePart& part : std::as_const(m_keptParts)) {
        contents.parts.append({ part.id, UnjournalledCallRecords.mid(at, part.lines) });
        at += part.lines;
    }
    const QStringList fresh = UnjournalledCallRecords.mid(at);
    if (!fresh.isEmpty()) {
        contents.parts.append({ CallRecordSpill::newId(), fresh });
    }
    contents.unfinished = m_keptUnfinished;
    QString error = EventTexts::text("ID0660");
    // Lines the link kept in the file while the journal was locked are there already.
    const bool inFile = fresh.isEmpty() && callSpill && !m_keptFileBlocked;
    if (inFile || (callSpill && !m_keptFileBlocked && callSpill->write(contents, &error))) {
        EventLog::instance().Evenimente(
            EventTexts::text("ID0661").arg(QString::number(UnjournalledCallRecords.size()), callSpill->path()));
        UnjournalledCallRecords.clear();
        return true;
    }
    if (callSpill) {
        EventLog::instance().Evenimente(EventTexts::text("ID0662").arg(callSpill->path(), error));
    }
    // The kept file's own lines are still in it, unchanged.
    for (const QString& line : fresh) {
        EventLog::instance().Evenimente(EventTexts::text("ID0663").arg(line.trimmed()));
    }
    UnjournalledCallRecords.clear();
    return false;
}

void WorkQueues::takeKeptCallRecords()
{
    if (!callSpill) {
        return;
    }
    m_keptParts.clear();
    m_keptUnfinished.clear();
    m_keptFileBlocked = false;
    CallRecordSpill::Contents contents;
    QString error;
    if (!callSpill->read(contents, &error)) {
        QString asideError;
        const QString aside = callSpill->setAside(&asideError);
        m_keptFileBlocked = aside.isEmpty();
        EventLog::instance().Evenimente(aside.isEmpty()
                ? EventTexts::text("ID0664").arg(callSpill->path(), error, asideError)
                : EventTexts::text("ID0665").arg(callSpill->path(), error, aside));
        if (m_keptFileBlocked) {
            return;
        }
    }
    takeTemporaryFile(contents);
    if (contents.parts.isEmpty() && callJournal && callJournal->fileParts() > 0) {
        // The file no longer holds the parts journalled earlier: their ids have done their work.
        callJournal->forgetFileParts();
    }
    m_keptUnfinished = contents.unfinished;
    if (!m_keptUnfinished.isEmpty()) {
        EventLog::instance().Evenimente(
            EventTexts::text("ID0666").arg(QString::number(m_keptUnfinished.size()), callSpill->path()));
    }
    if (contents.parts.isEmpty()) {
        return;
    }
    QStringList lines;
    for (const CallRecordSpill::Part& part : std::as_const(contents.parts)) {
        m_keptParts.append({ part.id, part.lines.size() });
        lines += part.lines;
    }
    EventLog::instance().Evenimente(EventTexts::text("ID0667").arg(QString::number(lines.size()), callSpill->path()));
    UnjournalledCallRecords = lines + UnjournalledCallRecords;
    if (callJournal && !writeJournal({})) {
        journalFailed();
    }
}

void WorkQueues::takeTemporaryFile(CallRecordSpill::Contents& contents)
{
    const CallRecordSpill::Temporary found = callSpill->takeTemporary(contents);
    if (!found.found) {
        return;
    }
    const QString temporary = callSpill->temporaryPath();
    auto& log = EventLog::instance();
    if (!found.setAsideAs.isEmpty()) {
        log.Evenimente(EventTexts::text("ID0665").arg(temporary, EventTexts::text("ID0657"), found.setAsideAs));
        return;
    }
    if (found.cut.isEmpty() && !found.error.isEmpty()) {
        // It could not be read, nor set aside: the next replace writes over it.
        log.Evenimente(EventTexts::text("ID0813").arg(temporary, found.error));
        return;
    }
    log.Evenimente(EventTexts::text("ID0811").arg(temporary, QString::number(found.lines)));
    if (!found.cut.isEmpty()) {
        log.Evenimente(found.cutKeptIn.isEmpty()
                ? EventTexts::text("ID0814").arg(QString::number(found.cut.size()), temporary, found.error)
                : EventTexts::text("ID0812").arg(QString::number(found.cut.size()), temporary, found.cutKeptIn));
    }
    // The file holds them all from now on, and the temporary file is used up.
    QString error;
    if (!callSpill->write(contents, &error)) {
        log.Evenimente(EventTexts::text("ID0662").arg(callSpill->path(), error));
    }
}

void WorkQueues::settleKeptFile()
{
    // The journal keeps the parts' ids until a start finds the file gone: a
    // crash before the removal reaches the disk leaves the parts out next time.
    m_keptParts.clear();
    CallRecordSpill::Contents rest;
    rest.unfinished = m_keptUnfinished;
    QString error;
    if (!callSpill->write(rest, &error)) {
        EventLog::instance().Evenimente(EventTexts::text("ID0668").arg(callSpill->path(), error));
    }
}
