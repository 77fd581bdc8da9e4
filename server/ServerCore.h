#pragma once

#include "Globals.h"
#include "ITelephony.h"
#include "RuntimeOptions.h"
#include "WorkQueues.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class RecordStore;
class SettingsStore;
class Translator;


// What a close request comes to.
struct CloseDecision
{
    bool allow = false;             // the window may close
    bool minimiseToTray = false;    // hide into the tray instead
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
CloseDecision decideClose(const CloseInputs& in, const CredentialPrompt& prompt, const CredentialCheck& check,
                          QString* error = nullptr);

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

    explicit ServerCore(const QString& programFolder, std::unique_ptr<TelephonyControl> telephony = {},
                        QObject* parent = nullptr);
    ~ServerCore() override;

    // The window's creation: folders, main database, language settings,
    // translation table, start values, data folders, title. Never throws; a step
    // that fails is reported in creationErrors() and the event log, and the
    // remaining steps still run where they can.
    void FormCreate();
    QStringList creationErrors() const { return m_creationErrors; }
    bool mainDatabaseOpen() const;

    // Timer handlers.
    void Timer2Timer();  // status clock
    void Timer3Timer();  // one-shot automatic login
    void TMStartTimer(); // start-up gate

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

    // Commands.
    void Action3Execute(); // exit: mark the request; the window then closes itself

    // The moment the dialogs are created at program start: the mailbox table is
    // made when missing (the mailbox list does this at its creation).
    void createDialogs();

    // The deferred start-up body; filled in step by step as the services arrive.
    // Here: the language is applied (message table) and the automatic login armed.
    void runDeferredStartup();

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

    QTimer Timer2;  // 100 ms, status clock
    QTimer Timer3;  // 100 ms once, automatic login
    QTimer TMStart; // 100 ms, start-up gate

signals:
    void panelChanged(int panel, const QString& text);
    void titleChanged(const QString& title);
    void maximiseRequested();
    void minimiseRequested();
    void bringToFrontRequested();
    void loginDialogRequested();
    void userChanged();
    void startupFinished();

private:
    void setPanel(Panel panel, const QString& text);
    void shutdownTelephony();
    void runStep(const QString& what, const std::function<void()>& step);

    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<Translator> m_translator;
    std::unique_ptr<RecordStore> m_recordStore;
    std::unique_ptr<TelephonyControl> m_telephony;
    QStringList m_creationErrors;
    QString m_panels[PanelCount];
    QString m_title = QStringLiteral("Orvendal");
};
