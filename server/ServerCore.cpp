#include "ServerCore.h"

#include "CallAccountingLink.h"
#include "CallLog.h"
#include "CallRecordJournal.h"
#include "CallRecordSpill.h"
#include "Clock.h"
#include "Conversions.h"
#include "CtiLineMonitor.h"
#include "Database.h"
#include "DbWrite.h"
#include "DialService.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "Helpers.h"
#include "IntakeTimer.h"
#include "MessageDeletion.h"
#include "MessageIntake.h"
#include "NotificationQueue.h"
#include "OptionsStore.h"
#include "OtherSettingsStore.h"
#include "RecordStore.h"
#include "RecordingTrigger.h"
#include "RestartSchedule.h"
#include "SettingKeys.h"
#include "SettingsStore.h"
#include "SmtpServer.h"
#include "StartupDatabase.h"
#include "Telephony.h"
#include "Translation.h"
#include "UserAccounts.h"

#include <QDir>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <cstdlib>
#include <stdexcept>

CloseDecision decideClose(
    const CloseInputs& in, const CredentialPrompt& prompt, const CredentialCheck& check, QString* error)
{
    CloseDecision d;
    if (in.forcedClose) {
        d.allow = true;
        d.shutdownTelephony = in.telephonyReady;
        return d;
    }
    d.allow = true;
    if (in.closeInTray && !in.exitRequested) {
        d.allow = false;
        d.minimiseToTray = true;
        return d;
    }
    if (in.closeWithPassword) {
        const auto typed = prompt ? prompt() : std::nullopt;
        if (!typed) {
            d.allow = false;
        } else {
            try {
                d.allow = check && check(typed->first, typed->second);
            } catch (const std::exception& e) {
                d.allow = false;
                if (error) {
                    *error = QString::fromUtf8(e.what());
                }
            }
        }
    }
    d.shutdownTelephony = d.allow && in.telephonyReady;
    return d;
}

ServerCore::ServerCore(const QString& programFolder, std::unique_ptr<TelephonyControl> telephony, QObject* parent)
    : QObject(parent)
    , paths(AppPaths::fromProgramFolder(programFolder))
    , m_settings(std::make_unique<SettingsStore>(QString::fromLatin1(Database::MainConnection)))
    , m_translator(std::make_unique<Translator>(QString::fromLatin1(Database::MainConnection)))
    , m_recordStore(std::make_unique<RecordStore>(paths))
    , m_telephony(telephony ? std::move(telephony) : createTelephony(TelephonyBackend::Null))
    , m_mainDb(
          std::make_unique<StartupDatabase>(QString::fromLatin1(Database::MainConnection), paths.mainDatabaseFile()))
{
    Translator::setActive(m_translator.get());
    Timer2.setInterval(1000);
    Timer3.setInterval(100);
    TMStart.setInterval(100);
    connect(&Timer2, &QTimer::timeout, this, &ServerCore::Timer2Timer);
    connect(&Timer3, &QTimer::timeout, this, &ServerCore::Timer3Timer);
    connect(&TMStart, &QTimer::timeout, this, &ServerCore::TMStartTimer);
    connect(m_mainDb.get(), &StartupDatabase::opened, this, &ServerCore::startWhenDatabaseReady);
    // A wait that ends for good ends the start-up too, with its reason.
    connect(m_mainDb.get(), &StartupDatabase::gaveUp, this, &ServerCore::startWhenDatabaseReady);
    TMVerificaMesaje.setInterval(60000);
    TMCheckRecord.setInterval(800);
    wireServices();
}

QTimer& ServerCore::Timer5() { return m_link->Timer5; }

QTimer& ServerCore::TMVerifica() { return m_intakeTimer->TMVerifica; }

QTimer& ServerCore::TMNotificare() { return m_notificationQueue->TMNotificare; }

