/*
 * Tests MailSender::TrimiteMail against SMTP peers on loopback that NotifyPeer starts as scripts.
 * init builds a fresh fixture for each test, and cleanup tears it down in reverse: a fake clock, a
 * temporary program folder with its main database open, a record store, texts, options and
 * globals. Each test builds a NotificationRow with row(), may store audio for it, then starts a
 * peer that writes each received message as msgN.json plus one file per part. It then sends and
 * checks the completion value, the event-log texts, the saved messages and that the temporary
 * folder is left empty. libsndfile is used to prove that split audio parts add up to the original.
 */
#include "Clock.h"
#include "Database.h"
#include "EventLog.h"
#include "MailSender.h"
#include "NotificationContent.h"
#include "RecordStore.h"
#include "RuntimeOptions.h"
#include "TestSupport.h"
#include "Translation.h"
#include "notify_peers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <sndfile.h>

// The e-mail side against real SMTP peers on loopback: a scripted peer for the
// failure cases and aiosmtpd receiving real mail (with login, and over implicit TLS).
class TestNotificationMail : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void doneWithoutSending_data();
    void doneWithoutSending();
    void failureCases_data();
    void failureCases();
    void partsWithLogin();
    void implicitTlsWholeAttachment();
    void staleTemporaryFilesAreNeverAttached();

private:
    NotificationRow row(const QString& type, const QString& ext, const QString& targets) const;
    void storeAudio(const QString& recordingId, const QString& wav);
    std::optional<bool> send(const NotificationRow& r);
    QStringList log() const;
    QJsonObject message(const QString& dir, int n) const;
    QByteArray partBytes(const QJsonObject& part) const;

    // Fixed time of 10:05:00 on 2024-03-05, which row() and the expiry check measure ages against.
    std::unique_ptr<FakeClock> m_clock;
    // Built from m_clock and reset before it in cleanup, so it never outlives the clock it was
    // given.
    std::unique_ptr<ScopedClock> m_scoped;
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<RecordStore> m_store;
    std::unique_ptr<Translator> m_translator;
    std::unique_ptr<RuntimeOptions> m_options;
    // Holds MaximAttachmentSize and MaximAttachmentParts, which partsWithLogin sets after the
    // sender has been built.
    RuntimeGlobals m_globals;
    std::unique_ptr<MailSender> m_mail;
    // Holds WAV sources, transcripts, certificates and peer output directories, kept apart from
    // the program folder that the sender writes to.
    QTemporaryDir m_work;
};

// Used as the row's P[8] and as the key the audio is stored under, so a stored file and a row
// match only through this value.
static const QString RecordingId = QStringLiteral("2024030510000512345678");

// Runs once for the whole class; init still clears the log before each test, so log() sees only
// that test's lines.
void TestNotificationMail::initTestCase() { EventLog::instance().setEcho(false); }

void TestNotificationMail::init()
{
    m_clock = std::make_unique<FakeClock>(QDateTime(QDate(2024, 3, 5), QTime(10, 5, 0)));
    m_scoped = std::make_unique<ScopedClock>(m_clock.get());
    m_folder = std::make_unique<TempProgramFolder>();
    QVERIFY(m_folder->isValid());
    QString error;
    // Opens an existing database in the temporary folder on the main connection; if the open
    // fails, the message placed in error is reported.
    QVERIFY2(Database::open(QString::fromLatin1(Database::MainConnection), m_folder->mainDatabase(),
                            Database::OpenMode::OpenExisting, &error)
                 .isOpen(),
             qPrintable(error));
    m_store = std::make_unique<RecordStore>(m_folder->paths());
    m_translator = std::make_unique<Translator>();
    // Index 1 gives the English texts that the subject and log comparisons expect; the check on
    // text 46 stops every later comparison if that changes.
    m_translator->LanguageIndex = 1;
    m_translator->fillMessageTexts();
    QCOMPARE(m_translator->MessageTexts[46], QStringLiteral("Notification:"));
    m_options = std::make_unique<RuntimeOptions>();
    m_options->MailNotification = true;
    m_options->MailServer = QStringLiteral("127.0.0.1");
    m_options->MailUser = QStringLiteral("sender");
    m_options->MailDomain = QStringLiteral("example.ro");
    m_options->MailFormat = false;
    m_options->MailAttachment = false;
    // Resets the globals so attachment limits set by an earlier test do not carry over.
    m_globals = RuntimeGlobals();
    m_mail = std::make_unique<MailSender>(*m_store, m_globals, *m_options, *m_translator);
    // A silent server must not hold the test long.
    m_mail->setTimeouts(5000, 1000);
    QVERIFY(m_work.isValid());
    EventLog::instance().clear();
}

