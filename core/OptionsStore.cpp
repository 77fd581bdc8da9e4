/*
 * Moves the options between the settings store and RuntimeOptions, checks them, and resets them
 * page by page. Citeste reads through Loader, which changes a field only when its key is stored
 * and clamps numbers to their range. save writes through Writer, which collects every key whose
 * write fails; save then logs those keys in one line and returns them. refusal finds the first
 * field that cannot be used, pageOf names its page and refusalText its message. The clear-window
 * helpers turn the start text into a five-minute window held in RuntimeGlobals.
 */
#include "OptionsStore.h"

#include "Autostart.h"
#include "Conversions.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "SettingKeys.h"
#include "SettingsStore.h"
#include "Translation.h"

#include <QtGlobal>

namespace OptionsStore {

namespace {

    // The design state of every control; reset and the read defaults take their
    // texts and codes from here so that the three always agree.
    const RuntimeOptions& design()
    {
        // A default-constructed RuntimeOptions, built once on first use.
        static const RuntimeOptions d;
        return d;
    }

    class Loader
    {
    public:
        explicit Loader(const SettingsStore& s)
            : m_s(s)
        {
        }

        void text(const QString& key, QString& field, const QString& readDefault)
        {
            // An absent key leaves the field as the caller had it; the default is only handed to
            // the store's getter.
            if (m_s.Param_Exists(key)) {
                field = m_s.GetParam_String(key, readDefault);
            }
        }
        void flag(const QString& key, bool& field, bool readDefault)
        {
            if (m_s.Param_Exists(key)) {
                field = m_s.GetParam_Boolean(key, readDefault);
            }
        }
        // The number controls hold their range, as an up-down or spin edit does.
        void number(const QString& key, int& field, int readDefault, int min, int max)
        {
            if (m_s.Param_Exists(key)) {
                // A stored value outside [min, max] is pinned to the nearer bound rather than
                // refused.
                field = qBound(min, m_s.GetParam_Integer(key, readDefault), max);
            }
        }

    private:
        const SettingsStore& m_s;
    };

    class Writer
    {
    public:
        explicit Writer(SettingsStore& s)
            : m_s(s)
        {
        }

        void text(const QString& key, const QString& value) { note(key, m_s.SetParam_String(key, value)); }
        void number(const QString& key, int value) { note(key, m_s.SetParam_Integer(key, value)); }
        void flag(const QString& key, bool value) { note(key, m_s.SetParam_Boolean(key, value)); }
        // Also used directly for results that are no setting write, such as the autostart entry.
        void note(const QString& key, bool ok)
        {
            if (!ok) {
                failed << key;
            }
        }

        QStringList failed;