void ServerCore::wireServices()
{
    m_callJournal = std::make_unique<CallRecordJournal>(QString::fromLatin1(Database::MainConnection));
    queues.callJournal = m_callJournal.get();
    m_callSpill = std::make_unique<CallRecordSpill>(paths.DataPath + QLatin1String(CallRecordSpill::FileName));
    queues.callSpill = m_callSpill.get();
    m_notificationQueue = std::make_unique<NotificationQueue>(*m_recordStore, globals, options, *m_translator);
    m_callLog
        = std::make_unique<CallLog>(*m_recordStore, globals, options, *m_translator, queues, m_notificationQueue.get());
    m_messageIntake = std::make_unique<MessageIntake>(paths, globals, *m_translator, *m_callLog);
    // The intake timer installs the thread-safe nudge into the work queues.
    m_intakeTimer = std::make_unique<IntakeTimer>(paths, queues, *m_callLog, *m_messageIntake);
    m_link = std::make_unique<CallAccountingLink>(options, globals, queues, *m_translator);
    m_smtpServer = std::make_unique<SmtpServer>(paths.MessagesPath, options, queues);

    // End-to-end tests run the real program and cannot wait half a minute per tick:
    // ORVENDAL_NOTIFY_INTERVAL_MS replaces every interval the queue sets after a
    // tick (and the first one). Unset, or not a positive number, it changes nothing.
    bool intervalSet = false;
    const int notifyInterval = qEnvironmentVariableIntValue("ORVENDAL_NOTIFY_INTERVAL_MS", &intervalSet);
    if (intervalSet && notifyInterval > 0) {
        m_notificationQueue->TMNotificare.setInterval(notifyInterval);
        connect(m_notificationQueue.get(), &NotificationQueue::tickFinished, this,
            [this, notifyInterval] { m_notificationQueue->TMNotificare.setInterval(notifyInterval); });
    }

    // End-to-end tests make the program end at once right after one step of
    // storing a recording (ORVENDAL_EXIT_AFTER_STORE_STEP, 1 to 4) or of taking
    // a batch of call records (ORVENDAL_EXIT_AFTER_CALL_STEP, 1 or 2), as a
    // crash there would. Unset, they change nothing.
    const auto exitAfter = [](const char* variable) -> std::function<void(int)> {
        bool set = false;
        const int at = qEnvironmentVariableIntValue(variable, &set);
        if (!set || at <= 0) {
            return nullptr;
        }
        return [at](int step) {
            if (step == at) {
                std::_Exit(86);
            }
        };
    };
    if (const auto exit = exitAfter("ORVENDAL_EXIT_AFTER_STORE_STEP")) {
        m_callLog->storeStepDone = [exit](CallLog::StoreStep step) { exit(int(step)); };
    }
    if (const auto exit = exitAfter("ORVENDAL_EXIT_AFTER_CALL_STEP")) {
        m_callLog->callStepDone = [exit](CallLog::CallStep step) { exit(int(step)); };
    }

    connect(m_link.get(), &CallAccountingLink::statusChanged, this, [this](const QString& text) {
        m_stateText = [this] { m_link->republishStatus(); };
        // While the mail server waits for its port, the panel says so before the link's state.
        setPanel(
            PanelState, m_smtpServer->waitingForPort() ? mailServerWaitText() + QStringLiteral("; ") + text : text);
    });
    m_link->setSmtpActive([this] { return m_smtpServer->isListening(); });
    // A mail server that waited for its port listens later: the panel follows.
    connect(m_smtpServer.get(), &SmtpServer::listenStateChanged, this, [this] {
        if (m_mailServerStarted) {
            showMailServerState();
            m_link->republishStatus();
        }
    });

    hooks.resetSearchResults = [this] {
        m_callLog->FoundCall = false;
        m_callLog->FoundNumber.clear();
        m_callLog->FoundTrunk.clear();
        m_callLog->FoundCallTypeText.clear();
        m_callLog->FoundCallType = 0;
        m_callLog->FoundLegs.clear();
    };
    hooks.startSmtpServer
        = [this](int port) { return port > 0 && port <= 65535 && m_smtpServer->start(static_cast<quint16>(port)); };
    // The link reads its host and port from the options at each open.
    hooks.openLink = [this](const QString&, const QString&) { m_link->openLink(); };

    m_restart = std::make_unique<RestartSchedule>(*m_settings);
    m_restart->restartApplication = [this](int delay) { return RestartAplicatie(delay); };
    hooks.loadRestartPlan = [this] { m_restart->StartApp(); };
    // End-to-end tests cannot wait a minute per check: ORVENDAL_RESTART_INTERVAL_MS
    // replaces the interval of the minute check. Unset or not positive, nothing changes.
    bool restartIntervalSet = false;
    const int restartInterval = qEnvironmentVariableIntValue("ORVENDAL_RESTART_INTERVAL_MS", &restartIntervalSet);
    if (restartIntervalSet && restartInterval > 0) {
        m_restart->TMRestart.setInterval(restartInterval);
    }

    wireTelephony();
}

bool ServerCore::RestartAplicatie(int ix)
{
    QString error;
    if (!RestartSchedule::startLauncher(paths.ApplicationPath, ix, &error)) {
        EventLog::instance().Evenimente(EventTexts::text("ID0600").arg(error));
        return false;
    }
    EventLog::instance().Evenimente(EventTexts::text("ID0601").arg(ix));
    globals.ForcedClose = true;
    emit forcedCloseRequested();
    return true;
}

void ServerCore::wireTelephony()
{
    m_ctiLines = std::make_unique<CtiLineMonitor>(*m_telephony, globals, queues, TMCheckRecord);
    m_recordingTrigger = std::make_unique<RecordingTrigger>(*m_ctiLines, globals);
    m_dialService = std::make_unique<DialService>(*m_telephony, m_ctiLines->lines());
    m_messageDeletion = std::make_unique<MessageDeletion>(*m_telephony, globals, options, queues);
    m_messageDeletion->mailboxNumbers = [this] {
        QStringList numbers;
        for (const Mailbox& m : m_recordStore->mailboxes()) {
            numbers << m.C1;
        }
        return numbers;
    };
    m_messageDeletion->resetCounters = [this](const QString& mailbox) {
        // On the window's thread: a lock held by another program fails it soon; it is tried again later.
        const Database::ConnectionMode shortWaits(m_recordStore->mainConnection(), Database::ShortBusyTimeoutMs);
        return m_recordStore->resetCounters(mailbox);
    };

    connect(m_telephony.get(), &TelephonyControl::OnCallStateChange, m_ctiLines.get(),
        &CtiLineMonitor::TAPIExCallStateChange);
    connect(m_telephony.get(), &TelephonyControl::OnIdle, m_ctiLines.get(), &CtiLineMonitor::TAPIExIdle);
    connect(m_ctiLines.get(), &CtiLineMonitor::dialLineStateChanged, m_messageDeletion.get(),
        &MessageDeletion::dialLineStateChanged);
    connect(&TMCheckRecord, &QTimer::timeout, m_recordingTrigger.get(), &RecordingTrigger::TMCheckRecordTimer);
    connect(&TMVerificaMesaje, &QTimer::timeout, m_messageDeletion.get(), &MessageDeletion::TMVerificaMesajeTimer);
    m_link->setCtiLineLookup([this](const QString& extension) { return m_ctiLines->VerificaCTIModeActiv(extension); });

    hooks.createLinesTable = [this] { m_ctiLines->createLinesTable(); };
    hooks.monitorMailbox = [this](const QString& mailbox, const QString& lineName) {
        m_ctiLines->AdaugaMonitorCasuta(mailbox, lineName);
    };
    hooks.bindCtiLine = [this](int index, const QString& lineName) { m_ctiLines->AdaugaCTILine(index, lineName); };
    hooks.startUdpPort = [this](int port) { return m_dialService->start(port); };
}

