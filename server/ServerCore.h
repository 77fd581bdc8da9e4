#pragma once

#include "Globals.h"
#include "ITelephony.h"
#include "RuntimeOptions.h"
#include "WorkQueues.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class CallAccountingLink;
class CallRecordJournal;
class CallRecordSpill;
class CallLog;
class CtiLineMonitor;
class DialService;
class IntakeTimer;
class MessageDeletion;
class MessageIntake;
class NotificationQueue;
class RecordingTrigger;
class RecordStore;
class RestartSchedule;
class SettingsStore;
class SmtpServer;
class StartupDatabase;
class Translator;

// What a close request comes to.
struct CloseDecision
{
    bool allow = false; // the window may close
    bool minimiseToTray = false; // hide into the tray instead
    bool shutdownTelephony = false; // close the lines and release the control first
};

// The inputs of the close decision, read at the moment of the request.
struct CloseInputs
{
    bool forcedClose = false;
    bool telephonyReady = false;
    bool closeInTray = false;
    bool exitRequested = false;
    bool closeWithPassword = false;
};

// Typed credentials from the login dialog; nullopt when the dialog was cancelled.
using CredentialPrompt = std::function<std::optional<std::pair<QString, QString>>()>;
// Checks the credentials; returns true when they match a user, throws on a failed check.
using CredentialCheck = std::function<bool(const QString& user, const QString& password)>;

// Decides a close request. An error in the password check refuses the close: a
// failed check must never let the window close without a password, nor skip the
// telephony shut-down.
CloseDecision decideClose(
    const CloseInputs& in, const CredentialPrompt& prompt, const CredentialCheck& check, QString* error = nullptr);

// The services the deferred start-up starts or asks for, each set by the part of
// the program that provides it. An unset hook means the service is not there:
// nothing is started and nothing pretends to be. A hook may throw; the start-up
// catches, logs and goes on with the fallback of its step.
struct StartupHooks
{
    // Clears the found-call results of the recording-to-call search.
    std::function<void()> resetSearchResults;
    // Makes the in-memory CTI lines table anew.
    std::function<void()> createLinesTable;
    // AdaugaMonitorCasuta: the CTI row of one admitted mailbox and its line name.
    std::function<void(const QString& mailbox, const QString& lineName)> monitorMailbox;
    // AdaugaCTILine: binds TAPI line `index` to the row that names it and opens it.
    std::function<void(int index, const QString& lineName)> bindCtiLine;
    // (Re)starts the SMTP server on `port`; true when it listens.
    std::function<bool(int port)> startSmtpServer;
    // (Re)binds the local UDP dial port to `port`; true when bound.
    std::function<bool(int port)> startUdpPort;
    // Opens the call-accounting link to host:port.
    std::function<void(const QString& host, const QString& port)> openLink;
    // Loads the restart plan into the restart dialog.
    std::function<void()> loadRestartPlan;
    // Whether this copy may take in and serve the program folder: asked once the
    // main database is open, right before the start-up body; false holds the body
    // back (another copy holds the folder, and this one is closing).
    std::function<bool()> mayServe;
};

// The GUI-free heart of the server program: it owns the folders, the main
// database, the settings store, the translation table, the run-time globals, the
// telephony control and the timers of the main window. The window only shows what
// this object says and forwards the operator's commands. Each timer handler is a
// plain method that does one tick; the QTimers only call them.
class ServerCore : public QObject
{
    Q_OBJECT
public:
    // Status bar panels.
    enum Panel { PanelDate = 0, PanelTime = 1, PanelUser = 2, PanelState = 3, PanelCount = 4 };
    // How long after a second begins the status clock ticks (timers may fire early).
    static constexpr int ClockTickLateMs = 20;
    // How long the close sequence tries to journal call records held in memory.
    static constexpr int CloseJournalBudgetMs = 3000;

    explicit ServerCore(
        const QString& programFolder, std::unique_ptr<TelephonyControl> telephony = {}, QObject* parent = nullptr);
    ~ServerCore() override;

    // The window's creation: folders, main database, language settings,
    // translation table, start values, data folders, title. Never throws; a step
    // that fails is reported in creationErrors() and the event log, and the
    // remaining steps still run where they can. A main database kept shut by a
    // passing fault is tried again (mainDatabase()) and is no creation error.
    void FormCreate();
    QStringList creationErrors() const { return m_creationErrors; }
    bool mainDatabaseOpen() const;
    // The opening of the main database and its tries.
    StartupDatabase& mainDatabase() { return *m_mainDb; }

    // Timer handlers.
    void Timer2Timer(); // status clock
    void Timer3Timer(); // one-shot automatic login
    void TMStartTimer(); // start-up gate: runs the body once, as soon as the main database is open

