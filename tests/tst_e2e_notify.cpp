#include "Database.h"
#include "E2eSupport.h"
#include "IntakeTestSupport.h"
#include "RecordStore.h"
#include "SettingKeys.h"
#include "TestSupport.h"
#include "notify_peers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <sndfile.h>
#include <vector>

// The settings a case seeds into its program folder.
struct Setup
{
    int language = 0; // 0 Romanian, 1 English
    bool ssl = false;
    bool html = true;
    bool smsAuth = true;
    int maxSize = 3;
    int maxParts = 3;
    int retrys = 3;
    int notificationTime = 30; // minutes
    int intervalMs = 1000;
    bool mailUp = true;
    QString mailUser = QStringLiteral("notify");
    QString mailDomain = QStringLiteral("example.test");
};
Q_DECLARE_METATYPE(Setup)

namespace {

const QString Mailbox305 = QStringLiteral("305");
const QString MailTargets = QStringLiteral("+owner@example.test;-boss@example.test");
const QString SmsTargets = QStringLiteral("0722000001;0722000002");
const QString Caller = QStringLiteral("0744123456");

// One row of table Notification as the server left it.
struct QueueRow
{
    QString id;
    int attempts = 0;
    bool mailDone = false;
    bool smsDone = false;
};

struct Wav
{
    bool ok = false;
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<short> samples;
};

Wav readWav(const QString& path)
{
    Wav w;
    SF_INFO info{};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f) {
        return w;
    }
    w.rate = info.samplerate;
    w.channels = info.channels;
    w.format = info.format;
    w.samples.resize(static_cast<size_t>(info.frames * info.channels));
    w.ok = sf_readf_short(f, w.samples.data(), info.frames) == info.frames;
    sf_close(f);
    return w;
}

int connectionCounter = 0;

// A program folder with mailbox 305 and the notification settings, its server,
// the gated aiosmtpd and the SMS gateway.
class Scenario
{
public:
    explicit Scenario(const QString& certDir)
        : m_certDir(certDir)
    {
    }

