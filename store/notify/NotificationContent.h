#pragma once

#include "NotificationRow.h"

#include <QList>
#include <QString>

// What a notification says: the subject, the e-mail bodies and the SMS text of one
// row. Pure functions of the row, the derived values and the translated texts;
// the entries named below are those of the run-time message table.
namespace NotificationContent {

// P10 trimmed, without a leading ".", upper-cased: ".wav" gives "WAV", "" gives "".
QString extensionWord(const QString& p10);

// A size in MB as "0.00 KB" (times 1000) when it is 0.01 or less, else "0.00 MB".
QString sizeText(double megabytes);

// A voice message (type "0" with a WAV), another kind of file, an incoming call
// ("1"), an outgoing call ("2"), or nothing to say.
enum class Layout { None, VoiceMessage, OtherFile, Incoming, Outgoing };
Layout layoutOf(const QString& typeCode, const QString& extWord);

struct Field
{
    QString label;
    QString value;
};

// The heading of the e-mail body (empty for Layout::None).
QString heading(const NotificationRow& row, const QString& extWord, const NotificationTexts& texts);

// The field lines of the e-mail body, or the pieces of the SMS text (which carry
// the file labels 41 and 42 in place of 39 and 40 and no line piece).
enum class Medium { Mail, Sms };
QList<Field> fields(const NotificationRow& row, const QString& extWord, const QString& size,
                    const NotificationTexts& texts, Medium medium);

// The subject: entry 46, a blank and the word of the type; empty for other types.
// A part message (part > 0) has its number right after a non-empty subject.
QString subject(const QString& typeCode, const QString& extWord, const NotificationTexts& texts, int part = 0);

// The e-mail bodies, every line ended by CR LF; empty for Layout::None. Values
// are HTML-escaped in the HTML body (they come from outside); labels are the
// operator's own translations and are used as they stand.
QString CorpMailHTML(const NotificationRow& row, const QString& extWord, const QString& size,
                     const NotificationTexts& texts);
QString CorpMailText(const NotificationRow& row, const QString& extWord, const QString& size,
                     const NotificationTexts& texts);

// The SMS text: the pieces "label value" joined by "|"; empty for Layout::None.
QString TextSMS(const NotificationRow& row, const QString& extWord, const QString& size,
                const NotificationTexts& texts);

} // namespace NotificationContent