ServerCore::~ServerCore()
{
    if (Translator::active() == m_translator.get()) {
        Translator::setActive(nullptr);
    }
    Database::close(QString::fromLatin1(Database::MainConnection));
}

bool ServerCore::runStep(const QString& what, const std::function<void()>& step, const std::function<void()>& fallback)
{
    try {
        step();
        return true;
    } catch (const DbError& e) {
        // The database layer has logged its own line already.
        if (!e.reported()) {
            EventLog::instance().Evenimente(what + QStringLiteral(" : ") + QString::fromUtf8(e.what()));
        }
    } catch (const std::exception& e) {
        EventLog::instance().Evenimente(what + QStringLiteral(" : ") + QString::fromUtf8(e.what()));
    } catch (...) {
        EventLog::instance().Evenimente(what + QStringLiteral(" : ") + EventTexts::text("ID0577"));
    }
    if (fallback) {
        runStep(EventTexts::text("ID0602").arg(what), fallback);
    }
    return false;
}

bool ServerCore::mainDatabaseOpen() const
{
    return QSqlDatabase::database(QString::fromLatin1(Database::MainConnection), false).isOpen();
}

void ServerCore::FormCreate()
{
    // The start values are the member initialisers of RuntimeGlobals: they are in
    // force before any step below can fail, so a broken database never leaves the
    // server with port 0 or without a way to log in.
    globals = RuntimeGlobals();
    globals.StartupDone = false;

    // The main database: opened, or created when the file is missing. A fault
    // that may pass (a full disk, a lock another program holds) is tried again
    // until it opens, and the deferred start-up waits for it; any other is
    // reported and the file left as it is (the opener logs both).
    m_mainDb->open();
    if (m_mainDb->state() == StartupDatabase::State::Failed) {
        m_creationErrors << EventTexts::text("ID0603").arg(m_mainDb->error());
    }
    m_databaseLate = m_mainDb->state() == StartupDatabase::State::Waiting;
    readDatabaseSettings();

    // The data folders; "Audio Records" belongs to the recorder and is never made here.
    for (const QString& folder : { paths.RecordsPath, paths.MessagesPath, paths.TempPath }) {
        if (!QDir().mkpath(folder)) {
            EventLog::instance().Evenimente(EventTexts::text("ID0604").arg(folder));
        }
    }

    runStep(EventTexts::text("ID0605"), [&] { readTitle(); });

    // The single-instance check and CTICheckTick follow in main(), behind the wait window.
    globals.InstanceDuplicate = false;
}

void ServerCore::readDatabaseSettings()
{
    runStep(EventTexts::text("ID0606"), [&] {
        if (m_settings->Param_Exists(QString::fromLatin1(SettingKeys::Language))) {
            globals.LanguageIndex = m_settings->GetParam_Integer(QString::fromLatin1(SettingKeys::Language), 0);
        }
        if (m_settings->Param_Exists(QString::fromLatin1(SettingKeys::RightAlignment))) {
            globals.RightAlignment
                = m_settings->GetParam_Boolean(QString::fromLatin1(SettingKeys::RightAlignment), false);
        }
        if (m_settings->Param_Exists(QString::fromLatin1(SettingKeys::ForceRightToLeft))) {
            globals.ForceRightToLeft
                = m_settings->GetParam_Boolean(QString::fromLatin1(SettingKeys::ForceRightToLeft), false);
        }
        m_translator->LanguageIndex = globals.LanguageIndex;
        m_translator->ForceRightToLeft = globals.ForceRightToLeft;
        m_translator->RightAlignment = globals.RightAlignment;
    });

    const QSqlDatabase db = QSqlDatabase::database(QString::fromLatin1(Database::MainConnection), false);
    if (db.isOpen() && !Database::tableExists(db, QStringLiteral("Translate"))) {
        // Without translations every caption is empty, but the server still runs.
        m_creationErrors << EventTexts::text("ID0607");
        EventLog::instance().Evenimente(m_creationErrors.last());
    }
}

void ServerCore::setPanel(Panel panel, const QString& text)
{
    if (m_panels[panel] == text) {
        return;
    }
    m_panels[panel] = text;
    emit panelChanged(panel, text);
}

