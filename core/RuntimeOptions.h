#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

// The live values of the options dialog's controls. The dialog edits this object
// (loading it from the settings store, saving it back, resetting pages), and the
// services read the value they need at the moment they use it, so a value typed
// but not yet saved is already in force until a cancel reloads the stored one.
// Everything is read and written on the GUI thread, except the SMTP server's
// login, which its connection threads read: that one sits behind a lock.
class RuntimeOptions
{
public:
    // Page "Diverse".
    bool AutomaticOpen = true;   // "Automatic open"
    int DelayOpen = 30;          // "Delay open", 10..300 s
    bool IncomingCall = true;    // "Incoming call"
    bool OutgoingCall = true;    // "Outgoing call"
    bool InternCall = true;      // "Intern call"
    bool CloseWithPassword = false; // "Close with password"
    bool CloseInTray = false;    // "Close in Tray"
    bool StartInTray = false;    // "Start in Tray"
    QString PortVM = QStringLiteral("900");                 // "Port VM" (takes effect at the next start)
    QString PortRavik = QStringLiteral("1353");             // "Port Ravik"
    QString RavikIpAddress = QStringLiteral("127.0.0.1");   // "Ravik IP address"
    QStringList CtiLines;        // the line list: TAPI line names, then "No CTI Line"
    int CtiLineIndex = -1;       // selected entry of CtiLines, -1 for none ("CTI Line")

    // Page "Culori".
    bool ColorsDisplay = false;  // "Colors display"

    // Page "Voice Mail".
    QString VoiceMailAccess = QStringLiteral("4826");       // "Voice Mail access"
    QString AdministratorMailbox = QStringLiteral("200");   // "Administrator Mailbox"
    QString AdministratorMenu = QStringLiteral("91");       // "Administrator Menu"
    QString MaintenaceMenu = QStringLiteral("4");           // "Maintenace Menu"
    QString DeleteMessages = QStringLiteral("72");          // "Delete Messages"
    int DelayDelete = 30;                                   // "Delay delete", 10..60 s
    bool AutomaticDelete = true;                            // "Automatic delete"
    QString StartClear = QStringLiteral("03:00:00");        // "Start clear", as typed
    bool Authentification = false;                          // "Authentification" (the check box)
    QString UserVMText;                                     // "User VM" (the edit)
    QString PasswordVMText;                                 // "Password VM" (the edit)

    // Page "Notificare".
    bool MailNotification = false;   // "Mail Notification"
    QString MailUser;                // "Mail User"
    QString MailDomain;              // "Mail Domain"
    QString MailPassword;            // "Mail Password"
    QString MailServer;              // "Mail Server"
    QString MailPort = QStringLiteral("25"); // "Mail Port"
    bool MailSSL = false;            // "Mail SSL"
    bool MailAttachment = true;      // "Mail Attachment"
    bool MailFormat = true;          // "Mail Format" (HTML body)
    bool SMSNotification = false;    // "SMS Notification"
    QString SMSUser;                 // "SMS User"
    QString SMSPassword;             // "SMS Password"
    QString SMSServer;               // "SMS Server"
    QString SMSPort;                 // "SMS Port"
    bool SMSAuthentification = true; // "SMS Authentification"

    // The SMTP server's login in force (AuthentificationVM, UserVM, PasswordVM):
    // set by the start-up and by a save of the dialog, read by the SMTP threads.
    struct SmtpLogin
    {
        bool AuthentificationVM = false;
        QString UserVM;
        QString PasswordVM;
    };
    SmtpLogin smtpLogin() const
    {
        QMutexLocker lock(&m_loginMutex);
        return m_login;
    }
    void setSmtpLogin(const SmtpLogin& login)
    {
        QMutexLocker lock(&m_loginMutex);
        m_login = login;
    }

    // The name of the selected CTI line, or empty.
    QString selectedCtiLine() const
    {
        return CtiLineIndex >= 0 && CtiLineIndex < CtiLines.size() ? CtiLines.at(CtiLineIndex) : QString();
    }

private:
    mutable QMutex m_loginMutex;
    SmtpLogin m_login;
};