    // Everything up to a server whose SMTP intake greets; empty on success.
    QString start(const Setup& s)
    {
        if (!folder.isValid() || !out.isValid()) {
            return QStringLiteral("no temporary folder");
        }
        mailOut = out.filePath(QStringLiteral("mail"));
        smsOut = out.filePath(QStringLiteral("sms"));
        upFlag = out.filePath(QStringLiteral("mail-up"));
        QDir().mkpath(mailOut);
        QDir().mkpath(smsOut);
        if (s.mailUp) {
            bringMailUp();
        }

        QStringList smtpArgs{ QStringLiteral("--outdir"), mailOut, QStringLiteral("--user"), s.mailUser,
            QStringLiteral("--password"), Password, QStringLiteral("--up-flag"), upFlag };
        if (s.ssl) {
            smtpArgs << QStringLiteral("--cert") << m_certDir + QStringLiteral("/cert.pem") << QStringLiteral("--key")
                     << m_certDir + QStringLiteral("/key.pem");
        }
        if (!smtp.start(QStringLiteral("e2e_notify_smtpd.py"), smtpArgs)) {
            return QStringLiteral("aiosmtpd does not start: ") + smtp.error();
        }
        if (!sms.start(QStringLiteral("notify_sms_gateway.py"), { QStringLiteral("--outdir"), smsOut })) {
            return QStringLiteral("the SMS gateway does not start: ") + sms.error();
        }

        portVM = E2e::freePort();
        {
            E2eSeed seed(folder);
            if (!seed.isOpen()) {
                return QStringLiteral("seed: ") + seed.error();
            }
            using namespace SettingKeys;
            SettingsStore& p = seed.settings();
            bool ok = p.SetParam_Integer(Language, s.language) && p.SetParam_String(PortVM, QString::number(portVM))
                && p.SetParam_String(PortRavik, QStringLiteral("0")) && p.SetParam_Boolean(MailNotification, true)
                && p.SetParam_String(MailServer, QStringLiteral("127.0.0.1")) && p.SetParam_Boolean(MailSSL, s.ssl)
                && p.SetParam_String(MailPort, QString::number(smtp.port())) && p.SetParam_String(MailUser, s.mailUser)
                && p.SetParam_String(MailDomain, s.mailDomain) && p.SetParam_String(MailPassword, Password)
                && p.SetParam_Boolean(MailAttachment, false) && p.SetParam_Boolean(MailFormat, s.html)
                && p.SetParam_Boolean(SMSNotification, true)
                && p.SetParam_String(SMSServer, QStringLiteral("127.0.0.1"))
                && p.SetParam_String(SMSPort, QString::number(sms.port()))
                && p.SetParam_Boolean(SMSAuthentification, s.smsAuth)
                && p.SetParam_String(SMSUser, QStringLiteral("gwuser"))
                && p.SetParam_String(SMSPassword, QStringLiteral("gwpass")) && p.SetParam_Integer(NotificationDelay, 1)
                && p.SetParam_Integer(NotificationTime, s.notificationTime)
                && p.SetParam_Integer(NumberOfRetrys, s.retrys) && p.SetParam_Integer(MaximAttachmentSize, s.maxSize)
                && p.SetParam_Integer(MaximAttachmentParts, s.maxParts);
            if (!ok) {
                return QStringLiteral("cannot seed the settings");
            }
            try {
                seed.store().ensureMailboxTable();
                Mailbox m;
                m.C0 = QStringLiteral("Owner");
                m.C1 = Mailbox305;
                m.C1n = Mailbox305;
                m.C2 = 50;
                m.C3 = 100;
                m.C6 = MailTargets;
                m.C7 = SmsTargets;
                m.CNP = QStringLiteral("2017010100000000000000305");
                seed.store().appendMailbox(m);
            } catch (const std::exception& e) {
                return QStringLiteral("cannot seed mailbox 305: ") + QString::fromUtf8(e.what());
            }
        }

        server = std::make_unique<E2eServer>(folder);
        // The server takes the environment of this process at its start.
        qputenv("ORVENDAL_NOTIFY_INTERVAL_MS", QByteArray::number(s.intervalMs));
        const bool started = server->start();
        qunsetenv("ORVENDAL_NOTIFY_INTERVAL_MS");
        if (!started || !server->waitForSmtp(portVM)) {
            return server->error() + QLatin1Char('\n') + QString::fromUtf8(server->output());
        }
        return QString();
    }

    // A voice-mail e-mail to mailbox 305 with a WAV of `seconds`, through the intake.
    QString sendVoiceMail(const QByteArray& wav, int seconds)
    {
        IntakeTest::Mail mail;
        mail.to = QStringLiteral("305@pbx.local");
        mail.body = QStringList{ QStringLiteral("Voice message arrived on March 5, 2017 3:45 PM"),
            QStringLiteral("Number: ") + Caller,
            QStringLiteral("Duration: %1m %2s").arg(seconds / 60).arg(seconds % 60) };
        mail.attachment = wav;
        return E2e::sendMail(portVM, mail.to, mail.build());
    }

    void bringMailUp() { E2e::writeFileAtomically(upFlag, "up"); }