void ServerCore::Timer2Timer()
{
    const QDateTime now = Clock::instance().now();
    runStep(EventTexts::text("ID0608"), [&] {
        setPanel(
            PanelDate, m_translator->MessageTexts[0] + QLatin1Char(' ') + now.toString(QStringLiteral("yyyy-MM-dd")));
        setPanel(
            PanelTime, m_translator->MessageTexts[1] + QLatin1Char(' ') + now.toString(QStringLiteral("hh:mm:ss")));
    });
    // The texts change once a second: the next tick comes just after the next
    // second begins, so the clock neither lags nor wakes the program for nothing.
    Timer2.setInterval(1000 - now.time().msec() + ClockTickLateMs);
}

void ServerCore::Timer3Timer()
{
    Timer3.stop();
    try {
        // Nobody has typed anything yet: the automatic login looks for an
        // Administrator with an empty user name and an empty password.
        const auto account = UserAccounts(QString::fromLatin1(Database::MainConnection)).find(QString(), QString());
        if (account && account->role == QLatin1String("Administrator")) {
            globals.UserDisplayName = account->displayName;
            globals.UserRole = account->role;
            globals.UserExtension = account->extension;
            Activare(true, true, true);
        }
    } catch (const std::exception& e) {
        EventLog::instance().Evenimente(EventTexts::text("ID0609").arg(QString::fromUtf8(e.what())));
    }
    // Without such a row (or its table) the operator logs in through the dialog.
    if (options.StartInTray) {
        emit minimiseRequested();
    } else {
        emit bringToFrontRequested();
        if (!loggedIn()) {
            emit loginDialogRequested();
        }
    }
}

QString ServerCore::userPanelText() const
{
    return m_translator->MessageTexts[14] + QLatin1Char(' ') + globals.UserDisplayName + QStringLiteral(" (")
        + globals.UserRole + QLatin1Char(')');
}

bool ServerCore::loggedIn() const { return globals.UserRole != QLatin1String("Fara drepturi"); }

bool ServerCore::logIn(const QString& user, const QString& password)
{
    if (loggedIn()) {
        return false;
    }
    std::optional<UserAccount> account;
    try {
        account = UserAccounts(QString::fromLatin1(Database::MainConnection)).find(user, password);
    } catch (const std::exception& e) {
        EventLog::instance().Evenimente(EventTexts::text("ID0610").arg(QString::fromUtf8(e.what())));
        return false;
    }
    if (!account) {
        return false;
    }
    globals.UserDisplayName = account->displayName;
    globals.UserRole = account->role;
    globals.UserExtension = account->extension;
    const RoleRights r = RoleRights::forRole(account->role);
    Activare(r.administrator, r.supervisor, r.user);
    return r.any();
}

void ServerCore::Action2Execute() { Activare(false, false, false); }

void ServerCore::Activare(bool a, bool b, bool c)
{
    if (a || b || c) {
        setPanel(PanelUser, userPanelText());
    } else {
        globals.UserDisplayName = QStringLiteral("Fara utilizator");
        globals.UserExtension.clear();
        globals.UserRole = QStringLiteral("Fara drepturi");
        setPanel(PanelUser, QString());
    }
    globals.ExitRequested = false;
    emit rightsChanged(a, b, c);
    emit userChanged();
}

void ServerCore::FormShow() { TMStart.start(); }

void ServerCore::FormActivate() { TMStart.start(); }

void ServerCore::ApplicationIdle() { globals.AppIdle = true; }

void ServerCore::TMStartTimer()
{
    if (!globals.AppIdle) {
        return;
    }
    TMStart.stop();
    emit maximiseRequested();
    if (globals.StartupDone) {
        return;
    }
    globals.StartupDone = true;
    m_startPending = true;
    // Another program may have taken the write lock since the database opened:
    // then the start waits for it like for a database that cannot be opened,
    // and what was read since it opened is read again.
    if (m_mainDb->state() == StartupDatabase::State::Open && !m_mainDb->confirmWritable()
        && m_mainDb->state() == StartupDatabase::State::Waiting) {
        m_databaseLate = true;
    }
    startWhenDatabaseReady();
}

void ServerCore::startWhenDatabaseReady()
{
    if (!m_startPending) {
        return; // the gate has not passed yet, or the body has run
    }
    if (m_mainDb->state() == StartupDatabase::State::Waiting) {
        if (!m_saidWaiting) {
            m_saidWaiting = true;
            // Nobody is logged in yet: the commands stay locked, the event log stays at hand.
            Activare(false, false, false);
            EventLog::instance().Evenimente(EventTexts::text("ID0611"));
            m_stateText = [this] { setPanel(PanelState, EventTexts::text("ID0612")); };
            m_stateText();
        }
        return;
    }
    if (hooks.mayServe && !hooks.mayServe()) {
        return; // another copy holds the folder: nothing is taken in, the close follows
    }
    m_startPending = false;
    if (m_databaseLate && m_mainDb->state() == StartupDatabase::State::Open) {
        // What the creation and the dialogs read from the database is read now.
        EventLog::instance().Evenimente(EventTexts::text("ID0613").arg(m_mainDb->tries()));
        readDatabaseSettings();
        loadDialogValues();
    }
    m_databaseLate = false;
    runDeferredStartup();
}

void ServerCore::createDialogs()
{
    // The restart dialog's minute check runs from its creation to the end.
    m_restart->TMRestart.start();
    loadDialogValues();
}