    // Window events forwarded by the window.
    void FormShow();
    void FormActivate();
    void ApplicationIdle();

    // Close sequence. `prompt` shows the login dialog (only called when a password is needed).
    CloseDecision FormCloseQuery(const CredentialPrompt& prompt);
    void FormClose();
    void FormDestroy();

    // True when a row of Users has exactly this user name and password.
    // Throws std::runtime_error when the check cannot be made.
    bool credentialsMatch(const QString& user, const QString& password) const;
    // The close-with-password check of one typed pair: a mismatch or a failed
    // check is written to the event log and gives false.
    bool closePasswordAccepted(const QString& user, const QString& password);

    // Login state: nobody is logged in while UserRole is "Fara drepturi".
    bool loggedIn() const;
    // Log in with typed credentials (the login command after its dialog): the
    // first matching row of Users sets the user globals and its role's rights.
    // A wrong pair, a failed lookup (logged) or an unknown role leaves nobody
    // logged in and returns false.
    bool logIn(const QString& user, const QString& password);
    // Log out.
    void Action2Execute();
    // Applies role rights: the user globals (logged-out values when none of a, b,
    // c), the status-bar user panel, the exit flag cleared, then rightsChanged
    // for the window (playback stopped, commands, record view) and userChanged.
    void Activare(bool a, bool b, bool c);

    // Commands.
    void Action3Execute(); // exit: mark the request; the window then closes itself

    // Puts the language in force into the message table and every window.
    void SchimbaLimba();

    // A scheduled restart: starts the launcher with the delay `ix` (seconds) and,
    // only once it has started, asks the window for a forced close. When the
    // launcher cannot be started the server keeps running and logs why; false then.
    bool RestartAplicatie(int ix);

    // The moment the dialogs are created at program start: the mailbox table is
    // made when missing (the mailbox list does this at its creation).
    void createDialogs();

    // The deferred start-up body, run once by the start-up gate: commands locked,
    // leftovers deleted, work lists and message table, row styles, tables,
    // mailboxes, every setting into the globals, telephony, the services through
    // `hooks`, the clean-up window and the work timers. Steps with a fallback
    // never end the body; any other error ends it there (logged, and kept in
    // startupError()), leaving the timers of the later steps off for the run.
    void runDeferredStartup();
    // The error that ended the body early; empty when it ran to its end.
    QString startupError() const { return m_startupError; }

    // The CTI seams called by the start-up; they forward to `hooks` and do
    // nothing while the CTI lines table is not built.
    void AdaugaMonitorCasuta(const QString& sxNum, const QString& sxCTIName);
    void AdaugaCTILine(int sxCTI, const QString& sxCTIName);

    // "Select * from "Records"" and "Order by CNP ASC", on two lines.
    static QString recordViewStatement();

    QString panelText(Panel panel) const { return m_panels[panel]; }
    QString applicationTitle() const { return m_title; }

    AppPaths paths;
    RuntimeGlobals globals;
    RuntimeOptions options;
    WorkQueues queues;

    SettingsStore& settings() { return *m_settings; }
    Translator& translator() { return *m_translator; }
    RecordStore& recordStore() { return *m_recordStore; }
    TelephonyControl* telephony() const { return m_telephony.get(); }

    QTimer Timer2; // status clock: once a second, just after the second begins
    QTimer Timer3; // 100 ms once, automatic login
    QTimer TMStart; // 100 ms, start-up gate
    // Work timers, started by the deferred start-up; their ticks belong to the
    // services that handle them.
    QTimer& Timer5(); // 10000 ms, link status and reconnect (the link's own)
    QTimer& TMVerifica(); // 10000 ms, intake, only when the SMTP server listens (the intake timer's own)
    QTimer TMVerificaMesaje; // 60000 ms, deletion of messages on the exchange
    QTimer& TMNotificare(); // 30000 ms, notification queue (the queue's own)
    QTimer TMCheckRecord; // 800 ms, recording trigger

    // The services.
    SmtpServer& smtpServer() { return *m_smtpServer; }
    CallAccountingLink& link() { return *m_link; }
    CallLog& callLog() { return *m_callLog; }
    MessageIntake& messageIntake() { return *m_messageIntake; }
    IntakeTimer& intakeTimer() { return *m_intakeTimer; }
    NotificationQueue& notificationQueue() { return *m_notificationQueue; }
    // Telephony: the CTI lines (voice-line caption: dialLineCaptionChanged), the
    // recording trigger, the UDP dial service and the deletion of messages on
    // the exchange (the mailbox dialog's command: Stergemesaje).
    CtiLineMonitor& ctiLines() { return *m_ctiLines; }
    RecordingTrigger& recordingTrigger() { return *m_recordingTrigger; }
    DialService& dialService() { return *m_dialService; }
    MessageDeletion& messageDeletion() { return *m_messageDeletion; }
    // The restart plan and its minute check (TMRestart, started with the dialogs).
    RestartSchedule& restartSchedule() { return *m_restart; }

