#pragma once

#include <QString>
#include <QStringList>
#include <QTime>
#include <QtGlobal>

// The program folder and the data folders beside it. Every path ends with "/".
struct AppPaths
{
    QString ApplicationPath;
    QString DataPath;
    QString RecordsPath;
    QString MessagesPath;
    QString TempPath;
    QString AudioRecordsPath;

    static AppPaths fromProgramFolder(const QString& folder);
    QString mainDatabaseFile() const { return DataPath + QStringLiteral("MainDatabase.dbe"); }
};

// The server's run-time globals. The member initialisers are the start values the
// window's creation gives them, so every global holds its start value before any
// step that can fail runs; the deferred start-up and the dialogs overwrite them.
struct RuntimeGlobals
{
    int LanguageIndex = 0;
    bool RightAlignment = false;
    bool ForceRightToLeft = false;

    bool ExportStop = false;
    bool ForcedClose = false;
    bool StartupDone = false;
    bool AppIdle = false;
    bool TelephonyReady = false;
    bool ExitRequested = false;
    bool ClearWindowDone = false;
    bool InstanceDuplicate = false;

    QString PendingRecordLines;
    QString PendingHoldLines;
    QString UserExtension;

    int DialLineIndex = -1;
    int PortVM = 900;
    int MaximAttachmentSize = 3;
    int MaximAttachmentParts = 3;
    int NumberOfRetrys = 3;
    int SearchFactor = 6;

    QTime SearchP = QTime(0, 1, 30);
    QTime SearchM = QTime(0, 1, 30);
    QTime SearchPDiv = QTime(0, 0, 15);
    QTime SearchMDiv = QTime(0, 0, 15);
    QTime SearchPDiv2 = QTime(0, 0, 30);
    QTime SearchMDiv2 = QTime(0, 0, 30);
    QTime NotificationDelay = QTime(0, 0, 30);
    QTime NotificationTime = QTime(0, 30, 0);
    QTime MinimConversationTime = QTime(0, 0, 5);
    QTime MinimRecordingTime = QTime(0, 0, 5);
    QTime MaximDurationSearch = QTime(0, 0, 15);

    bool MultipleRecords = false;
    bool MultipleCalls = false;
    bool MonitorCTI = false;
    bool WAVFileDuration = true;
    int MonitorRows = 100;

    QString UserDisplayName = QStringLiteral("Fara utilizator");
    QString UserRole = QStringLiteral("Fara drepturi");

    // Tick at creation; the CTI line check measures its 15 s from it.
    qint64 CTICheckTick = 0;

    // Set by the deferred start-up.
    QString ActiveMailboxes = QStringLiteral("|");    // "|100|101|": the admitted mailboxes
    QString MonitoredLineNames = QStringLiteral("|"); // "|" + each monitored TAPI line name + "|"
    QString StartRecording = QStringLiteral("130");   // number dialled to add the recorder
    QTime StartClear = QTime(3, 0, 0);                // daily deletion window on the exchange
    QTime StopClear = QTime(3, 5, 0);
    bool DialLineReady = false;
    QString DialLineState;
    QString ClearingMailbox;

    // Grid row styles by call type "0", "1", "2", "3" and the display widths of C1..C8.
    struct RowStyle
    {
        QString fontName = QStringLiteral("Tahoma");
        int fontSize = 11;
        int fontColor = 0;        // $00BBGGRR
        bool bold = false;
        bool italic = false;
        int backgroundColor = 0;  // $00BBGGRR
    };
    RowStyle RowStyles[4] = {
        {QStringLiteral("Tahoma"), 11, 0x000000, false, false, 0xE2E2E2},
        {QStringLiteral("Tahoma"), 11, 0x008000, false, false, 0xAEFFAE},
        {QStringLiteral("Tahoma"), 11, 0x0000FF, false, false, 0xBFBFFF},
        {QStringLiteral("Tahoma"), 11, 0xFF0000, false, false, 0xFFE0C4},
    };
    int FieldWidths[8] = {15, 12, 15, 30, 10, 25, 25, 15};

    // True when the mailbox is admitted ("|" + number + "|" occurs in ActiveMailboxes).
    // An empty number, or one holding a "|" (which would match two admitted
    // neighbours, "305|306"), is never admitted.
    bool isMailboxActive(const QString& mailbox) const
    {
        if (mailbox.isEmpty() || mailbox.contains(QLatin1Char('|'))) {
            return false;
        }
        return ActiveMailboxes.contains(QLatin1Char('|') + mailbox + QLatin1Char('|'));
    }
};