void TestNotificationMail::cleanup()
{
    // The sender goes first because it was built over the store, options and translator; the
    // database is closed before its folder is removed.
    m_mail.reset();
    m_store.reset();
    m_translator.reset();
    Database::close(QString::fromLatin1(Database::MainConnection));
    m_folder.reset();
    m_scoped.reset();
    m_clock.reset();
}

// Builds a call row whose C3 is 40 s before the fake now, so it is fresh unless a test overrides
// C3. The type in P9 picks the texts: "0" gives the voice-message subject and "1" the
// recorded-call one.
NotificationRow TestNotificationMail::row(const QString& type, const QString& ext, const QString& targets) const
{
    NotificationRow r;
    r.rowId = 1;
    r.C0 = QStringLiteral("2024030510000500000000001");
    r.C1 = targets;
    r.C3 = Clock::instance().now().addSecs(-40);
    r.P[1] = QStringLiteral("2024-03-05");
    r.P[2] = QStringLiteral("10:00:05");
    r.P[3] = QStringLiteral("201 (305)");
    r.P[4] = QStringLiteral("0721000111");
    r.P[5] = QStringLiteral("7");
    r.P[6] = QStringLiteral("00:02:10");
    r.P[7] = QStringLiteral("00:02:40");
    // An empty extension means a call without audio, so no recording id is set and nothing can be
    // attached.
    r.P[8] = ext.isEmpty() ? QString() : RecordingId;
    r.P[9] = type;
    r.P[10] = ext;
    return r;
}

void TestNotificationMail::storeAudio(const QString& recordingId, const QString& wav)
{
    // The audio lies in mailbox 305, named in parentheses by the row's P3.
    QVERIFY(m_store->appendAudio(QStringLiteral("2024-03-05"), QStringLiteral("305"), recordingId, wav));
}

// Waits up to 60 s for the completion callback; if it never runs, nullopt is returned so the
// caller's has_value check fails.
std::optional<bool> TestNotificationMail::send(const NotificationRow& r)
{
    std::optional<bool> result;
    m_mail->TrimiteMail(r, [&](bool done) { result = done; });
    if (!QTest::qWaitFor([&]() { return result.has_value(); }, 60000)) {
        return std::nullopt;
    }
    return result;
}

QStringList TestNotificationMail::log() const
{
    QStringList texts;
    for (const QString& l : EventLog::instance().lines()) {
        // Keeps only the text after "] = ", which is four characters long. If a line lacks the
        // marker, indexOf gives -1 and mid(3) just drops its first three characters.
        texts << l.mid(l.indexOf(QStringLiteral("] = ")) + 4);
    }
    return texts;
}

// The peer numbers its messages from 1. A missing file yields an empty object, which lets a test
// prove that no further message arrived.
QJsonObject TestNotificationMail::message(const QString& dir, int n) const
{
    QFile f(dir + QStringLiteral("/msg%1.json").arg(n));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(f.readAll()).object();
}

