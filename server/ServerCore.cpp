#include "ServerCore.h"

#include "Clock.h"
#include "Database.h"
#include "DbWrite.h"
#include "EventLog.h"
#include "RecordStore.h"
#include "SettingKeys.h"
#include "SettingsStore.h"
#include "Telephony.h"
#include "Translation.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <stdexcept>

CloseDecision decideClose(const CloseInputs& in, const CredentialPrompt& prompt, const CredentialCheck& check,
                          QString* error)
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
{
    Timer2.setInterval(100);
    Timer3.setInterval(100);
    TMStart.setInterval(100);
    connect(&Timer2, &QTimer::timeout, this, &ServerCore::Timer2Timer);
    connect(&Timer3, &QTimer::timeout, this, &ServerCore::Timer3Timer);
    connect(&TMStart, &QTimer::timeout, this, &ServerCore::TMStartTimer);
}

ServerCore::~ServerCore()
{
    Database::close(QString::fromLatin1(Database::MainConnection));
}

void ServerCore::runStep(const QString& what, const std::function<void()>& step)
{
    try {
        step();
    } catch (const DbError& e) {
        // The database layer has logged its own line already.
        if (!e.reported()) {
            EventLog::instance().Evenimente(what + QStringLiteral(" : ") + QString::fromUtf8(e.what()));
        }
    } catch (const std::exception& e) {
        EventLog::instance().Evenimente(what + QStringLiteral(" : ") + QString::fromUtf8(e.what()));
    } catch (...) {
        EventLog::instance().Evenimente(what + QStringLiteral(" : unknown error"));
    }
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

    // The main database: opened, or created when the file is missing. A file that
    // exists but cannot be opened is reported and left as it is.
    QString error;
    const QSqlDatabase db = Database::open(QString::fromLatin1(Database::MainConnection), paths.mainDatabaseFile(),
                                           Database::OpenMode::CreateIfMissing, &error);
    if (!db.isOpen()) {
        m_creationErrors << QStringLiteral("The main database cannot be opened: %1").arg(error);
        EventLog::instance().Evenimente(m_creationErrors.last());
    }

    runStep(QStringLiteral("Language settings"), [&] {
        if (m_settings->Param_Exists(QString::fromLatin1(SettingKeys::Language))) {
            globals.LanguageIndex = m_settings->GetParam_Integer(QString::fromLatin1(SettingKeys::Language), 0);
        }
        if (m_settings->Param_Exists(QString::fromLatin1(SettingKeys::RightAlignment))) {
            globals.RightAlignment = m_settings->GetParam_Boolean(QString::fromLatin1(SettingKeys::RightAlignment), false);
        }
        if (m_settings->Param_Exists(QString::fromLatin1(SettingKeys::ForceRightToLeft))) {
            globals.ForceRightToLeft =
                m_settings->GetParam_Boolean(QString::fromLatin1(SettingKeys::ForceRightToLeft), false);
        }
        m_translator->LanguageIndex = globals.LanguageIndex;
        m_translator->ForceRightToLeft = globals.ForceRightToLeft;
        m_translator->RightAlignment = globals.RightAlignment;
    });

    if (db.isOpen() && !Database::tableExists(db, QStringLiteral("Translate"))) {
        // Without translations every caption is empty, but the server still runs.
        m_creationErrors << QStringLiteral("The main database has no table Translate: texts stay empty");
        EventLog::instance().Evenimente(m_creationErrors.last());
    }

    // The data folders; "Audio Records" belongs to the recorder and is never made here.
    for (const QString& folder : {paths.RecordsPath, paths.MessagesPath, paths.TempPath}) {
        if (!QDir().mkpath(folder)) {
            EventLog::instance().Evenimente(QStringLiteral("Cannot create the folder %1").arg(folder));
        }
    }

    runStep(QStringLiteral("Application title"), [&] {
        const QString title = m_translator->GetTranslation(QStringLiteral("ID0024"));
        if (!title.isEmpty()) {
            m_title = title;
        }
        emit titleChanged(m_title);
    });

    globals.InstanceDuplicate = false;
    globals.CTICheckTick = Clock::instance().tickMs();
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
    runStep(QStringLiteral("Status clock"), [&] {
        const QDateTime now = Clock::instance().now();
        setPanel(PanelDate, m_translator->MessageTexts[0] + QLatin1Char(' ') + now.toString(QStringLiteral("yyyy-MM-dd")));
        setPanel(PanelTime, m_translator->MessageTexts[1] + QLatin1Char(' ') + now.toString(QStringLiteral("hh:mm:ss")));
    });
}

