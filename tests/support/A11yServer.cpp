/*
 * Seeds the folder's settings (a free SMTP port, notifications off, the caller's extras), closes
 * that seed, then starts the program on the display and waits for its SMTP greeting on the same
 * port.
 */
#include "A11yServer.h"

#include "SettingKeys.h"

bool A11yServer::start()
{
    const quint16 smtpPort = E2e::freePort();
    {
        E2eSeed seed(m_folder);
        if (!seed.isOpen()) {
            m_error = seed.error();
            return false;
        }
        if (!seed.settings().SetParam_String(QString(SettingKeys::PortVM), QString::number(smtpPort))
            || !seed.setNotificationsOff() || (m_seed && !m_seed(seed.settings()))) {
            m_error = QStringLiteral("the settings could not be stored");
            return false;
        }
    }
    if (!m_server.startOnDisplay(smtpPort)) {
        m_error = m_server.error() + QLatin1Char('\n') + QString::fromUtf8(m_server.output());
        return false;
    }
    return true;
}