// A part's "file" key names the file where the peer saved its decoded bytes; an unreadable file
// yields empty bytes and fails the comparison.
QByteArray TestNotificationMail::partBytes(const QJsonObject& part) const
{
    QFile f(part.value(QStringLiteral("file")).toString());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns the frame count from the header, or -1 if libsndfile cannot open the file. The SF_INFO
// is zeroed because reading a non-raw file requires a format of 0.
static sf_count_t wavFrames(const QString& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f) {
        return -1;
    }
    sf_close(f);
    return info.frames;
}

void TestNotificationMail::doneWithoutSending_data()
{
    QTest::addColumn<bool>("notification");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<QString>("targets");
    QTest::addColumn<bool>("expected");
    // Off or expired rows count as done (true); rows with no usable e-mail target report false.
    // None of these touch the network.
    QTest::newRow("notification off") << false << 40 << "a@x.ro" << true;
    QTest::newRow("expired row") << true << 30 * 60 << "a@x.ro" << true;
    QTest::newRow("no targets (SMS only)") << true << 40 << "" << false;
    QTest::newRow("only unusable targets") << true << 40 << "+nobody;-;+" << false;
}

void TestNotificationMail::doneWithoutSending()
{
    QFETCH(bool, notification);
    QFETCH(int, ageSeconds);
    QFETCH(QString, targets);
    QFETCH(bool, expected);
    m_options->MailNotification = notification;
    // A closed port makes any connection attempt fail at once, though the checks below expect
    // none.
    m_options->MailPort = QString::number(NotifyPeer::closedPort());
    NotificationRow r = row(QStringLiteral("0"), QStringLiteral(".wav"), targets);
    r.C3 = Clock::instance().now().addSecs(-ageSeconds);

    std::optional<bool> result;
    // Called directly rather than through send(), because the decision must already be made when
    // TrimiteMail returns.
    m_mail->TrimiteMail(r, [&](bool done) { result = done; });
    // Decided at once: no connection, no worker, no file.
    QVERIFY(result.has_value());
    QCOMPARE(*result, expected);
    QVERIFY(!m_mail->busy());
    QVERIFY(QDir(m_folder->paths().TempPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    QVERIFY(log().isEmpty());
}

void TestNotificationMail::failureCases_data()
{
    QTest::addColumn<QString>("mode"); // "closed" or a mode of the scripted peer
    QTest::addColumn<QStringList>("refuse");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<int>("received");
    const QString sent = QStringLiteral("Notification e-mail sent to : ");
    const QString failed = QStringLiteral("Sending the notification e-mail failed for : ");
    const QString both = QStringLiteral("good@x.ro,bad@x.ro");

    // A closed port or a silent server gives false with nothing logged, so the row stays to be
    // tried again.
    QTest::newRow("closed port: retried") << "closed" << QStringList{} << false << QStringList{} << 0;
    QTest::newRow("greeting then silence: retried") << "silent" << QStringList{} << false << QStringList{} << 0;
    // A partial refusal still counts as done: the accepted address is logged as sent, the refused
    // one as failed, and the server's reply is logged too.
    QTest::newRow("one recipient refused: the other gets it")
        << "normal" << QStringList{ "bad@x.ro" } << true
        << QStringList{ sent + "good@x.ro", failed + "bad@x.ro", "SMTP 127.0.0.1 : 550 5.1.1 <bad@x.ro> mailbox unavailable" }
        << 1;
    QTest::newRow("every recipient refused: logged, done")
        << "normal" << QStringList{ "good@x.ro", "bad@x.ro" } << true
        << QStringList{ failed + both, "SMTP 127.0.0.1 : 550 5.1.1 <bad@x.ro> mailbox unavailable" } << 0;
    // The peer saves the .eml even though it answers 554, so received is 1 while the row is still
    // logged as failed.
    QTest::newRow("554 after DATA: logged, done")
        << "reject-data" << QStringList{} << true
        << QStringList{ failed + both, "SMTP 127.0.0.1 : 554 5.7.1 message rejected by policy" } << 1;
    QTest::newRow("server without AUTH: sent without login")
        << "normal" << QStringList{} << true << QStringList{ sent + both } << 1;
}

void TestNotificationMail::failureCases()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, refuse);
    QFETCH(bool, expected);
    QFETCH(QStringList, logged);
    QFETCH(int, received);

    NotifyPeer peer;
    // The data tag names the transcript with its spaces made underscores; the output directory
    // uses the tag's hash, so its name has no spaces or colons.
    const QString transcript = m_work.filePath(QStringLiteral("transcript-%1.txt").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    const QString outdir = m_work.filePath(QStringLiteral("out-%1").arg(qHash(QString::fromUtf8(QTest::currentDataTag()))));
    QVERIFY(QDir().mkpath(outdir));
    if (mode == QLatin1String("closed")) {
        m_options->MailPort = QString::number(NotifyPeer::closedPort());
    } else {
        QStringList args{ QStringLiteral("--mode"), mode, QStringLiteral("--transcript"), transcript,
                          QStringLiteral("--outdir"), outdir };
        for (const QString& r : refuse) {
            args << QStringLiteral("--refuse") << r;
        }
        QVERIFY2(peer.start(QStringLiteral("notify_smtp_script.py"), args), qPrintable(peer.error()));
        m_options->MailPort = QString::number(peer.port());
    }
    // A password is set although this peer offers no AUTH; the transcript check below shows that
    // no login is tried anyway.
    m_options->MailPassword = QStringLiteral("secret");

    // Both targets carry a "-" prefix and the row has no extension, so these messages have no
    // audio.
    const std::optional<bool> result = send(row(QStringLiteral("1"), QString(), QStringLiteral("-good@x.ro;-bad@x.ro")));
    QVERIFY(result.has_value());
    QCOMPARE(*result, expected);
    QCOMPARE(log(), logged);
    // Counts only .eml files, each one a message that the peer accepted through DATA.
    QCOMPARE(QDir(outdir).entryList({ QStringLiteral("*.eml") }, QDir::Files).size(), received);

    QFile t(transcript);
    const QByteArray dialogue = t.open(QIODevice::ReadOnly) ? t.readAll() : QByteArray();
    // The peer offers no AUTH: the user name set does not make the client try one.
    QVERIFY(!dialogue.contains("AUTH"));
    // Only these modes get far enough to see the envelope, and both recipients are offered even
    // when one is refused.
    if (mode == QLatin1String("normal") || mode == QLatin1String("reject-data")) {
        QVERIFY(dialogue.contains("MAIL FROM:<sender@example.ro>"));
        QVERIFY(dialogue.contains("RCPT TO:<good@x.ro>"));
        QVERIFY(dialogue.contains("RCPT TO:<bad@x.ro>"));
    }
    // Nothing of the send is left in the temporary folder.
    QVERIFY(QDir(m_folder->paths().TempPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void TestNotificationMail::partsWithLogin()
{
    // 160 s of 8 kHz 16-bit mono is 2.56 MB: three parts of at most 1 MB.
    const QString wav = m_work.filePath(QStringLiteral("long.wav"));
    QVERIFY(TestSupport::writeWav(wav, 160.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    storeAudio(RecordingId, wav);
    m_globals.MaximAttachmentSize = 0; // a stored 0 is taken as 1 MB, never as empty pieces
    m_globals.MaximAttachmentParts = 3;
    // Turns on HTML bodies, so each message below carries a text/html part instead of text/plain.
    m_options->MailFormat = true;
    m_options->MailPassword = QStringLiteral("pw");

    const QString outdir = m_work.filePath(QStringLiteral("aiosmtpd-login"));
    QVERIFY(QDir().mkpath(outdir));
    NotifyPeer peer;
    QVERIFY2(peer.start(QStringLiteral("notify_aiosmtpd.py"),
                        { QStringLiteral("--outdir"), outdir, QStringLiteral("--user"), QStringLiteral("sender"),
                          QStringLiteral("--password"), QStringLiteral("pw") }),
             qPrintable(peer.error()));
    m_options->MailPort = QString::number(peer.port());

    // "+att" receives the audio split over three messages (msg1 to msg3); "-plain" then receives
    // one text-only message (msg4).
    const NotificationRow r = row(QStringLiteral("0"), QStringLiteral(".wav"), QStringLiteral("+att@x.ro;-plain@x.ro"));
    const std::optional<bool> result = send(r);
    QVERIFY(result.has_value());
    QVERIFY(*result);

    // The expected body is built with the same content functions, for the "0" texts with "WAV" and
    // a size of "2.56 MB", and every part message carries it unchanged.
    const NotificationTexts texts = NotificationTexts::from(*m_translator, QStringLiteral("0"));
    const QByteArray body
        = NotificationContent::CorpMailHTML(r, QStringLiteral("WAV"), QStringLiteral("2.56 MB"), texts).toUtf8();
    sf_count_t frames = 0;
    for (int n = 1; n <= 3; ++n) {
        const QJsonObject m = message(outdir, n);
        QVERIFY2(!m.isEmpty(), qPrintable(QString::number(n)));
        QCOMPARE(m.value(QStringLiteral("login")).toString(), QStringLiteral("sender"));
        QCOMPARE(m.value(QStringLiteral("mail_from")).toString(), QStringLiteral("sender@example.ro"));
        QCOMPARE(m.value(QStringLiteral("rcpt_tos")).toArray().toVariantList(), QVariantList{ QStringLiteral("att@x.ro") });
        QCOMPARE(m.value(QStringLiteral("from")).toString(), QStringLiteral("sender@example.ro"));
        // Parts are told apart by n, both in the subject and in the file name: message 2 is "Voice
        // message2" with "Message2.wav".
        QCOMPARE(m.value(QStringLiteral("subject")).toString(), QStringLiteral("Notification: Voice message%1").arg(n));
        QCOMPARE(m.value(QStringLiteral("mime_version")).toString(), QStringLiteral("1.0"));
        QVERIFY(m.value(QStringLiteral("date")).toString().contains(QStringLiteral("2024")));
        QVERIFY(m.value(QStringLiteral("message_id")).toString().contains(QStringLiteral("@example.ro>")));
        const QJsonArray parts = m.value(QStringLiteral("parts")).toArray();
        QCOMPARE(parts.size(), 2);
        const QJsonObject audio = parts.at(0).toObject();
        QCOMPARE(audio.value(QStringLiteral("content_type")).toString(), QStringLiteral("audio/wav"));
        QCOMPARE(audio.value(QStringLiteral("filename")).toString(), QStringLiteral("Message%1.wav").arg(n));
        QCOMPARE(audio.value(QStringLiteral("encoding")).toString(), QStringLiteral("base64"));
        // Each decoded piece stays within 1 000 000 bytes, with 100 bytes of leeway.
        QVERIFY(partBytes(audio).size() <= 1000000 + 100);
        // Each piece must open as a WAV on its own; adding its frames to the total lets the check
        // below show that no audio was lost or repeated.
        const sf_count_t f = wavFrames(audio.value(QStringLiteral("file")).toString());
        QVERIFY(f > 0);
        frames += f;
        const QJsonObject text = parts.at(1).toObject();
        QCOMPARE(text.value(QStringLiteral("content_type")).toString(), QStringLiteral("text/html"));
        QCOMPARE(text.value(QStringLiteral("charset")).toString(), QStringLiteral("utf-8"));
        QCOMPARE(partBytes(text), body);
    }
    QCOMPARE(frames, wavFrames(wav));

    const QJsonObject plain = message(outdir, 4);
    QCOMPARE(plain.value(QStringLiteral("rcpt_tos")).toArray().toVariantList(), QVariantList{ QStringLiteral("plain@x.ro") });
    // This message's From carries a display name, unlike the bare address in the attachment
    // messages.
    QCOMPARE(plain.value(QStringLiteral("from")).toString(), QStringLiteral("Orvendal <sender@example.ro>"));
    QCOMPARE(plain.value(QStringLiteral("subject")).toString(), QStringLiteral("Notification: Voice message"));
    const QJsonArray plainParts = plain.value(QStringLiteral("parts")).toArray();
    QCOMPARE(plainParts.size(), 1);
    QCOMPARE(partBytes(plainParts.at(0).toObject()), body);
    // No fifth message: exactly 3 + 1 were sent.
    QVERIFY(message(outdir, 5).isEmpty());

    const QString sent = QStringLiteral("Notification e-mail sent to : ");
    // One "sent" line for each delivered message, in the order they were sent.
    QCOMPARE(log(), (QStringList{ sent + "att@x.ro", sent + "att@x.ro", sent + "att@x.ro", sent + "plain@x.ro" }));
    QVERIFY(QDir(m_folder->paths().TempPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void TestNotificationMail::implicitTlsWholeAttachment()
{
    const QString cert = m_work.filePath(QStringLiteral("cert.pem"));
    const QString key = m_work.filePath(QStringLiteral("key.pem"));
    // Makes a self-signed certificate with an unencrypted key, valid for one day, for the peer's
    // implicit TLS listener.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                    QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                    QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost") });
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);

    // Romanian texts: the subject needs header encoding, the body is UTF-8.
    m_translator->LanguageIndex = 0;
    // The texts must be filled again after the language index changes, or the old language's texts
    // remain.
    m_translator->fillMessageTexts();
    const QString wav = m_work.filePath(QStringLiteral("short.wav"));
    QVERIFY(TestSupport::writeWav(wav, 10.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    storeAudio(RecordingId, wav);
    // Implicit TLS with a full address as the user name and no domain, so the envelope sender is
    // that user name itself. MailAttachment sends the whole file in one message.
    m_options->MailSSL = true;
    m_options->MailUser = QStringLiteral("notify@example.ro");
    m_options->MailPassword = QStringLiteral("pw");
    m_options->MailDomain.clear();
    m_options->MailAttachment = true;

    const QString outdir = m_work.filePath(QStringLiteral("aiosmtpd-tls"));
    QVERIFY(QDir().mkpath(outdir));
    NotifyPeer peer;
    QVERIFY2(peer.start(QStringLiteral("notify_aiosmtpd.py"),
                        { QStringLiteral("--outdir"), outdir, QStringLiteral("--cert"), cert, QStringLiteral("--key"), key,
                          QStringLiteral("--user"), QStringLiteral("notify@example.ro"), QStringLiteral("--password"),
                          QStringLiteral("pw") }),
             qPrintable(peer.error()));
    m_options->MailPort = QString::number(peer.port());

    // A recorded incoming call: "Apel înregistrat" needs header encoding.
    const NotificationRow r = row(QStringLiteral("1"), QStringLiteral(".wav"), QStringLiteral("owner@x.ro"));
    const std::optional<bool> result = send(r);
    QVERIFY(result.has_value());
    QVERIFY(*result);

    const QJsonObject m = message(outdir, 1);
    QVERIFY(!m.isEmpty());
    QVERIFY(m.value(QStringLiteral("tls")).toBool());
    QCOMPARE(m.value(QStringLiteral("login")).toString(), QStringLiteral("notify@example.ro"));
    QCOMPARE(m.value(QStringLiteral("mail_from")).toString(), QStringLiteral("notify@example.ro"));
    // The subject is text 46, a space and text 31; the compare below pins the Romanian wording
    // that this test depends on.
    const QString subject = m_translator->MessageTexts[46] + QLatin1Char(' ') + m_translator->MessageTexts[31];
    QCOMPARE(subject, QStringLiteral("Notificare: Apel înregistrat"));
    QCOMPARE(m.value(QStringLiteral("subject")).toString(), subject);
    const QString raw = m.value(QStringLiteral("raw_subject")).toString();
    // The raw header must use a UTF-8 encoded word, while the decoded "subject" above equals the
    // plain text.
    QVERIFY2(raw.contains(QStringLiteral("=?utf-8?"), Qt::CaseInsensitive), qPrintable(raw));
    const QJsonArray parts = m.value(QStringLiteral("parts")).toArray();
    QCOMPARE(parts.size(), 2);
    // An unsplit attachment has no number in its name: "Message.wav", not "Message1.wav".
    QCOMPARE(parts.at(0).toObject().value(QStringLiteral("filename")).toString(), QStringLiteral("Message.wav"));
    QFile original(wav);
    QVERIFY(original.open(QIODevice::ReadOnly));
    // Byte-for-byte equal to the source file, so no re-encoding or cutting took place.
    QCOMPARE(partBytes(parts.at(0).toObject()), original.readAll());
    const QJsonObject text = parts.at(1).toObject();
    QCOMPARE(text.value(QStringLiteral("content_type")).toString(), QStringLiteral("text/plain"));
    const NotificationTexts texts = NotificationTexts::from(*m_translator, QStringLiteral("1"));
    const QString size = NotificationContent::sizeText(QFileInfo(wav).size() / 1000000.0);
    // MailFormat is still false here, so the body is plain text, with its size text worked out
    // from the file's bytes divided by 1 000 000.
    QCOMPARE(partBytes(text), NotificationContent::CorpMailText(r, QStringLiteral("WAV"), size, texts).toUtf8());
}

// Puts files named like the sender's attachments into the temporary folder, then checks that none
// of them gets sent and none is deleted.
void TestNotificationMail::staleTemporaryFilesAreNeverAttached()
{
    // Files an earlier send (or an earlier run) left in the temporary folder.
    const QString temp = m_folder->paths().TempPath;
    QVERIFY(QDir().mkpath(temp));
    for (const QString& name : { QStringLiteral("Message.wav"), QStringLiteral("Message1.wav") }) {
        QVERIFY(TestSupport::writeWav(temp + name, 2.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    }
    const QString outdir = m_work.filePath(QStringLiteral("aiosmtpd-stale"));
    QVERIFY(QDir().mkpath(outdir));
    NotifyPeer peer;
    QVERIFY2(peer.start(QStringLiteral("notify_aiosmtpd.py"), { QStringLiteral("--outdir"), outdir }),
             qPrintable(peer.error()));
    m_options->MailPort = QString::number(peer.port());
    // No user name: no login is tried, though the server offers one.
    m_options->MailUser.clear();
    // Without a domain the envelope sender would come from the user name, which is also cleared
    // here.
    m_options->MailDomain.clear();

    // A voice message whose audio is not in the store, and a call without audio.
    for (const QString& ext : { QStringLiteral(".wav"), QString() }) {
        // Type "0" with ".wav" but no stored audio, then type "1" with no extension; both must
        // still complete as true.
        const std::optional<bool> result = send(row(ext.isEmpty() ? QStringLiteral("1") : QStringLiteral("0"), ext,
                                                    QStringLiteral("+owner@x.ro")));
        QVERIFY(result.has_value() && *result);
    }
    for (int n = 1; n <= 2; ++n) {
        const QJsonObject m = message(outdir, n);
        QVERIFY(!m.isEmpty());
        // The peer records no login for either message, since no user name was set.
        QVERIFY(m.value(QStringLiteral("login")).isNull());
        const QJsonArray parts = m.value(QStringLiteral("parts")).toArray();
        // Each message has only its text part: neither stale file was taken as audio.
        QCOMPARE(parts.size(), 1);
        QCOMPARE(parts.at(0).toObject().value(QStringLiteral("content_type")).toString(), QStringLiteral("text/plain"));
    }
    // Both stale files are still there and nothing else is, so the sender neither attached them
    // nor deleted them.
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{ QStringLiteral("Message.wav"), QStringLiteral("Message1.wav") }));
}

// Runs the tests without a GUI application object; the test code only needs the event loop that
// qWaitFor spins.
QTEST_GUILESS_MAIN(TestNotificationMail)
#include "tst_notification_mail.moc"
