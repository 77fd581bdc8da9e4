// End to end: the real server program receives a voice-mail e-mail over SMTP and a
// recorder drop in "Audio Records/", and stores both with their audio.

#include "E2eSupport.h"
#include "EventTexts.h"
#include "IntakeTestSupport.h"

#include "Helpers.h"
#include "SettingKeys.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

namespace {
const QString Day = QStringLiteral("2017-03-05");
const QString Box = QStringLiteral("305");

// The row with record id `cnp`; an empty record when there is none.
CallRecord findByCnp(const QList<CallRecord>& rows, const QString& cnp)
{
    for (const CallRecord& r : rows) {
        if (r.CNP == cnp) {
            return r;
        }
    }
    return CallRecord();
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}
} // namespace

class TestE2eVoiceMail : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void voiceMessageIsStoredWithItsAudio();
    void recorderDropIsTiedToItsCall();
    void messageWithoutDurationLineIsMeasured();
    void dropWithUnreadableDurationIsMeasured();
    void slowSendersDoNotLockTheExchangeOut();

private:
    // The mailbox counters now, to compare with after an intake.
    Mailbox counters();

    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<E2eServer> m_server;
    std::unique_ptr<E2eProbe> m_probe;
    quint16 m_smtpPort = 0;
    QStringList m_texts;
    CallRecord m_call; // the call row the recorder drop belongs to
};

void TestE2eVoiceMail::initTestCase()
{
    m_folder = std::make_unique<TempProgramFolder>();
    QVERIFY(m_folder->isValid());
    // The recorder owns this folder; it exists before the server starts.
    QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("Audio Records")));
    m_probe = std::make_unique<E2eProbe>(m_folder->paths());
    m_texts = m_probe->messageTexts();
    QVERIFY(m_texts.size() > 48 && !m_texts.at(8).isEmpty() && !m_texts.at(10).isEmpty() && !m_texts.at(48).isEmpty());

    m_smtpPort = E2e::freePort();
    QVERIFY(m_smtpPort != 0);
    {
        E2eSeed seed(*m_folder);
        QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
        SettingsStore& s = seed.settings();
        using namespace SettingKeys;
        QVERIFY(seed.setPorts(m_smtpPort, 0));
        QVERIFY(s.SetParam_Integer(QString(MinimRecordingTime), 5));
        QVERIFY(s.SetParam_Boolean(QString(WavFileDuration), true));
        QVERIFY(s.SetParam_Integer(QString(SearchM), 90));
        QVERIFY(s.SetParam_Integer(QString(SearchP), 90));
        QVERIFY(s.SetParam_Integer(QString(SearchFactor), 6));
        QVERIFY(s.SetParam_Integer(QString(MaximDurationSearch), 15));
        QVERIFY(s.SetParam_Boolean(QString(MultipleCalls), false));
        QVERIFY(s.SetParam_Boolean(QString(MultipleRecords), false));
        QVERIFY(s.SetParam_Boolean(QString(MailNotification), false));
        QVERIFY(s.SetParam_Boolean(QString(SMSNotification), false));
        QVERIFY2(seed.addMailbox(Box, Box), qPrintable(seed.error()));

        // An incoming call of two minutes at 10:00:00 that has no recording yet.
        m_call.C1 = Day;
        m_call.C2 = QStringLiteral("10:00:00");
        m_call.C3 = Box;
        m_call.C4 = QStringLiteral("0722111222");
        m_call.C5 = QStringLiteral("3");
        m_call.C6 = QStringLiteral("00:02:00");
        m_call.C8 = m_texts.at(8);
        m_call.C10 = QStringLiteral("1");
        m_call.CNP = CodRec();
        QVERIFY2(seed.addCallRow(m_call), qPrintable(seed.error()));
    }

    m_server = std::make_unique<E2eServer>(*m_folder);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    QVERIFY2(m_server->waitForSmtp(m_smtpPort), qPrintable(m_server->error() + "\n" + m_server->output()));
}