    // The rows of table Notification; nullopt when the table cannot be read now.
    std::optional<QList<QueueRow>> queue()
    {
        const QString name = QStringLiteral("e2eNotifyQueue_%1").arg(++connectionCounter);
        std::optional<QList<QueueRow>> rows;
        {
            QSqlDatabase db = Database::open(name, folder.mainDatabase(), Database::OpenMode::ReadOnly);
            if (db.isOpen()) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("SELECT C0, C4, C5, C6 FROM \"Notification\""))) {
                    rows.emplace();
                    while (q.next()) {
                        rows->append({ q.value(0).toString(), q.value(1).toInt(), q.value(2).toInt() != 0,
                            q.value(3).toInt() != 0 });
                    }
                }
            }
        }
        Database::close(name);
        return rows;
    }
    bool queueEmpty()
    {
        const auto rows = queue();
        return rows && rows->isEmpty();
    }

    // Connections the mail server refused while down.
    int refused() const { return E2e::readFile(mailOut + QStringLiteral("/refused.txt")).count('\n'); }
    int mailCount() const { return QDir(mailOut).entryList({ QStringLiteral("msg*.eml") }, QDir::Files).size(); }
    bool hasMessage(int n) const { return QFile::exists(mailOut + QStringLiteral("/msg%1.json").arg(n)); }
    QJsonObject message(int n) const
    {
        return QJsonDocument::fromJson(E2e::readFile(mailOut + QStringLiteral("/msg%1.json").arg(n))).object();
    }
    // The SMS gateway's connections, each what arrived on it, byte for byte.
    QList<QByteArray> smsConnections() const
    {
        QList<QByteArray> conns;
        for (int n = 1; QFile::exists(smsOut + QStringLiteral("/conn%1.bin").arg(n)); ++n) {
            conns << E2e::readFile(smsOut + QStringLiteral("/conn%1.bin").arg(n));
        }
        return conns;
    }
    // SIGTERM, an orderly close with exit code 0, and no sanitizer report on the way.
    bool stopCleanly() { return server->stopCleanly(); }

    // For failure reports: the queue, the peers' counts and what the server printed.
    QString diagnostics()
    {
        QString text = QStringLiteral("queue:");
        if (const auto rows = queue()) {
            for (const QueueRow& r : *rows) {
                text += QStringLiteral(" [%1 attempts %2 mail %3 sms %4]")
                            .arg(r.id)
                            .arg(r.attempts)
                            .arg(r.mailDone)
                            .arg(r.smsDone);
            }
        } else {
            text += QStringLiteral(" unreadable");
        }
        text += QStringLiteral("\nrefused %1, mails %2, SMS connections %3\n")
                    .arg(refused())
                    .arg(mailCount())
                    .arg(smsConnections().size());
        text += QStringLiteral("mail server: ") + smtp.error() + QStringLiteral("\nSMS gateway: ") + sms.error()
            + QLatin1Char('\n');
        return text + (server ? QString::fromUtf8(server->output()) : QString());
    }

    static inline const QString Password = QStringLiteral("s3cret");

    TempProgramFolder folder;
    QTemporaryDir out;
    NotifyPeer smtp;
    NotifyPeer sms;
    std::unique_ptr<E2eServer> server; // declared last: ends before the folder goes
    quint16 portVM = 0;
    QString mailOut;
    QString smsOut;
    QString upFlag;

private:
    QString m_certDir;
};

QByteArray partBytes(const QJsonObject& part) { return E2e::readFile(part.value(QStringLiteral("file")).toString()); }

QStringList rcpts(const QJsonObject& m)
{
    QStringList list;
    for (const QJsonValue& v : m.value(QStringLiteral("rcpt_tos")).toArray()) {
        list << v.toString();
    }
    return list;
}

// The HTML body of a voice message, line by line.
QByteArray htmlBody(const QString& heading, const QStringList& fields)
{
    QStringList lines{ QStringLiteral("<html>"), QStringLiteral("<body>"),
        QStringLiteral("<div><font face=\"Tahoma\" class=\"ws12\"><B>") + heading
            + QStringLiteral(":</B></font></div>"),
        QStringLiteral("<div><font face=\"Tahoma\"><BR></font></div>") };
    for (const QString& f : fields) {
        lines << QStringLiteral("<div><font face=\"Tahoma\" class=\"ws11\">") + f + QStringLiteral("</font></div>");
    }
    lines << QStringLiteral("<div><font face=\"Tahoma\" class=\"ws11\"><BR></font></div>")
          << QStringLiteral(
                 "<div><font color=\"#000080\" face=\"Tahoma\" class=\"ws11\"><B>_____________</B></font></div>")
          << QStringLiteral("<div><font color=\"#000080\" face=\"Tahoma\" class=\"ws11\"><B>Orvendal</B></font></div>")
          << QStringLiteral("</div></div>") << QStringLiteral("</body>") << QStringLiteral("</html>");
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

QByteArray textBody(const QString& heading, const QStringList& fields)
{
    QStringList lines{ heading + QLatin1Char(':') };
    lines << fields << QString() << QStringLiteral("_____________") << QStringLiteral("Orvendal");
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

} // namespace

// The notification path of the real server program, end to end: a voice-mail
// e-mail goes in through its SMTP intake, and what comes out is read by real peers
// on loopback — aiosmtpd (with login, also over implicit TLS) receiving the
// notification mail, and a TCP server playing the SMS gateway. The failure cases
// drive the queue with a mail server that answers 421 until it is told to come up.
//
// Every case runs its own program folder, server and peers. The queue ticks every
// second here (ORVENDAL_NOTIFY_INTERVAL_MS) instead of every 5 to 30 s; the case of
// a row outliving "Notification time" needs a real minute, so it starts first and
// runs beside the others.
class TestE2eNotify : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void voiceMessageIsNotified_data();
    void voiceMessageIsNotified();
    void retriedWhileMailServerIsDownThenSent();
    void purgedAfterNumberOfRetrys();
    void purgedAfterNotificationTime();

private:
    std::unique_ptr<QTemporaryDir> m_work; // the certificate
    std::unique_ptr<Scenario> m_expiry;
    QString m_expiryError;
};

