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
    // Parts the file holds only the first lines of (an append that could not
    // be cut back) are recorded too, with none of their lines: their lines
    // are among these, and a later start must leave the parts out.
    if (!callJournal->append(UnjournalledCallRecords + lines, m_keptParts + m_strayParts, &appended)) {
        return false;
    }
    if (!UnjournalledCallRecords.isEmpty()) {
        EventLog::instance().Evenimente(EventTexts::text("ID0658").arg(UnjournalledCallRecords.size()));
    }
    UnjournalledCallRecords.clear();
    m_journalTries = 0;
    PendingCallRecords.append(appended);
    if (!m_keptParts.isEmpty() || !m_strayParts.isEmpty() || !m_leftovers.isEmpty()) {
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

bool WorkQueues::takeCallRecords(const QStringList& lines, QString* error, bool journalWhenDue)
{
    if (lines.isEmpty() && UnjournalledCallRecords.isEmpty()) {
        return true;
    }
    if (!callJournal) {
        return journalCallRecords(lines);
    }
    // While lines wait in the file, a read does not wait for the lock each time.
    const bool due = m_keptParts.isEmpty() || (journalWhenDue && Clock::instance().tickMs() >= m_journalDueMs);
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
    bool kept = false;
    if (m_strayParts.isEmpty()) {
        bool leftInFile = false;
        kept = callSpill->append(part, &failure, &leftInFile);
        if (leftInFile) {
            m_strayParts.append({ part.id, 0 });
            EventLog::instance().Evenimente(EventTexts::text("ID0931").arg(callSpill->path(), failure));
        }
    } else {
        // The file holds the first lines of a part whose append could not be
        // cut back; appended to, it would give them twice. It is written anew
        // from what is kept, without them.
        kept = rewriteKeptFile(part, &failure);
    }
    if (!kept) {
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

CallRecordSpill::Contents WorkQueues::keptContents(const QStringList& fresh) const
{
    // The kept file's parts keep their ids: a part the journal has taken
    // already is still left out at the next start.
    CallRecordSpill::Contents contents;
    qsizetype at = 0;
    for (const CallRecordJournal::FilePart& part : m_keptParts) {
        contents.parts.append({ part.id, UnjournalledCallRecords.mid(at, part.lines) });
        at += part.lines;
    }
    if (!fresh.isEmpty()) {
        contents.parts.append({ CallRecordSpill::newId(), fresh });
    }
    contents.unfinished = m_keptUnfinished;
    return contents;
}

bool WorkQueues::rewriteKeptFile(const CallRecordSpill::Part& part, QString* error)
{
    CallRecordSpill::Contents contents = keptContents({});
    if (!part.lines.isEmpty()) {
        contents.parts.append(part);
    }
    if (!callSpill->write(contents, error)) {
        return false;
    }
    // The file holds all that is kept now, and nothing besides.
    m_strayParts.clear();
    removeLeftovers();
    return true;
}

void WorkQueues::removeLeftovers()
{
    QString error;
    if (!m_leftovers.isEmpty() && !callSpill->removeTemporaries(m_leftovers, &error)) {
        EventLog::instance().Evenimente(EventTexts::text("ID0668").arg(m_leftovers.join(QStringLiteral(", ")), error));
    }
    m_leftovers.clear();
}

bool WorkQueues::keepForNextStart()
{
    const QStringList fresh = UnjournalledCallRecords.mid(keptCallRecords());
    QString error = EventTexts::text("ID0660");
    // Lines the link kept in the file while the journal was locked are there
    // already, unless the file still lacks what a temporary file holds or
    // holds what must not be taken.
    const bool inFile
        = fresh.isEmpty() && m_strayParts.isEmpty() && m_leftovers.isEmpty() && callSpill && !m_keptFileBlocked;
    const CallRecordSpill::Part freshPart{ CallRecordSpill::newId(), fresh };
    if (inFile || (callSpill && !m_keptFileBlocked && rewriteKeptFile(freshPart, &error))) {
        EventLog::instance().Evenimente(
            EventTexts::text("ID0661").arg(QString::number(UnjournalledCallRecords.size()), callSpill->path()));
        UnjournalledCallRecords.clear();
        return true;
    }
    if (callSpill) {
        EventLog::instance().Evenimente(EventTexts::text("ID0662").arg(callSpill->path(), error));
    }
    // The kept file's own lines are still in it (or in the temporary files
    // beside it), unchanged.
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
    m_strayParts.clear();
    m_leftovers.clear();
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
    takeTemporaryFiles(contents);
    if (contents.parts.isEmpty() && callJournal && callJournal->fileParts() > 0
        && callSpill->temporaryPaths().isEmpty()) {
        // Neither the file nor a temporary copy of it holds the parts journalled
        // earlier: their ids have done their work. A copy that is still there
        // (one that could not be read) may hold them, and be read later.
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

void WorkQueues::takeTemporaryFiles(CallRecordSpill::Contents& contents)
{
    const QList<CallRecordSpill::Temporary> found = callSpill->takeTemporaries(contents);
    auto& log = EventLog::instance();
    qsizetype gained = 0;
    for (const CallRecordSpill::Temporary& temporary : found) {
        if (temporary.cutCopy) {
            // What a kill left of a cut line's copy: nothing to take in.
            log.Evenimente(temporary.cutKeptIn.isEmpty()
                    ? EventTexts::text("ID0985").arg(temporary.path, temporary.error)
                    : EventTexts::text("ID0984").arg(temporary.path, temporary.cutKeptIn));
            continue;
        }
        if (!temporary.setAsideAs.isEmpty()) {
            log.Evenimente(
                EventTexts::text("ID0665").arg(temporary.path, EventTexts::text("ID0657"), temporary.setAsideAs));
            continue;
        }
        if (temporary.cut.isEmpty() && !temporary.error.isEmpty()) {
            // It could not be read: it stays as it is, and adds nothing.
            log.Evenimente(EventTexts::text("ID0813").arg(temporary.path, temporary.error));
            continue;
        }
        log.Evenimente(EventTexts::text("ID0811").arg(temporary.path, QString::number(temporary.lines)));
        gained += temporary.lines;
        if (!temporary.cut.isEmpty() && temporary.cutKeptIn.isEmpty()) {
            // Its cut line is in no other file: it stays, its lines taken in
            // as the others' (a later start leaves out what is in already).
            log.Evenimente(
                EventTexts::text("ID0983").arg(QString::number(temporary.cut.size()), temporary.path, temporary.error));
            continue;
        }
        if (!temporary.cut.isEmpty()) {
            log.Evenimente(EventTexts::text("ID0812").arg(
                QString::number(temporary.cut.size()), temporary.path, temporary.cutKeptIn));
        }
        m_leftovers.append(temporary.path);
    }
    if (gained == 0) {
        // The file holds all they held.
        removeLeftovers();
        return;
    }
    // The merge goes under a name of its own; the temporary files stay until
    // the file holding all they held is in place.
    QString error;
    if (!callSpill->write(contents, &error)) {
        log.Evenimente(EventTexts::text("ID0662").arg(callSpill->path(), error));
        if (!m_leftovers.isEmpty()) {
            log.Evenimente(EventTexts::text("ID0930").arg(m_leftovers.join(QStringLiteral(", ")), callSpill->path()));
        }
        return;
    }
    removeLeftovers();
}

void WorkQueues::settleKeptFile()
{
    // The journal keeps the parts' ids until a start finds the file and its
    // temporary files gone: a crash before the removal reaches the disk leaves
    // the parts out next time.
    m_keptParts.clear();
    // The parts the file holds only the first lines of are recorded as taken.
    m_strayParts.clear();
    CallRecordSpill::Contents rest;
    rest.unfinished = m_keptUnfinished;
    QString error;
    if (!callSpill->write(rest, &error)) {
        EventLog::instance().Evenimente(EventTexts::text("ID0668").arg(callSpill->path(), error));
    }
    removeLeftovers();
}
