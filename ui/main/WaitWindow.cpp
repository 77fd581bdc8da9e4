/*
 * A frameless, always-on-top splash that runs the single-instance hand-shake. exec() shows it and
 * spins a private event loop, which Timer1Timer() or abort() end through finish().
 * runInstanceCheck() repeats that run. When the server reports that an ended copy's lock must be
 * waited for, it calls waitForLock(), which reuses the same loop and shows the server's reason
 * text until the wait ends. m_finished and m_aborted carry the outcome between these calls. Every
 * timing goes through scaled(), so one environment factor shortens all of them together.
 */
#include "WaitWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace {
QFont headingFont(int pixelSize)
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(pixelSize);
    f.setBold(true);
    return f;
}
} // namespace

QString WaitWindow::defaultBottomLine() { return QStringLiteral("Voice mail and call recording server"); }

double WaitWindow::waitScale()
{
    bool ok = false;
    // QByteArray::toDouble reads the C locale whatever the machine's locale is.
    const double f = qgetenv("ORVENDAL_WAIT_SCALE").trimmed().toDouble(&ok);
    // Anything that does not parse, and any value that is zero, negative or above 1, gives 1.0, so
    // the times stay unchanged.
    return ok && f > 0.0 && f <= 1.0 ? f : 1.0;
}

// Rounded to whole milliseconds and never below 1. For example, 6000 at a factor of 0.1 gives 600,
// and 6000 at 0.0001 gives 1 instead of 0.
int WaitWindow::scaled(int ms) const { return std::max(1, static_cast<int>(std::lround(ms * m_scale))); }

WaitWindow::WaitWindow(const Texts& texts, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_scale(waitScale())
{
    setFixedSize(450, 200);
    setWindowTitle(texts.programName);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xDC, 0xEA, 0xFA));
    setPalette(pal);

    const QColor navy(0x00, 0x00, 0x80);
    auto heading = [&](const QString& text, int pixelSize, int x, int y) {
        auto* label = new QLabel(text, this);
        label->setFont(headingFont(pixelSize));
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, navy);
        label->setPalette(p);
        label->move(x, y);
        label->adjustSize();
        return label;
    };
    // The headings sit at fixed pixel positions on the fixed 450 x 200 window, each sized to its
    // text.
    m_programName = heading(texts.programName, 27, 40, 10);
    m_version = heading(texts.version, 16, 300, 40);

    m_bottomLine = new QLabel(texts.bottomLine, this);
    m_bottomLine->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_bottomLine->setGeometry(0, 176, 450, 20);

    m_status = new QLabel(this);
    m_status->setGeometry(20, 72, 410, 80);
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Hidden until waitForLock() runs; statusText() returns an empty string while the label is
    // hidden.
    m_status->hide();

    m_progress = new QProgressBar(this);
    m_progress->setGeometry(20, 155, 405, 18);
    m_progress->setRange(0, 100);
    m_progress->setFormat(QStringLiteral("%p%"));
    m_progress->setValue(0);
    m_progress->hide();

    // Centred on the primary screen's available area; with no screen, the window keeps its default
    // position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }

    // The first interval is set here and again in exec(), because Timer1Timer() switches the timer
    // to the shorter interval.
    Timer1.setInterval(scaled(FirstInterval));
    connect(&Timer1, &QTimer::timeout, this, &WaitWindow::Timer1Timer);
    m_splashTimer.setSingleShot(true);
    // This timer only hides the window; the event loop, and so the run, goes on.
    connect(&m_splashTimer, &QTimer::timeout, this, &QWidget::hide);
}

WaitWindow::~WaitWindow() = default;

int WaitWindow::progress() const { return m_progress->value(); }

bool WaitWindow::progressShown() const { return !m_progress->isHidden(); }

QString WaitWindow::programNameText() const { return m_programName->text(); }

QString WaitWindow::versionText() const { return m_version->text(); }

QString WaitWindow::bottomLineText() const { return m_bottomLine->text(); }

