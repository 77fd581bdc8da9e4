/*
 * Runs the fake tray watcher script as a child process and gathers its standard output in
 * m_output, which start() and waitForItemOf() search for marker lines.
 */
#include "A11yTray.h"

#include <QDeadlineTimer>
#include <QTest>

bool A11yTray::start()
{
    stop();
    m_output.clear();
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(E2e::python(), { E2e::script(QStringLiteral("fake_tray_watcher.py")) });
    const QDeadlineTimer deadline(E2e::EventWaitMs);
    // Reads until the first complete line arrives or EventWaitMs passes; success needs that output
    // to begin with 'ready'.
    while (!m_output.contains('\n') && m_process.waitForReadyRead(int(deadline.remainingTime()))) {
        m_output += m_process.readAllStandardOutput();
    }
    return m_output.startsWith("ready\n");
}

void A11yTray::stop()
{
    if (isRunning()) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
}

bool A11yTray::waitForItemOf(qint64 pid, int timeoutMs)
{
    // Each registration is printed as "item SERVICE pid PID".
    const QByteArray line = " pid " + QByteArray::number(pid) + '\n';
    const QDeadlineTimer deadline(timeoutMs);
    // Output is polled every 50 ms and accumulated, so a registration printed before this call is
    // still found.
    while (!m_output.contains(line) && !deadline.hasExpired()) {
        QTest::qWait(50); // the program under test may be this process
        m_output += m_process.readAllStandardOutput();
    }
    return m_output.contains(line);
}
