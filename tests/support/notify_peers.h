#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>

// The loopback peers of the notification tests: Python scripts beside this file,
// each printing "PORT <n>" once it listens on a free port.
class NotifyPeer
{
public:
    NotifyPeer() = default;
    NotifyPeer(const NotifyPeer&) = delete;
    NotifyPeer& operator=(const NotifyPeer&) = delete;
    ~NotifyPeer() { stop(); }

    // The Debian interpreter carries aiosmtpd; a python3 earlier on PATH may not.
    static QString python()
    {
        return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                      : QStringLiteral("python3");
    }
    static QString script(const QString& name)
    {
        return QStringLiteral(ORVENDAL_TEST_SUPPORT_DIR) + QLatin1Char('/') + name;
    }

    // Starts the script and waits for its port; false (see error()) when it does not come.
    bool start(const QString& scriptName, const QStringList& args)
    {
        m_process.setProgram(python());
        m_process.setArguments(QStringList{ script(scriptName) } + args);
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            return false;
        }
        QByteArray line;
        while (!line.contains('\n')) {
            if (!m_process.waitForReadyRead(20000)) {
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
    QString error() { return QString::fromUtf8(m_process.readAllStandardError()); }
    quint16 port() const { return m_port; }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // A loopback port with nothing listening on it.
    static quint16 closedPort()
    {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        const quint16 p = s.serverPort();
        s.close();
        return p;
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
};
