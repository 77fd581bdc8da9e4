/*
 * Names the rows of table Parameters, either as fixed strings or as functions that append numbers
 * to a name. SettingsStore matches these names without regard to case.
 */
#pragma once

#include <QLatin1String>
#include <QString>

// Every key of table `Parameters`, spelled once. The spellings are stored in
// users' databases and are kept byte for byte, misspellings included.
namespace SettingKeys {

// Language and text direction
inline constexpr QLatin1String Language{ "Language" };
inline constexpr QLatin1String RightAlignment{ "Right alignment" };
inline constexpr QLatin1String ForceRightToLeft{ "Force right to left" };

// Record grid: font and colour set 1..4 belongs to call type "0".."3"
inline constexpr int GridColorSets = 4;
// Grid columns C1..C8 each have one "Field<n>" key, with n from 1 to 8.
inline constexpr int GridFields = 8;
// Set numbers are appended without padding: fontName(1) gives "Font name1" and fontName(4) gives
// "Font name4". The five functions below work the same way.
inline QString fontName(int set) { return QStringLiteral("Font name%1").arg(set); }
inline QString fontSize(int set) { return QStringLiteral("Font size%1").arg(set); }
inline QString fontColor(int set) { return QStringLiteral("Font color%1").arg(set); }
inline QString fontBold(int set) { return QStringLiteral("Font bold%1").arg(set); }
inline QString fontItalic(int set) { return QStringLiteral("Font italic%1").arg(set); }
inline QString backgroundColor(int set) { return QStringLiteral("Background color%1").arg(set); }
// One switch for all colour sets, mirrored in RuntimeOptions::ColorsDisplay.
inline constexpr QLatin1String ColorsDisplay{ "Colors display" };
// Display width of grid column C1..C8.
inline QString field(int column) { return QStringLiteral("Field%1").arg(column); }

// Window and automatic start
inline constexpr QLatin1String CloseWithPassword{ "Close with password" };
inline constexpr QLatin1String CloseInTray{ "Close in Tray" };
inline constexpr QLatin1String StartInTray{ "Start in Tray" };
inline constexpr QLatin1String AutomaticOpen{ "Automatic open" };
inline constexpr QLatin1String DelayOpen{ "Delay open" };
inline constexpr QLatin1String Transparent{ "Transparent" };

// Voice-mail e-mail intake and local dial service
inline constexpr QLatin1String PortVM{ "Port VM" };
// Authentification, User VM and Password VM feed RuntimeOptions' SMTP login, the one value there
// that sits behind a lock.
inline constexpr QLatin1String Authentification{ "Authentification" };
inline constexpr QLatin1String UserVM{ "User VM" };
inline constexpr QLatin1String PasswordVM{ "Password VM" };

// Call-accounting link
inline constexpr QLatin1String PortRavik{ "Port Ravik" };
inline constexpr QLatin1String RavikIpAddress{ "Ravik IP address" };

// Call log
inline constexpr QLatin1String IncomingCall{ "Incoming call" };
inline constexpr QLatin1String OutgoingCall{ "Outgoing call" };
inline constexpr QLatin1String InternCall{ "Intern call" };

// Deleting messages on the exchange's voice mail
inline constexpr QLatin1String VoiceMailAccess{ "Voice Mail access" };
inline constexpr QLatin1String AdministratorMailbox{ "Administrator Mailbox" };
inline constexpr QLatin1String AdministratorMenu{ "Administrator Menu" };
// Stored rows spell it "Maintenace". Correcting the spelling here would leave existing values
// unreachable.
inline constexpr QLatin1String MaintenaceMenu{ "Maintenace Menu" };
inline constexpr QLatin1String DeleteMessages{ "Delete Messages" };
inline constexpr QLatin1String AutomaticDelete{ "Automatic delete" };
inline constexpr QLatin1String DelayDelete{ "Delay delete" };
inline constexpr QLatin1String StartClear{ "Start clear" };
// Holds the entry chosen from RuntimeOptions::CtiLines.
inline constexpr QLatin1String CtiLine{ "CTI Line" };

// Notifications
inline constexpr QLatin1String MailNotification{ "Mail Notification" };
inline constexpr QLatin1String MailUser{ "Mail User" };
inline constexpr QLatin1String MailDomain{ "Mail Domain" };
inline constexpr QLatin1String MailPassword{ "Mail Password" };
inline constexpr QLatin1String MailServer{ "Mail Server" };
inline constexpr QLatin1String MailPort{ "Mail Port" };
inline constexpr QLatin1String MailSSL{ "Mail SSL" };
inline constexpr QLatin1String MailAttachment{ "Mail Attachment" };
inline constexpr QLatin1String MailFormat{ "Mail Format" };
inline constexpr QLatin1String SMSNotification{ "SMS Notification" };
inline constexpr QLatin1String SMSUser{ "SMS User" };
inline constexpr QLatin1String SMSPassword{ "SMS Password" };
inline constexpr QLatin1String SMSServer{ "SMS Server" };
inline constexpr QLatin1String SMSPort{ "SMS Port" };
inline constexpr QLatin1String SMSAuthentification{ "SMS Authentification" };

// Matching, limits and recording
inline constexpr QLatin1String SearchP{ "Search P" };
inline constexpr QLatin1String SearchM{ "Search M" };
inline constexpr QLatin1String SearchFactor{ "Search factor" };
inline constexpr QLatin1String MaximDurationSearch{ "Maxim duration search" };
inline constexpr QLatin1String MinimConversationTime{ "Minim conversation time" };
inline constexpr QLatin1String MinimRecordingTime{ "Minim recording time" };
inline constexpr QLatin1String NotificationDelay{ "Notification delay" };
inline constexpr QLatin1String NotificationTime{ "Notification time" };
inline constexpr QLatin1String MonitorRows{ "Monitor rows" };
inline constexpr QLatin1String MaximAttachmentSize{ "Maxim attachment size" };
inline constexpr QLatin1String MaximAttachmentParts{ "Maxim attachment parts" };
// "retrys" is kept as stored, like the other misspelled keys.
inline constexpr QLatin1String NumberOfRetrys{ "Number of retrys" };
inline constexpr QLatin1String MultipleRecords{ "Multiple records" };
inline constexpr QLatin1String MultipleCalls{ "Multiple calls" };
inline constexpr QLatin1String WavFileDuration{ "WAV file duration" };
inline constexpr QLatin1String MonitorCTI{ "Monitor CTI" };
inline constexpr QLatin1String StartRecording{ "Start recording" };
inline constexpr QLatin1String SoundCard{ "Sound card" };

// Scheduled restart: day 1 is Monday, 7 Sunday; four hour slots per day
inline constexpr int RestartDays = 7;
// RestartDays and RestartSlots repeat RestartPlan::Days and Slots. RestartSchedule loops over
// RestartPlan's pair, so both pairs have to stay at 7 and 4 together.
inline constexpr int RestartSlots = 4;
// RestartSchedule reads and writes this key as a boolean.
inline constexpr QLatin1String RestartActive{ "Restart active" };
// restartDay(1) gives "Restart Day1" (Monday) and restartDay(7) gives "Restart Day7" (Sunday).
// Each is a boolean that turns the day on.
inline QString restartDay(int day) { return QStringLiteral("Restart Day%1").arg(day); }
// The slot comes first, then the day: restartTime(2, 5) gives "Restart Time2Day5", the second hour
// of Friday. It is stored as an integer item index.
inline QString restartTime(int slot, int day) { return QStringLiteral("Restart Time%1Day%2").arg(slot).arg(day); }
// An integer number of seconds, clamped to 10..90 when RestartSchedule loads it.
inline constexpr QLatin1String RestartDelay{ "Restart delay" };
inline constexpr QLatin1String WorkstationLock{ "Workstation lock" };
// A date-time written just before each scheduled restart. The minute check compares its date and
// hour with the current ones.
inline constexpr QLatin1String LastRestart{ "Last restart" };

// Per mailbox: the TAPI line of the mailbox's extension. The mailbox number is
// typed by an operator and may hold any character.
inline QString lineCti(const QString& mailbox) { return QStringLiteral("Line CTI ") + mailbox; }

} // namespace SettingKeys
