/*
 * Turns the command line and the stored settings into the launcher's start values, and runs the
 * countdown that starts the server program. readStart lets a restart delay take precedence over
 * the log-on settings and derives the window opacity. In Launcher, Timer1 moves the position up
 * once a second until it reaches the maximum. launch() then stops the countdown, marks the server
 * started and arms the single-shot Timer2, whose tick emits finished. Pausing stops Timer1 and
 * starts Timer3, which resumes the countdown ten seconds later. m_serverStarted lets the start
 * callback run at most once.
 */
#include "Launcher.h"

#include "Conversions.h"
#include "SettingKeys.h"
#include "SettingsStore.h"

#include <QDir>
#include <QProcess>

namespace LauncherRules {

std::optional<int> restartDelay(const QStringList& arguments)
{
    if (arguments.size() < 2 || arguments.at(0) != QLatin1String("RESTART")) {
        return std::nullopt;
    }
    // With the default of 30 when the second argument is no number, "RESTART abc" gives 30,
    // "RESTART 5" gives 10 and "RESTART 200" gives 90.
    const int n = TextToIntOr(arguments.at(1), 30);
    return qBound(10, n, 90);
}

int opacityFor(int transparent)
{
    const int t = qBound(0, transparent, 10);
    // For t = 2: (10 - 2) * 10.5 = 84, plus 150 gives 234, the struct's default. For t = 0 it
    // gives 255, and for t = 10 it gives 150. Ties go to the even value: t = 1 gives 94.5, which
    // becomes 94, so 244.
    return static_cast<int>(roundHalfEven((10 - t) * 10.5)) + 150;
}

LauncherStart readStart(const SettingsStore* settings, const QStringList& arguments)
{
    LauncherStart start;
    // With no settings every key counts as absent, so `settings` is dereferenced only after this
    // returns true.
    auto exists = [settings](QLatin1String key) { return settings && settings->Param_Exists(key); };
    if (exists(SettingKeys::Language)) {
        start.LanguageIndex = settings->GetParam_Integer(SettingKeys::Language, 0);
    }
    if (exists(SettingKeys::ForceRightToLeft)) {
        start.ForceRightToLeft = settings->GetParam_Boolean(SettingKeys::ForceRightToLeft, false);
    }
    if (const std::optional<int> delay = restartDelay(arguments)) {
        // A restart of the server: its own delay; the log-on settings do not apply.
        start.countdown = *delay;
    } else {
        // Only a stored false ends at once; a missing key lets the countdown run.
        if (exists(SettingKeys::AutomaticOpen) && !settings->GetParam_Boolean(SettingKeys::AutomaticOpen, false)) {
            start.endAtOnce = true;
        }
        if (exists(SettingKeys::DelayOpen)) {
            start.countdown = settings->GetParam_Integer(SettingKeys::DelayOpen, 15);
        }
    }
    // Read whether stored or not, so the null check is made here; 2 is used without settings.
    start.opacity = opacityFor(settings ? settings->GetParam_Integer(SettingKeys::Transparent, 2) : 2);
    return start;
}

bool startServer(const QString& programFolder)
{
    const QString folder = QDir(programFolder).absolutePath();
    // The program path and the working folder both come from the same absolute folder.
    return QProcess::startDetached(QDir(folder).filePath(QStringLiteral("Orvendal")), {}, folder);
}

} // namespace LauncherRules

Launcher::Launcher(int countdown, std::function<bool()> startServer, QObject* parent)
    : QObject(parent)
    , m_startServer(std::move(startServer))
    , m_maximum(countdown)
{
    Timer1.setInterval(1000);
    Timer2.setInterval(1000);
    // Single-shot, so finished is emitted once, one second after the start.
    Timer2.setSingleShot(true);
    Timer3.setInterval(10000);
    connect(&Timer1, &QTimer::timeout, this, &Launcher::Timer1Timer);
    connect(&Timer2, &QTimer::timeout, this, &Launcher::Timer2Timer);
    connect(&Timer3, &QTimer::timeout, this, &Launcher::Timer3Timer);
}

void Launcher::FormShow() { Timer1.start(); }

void Launcher::Timer1Timer()
{
    if (m_serverStarted) {
        return; // a tick already queued when "start now" was pressed
    }
    ++m_position;
    emit positionChanged(m_position);
    // With a countdown of 15, the fifteenth tick launches. With a maximum of 0 or less, the first
    // tick does.
    if (m_position >= m_maximum) {
        launch();
    }
}

void Launcher::Timer2Timer() { emit finished(); }

void Launcher::Timer3Timer()
{
    // Timer3 repeats, so it stops itself here after resuming the countdown.
    Timer1.start();
    Timer3.stop();
}

void Launcher::AdvSmoothButton1Click()
{
    emit startNowDisabled();
    launch();
}

void Launcher::AdvSmoothButton2Click()
{
    // Once the server has started, pause and resume do nothing.
    if (m_serverStarted) {
        return;
    }
    if (Timer1.isActive()) {
        Timer1.stop();
        Timer3.start();
        emit pauseToggled(true);
    } else {
        Timer1.start();
        Timer3.stop();
        emit pauseToggled(false);
    }
}

void Launcher::AdvSmoothButton3Click()
{
    Timer1.stop();
    Timer3.stop();
    emit finished();
}

void Launcher::launch()
{
    // Once only: the countdown stops with the start, so a full bar after "start
    // now" (or a second press) never starts a second server.
    Timer1.stop();
    // Stopping Timer3 too keeps a pending automatic resume from restarting the countdown after the
    // start.
    Timer3.stop();
    if (m_serverStarted) {
        return;
    }
    m_serverStarted = true;
    // Timer2 is started before the callback, and the callback's result is not used here, so
    // finished follows about one second later either way.
    Timer2.start();
    if (m_startServer) {
        m_startServer();
    }
}