void TestE2eVoiceMail::cleanup()
{
    if (QTest::currentTestFailed() && m_server) {
        qWarning("Server output:\n%s", m_server->output().right(12000).constData());
    }
}

void TestE2eVoiceMail::cleanupTestCase()
{
    if (!m_server) {
        return;
    }
    // An orderly close, and no sanitizer report on the way.
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error() + "\n" + m_server->output().right(12000)));
    // Nothing was set aside as failed intake.
    QVERIFY(!QDir(m_folder->paths().MessagesPath + QStringLiteral("Failed")).exists());
    QVERIFY(!QDir(m_folder->paths().AudioRecordsPath + QStringLiteral("Failed")).exists());
}

Mailbox TestE2eVoiceMail::counters()
{
    const std::optional<Mailbox> m = m_probe->mailbox(Box);
    return m ? *m : Mailbox();
}

void TestE2eVoiceMail::voiceMessageIsStoredWithItsAudio()
{
    const Mailbox before = counters();
    QCOMPARE(before.C1, Box);
    const QByteArray wav = IntakeTest::wavBytes(65);
    QVERIFY(!wav.isEmpty());

    IntakeTest::Mail mail;
    mail.to = QStringLiteral("305@pbx.local");
    mail.body = QStringList{ QStringLiteral("Voice message arrived on March 5, 2017 3:45 PM"),
        QStringLiteral("Number: 07441"), QStringLiteral("Duration: 1m 5s") };
    mail.attachmentName = QStringLiteral("message.wav");
    mail.attachment = wav;
    const QString sent = E2e::sendMail(m_smtpPort, mail.to, mail.build());
    QVERIFY2(sent.isEmpty(), qPrintable(sent));

    auto stored = [&] {
        return e2eRowsWhere(m_probe->records(), [](const CallRecord& r) { return r.C4 == QLatin1String("07441"); });
    };
    QTRY_COMPARE_WITH_TIMEOUT(stored().size(), 1, E2e::EventWaitMs);
    const CallRecord row = stored().constFirst();
    QCOMPARE(row.C1, Day);
    QCOMPARE(row.C2, QStringLiteral("15:43:55")); // 15:45 minus the 65 s of the message
    QCOMPARE(row.C3, Box);
    QCOMPARE(row.C4, QStringLiteral("07441"));
    QCOMPARE(row.C5, QString());
    QCOMPARE(row.C6, QString());
    QCOMPARE(row.C7, QStringLiteral("00:01:05"));
    QCOMPARE(row.C8, m_texts.at(10));
    QVERIFY2(
        row.C9.startsWith(QStringLiteral("20170305154355")) && RecordStore::isRecordingId(row.C9), qPrintable(row.C9));
    QCOMPARE(row.C10, QStringLiteral("0"));
    QCOMPARE(row.C11, true);
    QCOMPARE(row.C12, QStringLiteral(".wav"));
    QVERIFY(!row.CNP.isEmpty());

    // The same row in the day's call log, and the attachment's bytes in the mailbox's day audio.
    QTRY_COMPARE_WITH_TIMEOUT(findByCnp(m_probe->dayRecords(Day), row.CNP).CNP, row.CNP, E2e::EventWaitMs);
    QCOMPARE(findByCnp(m_probe->dayRecords(Day), row.CNP), row);
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->audio(Day, Box, row.C9).size(), wav.size(), E2e::EventWaitMs);
    QVERIFY(m_probe->audio(Day, Box, row.C9) == wav);

    QTRY_COMPARE_WITH_TIMEOUT(counters().C4, before.C4 + 1, E2e::EventWaitMs);
    QVERIFY2(qAbs(counters().C5 - (before.C5 + double(wav.size()) / 1e6)) < 1e-9,
        qPrintable(QString::number(counters().C5, 'f', 9)));

    QTRY_VERIFY2_WITH_TIMEOUT(m_server->printedLineEndingWith(m_texts.at(48) + QStringLiteral(" : 305")),
        qPrintable(m_server->awaitedLine(m_texts.at(48) + QStringLiteral(" : 305"))), E2e::EventWaitMs);
    // The received mail and its extracted attachment are gone.
    QTRY_COMPARE_WITH_TIMEOUT(filesIn(m_folder->paths().MessagesPath), QStringList(), E2e::EventWaitMs);
}