    private:
        SettingsStore& m_s;
    };

} // namespace

void Citeste(RuntimeOptions& o, const SettingsStore& settings)
{
    namespace K = SettingKeys;
    const RuntimeOptions& d = design();
    Loader load(settings);

    load.flag(K::AutomaticOpen, o.AutomaticOpen, true);
    // The numeric read defaults are the literal 30 that resetPage also sets.
    load.number(K::DelayOpen, o.DelayOpen, 30, DelayOpenMin, DelayOpenMax);
    load.flag(K::IncomingCall, o.IncomingCall, true);
    load.flag(K::OutgoingCall, o.OutgoingCall, true);
    load.flag(K::InternCall, o.InternCall, true);
    load.flag(K::CloseWithPassword, o.CloseWithPassword, false);
    load.flag(K::CloseInTray, o.CloseInTray, false);
    load.flag(K::StartInTray, o.StartInTray, false);
    load.flag(K::ColorsDisplay, o.ColorsDisplay, true);

    load.text(K::PortVM, o.PortVM, d.PortVM);
    load.text(K::PortRavik, o.PortRavik, d.PortRavik);
    load.text(K::RavikIpAddress, o.RavikIpAddress, d.RavikIpAddress);
    load.text(K::VoiceMailAccess, o.VoiceMailAccess, d.VoiceMailAccess);
    load.text(K::AdministratorMailbox, o.AdministratorMailbox, d.AdministratorMailbox);
    load.text(K::AdministratorMenu, o.AdministratorMenu, d.AdministratorMenu);
    load.text(K::MaintenaceMenu, o.MaintenaceMenu, d.MaintenaceMenu);
    load.text(K::DeleteMessages, o.DeleteMessages, d.DeleteMessages);
    load.flag(K::AutomaticDelete, o.AutomaticDelete, true);
    load.number(K::DelayDelete, o.DelayDelete, 30, DelayDeleteMin, DelayDeleteMax);
    load.text(K::StartClear, o.StartClear, d.StartClear);
    load.flag(K::Authentification, o.Authentification, false);
    load.text(K::UserVM, o.UserVMText, QString());
    load.text(K::PasswordVM, o.PasswordVMText, QString());

    load.flag(K::MailNotification, o.MailNotification, false);
    load.text(K::MailUser, o.MailUser, QString());
    load.text(K::MailDomain, o.MailDomain, QString());
    load.text(K::MailPassword, o.MailPassword, QString());
    load.text(K::MailServer, o.MailServer, QString());
    load.flag(K::MailSSL, o.MailSSL, false);
    // The rule runs before MailPort is read: with no stored port, the port follows the SSL flag
    // just read (465 or 25); a stored port overrides it.
    applySslPortRule(o);
    load.text(K::MailPort, o.MailPort, d.MailPort);
    load.flag(K::MailAttachment, o.MailAttachment, false);
    load.flag(K::MailFormat, o.MailFormat, true);

    load.flag(K::SMSNotification, o.SMSNotification, false);
    load.text(K::SMSUser, o.SMSUser, QString());
    load.text(K::SMSPassword, o.SMSPassword, QString());
    load.text(K::SMSServer, o.SMSServer, QString());
    load.text(K::SMSPort, o.SMSPort, QString());
    load.flag(K::SMSAuthentification, o.SMSAuthentification, true);
}

QString sslPort(bool ssl) { return ssl ? QStringLiteral("465") : QStringLiteral("25"); }

void applySslPortRule(RuntimeOptions& options) { options.MailPort = sslPort(options.MailSSL); }

std::pair<QTime, QTime> clearWindow(const QString& startClearText)
{
    const QTime start = TextToTimeOr(startClearText, QTime());
    if (!start.isValid()) {
        return { QTime(3, 0, 0), QTime(3, 5, 0) };
    }
    // Example: "23:58:00" gives 23:58 to 00:03, the stop wrapping past midnight; unreadable text
    // gives the 03:00 to 03:05 window.
    return { start, start.addSecs(5 * 60) };
}

void applyClearWindow(const QString& startClearText, RuntimeGlobals& globals)
{
    const auto [start, stop] = clearWindow(startClearText);
    globals.StartClear = start;
    globals.StopClear = stop;
}

bool clearWindowContains(const QTime& now, const QTime& start, const QTime& stop)
{
    // Both ends are exclusive, so a time exactly at start or stop is outside. When stop is earlier
    // than start, the window spans midnight and now must be after start or before stop: 23:59 and
    // 00:01 are inside 23:58 to 00:03.
    if (start <= stop) {
        return now > start && now < stop;
    }
    return now > start || now < stop;
}

namespace {
    // A port a service can use: a number from 1 to 65535, as the readers parse it.
    bool usablePort(const QString& text)
    {
        const int port = TextToIntOr(text, -1);
        return port >= 1 && port <= 65535;
    }
} // namespace

std::optional<Field> refusal(const RuntimeOptions& o)
{
    // The first failing check in this order is the one reported.
    if (!usablePort(o.PortVM)) {
        return Field::PortVM;
    }
    // "0" and an empty port keep the call-accounting link closed.
    if (!o.PortRavik.trimmed().isEmpty() && TextToIntOr(o.PortRavik, -1) != 0 && !usablePort(o.PortRavik)) {
        return Field::PortRavik;
    }
    // The start time is required only while automatic deletion is on, and each notification port
    // only while its notification is enabled.
    if (o.AutomaticDelete && !TextToTimeOr(o.StartClear, QTime()).isValid()) {
        return Field::StartClear;
    }
    if (o.MailNotification && !usablePort(o.MailPort)) {
        return Field::MailPort;
    }
    if (o.SMSNotification && !usablePort(o.SMSPort)) {
        return Field::SMSPort;
    }
    return std::nullopt;
}

QString refusalText(Field field, const Translator* translator)
{
    // A looked-up message comes reversed when right-to-left is forced, its "%1"
    // kept whole, so the field's name (reversed too) is filled in as it is.
    const bool reversed = translator && translator->ForceRightToLeft;
    // Without a translator, the active one's text is used through Translator::activeText.
    auto text = [translator](const char* id) {
        return translator ? translator->text(QString::fromLatin1(id)) : Translator::activeText(id);
    };
    // A name composed of two texts is put together in reading order first.
    auto readingOrder = [&](const char* id) {
        const QString t = text(id).trimmed();
        return reversed ? Translator::DreaptaStanga(t) : t;
    };
    switch (field) {
    case Field::PortVM:
        // The field name is trimmed before it fills the message's "%1".
        return text("ID0501").arg(text("ID0102").trimmed());
    case Field::PortRavik:
        return text("ID0502").arg(text("ID0103").trimmed());
    case Field::MailPort: {
        // Each part is put into reading order and joined with the brackets; the whole name is then
        // reversed again to match the reversed message.
        const QString name = readingOrder("ID0174") + QStringLiteral(" (") + readingOrder("ID0169") + QLatin1Char(')');
        return text("ID0501").arg(reversed ? Translator::DreaptaStanga(name) : name);
    }
    case Field::SMSPort:
        return text("ID0501").arg(text("ID0176").trimmed());
    case Field::StartClear:
        return text("ID0503").arg(text("ID0113").trimmed());
    }
    return {};
}

Page pageOf(Field field)
{
    switch (field) {
    case Field::PortVM:
    case Field::PortRavik:
        return Page::Diverse;
    case Field::StartClear:
        return Page::VoiceMail;
    case Field::MailPort:
    case Field::SMSPort:
        return Page::Notificare;
    }
    return Page::Diverse;
}

QStringList save(RuntimeOptions& o, RuntimeGlobals& g, SettingsStore& settings, const AppPaths& paths,
    const QString& autostartFolder)
{
    namespace K = SettingKeys;
    // Writes go on after a failure, so every key is attempted.
    Writer w(settings);

    // Style n comes from RowStyles[n - 1], so the keys count from 1.
    for (int n = 1; n <= K::GridColorSets; ++n) {
        const RuntimeGlobals::RowStyle& style = g.RowStyles[n - 1];
        w.text(K::fontName(n), style.fontName);
        w.number(K::fontSize(n), style.fontSize);
        w.number(K::fontColor(n), style.fontColor);
        w.flag(K::fontBold(n), style.bold);
        w.flag(K::fontItalic(n), style.italic);
        w.number(K::backgroundColor(n), style.backgroundColor);
    }
    for (int c = 1; c <= K::GridFields; ++c) {
        w.number(K::field(c), g.FieldWidths[c - 1]);
    }

    w.flag(K::AutomaticOpen, o.AutomaticOpen);
    w.flag(K::IncomingCall, o.IncomingCall);
    w.flag(K::OutgoingCall, o.OutgoingCall);
    w.flag(K::InternCall, o.InternCall);
    w.flag(K::CloseWithPassword, o.CloseWithPassword);
    w.flag(K::CloseInTray, o.CloseInTray);
    w.flag(K::StartInTray, o.StartInTray);
    w.flag(K::ColorsDisplay, o.ColorsDisplay);
    // The delays are clamped on writing as on reading, so no out-of-range value is stored from
    // here.
    w.number(K::DelayOpen, qBound(DelayOpenMin, o.DelayOpen, DelayOpenMax));

    w.text(K::PortVM, o.PortVM);
    w.text(K::PortRavik, o.PortRavik);
    w.text(K::RavikIpAddress, o.RavikIpAddress);
    w.text(K::VoiceMailAccess, o.VoiceMailAccess);
    w.text(K::AdministratorMailbox, o.AdministratorMailbox);
    w.text(K::AdministratorMenu, o.AdministratorMenu);
    w.text(K::MaintenaceMenu, o.MaintenaceMenu);
    w.text(K::DeleteMessages, o.DeleteMessages);
    w.flag(K::AutomaticDelete, o.AutomaticDelete);
    w.number(K::DelayDelete, qBound(DelayDeleteMin, o.DelayDelete, DelayDeleteMax));
    w.text(K::StartClear, o.StartClear);
    w.flag(K::Authentification, o.Authentification);
    w.text(K::UserVM, o.UserVMText);
    w.text(K::PasswordVM, o.PasswordVMText);
    w.flag(K::MailNotification, o.MailNotification);
    w.text(K::MailUser, o.MailUser);
    w.text(K::MailDomain, o.MailDomain);
    w.text(K::MailPassword, o.MailPassword);
    w.text(K::MailServer, o.MailServer);
    w.text(K::MailPort, o.MailPort);
    w.flag(K::MailSSL, o.MailSSL);
    w.flag(K::MailAttachment, o.MailAttachment);
    w.flag(K::MailFormat, o.MailFormat);
    w.flag(K::SMSNotification, o.SMSNotification);
    w.text(K::SMSUser, o.SMSUser);
    w.text(K::SMSPassword, o.SMSPassword);
    w.text(K::SMSServer, o.SMSServer);
    w.text(K::SMSPort, o.SMSPort);
    w.flag(K::SMSAuthentification, o.SMSAuthentification);

    // As typed: the SMTP server trims both sides when it compares.
    o.setSmtpLogin({ o.Authentification, o.UserVMText, o.PasswordVMText });

    // With no line selected the stored line is kept: writing the empty text
    // would lose the dial-out line at the next start.
    const QString line = o.selectedCtiLine();
    if (!line.isEmpty()) {
        w.text(K::CtiLine, line);
    }

    // The globals get the new deletion window at once, from the saved start text.
    applyClearWindow(o.StartClear, g);

    const Autostart autostart(autostartFolder);
    // The autostart entry follows AutomaticOpen: it is added for the program folder when on and
    // removed when off. Its result lands in the failure list under the entry's name.
    if (o.AutomaticOpen) {
        w.note(QString::fromLatin1(Autostart::EntryName), autostart.ensure(paths.ApplicationPath));
    } else {
        w.note(QString::fromLatin1(Autostart::EntryName), autostart.remove());
    }

    // One event line names all failed keys, comma-separated; the same list is returned, empty when
    // everything was written.
    if (!w.failed.isEmpty()) {
        EventLog::instance().Evenimente(EventTexts::text("ID0578").arg(w.failed.join(QStringLiteral(", "))));
    }
    return w.failed;
}

void resetPage(Page page, RuntimeOptions& o)
{
    const RuntimeOptions& d = design();
    // Each case resets only its own page's fields. Coloane has none here, and Notificare leaves
    // MailDomain, MailSSL, MailAttachment and MailFormat as they are.
    switch (page) {
    case Page::Culori:
        o.ColorsDisplay = false;
        break;
    case Page::Coloane:
        break;
    case Page::Diverse:
        o.AutomaticOpen = true;
        o.IncomingCall = true;
        o.OutgoingCall = true;
        o.InternCall = true;
        o.CloseWithPassword = false;
        o.CloseInTray = false;
        o.DelayOpen = 30;
        o.PortVM = QStringLiteral("900");
        o.PortRavik = QStringLiteral("1353");
        o.RavikIpAddress = QStringLiteral("127.0.0.1");
        break;
    case Page::VoiceMail:
        o.VoiceMailAccess = d.VoiceMailAccess;
        o.AdministratorMailbox = d.AdministratorMailbox;
        o.AdministratorMenu = d.AdministratorMenu;
        o.MaintenaceMenu = d.MaintenaceMenu;
        o.DeleteMessages = d.DeleteMessages;
        o.DelayDelete = 30;
        // "03:00:00" is the same start that clearWindow falls back to.
        o.StartClear = QStringLiteral("03:00:00");
        o.UserVMText.clear();
        o.PasswordVMText.clear();
        o.AutomaticDelete = true;
        o.Authentification = false;
        break;
    case Page::Notificare:
        o.MailUser.clear();
        o.MailPassword.clear();
        o.MailServer.clear();
        // Port 25 is sslPort(false); MailSSL itself is not touched.
        o.MailPort = QStringLiteral("25");
        o.SMSUser.clear();
        o.SMSPassword.clear();
        o.SMSServer.clear();
        o.SMSPort.clear();
        o.SMSAuthentification = true;
        o.SMSNotification = false;
        o.MailNotification = false;
        break;
    }
}

// The same four styles as the RuntimeGlobals member initialisers, returned as a fresh array.
std::array<RuntimeGlobals::RowStyle, 4> resetRowStyles()
{
    const QString tahoma = QStringLiteral("Tahoma");
    return { {
        { tahoma, 11, 0x000000, false, false, 0xE2E2E2 },
        { tahoma, 11, 0x008000, false, false, 0xAEFFAE },
        { tahoma, 11, 0x0000FF, false, false, 0xBFBFFF },
        { tahoma, 11, 0xFF0000, false, false, 0xFFE0C4 },
    } };
}

} // namespace OptionsStore