void ServerCore::loadDialogValues()
{
    // The options dialog's controls are loaded here, before the deferred
    // start-up, which reads them.
    OptionsStore::Citeste(options, *m_settings);
    if (mainDatabaseOpen()) {
        runStep(EventTexts::text("ID0614"), [&] { m_recordStore->ensureMailboxTable(); });
    }
}

void ServerCore::runDeferredStartup()
{
    m_startupError.clear();
    emit startupBegan();
    try {
        Activare(false, false, false);
        deleteLeftoverFiles();
        createWorkLists();
        SchimbaLimba();
        if (hooks.resetSearchResults) {
            hooks.resetSearchResults();
        }
        resetRowStyles();
        createTables();
        runStep(
            EventTexts::text("ID0615"), [&] { checkNotificationTable(); }, [&] { recreateNotificationTable(); });
        runStep(EventTexts::text("ID0616"), [&] {
            if (hooks.createLinesTable) {
                hooks.createLinesTable();
            }
        });
        runStep(
            EventTexts::text("ID0617"), [&] { readMailboxes(); },
            [&] { globals.ActiveMailboxes = QStringLiteral("|"); });
        runStep(EventTexts::text("ID0618"), [&] { readRowStyles(); });
        runStep(EventTexts::text("ID0619"), [&] { readFieldWidths(); });
        runStep(EventTexts::text("ID0620"), [&] { readMailServerLogin(); });
        runStep(QStringLiteral("Port VM"), [&] { readPortVM(); });
        readOtherSettings();
        startTelephony();
        startMailServer();
        startUdpPort();
        setClearWindow();
        openLink();
        // The view is read once, with its table made and the services listening.
        runStep(EventTexts::text("ID0622"), [&] { emit recordViewRequested(recordViewStatement()); });
        startWorkTimers();
    } catch (const std::exception& e) {
        m_startupError = QString::fromUtf8(e.what());
    } catch (...) {
        m_startupError = EventTexts::text("ID0577");
    }
    if (!m_startupError.isEmpty()) {
        EventLog::instance().Evenimente(EventTexts::text("ID0623").arg(m_startupError));
    }
    emit startupFinished();
}

QString ServerCore::recordViewStatement() { return QStringLiteral("Select * from \"Records\"\nOrder by CNP ASC"); }

void ServerCore::AdaugaMonitorCasuta(const QString& sxNum, const QString& sxCTIName)
{
    if (hooks.monitorMailbox) {
        hooks.monitorMailbox(sxNum, sxCTIName);
    }
}

void ServerCore::AdaugaCTILine(int sxCTI, const QString& sxCTIName)
{
    if (hooks.bindCtiLine) {
        hooks.bindCtiLine(sxCTI, sxCTIName);
    }
}

void ServerCore::deleteLeftoverFiles()
{
    DelFilesFromDir(paths.TempPath, QStringLiteral("Temp_*.*"));
    DelFilesFromDir(paths.TempPath, QStringLiteral("Message*.*"));
}

void ServerCore::createWorkLists()
{
    {
        QMutexLocker lock(&queues.mutex);
        queues.PendingMessages.clear();
    }
    queues.MailboxesToClear.clear();
    // Call records that were queued when the last run ended come first.
    queues.PendingCallRecords.clear();
    if (!mainDatabaseOpen()) {
        // Lines kept at the last stop wait in memory and go back into their file at the close.
        queues.takeKeptCallRecords();
    } else {
        queues.restoreCallRecords();
        if (!queues.PendingCallRecords.isEmpty()) {
            EventLog::instance().Evenimente(EventTexts::text("ID0624").arg(queues.PendingCallRecords.size()));
        }
    }
}

void ServerCore::SchimbaLimba()
{
    m_translator->clearMessageTexts(49);
    m_translator->fillMessageTexts();
    runStep(EventTexts::text("ID0605"), [&] { readTitle(); });
    // The status bar speaks the new language at once, not at its next change.
    runStep(EventTexts::text("ID0625"), [&] {
        if (!m_panels[PanelDate].isEmpty()) { // the clock has shown already
            Timer2Timer();
        }
        if (loggedIn()) {
            setPanel(PanelUser, userPanelText());
        }
        if (m_stateText) {
            m_stateText();
        }
    });
    emit languageApplied();
}

void ServerCore::readTitle()
{
    // The program's title (window, tray hint) in the language in force; the
    // last one stays when the language has none.
    const QString title = m_translator->GetTranslation(QStringLiteral("ID0024"));
    if (!title.isEmpty()) {
        m_title = title;
    }
    emit titleChanged(m_title);
}

void ServerCore::resetRowStyles()
{
    static const int fontColors[SettingKeys::GridColorSets] = { 0x000000, 0x008000, 0x0000FF, 0xFF0000 };
    static const int rowColors[SettingKeys::GridColorSets] = { 0xE2E2E2, 0xAEFFAE, 0xBFBFFF, 0xFFE0C4 };
    for (int i = 0; i < SettingKeys::GridColorSets; ++i) {
        globals.RowStyles[i]
            = RuntimeGlobals::RowStyle{ QStringLiteral("Tahoma"), 11, fontColors[i], false, false, rowColors[i] };
    }
}