void TestE2eVoiceMail::recorderDropIsTiedToItsCall()
{
    const Mailbox before = counters();
    QCOMPARE(before.C1, Box);
    const int rowsBefore = int(m_probe->records().size());
    const QByteArray wav = IntakeTest::wavBytes(118);
    QVERIFY(!wav.isEmpty());

    // The recording starts 10 s after the call and is 2 s shorter: it is that call's.
    const QString base = m_folder->paths().AudioRecordsPath + QStringLiteral("rec0001");
    QVERIFY(E2e::writeFileAtomically(base + QStringLiteral(".wav"), wav));
    QVERIFY(E2e::writeFileAtomically(base + QStringLiteral(".inf"),
        "DATE=2017-03-05\r\nTIME=10:00:10\r\nEXT=305\r\nDURATION=00:01:58\r\nTRUNK=3\r\n"));

    QTRY_VERIFY2_WITH_TIMEOUT(!findByCnp(m_probe->records(), m_call.CNP).C9.isEmpty(),
        qPrintable(QStringLiteral("awaited a recording id in the call's row of Records; the row: ")
            + QString::fromUtf8(QScopedArrayPointer<char>(toString(findByCnp(m_probe->records(), m_call.CNP))).data())),
        E2e::EventWaitMs);
    const CallRecord row = findByCnp(m_probe->records(), m_call.CNP);
    // The call keeps its own data; the recording's mailbox, length, kind and id join it.
    CallRecord expected = m_call;
    expected.C7 = QStringLiteral("00:01:58");
    expected.C9 = row.C9;
    expected.C11 = true;
    expected.C12 = QStringLiteral(".wav");
    QCOMPARE(row, expected);
    QVERIFY2(
        row.C9.startsWith(QStringLiteral("20170305100010")) && RecordStore::isRecordingId(row.C9), qPrintable(row.C9));
    // No row of its own.
    QCOMPARE(int(m_probe->records().size()), rowsBefore);

    QTRY_VERIFY2_WITH_TIMEOUT(!findByCnp(m_probe->dayRecords(Day), m_call.CNP).C9.isEmpty(),
        qPrintable(QStringLiteral("awaited a recording id in the call's row of the day table; the row: ")
            + QString::fromUtf8(
                QScopedArrayPointer<char>(toString(findByCnp(m_probe->dayRecords(Day), m_call.CNP))).data())),
        E2e::EventWaitMs);
    QCOMPARE(findByCnp(m_probe->dayRecords(Day), m_call.CNP), expected);
    QCOMPARE(e2eRowsWhere(m_probe->dayRecords(Day), [&](const CallRecord& r) { return r.C9 == row.C9; }).size(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(m_probe->audio(Day, Box, row.C9).size(), wav.size(), E2e::EventWaitMs);
    QVERIFY(m_probe->audio(Day, Box, row.C9) == wav);
    QTRY_COMPARE_WITH_TIMEOUT(counters().C4, before.C4 + 1, E2e::EventWaitMs);
    QVERIFY2(qAbs(counters().C5 - (before.C5 + double(wav.size()) / 1e6)) < 1e-9,
        qPrintable(QString::number(counters().C5, 'f', 9)));

    // Both files of the drop are gone.
    QTRY_COMPARE_WITH_TIMEOUT(filesIn(m_folder->paths().AudioRecordsPath), QStringList(), E2e::EventWaitMs);
}

void TestE2eVoiceMail::messageWithoutDurationLineIsMeasured()
{
    // A body of "Number:" only: the 12 s of the WAV count, above the 5 s minimum.
    const Mailbox before = counters();
    const QByteArray wav = IntakeTest::wavBytes(12);
    IntakeTest::Mail mail;
    mail.to = QStringLiteral("305@pbx.local");
    mail.body = QStringList{ QStringLiteral("Number: 0744999") };
    mail.attachment = wav;
    const QString sent = E2e::sendMail(m_smtpPort, mail.to, mail.build());
    QVERIFY2(sent.isEmpty(), qPrintable(sent));

    auto stored = [&] {
        return e2eRowsWhere(m_probe->records(), [](const CallRecord& r) { return r.C4 == QLatin1String("0744999"); });
    };
    QTRY_COMPARE_WITH_TIMEOUT(stored().size(), 1, E2e::EventWaitMs);
    const CallRecord row = stored().constFirst();
    QCOMPARE(row.C3, Box);
    QCOMPARE(row.C7, QStringLiteral("00:00:12"));
    QCOMPARE(row.C8, m_texts.at(10));
    QCOMPARE(row.C11, true);
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->audio(row.C1, Box, row.C9).size(), wav.size(), E2e::EventWaitMs);
    QVERIFY(m_probe->audio(row.C1, Box, row.C9) == wav);
    QTRY_COMPARE_WITH_TIMEOUT(counters().C4, before.C4 + 1, E2e::EventWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(filesIn(m_folder->paths().MessagesPath).isEmpty(), E2e::EventWaitMs);
}

void TestE2eVoiceMail::dropWithUnreadableDurationIsMeasured()
{
    // Drops of 6 s WAVs whose description gives a length that is no time: the
    // WAV's 6 s count, above the 5 s minimum, so each is stored as measured.
    const Mailbox before = counters();
    const QByteArray wav = IntakeTest::wavBytes(6);
    const QStringList unreadable{ "99:99:99", "abc", "-00:00:10", "1:2:3:4", "00:60:00" };
    for (int i = 0; i < unreadable.size(); ++i) {
        const QString base = m_folder->paths().AudioRecordsPath + QStringLiteral("odd%1").arg(i);
        QVERIFY(E2e::writeFileAtomically(base + QStringLiteral(".wav"), wav));
        QVERIFY(E2e::writeFileAtomically(base + QStringLiteral(".inf"),
            QStringLiteral("DATE=2017-03-05\r\nTIME=14:0%1:00\r\nEXT=305\r\nCALLER=07000%1\r\nDURATION=%2\r\n")
                .arg(i)
                .arg(unreadable.at(i))
                .toLatin1()));
    }

    // Taken in: each is in the store by the time its files are gone.
    QTRY_COMPARE_WITH_TIMEOUT(filesIn(m_folder->paths().AudioRecordsPath), QStringList(), E2e::EventWaitMs);
    for (int i = 0; i < unreadable.size(); ++i) {
        const QString caller = QStringLiteral("07000%1").arg(i);
        const QList<CallRecord> stored
            = e2eRowsWhere(m_probe->records(), [&](const CallRecord& r) { return r.C4 == caller; });
        QCOMPARE(stored.size(), 1);
        const CallRecord row = stored.constFirst();
        QCOMPARE(row.C1, Day);
        QCOMPARE(row.C2, QStringLiteral("14:0%1:06").arg(i)); // the TIME plus the measured length
        QCOMPARE(row.C3, Box);
        QCOMPARE(row.C7, QStringLiteral("00:00:06"));
        QTRY_COMPARE_WITH_TIMEOUT(m_probe->audio(Day, Box, row.C9).size(), wav.size(), E2e::EventWaitMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(counters().C4, before.C4 + int(unreadable.size()), E2e::EventWaitMs);
}

namespace {
// One line from `socket` (CR LF dropped), or empty when none comes in `timeoutMs`.
QByteArray readLine(QTcpSocket& socket, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!socket.canReadLine() && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(50) && socket.state() != QAbstractSocket::ConnectedState) {
            break;
        }
    }
    return socket.canReadLine() ? socket.readLine().trimmed() : QByteArray();
}

// The last line of an SMTP reply (the one with a blank after the code).
QByteArray readReply(QTcpSocket& socket)
{
    QByteArray line = readLine(socket);
    while (line.size() > 3 && line.at(3) == '-') {
        line = readLine(socket);
    }
    return line;
}
} // namespace

void TestE2eVoiceMail::slowSendersDoNotLockTheExchangeOut()
{
    // Five addresses open twenty sessions each (all the server takes) and send a
    // byte a second, never a whole line.
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int a = 1; a <= 5; ++a) {
        const QHostAddress from(QStringLiteral("127.0.0.%1").arg(a));
        for (int i = 0; i < 20; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QVERIFY(socket->bind(from));
            socket->connectToHost(QHostAddress::LocalHost, m_smtpPort);
            QVERIFY(socket->waitForConnected(5000));
            const QByteArray greeting = readLine(*socket);
            QVERIFY2(greeting.startsWith("220"), greeting.constData());
            slow.push_back(std::move(socket));
        }
    }
    QTimer drip;
    connect(&drip, &QTimer::timeout, [&slow] {
        for (auto& socket : slow) {
            if (socket->state() == QAbstractSocket::ConnectedState) {
                socket->write("E");
            }
        }
    });
    drip.start(1000);

    // The exchange, from a sixth address, is served within a minute and gets its mail in.
    const QHostAddress exchange(QStringLiteral("127.0.0.6"));
    QElapsedTimer waited;
    waited.start();
    std::unique_ptr<QTcpSocket> client;
    while (!client && waited.elapsed() < 60000) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(socket->bind(exchange));
        socket->connectToHost(QHostAddress::LocalHost, m_smtpPort);
        if (socket->waitForConnected(5000) && readLine(*socket).startsWith("220")) {
            client = std::move(socket);
        } else {
            QTest::qWait(1000);
        }
    }
    QVERIFY2(client, qPrintable(QStringLiteral("no session for a new address after %1 ms").arg(waited.elapsed())));
    const auto command = [&](const QByteArray& line) {
        client->write(line + "\r\n");
        return readReply(*client);
    };
    QVERIFY(command("EHLO pbx").startsWith("250"));
    QVERIFY(command("MAIL FROM:<voicemail@pbx.local>").startsWith("250"));
    QVERIFY(command("RCPT TO:<305@pbx.local>").startsWith("250"));
    QVERIFY(command("DATA").startsWith("354"));
    IntakeTest::Mail mail;
    mail.to = QStringLiteral("305@pbx.local");
    mail.body = QStringList{ QStringLiteral("Number: 0744666"), QStringLiteral("Duration: 0m 6s") };
    mail.attachment = IntakeTest::wavBytes(6);
    const QByteArray reply = command(mail.build() + ".");
    QVERIFY2(reply.startsWith("250"), reply.constData());
    command("QUIT");
    QTRY_COMPARE_WITH_TIMEOUT(
        e2eRowsWhere(m_probe->records(), [](const CallRecord& r) { return r.C4 == QLatin1String("0744666"); }).size(),
        1, E2e::EventWaitMs);

    // The slow sessions were told why and closed.
    drip.stop();
    QTRY_VERIFY_WITH_TIMEOUT(
        m_server->output().contains((TestSupport::eventTextPart("ID0712", 2) + "10 s").toUtf8()), E2e::EventWaitMs);
    QVERIFY(m_server->output().contains(EventTexts::text("ID0721").arg(EventTexts::text("ID0719").arg("10")).toUtf8()));
}

QTEST_GUILESS_MAIN(TestE2eVoiceMail)
#include "tst_e2e_voicemail.moc"