void TestE2eNotify::initTestCase()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    // A self-signed certificate for the implicit-TLS mail server.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
            QStringLiteral("-nodes"), QStringLiteral("-keyout"), m_work->filePath(QStringLiteral("key.pem")),
            QStringLiteral("-out"), m_work->filePath(QStringLiteral("cert.pem")), QStringLiteral("-days"),
            QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost") });
    QVERIFY(openssl.waitForFinished(E2e::EventWaitMs));
    QCOMPARE(openssl.exitCode(), 0);

    // "Notification time" counts whole minutes: this case starts now and is
    // checked last. A queue tick every 10 s gives the row a handful of attempts
    // before it is a minute old, far fewer than its 10 retries. A failure here is
    // reported by that case alone.
    Setup s;
    s.mailUp = false;
    s.retrys = 10;
    s.notificationTime = 1;
    s.intervalMs = 10000;
    m_expiry = std::make_unique<Scenario>(m_work->path());
    m_expiryError = m_expiry->start(s);
    if (m_expiryError.isEmpty()) {
        m_expiryError = m_expiry->sendVoiceMail(IntakeTest::wavBytes(10), 10);
    }
}

void TestE2eNotify::cleanupTestCase()
{
    m_expiry.reset();
    m_work.reset();
}

void TestE2eNotify::voiceMessageIsNotified_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<int>("seconds"); // length of the voice message's WAV
    QTest::addColumn<int>("parts"); // 0: the WAV goes whole
    QTest::addColumn<QString>("sender"); // envelope and header address
    QTest::addColumn<QString>("subject"); // of the whole message; parts add their number
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("sentLog"); // event-log text of a sent message
    QTest::addColumn<QByteArray>("smsLines");

    {
        // Romanian texts (the shipped language), HTML body, login without TLS. The
        // login is "Mail User" alone; the sender adds "@" and "Mail Domain".
        Setup s;
        const QStringList fields{ QStringLiteral("Data: 2017-03-05"), QStringLiteral("Ora: 15:45:00"),
            QStringLiteral("Tip: Mesaj vocal"), QStringLiteral("Interior: 305"),
            QStringLiteral("Număr apelant: 0744123456"), QStringLiteral("Durată înregistrare: 00:00:10") };
        // The gateway takes Windows-1250: "ă" is E3, "î" EE.
        const QByteArray text = "Data: 2017-03-05|Ora: 15:45:00|Tip: Mesaj vocal|Interior: 305|"
                                "Num\xE3r apelant: 0744123456|Durat\xE3 \xEEnregistrare: 00:00:10";
        QTest::newRow("plain SMTP with login, HTML, whole WAV")
            << s << 10 << 0 << QStringLiteral("notify@example.test") << QStringLiteral("Notificare: Mesaj vocal")
            << htmlBody(QStringLiteral("Mesaj vocal"), fields) << QStringLiteral("Notificare e-mail trimisă către : ")
            << QByteArray("0722000001,gwuser,gwpass," + text + "\r\n0722000002,gwuser,gwpass," + text + "\r\n");
    }
    {
        // English texts, plain-text body, implicit TLS. 200 s of 8 kHz 16-bit mono
        // is 3.2 MB: three parts of 1 MB go out, the rest is not sent. Over 30 s, the
        // time is the arrival minus the duration.
        Setup s;
        s.language = 1;
        s.ssl = true;
        s.html = false;
        s.smsAuth = false;
        s.maxSize = 1;
        s.maxParts = 3;
        s.mailUser = QStringLiteral("alerts@example.test"); // no domain: the user is the sender
        s.mailDomain.clear();
        const QStringList fields{ QStringLiteral("Date: 2017-03-05"), QStringLiteral("Time: 15:41:40"),
            QStringLiteral("Type: Voice message"), QStringLiteral("Extension: 305"),
            QStringLiteral("Caller number: 0744123456"), QStringLiteral("Recording duration: 00:03:20") };
        const QByteArray text = "Date: 2017-03-05|Time: 15:41:40|Type: Voice message|Extension: 305|"
                                "Caller number: 0744123456|Recording duration: 00:03:20";
        QTest::newRow("implicit TLS with login, text, WAV in three parts")
            << s << 200 << 3 << QStringLiteral("alerts@example.test") << QStringLiteral("Notification: Voice message")
            << textBody(QStringLiteral("Voice message"), fields) << QStringLiteral("Notification e-mail sent to : ")
            << QByteArray("0722000001," + text + "\r\n0722000002," + text + "\r\n");
    }
}

