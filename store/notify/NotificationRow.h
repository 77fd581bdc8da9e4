#pragma once

#include "Globals.h"

#include <QDateTime>
#include <QString>
#include <array>

class Translator;

// One row of table `Notification`, read for one send and never written back
// whole: the senders get a copy, and the queue afterwards updates only the
// attempt count and the done flags of the row by its key.
struct NotificationRow
{
    qint64 rowId = 0;
    QString C0;   // record id (CNP) the row is about
    QString C1;   // e-mail targets
    QString C2;   // SMS targets
    QDateTime C3; // when the row was made; invalid when the stored text is unreadable
    // P[1] .. P[10]: date, time, extension or mailbox, number, trunk, talk duration,
    // recording duration, recording id, type code, audio extension with its dot.
    std::array<QString, 11> P;
    int C4 = 0;         // attempts so far
    bool C5 = false;    // e-mail side done
    bool C6 = false;    // SMS side done
    bool C7 = false;    // send without waiting for the delay (re-armed)
};

// The moments the queue and the senders compare a row's C3 with. A row stamped at
// or before DelayNotificare is due, at or before DurataNotificare has expired.
// Either is "now" when the global is not a valid time of day.
namespace NotificationTimes {
QDateTime DelayNotificare(const RuntimeGlobals& globals);
QDateTime DurataNotificare(const RuntimeGlobals& globals);
// True when the row's stamp is at or before DurataNotificare; a row whose stamp
// cannot be read counts as expired (it could never become due otherwise).
bool isExpired(const NotificationRow& row, const RuntimeGlobals& globals);
// The stamp's stored form "yyyy-MM-dd hh:mm:ss".
QString stampText(const QDateTime& dt);
} // namespace NotificationTimes

// The translated texts a send needs, copied on the GUI thread so a worker thread
// can build the message without touching the translation table.
struct NotificationTexts
{
    std::array<QString, 60> MessageTexts;
    QString typeText; // TipApel of the row's type code

    static NotificationTexts from(const Translator& translator, const QString& typeCode);
    const QString& entry(int i) const { return MessageTexts.at(static_cast<size_t>(i)); }
};