void ServerCore::createTables()
{
    QSqlDatabase db = QSqlDatabase::database(QString::fromLatin1(Database::MainConnection), false);
    if (!db.isOpen()) {
        if (m_mainDb->state() == StartupDatabase::State::Failed) {
            throw std::runtime_error(EventTexts::text("ID0626").arg(m_mainDb->error()).toStdString());
        }
        throw std::runtime_error(EventTexts::text("ID0627").toStdString());
    }
    m_recordStore->ensureRecordsTable();
    NotificationQueue::createTable(db);
}

void ServerCore::checkNotificationTable()
{
    // Read once with every current column: a table of an older or broken
    // definition fails here just as one that cannot be read at all.
    const QString op = EventTexts::text("ID0615");
    QSqlQuery q(QSqlDatabase::database(QString::fromLatin1(Database::MainConnection), false));
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT ") + NotificationQueue::columns().join(QStringLiteral(", "))
            + QStringLiteral(" FROM \"Notification\" LIMIT 1"))) {
        throw DbError(op, DbWrite::engineMessage(q));
    }
}

void ServerCore::recreateNotificationTable()
{
    const QString op = EventTexts::text("ID0628");
    QSqlDatabase db = QSqlDatabase::database(QString::fromLatin1(Database::MainConnection), false);
    DbWrite::run(db, op, [&]() {
        DbWrite::exec(db, QStringLiteral("DROP TABLE IF EXISTS \"Notification\""), op);
        DbWrite::exec(db, NotificationQueue::createStatement(), op);
    });
}

void ServerCore::readMailboxes()
{
    globals.MonitorCTI = m_settings->GetParam_Boolean(QString::fromLatin1(SettingKeys::MonitorCTI), false);
    globals.StartRecording
        = m_settings->GetParam_String(QString::fromLatin1(SettingKeys::StartRecording), QStringLiteral("130"));
    const QList<Mailbox> rows = m_recordStore->mailboxes();
    globals.ActiveMailboxes = QStringLiteral("|");
    globals.MonitoredLineNames = QStringLiteral("|");
    for (const Mailbox& m : rows) {
        // A number holding the list's separator would admit its neighbours too
        // ("305|306" admits 305 and 306): such a row is left out, and said so.
        if (m.C1.isEmpty() || m.C1.contains(QLatin1Char('|'))) {
            EventLog::instance().Evenimente(EventTexts::text("ID0629").arg(m.C1));
            continue;
        }
        globals.ActiveMailboxes += m.C1 + QLatin1Char('|');
        // Each row on its own: one failing row must not leave the whole run
        // without admitted mailboxes.
        runStep(EventTexts::text("ID0630").arg(m.C1),
            [&] { AdaugaMonitorCasuta(m.C1, m_settings->GetParam_String(SettingKeys::lineCti(m.C1), QString())); });
        if (m.isFull()) {
            queues.addMailboxToClear(m.C1);
        }
    }
}

void ServerCore::readRowStyles()
{
    static const int fontColorDefaults[SettingKeys::GridColorSets] = { 0xFF0000, 0x800000, 0x00FFFF, 0xFF0000 };
    // The last default is the usual tool-tip background.
    static const int backgroundDefaults[SettingKeys::GridColorSets] = { 0xFFFFFF, 0x00FF00, 0x0000FF, 0xE1FFFF };
    for (int n = 1; n <= SettingKeys::GridColorSets; ++n) {
        RuntimeGlobals::RowStyle& row = globals.RowStyles[n - 1];
        if (m_settings->Param_Exists(SettingKeys::fontName(n))) {
            row.fontName = m_settings->GetParam_String(SettingKeys::fontName(n), QStringLiteral("Tahoma"));
        }
        if (m_settings->Param_Exists(SettingKeys::fontSize(n))) {
            row.fontSize = m_settings->GetParam_Integer(SettingKeys::fontSize(n), 11);
        }
        if (m_settings->Param_Exists(SettingKeys::fontColor(n))) {
            row.fontColor = m_settings->GetParam_Integer(SettingKeys::fontColor(n), fontColorDefaults[n - 1]);
        }
        if (m_settings->Param_Exists(SettingKeys::fontBold(n))
            && m_settings->GetParam_Boolean(SettingKeys::fontBold(n), false)) {
            row.bold = true;
        }
        if (m_settings->Param_Exists(SettingKeys::fontItalic(n))
            && m_settings->GetParam_Boolean(SettingKeys::fontItalic(n), false)) {
            row.italic = true;
        }
        if (m_settings->Param_Exists(SettingKeys::backgroundColor(n))) {
            row.backgroundColor
                = m_settings->GetParam_Integer(SettingKeys::backgroundColor(n), backgroundDefaults[n - 1]);
        }
    }
}

void ServerCore::readFieldWidths()
{
    static const int defaults[SettingKeys::GridFields] = { 15, 12, 15, 30, 10, 25, 25, 15 };
    for (int i = 1; i <= SettingKeys::GridFields; ++i) {
        if (m_settings->Param_Exists(SettingKeys::field(i))) {
            globals.FieldWidths[i - 1] = m_settings->GetParam_Integer(SettingKeys::field(i), defaults[i - 1]);
        }
    }
}

