#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>

class SettingsStore;

// What the launcher takes from its command line and the main database at start.
struct LauncherStart
{
    int countdown = 120; // seconds on the progress bar before the server starts
    bool endAtOnce = false; // a normal start with "Automatic open" stored off
    int opacity = 234; // 0..255, 255 opaque
    int LanguageIndex = 0;
    bool ForceRightToLeft = false;
};

// The rules the launcher starts by, as small pure functions.
namespace LauncherRules {

// The restart delay when the arguments (without the program name) are exactly
// "RESTART" (that case) followed by a second argument: 30 when that is no
// number, then kept within 10 to 90. nullopt for a normal start.
std::optional<int> restartDelay(const QStringList& arguments);

// Opacity (255 opaque) for the "Transparent" setting: clamped to 0..10, then
// (10 - t) * 10.5 rounded half to even, plus 150.
int opacityFor(int transparent);

// Everything the launcher reads at start. `settings` may be null (no database):
// every value then takes its default.
LauncherStart readStart(const SettingsStore* settings, const QStringList& arguments);

// Starts `Orvendal` from `programFolder` (its working folder), detached, with
// no arguments. False when the program could not be started.
bool startServer(const QString& programFolder);

} // namespace LauncherRules

// The launcher's countdown, GUI-free: the three timers and what their ticks and
// the four buttons do. The server is started through `startServer` at most once
// per launcher, whichever of the full bar and "start now" comes first; the
// window only shows position and pause state and forwards the buttons.
// GUI thread only; tests call the tick methods directly.
class Launcher : public QObject
{
    Q_OBJECT
public:
    Launcher(int countdown, std::function<bool()> startServer, QObject* parent = nullptr);

    int maximum() const { return m_maximum; }
    int position() const { return m_position; }
    bool serverStarted() const { return m_serverStarted; }
    bool paused() const { return !Timer1.isActive() && Timer3.isActive(); }

    QTimer Timer1; // countdown, 1000 ms
    QTimer Timer2; // end, 1000 ms after the server was started
    QTimer Timer3; // automatic resume, 10000 ms after a pause

    void FormShow(); // the countdown starts
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();
    void AdvSmoothButton1Click(); // start now
    void AdvSmoothButton2Click(); // pause / resume
    void AdvSmoothButton3Click(); // close without starting

signals:
    void positionChanged(int position);
    // The countdown was paused (true) or runs again by the button (false).
    void pauseToggled(bool paused);
    void startNowDisabled();
    // The launcher is done: the application ends.
    void finished();

private:
    void launch();

    std::function<bool()> m_startServer;
    int m_maximum = 120;
    int m_position = 0;
    bool m_serverStarted = false;
};