QString WaitWindow::statusText() const { return m_status->isHidden() ? QString() : m_status->text(); }

void WaitWindow::Timer1Timer()
{
    // From the first tick on, the following ticks come at the shorter interval.
    Timer1.setInterval(scaled(NextInterval));
    ++m_ticks;
    // The run ends at the last tick, or as soon as the client reports an answer; at any other tick
    // the hello is sent again.
    if (m_ticks >= LastTick || AppDubluClient1.AppRaspuns) {
        hide();
        finish();
    } else {
        AppDubluClient1.Restart();
    }
    m_progress->show();
    // Each tick adds ProgressPerTick percent, capped at the bar's maximum. At the third tick 102
    // becomes 100.
    m_progress->setValue(std::min(m_ticks * ProgressPerTick, m_progress->maximum()));
}

void WaitWindow::finish()
{
    // Stops both timers so that no later tick or hide fires, marks the run as done and leaves the
    // event loop.
    Timer1.stop();
    m_splashTimer.stop();
    m_finished = true;
    m_loop.quit();
}

void WaitWindow::abort()
{
    m_aborted = true;
    hide();
    finish();
}

void WaitWindow::exec()
{
    // A run that has already finished, for example after abort() and before exec(), does not start
    // again; runInstanceCheck() clears m_finished before each repeat.
    if (m_finished) {
        return;
    }
    Timer1.setInterval(scaled(FirstInterval));
    Timer1.start();
    m_splashTimer.start(scaled(SplashLifetime));
    show();
    // Showing may already deliver posted events, abort() among them.
    if (!m_finished) {
        // The first event loop of the process: it carries this copy's side of the
        // hand-shake (a running copy answers from its own loop).
        m_loop.exec();
    }
    hide();
}

bool WaitWindow::runInstanceCheck(AppDubluServer& server)
{
    server.Verifica();
    AppDubluClient1.Start(server.serverName(), server.AppHandle());
    for (;;) {
        exec();
        if (m_aborted) {
            return false;
        }
        // An answer that marks this copy as a duplicate ends the check with true.
        if (server.isDuplicate(AppDubluClient1.dublat)) {
            return true;
        }
        // When the server has no lock wait pending, the check ends with false and this copy goes
        // on running.
        if (!server.waitsForLock()) {
            return false;
        }
        // The lock of an ended copy cannot be taken yet: nothing else starts until it
        // is, so that two copies waiting alike never both run.
        waitForLock(server);
        if (m_aborted) {
            return false;
        }
        // After the wait, the server decides whether a lock error ends this copy.
        if (server.endsOnLockError()) {
            return true;
        }
        if (server.registration() != AppDubluServer::Registration::OtherCopy) {
            return false;
        }
        // Another copy took the folder meanwhile: its hand-shake decides, as at a start.
        m_finished = false;
        m_ticks = 0;
        m_progress->setValue(0);
        m_progress->hide();
        AppDubluClient1.Restart();
    }
}

void WaitWindow::waitForLock(AppDubluServer& server)
{
    m_progress->hide();
    m_status->setText(server.lockWaitText());
    m_status->show();
    // The status text follows the server's changes, and the end of the wait quits the same loop
    // that exec() uses. Both connections are dropped afterwards, so later signals have no effect
    // here.
    const QMetaObject::Connection changed = connect(
        &server, &AppDubluServer::lockWaitChanged, this, [this, &server] { m_status->setText(server.lockWaitText()); });
    const QMetaObject::Connection ended
        = connect(&server, &AppDubluServer::lockWaitEnded, this, [this] { m_loop.quit(); });
    show();
    // An abort delivered while the window was being shown skips the loop.
    if (!m_aborted) {
        m_loop.exec();
    }
    disconnect(changed);
    disconnect(ended);
    // The server's wait is stopped however the loop ended, whether by the wait ending or by
    // abort().
    server.stopLockWait();
    m_status->hide();
    hide();
}