void ServerCore::readMailServerLogin()
{
    RuntimeOptions::SmtpLogin login = options.smtpLogin();
    const QString auth = QString::fromLatin1(SettingKeys::Authentification);
    const QString user = QString::fromLatin1(SettingKeys::UserVM);
    const QString password = QString::fromLatin1(SettingKeys::PasswordVM);
    if (m_settings->Param_Exists(auth)) {
        login.AuthentificationVM = m_settings->GetParam_Boolean(auth, false);
    }
    if (m_settings->Param_Exists(user)) {
        login.UserVM = m_settings->GetParam_String(user, QString()).trimmed();
    }
    if (m_settings->Param_Exists(password)) {
        login.PasswordVM = m_settings->GetParam_String(password, QString()).trimmed();
    }
    options.setSmtpLogin(login);
}

void ServerCore::readPortVM()
{
    const QString key = QString::fromLatin1(SettingKeys::PortVM);
    if (!m_settings->Param_Exists(key)) {
        return;
    }
    const QString text = m_settings->GetParam_String(key, QStringLiteral("900"));
    const int port = TextToIntOr(text, 0);
    // Port 0 would let the servers bind a random port and still report success.
    if (port < 1 || port > 65535) {
        EventLog::instance().Evenimente(EventTexts::text("ID0621").arg(text, QString::number(globals.PortVM)));
        return;
    }
    globals.PortVM = port;
}

void ServerCore::readOtherSettings()
{
    // The same reading as the other-settings dialog's save.
    OtherSettingsStore::readGlobals(*m_settings, globals);
    emit gridStyleChanged();
}

void ServerCore::startTelephony()
{
    options.CtiLines.clear();
    options.CtiLineIndex = -1;
    globals.DialLineIndex = -1;
    globals.DialLineReady = false;
    // A failing control must not keep the mail server, the link and the work
    // timers off for the run: the server goes on without telephony.
    runStep(
        EventTexts::text("ID0631"),
        [&] {
            globals.TelephonyReady = m_telephony->initialize();
            ITAPILines* lines = m_telephony->Lines();
            const int count = lines->Count();
            QStringList names;
            for (int i = 0; i < count; ++i) {
                const QString name = lines->Item(i)->Name();
                runStep(EventTexts::text("ID0632").arg(name), [&] { AdaugaCTILine(i, name); });
                names << name;
            }
            names << QStringLiteral("No CTI Line");
            options.CtiLines = names;

            const QString key = QString::fromLatin1(SettingKeys::CtiLine);
            if (m_settings->Param_Exists(key)) {
                const QString wanted = m_settings->GetParam_String(key, QStringLiteral("No CTI Line"));
                // The line list compares without regard to case.
                globals.DialLineIndex = -1;
                for (int i = 0; i < names.size(); ++i) {
                    if (names.at(i).compare(wanted, Qt::CaseInsensitive) == 0) {
                        globals.DialLineIndex = i;
                        break;
                    }
                }
            }
            globals.DialLineState.clear();
            globals.ClearingMailbox.clear();
            if (globals.DialLineIndex >= 0 && globals.DialLineIndex < names.size() - 1) {
                options.CtiLineIndex = globals.DialLineIndex;
                globals.DialLineReady = lines->Item(globals.DialLineIndex)->Ready();
                globals.DialLineState = QStringLiteral("IDLE");
            }
        },
        [&] { telephonyFallback(); });
}

void ServerCore::telephonyFallback()
{
    if (globals.TelephonyReady) {
        // Release what the control took, so nothing runs half-initialised.
        runStep(EventTexts::text("ID0633").arg(QStringLiteral("CloseAll")), [&] { m_telephony->CloseAll(); });
        runStep(EventTexts::text("ID0633").arg(QStringLiteral("UnInitialize")), [&] { m_telephony->UnInitialize(); });
    }
    globals.TelephonyReady = false;
    globals.DialLineIndex = -1;
    globals.DialLineReady = false;
    globals.DialLineState.clear();
    globals.ClearingMailbox.clear();
    options.CtiLines = QStringList{ QStringLiteral("No CTI Line") };
    options.CtiLineIndex = -1;
}

void ServerCore::startMailServer()
{
    runStep(
        EventTexts::text("ID0634"),
        [&] {
            if (!hooks.startSmtpServer) {
                throw std::runtime_error(EventTexts::text("ID0635").toStdString());
            }
            // A port another program holds is waited for: the server listens
            // once it is free, and the panel says what it waits for meanwhile.
            if (!hooks.startSmtpServer(globals.PortVM) && !m_smtpServer->waitingForPort()) {
                throw std::runtime_error(EventTexts::text("ID0636").arg(globals.PortVM).toStdString());
            }
            m_mailServerStarted = true;
            showMailServerState();
            m_intakeTimer->start();
        },
        [&] {
            m_stateText = [this] {
                setPanel(
                    PanelState, m_translator->MessageTexts[4] + QLatin1Char(' ') + QString::number(globals.PortVM));
            };
            m_stateText();
            // Without the mail server no mail comes in, but call records and recorder
            // drops still do: left unworked they would pile up in memory and be lost
            // at the next start. The intake runs all the same.
            m_intakeTimer->start();
        });
}

QString ServerCore::mailServerWaitText() const { return EventTexts::text("ID0838").arg(m_smtpServer->port()); }