void ServerCore::Timer3Timer()
{
    Timer3.stop();
    try {
        // Nobody has typed anything yet: the automatic login looks for an
        // Administrator with an empty user name and an empty password.
        QSqlDatabase db = QSqlDatabase::database(QString::fromLatin1(Database::MainConnection), false);
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT C2, C3, C4 FROM \"Users\" WHERE C0 = ? AND C1 = ?"));
        q.addBindValue(QString(QLatin1String("")));
        q.addBindValue(QString(QLatin1String("")));
        if (!q.exec()) {
            throw std::runtime_error(q.lastError().text().toStdString());
        }
        if (q.next() && q.value(0).toString() == QLatin1String("Administrator")) {
            globals.UserDisplayName = q.value(1).toString();
            globals.UserRole = q.value(0).toString();
            globals.UserExtension = q.value(2).toString();
            globals.ExitRequested = false;
            emit userChanged();
        }
        if (options.StartInTray) {
            emit minimiseRequested();
        } else {
            emit bringToFrontRequested();
            if (globals.UserRole == QLatin1String("Fara drepturi")) {
                emit loginDialogRequested();
            }
        }
    } catch (const std::exception& e) {
        EventLog::instance().Evenimente(QStringLiteral("Automatic login : ") + QString::fromUtf8(e.what()));
    }
}

void ServerCore::FormShow()
{
    TMStart.start();
}

void ServerCore::FormActivate()
{
    TMStart.start();
}

void ServerCore::ApplicationIdle()
{
    globals.AppIdle = true;
}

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
    runDeferredStartup();
}

void ServerCore::createDialogs()
{
    if (mainDatabaseOpen()) {
        runStep(QStringLiteral("Mailbox table"), [&] { m_recordStore->ensureMailboxTable(); });
    }
}

void ServerCore::runDeferredStartup()
{
    if (mainDatabaseOpen()) {
        runStep(QStringLiteral("Records table"), [&] { m_recordStore->ensureRecordsTable(); });
    }
    runStep(QStringLiteral("Language"), [&] { m_translator->fillMessageTexts(); });
    Timer3.start();
    emit startupFinished();
}

bool ServerCore::credentialsMatch(const QString& user, const QString& password) const
{
    QSqlDatabase db = QSqlDatabase::database(QString::fromLatin1(Database::MainConnection), false);
    if (!db.isOpen()) {
        throw std::runtime_error("the main database is not open");
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT 1 FROM \"Users\" WHERE C0 = ? AND C1 = ?"));
    q.addBindValue(user);
    q.addBindValue(password);
    if (!q.exec()) {
        throw std::runtime_error(q.lastError().text().toStdString());
    }
    return q.next();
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
        EventLog::instance().Evenimente(QStringLiteral("Close refused, the password check failed : ") + error);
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
    runStep(QStringLiteral("Telephony CloseAll"), [&] { m_telephony->CloseAll(); });
    runStep(QStringLiteral("Telephony UnInitialize"), [&] { m_telephony->UnInitialize(); });
    globals.TelephonyReady = false;
}

void ServerCore::FormClose()
{
    Timer2.stop();
    Timer3.stop();
    TMStart.stop();
    // Services that close with the window are stopped here, each on its own.
    runStep(QStringLiteral("Close Translate"), [&] { m_translator->close(); });
}

void ServerCore::FormDestroy()
{
    runStep(QStringLiteral("Close the main database"),
            [&] { Database::close(QString::fromLatin1(Database::MainConnection)); });
}

void ServerCore::Action3Execute()
{
    globals.ExitRequested = true;
}
