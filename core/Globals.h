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
    bool AuthentificationVM = false;
    bool ClearWindowDone = false;
    bool InstanceDuplicate = false;

    QString PendingRecordLines;
    QString PendingHoldLines;
    QString UserVM;
    QString PasswordVM;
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
};

// The few option switches that the window's life cycle reads at the moment of use.
// The options dialog edits them; it is the one writer.
struct WindowOptions
{
    bool CloseWithPassword = false; // "Close with password"
    bool CloseInTray = false;       // "Close in Tray"
    bool StartInTray = false;       // "Start in Tray"
};