void ServerCore::showMailServerState()
{
    m_stateText = [this] {
        if (m_smtpServer->waitingForPort()) {
            setPanel(PanelState, mailServerWaitText());
        } else if (m_smtpServer->state() == SmtpServer::ListenState::Failed) {
            setPanel(PanelState, m_translator->MessageTexts[4] + QLatin1Char(' ') + QString::number(globals.PortVM));
        } else {
            setPanel(PanelState,
                m_translator->MessageTexts[3] + QLatin1Char(' ') + options.RavikIpAddress + QLatin1Char(':')
                    + options.PortRavik);
        }
    };
    m_stateText();
}

void ServerCore::startUdpPort()
{
    runStep(EventTexts::text("ID0637"), [&] {
        if (hooks.startUdpPort && !hooks.startUdpPort(globals.PortVM)) {
            throw std::runtime_error(EventTexts::text("ID0638").arg(globals.PortVM).toStdString());
        }
    });
}

void ServerCore::setClearWindow()
{
    // The window wraps past midnight; an unreadable text gives 03:00:00 to 03:05:00.
    OptionsStore::applyClearWindow(options.StartClear, globals);
}

void ServerCore::openLink()
{
    runStep(EventTexts::text("ID0639"), [&] {
        const QString port = options.PortRavik;
        const QString host = options.RavikIpAddress;
        if (port.isEmpty() || host.isEmpty() || port == QLatin1String("0")) {
            return;
        }
        if (hooks.openLink) {
            hooks.openLink(host, port);
        }
    });
}

void ServerCore::startWorkTimers()
{
    Timer3.start();
    m_link->startTimer();
    TMVerificaMesaje.start();
    m_notificationQueue->TMNotificare.start();
    runStep(EventTexts::text("ID0640"), [&] {
        if (hooks.loadRestartPlan) {
            hooks.loadRestartPlan();
        }
    });
    TMCheckRecord.start();
    // The restart dialog's "Blocare calculator" box holds this setting once the plan is loaded.
    if (m_settings->GetParam_Boolean(QString::fromLatin1(SettingKeys::WorkstationLock), false)) {
        emit workstationLockRequested();
    }
}

bool ServerCore::credentialsMatch(const QString& user, const QString& password) const
{
    return UserAccounts(QString::fromLatin1(Database::MainConnection)).find(user, password).has_value();
}

bool ServerCore::closePasswordAccepted(const QString& user, const QString& password)
{
    try {
        if (credentialsMatch(user, password)) {
            return true;
        }
        EventLog::instance().Evenimente(EventTexts::text("ID0641"));
    } catch (const std::exception& e) {
        EventLog::instance().Evenimente(EventTexts::text("ID0642").arg(QString::fromUtf8(e.what())));
    }
    return false;
}

CloseDecision ServerCore::FormCloseQuery(const CredentialPrompt& prompt)
{
    CloseInputs in;
    in.forcedClose = globals.ForcedClose;
    in.telephonyReady = globals.TelephonyReady;
    in.closeInTray = options.CloseInTray;
    in.exitRequested = globals.ExitRequested;
    in.closeWithPassword = options.CloseWithPassword;
    QString error;
    const CloseDecision d = decideClose(
        in, prompt, [this](const QString& u, const QString& p) { return credentialsMatch(u, p); }, &error);
    if (!error.isEmpty()) {
        EventLog::instance().Evenimente(EventTexts::text("ID0642").arg(error));
    }
    if (d.minimiseToTray) {
        emit minimiseRequested();
    }
    if (d.shutdownTelephony) {
        shutdownTelephony();
    }
    return d;
}

void ServerCore::shutdownTelephony()
{
    // Each step on its own: a failing CloseAll must not keep the control initialised.
    runStep(EventTexts::text("ID0633").arg(QStringLiteral("CloseAll")), [&] { m_telephony->CloseAll(); });
    runStep(EventTexts::text("ID0633").arg(QStringLiteral("UnInitialize")), [&] { m_telephony->UnInitialize(); });
    globals.TelephonyReady = false;
}

void ServerCore::FormClose()
{
    Timer2.stop();
    Timer3.stop();
    TMStart.stop();
    m_mainDb->retryTimer.stop();
    m_startPending = false;
    for (QTimer* t : { &Timer5(), &TMVerifica(), &TMVerificaMesaje, &TMNotificare(), &TMCheckRecord }) {
        t->stop();
    }
    // Services that close with the window are stopped here, each on its own.
    runStep(EventTexts::text("ID0643"), [&] { m_smtpServer->stop(); });
    runStep(EventTexts::text("ID0644"), [&] { m_dialService->stop(); });
    m_messageDeletion->TMFormeaza.stop();
    runStep(EventTexts::text("ID0645"), [&] { m_link->stop(); });
    runStep(EventTexts::text("ID0646"), [&] { m_notificationQueue->stop(); });
    runStep(EventTexts::text("ID0647"), [&] { m_translator->close(); });
    // Call records held only in memory (their journal write failed, or read off
    // the link at its close) get a last try, then are kept in a file beside the database.
    runStep(EventTexts::text("ID0648"), [&] { queues.journalBeforeClose(CloseJournalBudgetMs); });
    // Nothing writes any more: the day files kept open are folded in and closed.
    runStep(EventTexts::text("ID0649"), [&] { m_recordStore->dayFiles().closeAll(); });
}

void ServerCore::FormDestroy()
{
    runStep(EventTexts::text("ID0650"), [&] { Database::close(QString::fromLatin1(Database::MainConnection)); });
}

void ServerCore::Action3Execute() { globals.ExitRequested = true; }