    StartupHooks hooks;

signals:
    void panelChanged(int panel, const QString& text);
    void titleChanged(const QString& title);
    void maximiseRequested();
    void minimiseRequested();
    void bringToFrontRequested();
    void loginDialogRequested();
    void userChanged();
    // The deferred start-up body begins: the record view waits for recordViewRequested.
    void startupBegan();
    void startupFinished();
    // Role rights to apply (administrator, supervisor, user); all false locks every command.
    void rightsChanged(bool administrator, bool supervisor, bool user);
    // The message table holds the current language; the windows translate themselves.
    void languageApplied();
    // Row fonts, colours or column widths changed: the record grid redraws.
    void gridStyleChanged();
    // The record view opens `statement` and moves to its last row: once in the
    // start-up, when the tables exist and the mail server listens.
    void recordViewRequested(const QString& statement);
    // "Workstation lock" is on: lock the interactive session.
    void workstationLockRequested();
    // The launcher has started for a restart: close without tray or password.
    void forcedCloseRequested();

private:
    void setPanel(Panel panel, const QString& text);
    QString userPanelText() const;
    // The program's title from the language in force (emits titleChanged).
    void readTitle();
    void shutdownTelephony();
    // Runs `step`; on an error logs it, runs `fallback` (when given, itself
    // guarded) and returns false.
    bool runStep(const QString& what, const std::function<void()>& step, const std::function<void()>& fallback = {});

    // What the creation reads from the main database.
    void readDatabaseSettings();
    // What the dialogs load from the main database at their creation.
    void loadDialogValues();
    // Runs the start-up body once the gate has passed and the main database is
    // open (reading first what its creation could not); while a passing fault
    // keeps the database shut, it locks the commands and says that it waits.
    void startWhenDatabaseReady();

    // The start-up body's steps, in order.
    void deleteLeftoverFiles();
    void createWorkLists();
    void resetRowStyles();
    void createTables();
    void checkNotificationTable();
    void recreateNotificationTable();
    void readMailboxes();
    void readRowStyles();
    void readFieldWidths();
    void readMailServerLogin();
    void readPortVM();
    void readOtherSettings();
    void startTelephony();
    void telephonyFallback();
    void startMailServer();
    // The state panel from the mail server's state: listening (with the link's
    // address), waiting for its port, or not listening.
    void showMailServerState();
    QString mailServerWaitText() const;
    void startUdpPort();
    void setClearWindow();
    void openLink();
    void startWorkTimers();
    void wireServices();
    void wireTelephony();

    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<Translator> m_translator;
    std::unique_ptr<RecordStore> m_recordStore;
    std::unique_ptr<TelephonyControl> m_telephony;
    // In this order, so each is destroyed before what it uses: the servers that
    // produce work go first, the stores last.
    std::unique_ptr<CallRecordJournal> m_callJournal;
    std::unique_ptr<CallRecordSpill> m_callSpill;
    std::unique_ptr<NotificationQueue> m_notificationQueue;
    std::unique_ptr<CallLog> m_callLog;
    std::unique_ptr<MessageIntake> m_messageIntake;
    std::unique_ptr<IntakeTimer> m_intakeTimer;
    std::unique_ptr<CallAccountingLink> m_link;
    std::unique_ptr<SmtpServer> m_smtpServer;
    std::unique_ptr<CtiLineMonitor> m_ctiLines;
    std::unique_ptr<RecordingTrigger> m_recordingTrigger;
    std::unique_ptr<DialService> m_dialService;
    std::unique_ptr<MessageDeletion> m_messageDeletion;
    std::unique_ptr<RestartSchedule> m_restart;
    std::unique_ptr<StartupDatabase> m_mainDb;
    bool m_databaseLate = false; // shut at the creation: what it reads is read before the body
    bool m_startPending = false; // the gate has passed and the body has not run
    bool m_saidWaiting = false; // the wait is on the event log
    bool m_mailServerStarted = false; // the start-up has started the mail server (it may wait for its port)
    QStringList m_creationErrors;
    QString m_panels[PanelCount];
    // Sets the state panel again from its current source, in the language in force.
    std::function<void()> m_stateText;
    QString m_title = QStringLiteral("Orvendal");
    QString m_startupError;
};