void TestE2eNotify::voiceMessageIsNotified()
{
    QFETCH(Setup, setup);
    QFETCH(int, seconds);
    QFETCH(int, parts);
    QFETCH(QString, sender);
    QFETCH(QString, subject);
    QFETCH(QByteArray, body);
    QFETCH(QString, sentLog);
    QFETCH(QByteArray, smsLines);

    Scenario sc(m_work->path());
    const QString error = sc.start(setup);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QByteArray wav = IntakeTest::wavBytes(seconds);
    QVERIFY(!wav.isEmpty());
    const QString sent = sc.sendVoiceMail(wav, seconds);
    QVERIFY2(sent.isEmpty(), qPrintable(sent));

    // The attachment list's messages, then the plain list's one.
    const int messages = (parts > 0 ? parts : 1) + 1;
    QTRY_VERIFY2_WITH_TIMEOUT(sc.hasMessage(messages), qPrintable(sc.diagnostics()), E2e::EventWaitMs);
    // Both sides done: the row is gone, and with it every further send.
    QTRY_VERIFY2_WITH_TIMEOUT(sc.queueEmpty(), qPrintable(sc.diagnostics()), E2e::EventWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(sc.smsConnections().size(), 1, E2e::EventWaitMs);
    QCOMPARE(sc.mailCount(), messages);

    const QString contentType = setup.html ? QStringLiteral("text/html") : QStringLiteral("text/plain");
    QTemporaryDir tmp;
    const QString originalPath = tmp.filePath(QStringLiteral("original.wav"));
    QVERIFY(E2e::writeFileAtomically(originalPath, wav));
    const Wav original = readWav(originalPath);
    QVERIFY(original.ok);

    std::vector<short> sentSamples;
    for (int n = 1; n < messages; ++n) {
        const QJsonObject m = sc.message(n);
        QCOMPARE(rcpts(m), QStringList{ QStringLiteral("owner@example.test") });
        QCOMPARE(m.value(QStringLiteral("mail_from")).toString(), sender);
        QCOMPARE(m.value(QStringLiteral("login")).toString(), setup.mailUser);
        QCOMPARE(m.value(QStringLiteral("tls")).toBool(), setup.ssl);
        QCOMPARE(m.value(QStringLiteral("to")).toString(), QStringLiteral("owner@example.test"));
        const QJsonArray mimeParts = m.value(QStringLiteral("parts")).toArray();
        QCOMPARE(mimeParts.size(), 2);
        const QJsonObject audio = mimeParts.at(0).toObject();
        const QJsonObject text = mimeParts.at(1).toObject();
        QCOMPARE(text.value(QStringLiteral("content_type")).toString(), contentType);
        QCOMPARE(partBytes(text), body);
        if (parts == 0) {
            QCOMPARE(m.value(QStringLiteral("subject")).toString(), subject);
            QCOMPARE(m.value(QStringLiteral("from")).toString(), QStringLiteral("Orvendal <%1>").arg(sender));
            QCOMPARE(audio.value(QStringLiteral("filename")).toString(), QStringLiteral("Message.wav"));
            QVERIFY(partBytes(audio) == wav);
        } else {
            // A part carries the address alone and its number right after the subject.
            QCOMPARE(m.value(QStringLiteral("subject")).toString(), subject + QString::number(n));
            QCOMPARE(m.value(QStringLiteral("from")).toString(), sender);
            QCOMPARE(audio.value(QStringLiteral("filename")).toString(), QStringLiteral("Message%1.wav").arg(n));
            // About the size limit: its share of the audio, plus a header of its own.
            QVERIFY2(partBytes(audio).size() <= setup.maxSize * 1000000 + 100, qPrintable(QString::number(n)));
            const Wav piece = readWav(audio.value(QStringLiteral("file")).toString());
            QVERIFY2(piece.ok && !piece.samples.empty(), qPrintable(QString::number(n)));
            QCOMPARE(piece.rate, original.rate);
            QCOMPARE(piece.channels, original.channels);
            QCOMPARE(piece.format, original.format);
            sentSamples.insert(sentSamples.end(), piece.samples.begin(), piece.samples.end());
        }
    }
    if (parts > 0) {
        // The parts are the audio from its start, in order, without gap or overlap;
        // what lies beyond the last allowed part is not sent.
        QVERIFY(sentSamples.size() < original.samples.size());
        QVERIFY(std::equal(sentSamples.begin(), sentSamples.end(), original.samples.begin()));
    }

    const QJsonObject plain = sc.message(messages);
    QCOMPARE(rcpts(plain), QStringList{ QStringLiteral("boss@example.test") });
    QCOMPARE(plain.value(QStringLiteral("subject")).toString(), subject);
    QCOMPARE(plain.value(QStringLiteral("from")).toString(), QStringLiteral("Orvendal <%1>").arg(sender));
    QCOMPARE(plain.value(QStringLiteral("tls")).toBool(), setup.ssl);
    const QJsonArray plainParts = plain.value(QStringLiteral("parts")).toArray();
    QCOMPARE(plainParts.size(), 1);
    QCOMPARE(plainParts.at(0).toObject().value(QStringLiteral("content_type")).toString(), contentType);
    QCOMPARE(partBytes(plainParts.at(0).toObject()), body);

    QCOMPARE(sc.smsConnections().constFirst(), smsLines);
    // The server's output comes through a pipe, a moment behind.
    QTRY_VERIFY2_WITH_TIMEOUT(sc.server->printedLineEndingWith(sentLog + QStringLiteral("owner@example.test")),
        qPrintable(sc.server->awaitedLine(sentLog + QStringLiteral("owner@example.test"))), E2e::EventWaitMs);
    QTRY_VERIFY2_WITH_TIMEOUT(sc.server->printedLineEndingWith(sentLog + QStringLiteral("boss@example.test")),
        qPrintable(sc.server->awaitedLine(sentLog + QStringLiteral("boss@example.test"))), E2e::EventWaitMs);
    // Nothing of the sends is left in the temporary folder.
    QVERIFY(QDir(sc.folder.paths().TempPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    QVERIFY2(sc.stopCleanly(), qPrintable(sc.diagnostics()));
}

void TestE2eNotify::retriedWhileMailServerIsDownThenSent()
{
    Setup s;
    s.mailUp = false;
    s.retrys = 10;
    Scenario sc(m_work->path());
    const QString error = sc.start(s);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QByteArray wav = IntakeTest::wavBytes(10);
    const QString sent = sc.sendVoiceMail(wav, 10);
    QVERIFY2(sent.isEmpty(), qPrintable(sent));

    // Two refused attempts: the row stays with its e-mail side open; the SMS went
    // out at the first attempt and is not sent again.
    QTRY_VERIFY2_WITH_TIMEOUT(sc.refused() >= 2, qPrintable(sc.diagnostics()), E2e::EventWaitMs);
    std::optional<QList<QueueRow>> rows;
    QTRY_VERIFY2_WITH_TIMEOUT((rows = sc.queue()).has_value(), qPrintable(sc.diagnostics()), E2e::EventWaitMs);
    QCOMPARE(rows->size(), 1);
    QVERIFY(rows->at(0).attempts >= 2);
    QVERIFY(!rows->at(0).mailDone);
    QVERIFY(rows->at(0).smsDone);
    QCOMPARE(sc.mailCount(), 0);

    sc.bringMailUp();
    QTRY_VERIFY2_WITH_TIMEOUT(sc.hasMessage(2), qPrintable(sc.diagnostics()), E2e::EventWaitMs);
    QTRY_VERIFY2_WITH_TIMEOUT(sc.queueEmpty(), qPrintable(sc.diagnostics()), E2e::EventWaitMs);
    // Sent once: one message to each list, the audio to the attachment list.
    QCOMPARE(sc.mailCount(), 2);
    const QJsonObject attached = sc.message(1);
    QCOMPARE(rcpts(attached), QStringList{ QStringLiteral("owner@example.test") });
    QCOMPARE(attached.value(QStringLiteral("subject")).toString(), QStringLiteral("Notificare: Mesaj vocal"));
    const QJsonArray mimeParts = attached.value(QStringLiteral("parts")).toArray();
    QCOMPARE(mimeParts.size(), 2);
    QVERIFY(partBytes(mimeParts.at(0).toObject()) == wav);
    QCOMPARE(rcpts(sc.message(2)), QStringList{ QStringLiteral("boss@example.test") });
    QCOMPARE(sc.smsConnections().size(), 1);
    QCOMPARE(sc.smsConnections().constFirst().count("\r\n"), 2);
    QVERIFY2(sc.stopCleanly(), qPrintable(sc.diagnostics()));
}

void TestE2eNotify::purgedAfterNumberOfRetrys()
{
    Setup s;
    s.mailUp = false;
    s.retrys = 3;
    Scenario sc(m_work->path());
    const QString error = sc.start(s);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString sent = sc.sendVoiceMail(IntakeTest::wavBytes(10), 10);
    QVERIFY2(sent.isEmpty(), qPrintable(sent));

    QTRY_VERIFY2_WITH_TIMEOUT(sc.refused() >= 1, qPrintable(sc.diagnostics()), E2e::EventWaitMs);
    QTRY_VERIFY2_WITH_TIMEOUT(sc.queueEmpty(), qPrintable(sc.diagnostics()), E2e::EventWaitMs);
    // Exactly three attempts, each one refused connection, then the row was dropped unsent.
    QCOMPARE(sc.refused(), 3);
    QCOMPARE(sc.mailCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(sc.smsConnections().size(), 1, E2e::EventWaitMs);
    // The record itself stays stored.
    E2eProbe probe(sc.folder.paths());
    QCOMPARE(probe.records().size(), 1);
    QVERIFY2(sc.stopCleanly(), qPrintable(sc.diagnostics()));
}

void TestE2eNotify::purgedAfterNotificationTime()
{
    QVERIFY2(m_expiryError.isEmpty(), qPrintable(m_expiryError));
    Scenario& sc = *m_expiry;
    QTRY_VERIFY2_WITH_TIMEOUT(sc.refused() >= 1, qPrintable(sc.diagnostics()), E2e::EventWaitMs);
    // A minute after the row was made it is dropped, though attempts remain.
    QTRY_VERIFY2_WITH_TIMEOUT(sc.queueEmpty(), qPrintable(sc.diagnostics()), 120000);
    const int attempts = sc.refused();
    QVERIFY2(attempts >= 1 && attempts < 10, qPrintable(QString::number(attempts)));
    QCOMPARE(sc.mailCount(), 0);
    QCOMPARE(sc.smsConnections().size(), 1);
    QVERIFY2(sc.stopCleanly(), qPrintable(sc.diagnostics()));
}

QTEST_GUILESS_MAIN(TestE2eNotify)
#include "tst_e2e_notify.moc"
