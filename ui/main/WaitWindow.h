#pragma once

#include "SingleInstance.h"

#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;

// The start-up wait window: a 450 x 200 splash with the product's name and
// version, a bottom line and a progress bar, shown while the single-instance
// hand-shake runs. It owns the hand-shake's client and the modal run.
//
// Timer1Timer() is one tick: the first comes 6 s after the window is shown, the
// next every 2 s. The run ends at the first tick at which the hand-shake has
// ended, and at the latest at the fourth; at any other tick the hello is said
// again. The progress shows 34 % per tick, capped at 100 %. The splash hides
// itself after 10 s even when the run goes on.
//
// While the lock of an ended copy (or an unfinished lock) keeps the start
// waiting, the window stays on the screen and says why and when the next try
// comes (statusText()); should another copy take the folder meanwhile, its
// hand-shake runs once more, which brings that copy to the front.
//
// ORVENDAL_WAIT_SCALE, a factor in (0, 1] read at construction (for example
// "0.1"), shortens every one of these times; tests that start real copies use
// it. Unset or out of range, the times above hold.
class WaitWindow : public QWidget
{
    Q_OBJECT
public:
    struct Texts
    {
        QString programName; // translation of ID0024
        QString version; // translation of ID0037 and " 2.6.1"
        QString bottomLine;
    };

    static constexpr int FirstInterval = 6000;
    static constexpr int NextInterval = 2000;
    static constexpr int SplashLifetime = 10000;
    static constexpr int LastTick = 4;
    static constexpr int ProgressPerTick = 34;

    static constexpr const char* VersionSuffix = " 2.6.1";
    static QString defaultBottomLine();

    explicit WaitWindow(const Texts& texts, QWidget* parent = nullptr);
    ~WaitWindow() override;

    // The single-instance check: registers this copy when no other holds the
    // folder, says hello to the registered copy and waits behind the splash.
    // While the lock of an ended copy can be taken neither way, it goes on
    // waiting, the window saying why, until the lock wait ends. True when this
    // copy is a duplicate, or the lock can never be written, and must end.
    bool runInstanceCheck(AppDubluServer& server);

    // Shows the splash and runs until a tick or abort() ends the run.
    void exec();
    // Ends the run at once (the copy is asked to terminate meanwhile).
    void abort();
    bool wasAborted() const { return m_aborted; }
    bool isFinished() const { return m_finished; }

    void Timer1Timer();

    int tickCount() const { return m_ticks; }
    int progress() const;
    bool progressShown() const;
    QString programNameText() const;
    QString versionText() const;
    QString bottomLineText() const;
    // What the lock wait waits for; empty outside it.
    QString statusText() const;

    // The factor from ORVENDAL_WAIT_SCALE (1 when unset or invalid), and a time scaled by it.
    static double waitScale();
    int scaled(int ms) const;

    AppDubluClient AppDubluClient1;
    QTimer Timer1;

private:
    void finish();
    // Shows the window with the lock wait's reason until the wait ends.
    void waitForLock(AppDubluServer& server);

    QLabel* m_programName = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_bottomLine = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QTimer m_splashTimer;
    QEventLoop m_loop;
    double m_scale = 1.0;
    int m_ticks = 0;
    bool m_finished = false;
    bool m_aborted = false;
};
