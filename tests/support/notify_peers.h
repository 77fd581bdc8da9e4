#pragma once

#include "E2eSupport.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

// The loopback peers of the notification tests: Python scripts beside this file,
// each listening on a port this test process reserved (TestPorts.h) and printing
// "PORT <n>" once it does.
class NotifyPeer
{
public:
    NotifyPeer() = default;
    NotifyPeer(const NotifyPeer&) = delete;
    NotifyPeer& operator=(const NotifyPeer&) = delete;
    ~NotifyPeer() { stop(); }

    // The Debian interpreter carries aiosmtpd; a python3 earlier on PATH may not.
    static QString python() { return E2e::python(); }
    static QString script(const QString& name) { return E2e::script(name); }

    // Starts the script on a reserved port and waits until it listens; false (see
    // error()) when it does not.
    bool start(const QString& scriptName, const QStringList& args)
    {
        const quint16 port = E2e::freePort();
        if (port == 0) {
            m_error = QStringLiteral("no free port left");
            return false;
        }
        m_process.setProgram(python());
        m_process.setArguments(
            QStringList{ script(scriptName) } + args + QStringList{ QStringLiteral("--port"), QString::number(port) });
        m_process.start();
        if (!m_process.waitForStarted(60000)) {
            m_error = QStringLiteral("%1 does not start: %2").arg(scriptName, m_process.errorString());
            return false;
        }
        QByteArray line;
        while (!line.contains('\n')) {
            if (!m_process.waitForReadyRead(120000)) {
                m_error = QStringLiteral("%1 did not say it listens within 120 s; it printed: %2")
                              .arg(scriptName, QString::fromUtf8(line));
                return false;
            }
            line += m_process.readAllStandardOutput();
        }
        const QByteArray first = line.left(line.indexOf('\n')).trimmed();
        if (!first.startsWith("PORT ")) {
            return false;
        }
        m_port = static_cast<quint16>(first.mid(5).toUInt());
        return m_port != 0;
    }
    QString error() { return m_error + QString::fromUtf8(m_process.readAllStandardError()); }
    quint16 port() const { return m_port; }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // A loopback port with nothing listening on it, and nobody else may listen
    // there while this test process runs.
    static quint16 closedPort() { return E2e::freePort(); }

private:
    QProcess m_process;
    QString m_error;
    quint16 m_port = 0;
};
