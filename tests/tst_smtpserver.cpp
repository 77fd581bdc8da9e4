/*
 * Drives SmtpServer end to end. init() gives every test a fresh temporary Messages folder,
 * RuntimeOptions, WorkQueues and a server listening on a port the system picks, and cleanup()
 * tears them down again. Clients run in the same thread as the server, so every wait here
 * (runClient's signal spy, RawClient's polling, the QTRY macros) keeps the event loop turning, or
 * the server would never answer. Results are judged by reply codes, by the files left in the
 * folder, by the names in the pending queue and by texts in the EventLog, which init() clears.
 * Pure rules such as the login check, the deadline arithmetic and the retry pauses are tested
 * directly from tables.
 */
#include "EventLog.h"
#include "EventTexts.h"
#include "RuntimeOptions.h"
#include "SmtpServer.h"
#include "SystemReason.h"
#include "TestSupport.h"
#include "WorkQueues.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <vector>

// The SMTP intake server on a real loopback port, talked to by Python's smtplib,
// swaks and a raw socket for what no well-behaved client sends.

namespace {

// Default bound, in milliseconds, on every wait for a reply, a closed socket or a client start,
// and on the QTRY conditions.
constexpr int WaitMs = 30000;

QString python()
{
    // Debian's interpreter (with aiosmtpd) rather than one first on PATH.
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

// Sends one message with smtplib. Its arguments are the port, the path of the message file and
// comma-separated recipients, then an optional user and password and an optional repeat count. It
// logs in only when the user is non-empty, and it sends the same bytes that many times on one
// connection before QUIT. smtplib does the dot-stuffing and the end marker itself, and any refusal
// raises an exception, which gives a non-zero exit code.
const char* SendScript = R"PY(
import smtplib, sys
port, path, rcpts = int(sys.argv[1]), sys.argv[2], sys.argv[3].split(',')
msg = open(path, 'rb').read()
s = smtplib.SMTP('127.0.0.1', port, timeout=60)
s.ehlo('pbx.example')
if len(sys.argv) > 5 and sys.argv[4]:
    s.login(sys.argv[4], sys.argv[5])
for _ in range(int(sys.argv[6]) if len(sys.argv) > 6 else 1):
    s.sendmail('voicemail@pbx.example', rcpts, msg)
s.quit()
)PY";

// Opens conns connections at once, each in its own thread, and sends per messages on each. Every
// message has the subject "n<c>-<i>" and a body of 500 lines repeating the tag "<c>-<i>", so
// parallelConnections can tell from a file which message it holds. Errors from all threads are
// printed and turn into exit code 1.
const char* ParallelScript = R"PY(
import smtplib, sys, threading
port, conns, per = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
errors = []
def worker(c):
    try:
        s = smtplib.SMTP('127.0.0.1', port, timeout=60)
        for i in range(per):
            body = ('Subject: n%d-%d\r\n\r\n' % (c, i)).encode() + (b'%d-%d line\r\n' % (c, i)) * 500
            s.sendmail('vm@pbx.example', ['30%d@pbx.example' % c], body)
        s.quit()
    except Exception as e:
        errors.append(repr(e))
ts = [threading.Thread(target=worker, args=(c,)) for c in range(conns)]
[t.start() for t in ts]
[t.join() for t in ts]
print('\n'.join(errors))
sys.exit(1 if errors else 0)
)PY";

struct ProcessResult
{
    // Stays -1 when the process could not start, crashed, or was killed after the timeout.
    int exitCode = -1;
    QByteArray output;
};

// Runs a client process while this thread's event loop keeps serving the server.
ProcessResult runClient(const QString& program, const QStringList& args)
{
    // The spy is created before start() so a quick exit is not missed. Waiting on the spy spins
    // the event loop, unlike QProcess::waitForFinished, so the server in this thread goes on
    // accepting and answering the client.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy finished(&p, &QProcess::finished);
    p.start(program, args);
    ProcessResult r;
    if (!p.waitForStarted(WaitMs)) {
        r.output = "could not start " + program.toUtf8();
        return r;
    }
    // A client still running after two minutes is killed. Its output so far is returned, and the
    // crash exit status turns the code into -1.
    if (!finished.wait(120000)) {
        p.kill();
        p.waitForFinished();
    }
    r.output = p.readAll();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Builds the script arguments by position. The login pair is added whenever there is a login or a
// repeat count, as two empty strings when there is no login, because the count must be the sixth
// script argument. With an empty user the script skips the login.
ProcessResult sendWithSmtplib(quint16 port, const QString& messageFile, const QStringList& recipients,
    const QStringList& login = {}, int times = 1)
{
    QStringList args{ QStringLiteral("-c"), QString::fromLatin1(SendScript), QString::number(port), messageFile,
        recipients.join(QLatin1Char(',')) };
    if (!login.isEmpty() || times != 1) {
        args << (login.isEmpty() ? QStringList{ QString(), QString() } : login);
    }
    if (times != 1) {
        args << QString::number(times);
    }
    return runClient(python(), args);
}

// A message of CRLF lines totalling exactly `size` bytes (at least 300).
QByteArray messageOfSize(qint64 size)
{
    // Worked example for 300 bytes: the 18-byte header leaves 282. One 100-byte line of 98 'a'
    // leaves 182, which is split into two 91-byte lines of 89 'b' and 89 'c', each with CRLF. The
    // loop stops at 200 or less, so the last two lines are at least 50 bytes each, and every line
    // is at most 100 bytes.
    QByteArray m = "Subject: sized\r\n\r\n";
    qint64 remaining = size - m.size();
    while (remaining > 200) {
        m += QByteArray(98, 'a') + "\r\n";
        remaining -= 100;
    }
    const qint64 first = remaining / 2;
    m += QByteArray(first - 2, 'b') + "\r\n" + QByteArray(remaining - first - 2, 'c') + "\r\n";
    return m;
}

// A plain socket client that waits for whole replies without blocking the thread.
class RawClient
{
public:
    // A non-null from address is bound before connecting, so the server sees that source address;
    // perAddressCap uses this. A null address leaves the choice to the system. The connection is
    // not awaited here; the first reply() waits for the greeting.
    explicit RawClient(quint16 port, const QHostAddress& from = QHostAddress())
    {
        if (!from.isNull()) {
            m_socket.bind(from);
        }
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    QTcpSocket& socket() { return m_socket; }

    // The next complete reply (all its lines), or what arrived before the wait ended.
    QByteArray reply(int timeoutMs = WaitMs)
    {
        // Polls with QTest::qWait(2) so the event loop, and with it the in-thread server, keeps
        // running. Bytes past the end of the first complete reply stay in m_buffer for the next
        // call, so a second reply that came in the same read is not lost. On deadline or
        // disconnect whatever is buffered is handed back, which may be empty or half a reply;
        // callers then fail on their prefix check instead of hanging.
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            m_buffer += m_socket.readAll();
            const qsizetype end = completeReplyEnd();
            if (end > 0) {
                const QByteArray r = m_buffer.left(end);
                m_buffer.remove(0, end);
                return r;
            }
            // Reading once more after the socket has closed catches bytes that came with the
            // close, such as a 421 sent just before the server hung up.
            if (deadline.hasExpired() || m_socket.state() == QAbstractSocket::UnconnectedState) {
                m_buffer += m_socket.readAll();
                const QByteArray rest = m_buffer;
                m_buffer.clear();
                return rest;
            }
            QTest::qWait(2);
        }
    }
    // flush() hands the bytes to the socket at once, so small pieces sent in a loop go out one by
    // one instead of waiting for the event loop.
    void send(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    QByteArray command(const QByteArray& line)
    {
        send(line + "\r\n");
        return reply();
    }
    // Keeps reading while it waits so the socket can notice the peer's close. The buffered bytes
    // are kept for a later reply(). Returns true only if the socket became unconnected within the
    // timeout.
    bool waitClosed(int timeoutMs = WaitMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
            m_buffer += m_socket.readAll();
            QTest::qWait(2);
        }
        return m_socket.state() == QAbstractSocket::UnconnectedState;
    }

private:
    // A reply ends at the first line whose fourth byte is not '-', the SMTP mark of a continued
    // multi-line reply; a line shorter than four bytes also ends it. Example: for "250-A\r\n250
    // B\r\n" the 7-byte continuation line is skipped and 14 is returned, just past the second
    // CRLF. The result is -1 while no ending line has fully arrived, so a reply cut in the middle
    // of a line is never returned early.
    qsizetype completeReplyEnd() const
    {
        qsizetype pos = 0;
        for (;;) {
            const qsizetype eol = m_buffer.indexOf("\r\n", pos);
            if (eol < 0) {
                return -1;
            }
            const QByteArray line = m_buffer.mid(pos, eol - pos);
            pos = eol + 2;
            if (line.size() < 4 || line.at(3) != '-') {
                return pos;
            }
        }
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

QByteArray b64(const QByteArray& s) { return s.toBase64(); }

// Keeps a lower file-size limit for the process while it lives.
class FileSizeLimit
{
public:
    // Saves the current limit and lowers only the soft limit, so the destructor can raise it
    // again. SIGXFSZ is ignored so that a write past the limit fails with an error instead of
    // killing the test process. The server runs in this process, so its writes are the ones that
    // fail.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = m_saved;
        lower.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    // Restores the saved limit and the previous SIGXFSZ handler when the scope ends, so later
    // writes in the same test succeed again.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
    // False when setrlimit refused the lower limit. The test checks it before relying on writes
    // that fail.
    bool m_ok = false;
};

} // namespace

class TestSmtpServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loginRule_data();
    void loginRule();

    void dialogue_data();
    void dialogue();

    void smtplibDelivers_data();
    void smtplibDelivers();
    void dataFraming_data();
    void dataFraming();
    void parallelConnections();
    void queueAndNudge();

    void authentication_data();
    void authentication();
    void realClientsAuthenticate_data();
    void realClientsAuthenticate();

    void commandLineLimit_data();
    void commandLineLimit();
    void textLineLimit_data();
    void textLineLimit();
    void messageSizeCap_data();
    void messageSizeCap();
    void recipientLimit();
    void clientDropsMidData();
    void idleTimeout_data();
    void idleTimeout();
    void timeLeft_data();
    void timeLeft();
    void slowSenderIsCutOff_data();
    void slowSenderIsCutOff();
    void stressCutsDeadlines();
    void tooManyConnections();
    void perAddressCap();
    void strandedPartialRemovedOnceWritable();

    void messagesFolderRecreated();
    void storeFailureAnswers451_data();
    void storeFailureAnswers451();

    void lifecycle();
    void takenPortIsTakenOnceFree_data();
    void takenPortIsTakenOnceFree();
    void startOrStopEndsTheWaitForAPort();
    void listenRetryKeepsTheGoal_data();
    void listenRetryKeepsTheGoal();

private:
    QStringList folderFiles() const
    {
        // Hidden and system entries are listed too, so no leftover file in the folder escapes the
        // checks. Sorting by name lets the list be compared with a sorted queue.
        return QDir(m_messages).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    QStringList pending()
    {
        // Copies the pending names while holding the queue's mutex.
        QMutexLocker lock(&m_queues->mutex);
        return m_queues->PendingMessages;
    }
    QString writeMessage(const QByteArray& bytes)
    {
        // The counter gives each written file a new name within a test. The empty path returned on
        // failure makes the later steps fail visibly.
        const QString path = m_dir->filePath(QStringLiteral("message-%1.eml").arg(++m_messageCounter));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            return QString();
        }
        return path;
    }
    // The one stored message: checks the name, the queue and returns its content.
    QByteArray onlyStoredMessage()
    {
        // Returns a marker text instead of failing, so that QCOMPARE shows what went wrong next to
        // the expected content. The name must be "MSG", 25 digits and ".msg", and the queue must
        // hold exactly that one name.
        const QStringList files = folderFiles();
        if (files.size() != 1) {
            qWarning() << "files in Messages:" << files;
            return QByteArray("<not exactly one file>");
        }
        static const QRegularExpression name(QStringLiteral("^MSG\\d{25}\\.msg$"));
        if (!name.match(files.first()).hasMatch() || pending() != files) {
            qWarning() << "file" << files << "queue" << pending();
            return QByteArray("<wrong name or queue>");
        }
        QFile f(m_messages + files.first());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    // Sends one message on an open, greeted client and returns the final reply.
    QByteArray sendRaw(RawClient& c, const QByteArray& dataWithTerminator)
    {
        // Uses a fixed sender and recipient. When DATA is not answered with 354, that reply is
        // returned and the message bytes are never sent; storeFailureAnswers451 expects 451 there.
        // Otherwise the caller's bytes must already end with the end marker, since only then does
        // the final reply come.
        if (!c.command("MAIL FROM:<vm@pbx.example>").startsWith("250")
            || !c.command("RCPT TO:<305@pbx.example>").startsWith("250")) {
            return "<envelope refused>";
        }
        const QByteArray r = c.command("DATA");
        if (!r.startsWith("354")) {
            return r;
        }
        c.send(dataWithTerminator);
        return c.reply();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Ends with '/', so file names are appended to it directly.
    QString m_messages;
    std::unique_ptr<RuntimeOptions> m_options;
    std::unique_ptr<WorkQueues> m_queues;
    std::unique_ptr<SmtpServer> m_server;
    int m_messageCounter = 0;
};

void TestSmtpServer::initTestCase() { EventLog::instance().setEcho(false); }

void TestSmtpServer::init()
{
    // Cleared first so that eventLogContains only sees what this test caused.
    EventLog::instance().clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_messages = m_dir->path() + QStringLiteral("/Messages/");
    QVERIFY(QDir().mkpath(m_messages));
    m_options = std::make_unique<RuntimeOptions>();
    m_queues = std::make_unique<WorkQueues>();
    m_server = std::make_unique<SmtpServer>(m_messages, *m_options, *m_queues);
    // Port 0 lets the system pick a free port; the tests read it back with port().
    QVERIFY(m_server->start(0));
    QVERIFY(m_server->isListening());
}

void TestSmtpServer::cleanup()
{
    // Destroyed in the reverse order of init(): the server before the options and queues it was
    // built on, and the temporary folder last.
    m_server.reset();
    m_queues.reset();
    m_options.reset();
    m_dir.reset();
}

// Together the rows give the rule. The login is in force only when it is on, the stored user is
// not blank and the stored password is not empty. When it is in force, user and password match
// after trimming outer blanks and ignoring case, a blank inside a name still counts, and an empty
// login is refused.
void TestSmtpServer::loginRule_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("userVM");
    QTest::addColumn<QString>("passwordVM");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("inForce");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("off: anything goes") << false << "vm"
                                        << "pw"
                                        << "x"
                                        << "y" << false << true;
    QTest::newRow("on, password empty: anything goes") << true << "vm"
                                                       << ""
                                                       << "x"
                                                       << "y" << false << true;
    QTest::newRow("on, user only blanks: anything goes") << true << "   "
                                                         << "pw"
                                                         << "x"
                                                         << "y" << false << true;
    QTest::newRow("on, exact") << true << "VoiceMail"
                               << "Se7ret"
                               << "VoiceMail"
                               << "Se7ret" << true << true;
    QTest::newRow("on, case and blanks differ") << true << " VoiceMail"
                                                << "Se7ret "
                                                << "  voicemail "
                                                << "sE7RET" << true << true;
    QTest::newRow("on, password differs") << true << "VoiceMail"
                                          << "Se7ret"
                                          << "VoiceMail"
                                          << "Se7ret!" << true << false;
    QTest::newRow("on, user differs") << true << "VoiceMail"
                                      << "Se7ret"
                                      << "VoiceMai1"
                                      << "Se7ret" << true << false;
    QTest::newRow("on, inner blank matters") << true << "Voice Mail"
                                             << "Se7ret"
                                             << "VoiceMail"
                                             << "Se7ret" << true << false;
    QTest::newRow("on, empty login") << true << "VoiceMail"
                                     << "Se7ret"
                                     << ""
                                     << "" << true << false;
}

void TestSmtpServer::loginRule()
{
    QFETCH(bool, on);
    QFETCH(QString, userVM);
    QFETCH(QString, passwordVM);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, inForce);
    QFETCH(bool, accepted);
    // The aggregate order is on, user, password, the same order setSmtpLogin takes in the other
    // tests.
    const RuntimeOptions::SmtpLogin login{ on, userVM, passwordVM };
    QCOMPARE(SmtpServer::authenticationInForce(login), inForce);
    QCOMPARE(SmtpServer::loginAccepted(login, user, password), accepted);
}

void TestSmtpServer::dialogue_data()
{
    // Alternating: what the client sends, the start of the expected reply.
    QTest::addColumn<QByteArrayList>("script");

    // Replies are compared by prefix. A full text with CRLF pins the whole reply, while a short
    // start such as "503 " pins only the code. The EHLO row fixes every extension line the server
    // announces.
    QTest::newRow("HELO") << QByteArrayList{ "HELO pbx.example", "250 Quandor SMTP Server\r\n" };
    QTest::newRow("EHLO") << QByteArrayList{ "EHLO pbx.example",
        "250-Quandor SMTP Server\r\n250-AUTH LOGIN PLAIN\r\n250-SIZE 67108864\r\n"
        "250-8BITMIME\r\n250 ENHANCEDSTATUSCODES\r\n" };
    QTest::newRow("lower-case verbs") << QByteArrayList{ "ehlo pbx", "250-", "noop", "250 2.0.0 OK\r\n" };
    QTest::newRow("NOOP RSET VRFY HELP") << QByteArrayList{ "NOOP", "250 2.0.0 OK\r\n", "RSET", "250 2.0.0 OK\r\n",
        "VRFY 305", "252 ", "HELP", "214 2.0.0 Help follows\r\n" };
    // An empty line, STARTTLS and unknown verbs all get the same 500 reply, and the session stays
    // open for the next command.
    QTest::newRow("unknown command") << QByteArrayList{ "XYZZY now", "500 5.5.2 Syntax Error\r\n", "STARTTLS",
        "500 5.5.2 Syntax Error\r\n", "", "500 5.5.2 Syntax Error\r\n" };
    // Order rules: RCPT or DATA before MAIL, and DATA before any RCPT, get 503. A second MAIL
    // within one transaction gets 503, and RSET forgets the sender, so RCPT is refused again.
    QTest::newRow("order of commands") << QByteArrayList{ "RCPT TO:<305@pbx>", "503 ", "DATA", "503 ",
        "MAIL FROM:<vm@pbx>", "250 2.1.0", "DATA", "503 ", "MAIL FROM:<vm@pbx>", "503 ", "RSET", "250 ",
        "RCPT TO:<305@pbx>", "503 " };
    // An empty reverse path "<>" is a valid sender, while an empty or missing forward path is
    // refused with 501 5.1.3. MAIL TO and RCPT FROM are syntax errors.
    QTest::newRow("envelope syntax") << QByteArrayList{ "MAIL TO:<vm@pbx>", "501 ", "MAIL FROM:", "501 ",
        "MAIL FROM:<>", "250 2.1.0", "RCPT TO:<>", "501 5.1.3", "RCPT TO:", "501 5.1.3", "RCPT FROM:<x@y>", "501 " };
    // Recipients are not checked. A bare local part, a name without a domain, an address without
    // angle brackets and unknown parameters are all taken, as are BODY and a numeric SIZE on MAIL.
    QTest::newRow("every recipient accepted") << QByteArrayList{ "MAIL FROM: <vm@pbx.example> BODY=8BITMIME SIZE=1000",
        "250 ", "RCPT TO:<305@pbx.example>", "250 2.1.5", "RCPT TO:<305>", "250 2.1.5", "RCPT TO:<Postmaster>",
        "250 2.1.5", "RCPT TO:someone@elsewhere.example NOTIFY=NEVER", "250 2.1.5" };
    QTest::newRow("SIZE must be a number") << QByteArrayList{ "MAIL FROM:<vm@pbx> SIZE=lots", "501 " };
    // An unsupported mechanism gets 504 and AUTH without a mechanism gets 501. "*" in answer to
    // the PLAIN prompt cancels with 501, and input that is not base64 during LOGIN ends with 501.
    // The 334 challenge is matched byte for byte.
    QTest::newRow("AUTH mechanisms") << QByteArrayList{ "AUTH CRAM-MD5", "504 ", "AUTH", "501 ", "AUTH PLAIN", "334 ",
        "*", "501 ", "AUTH LOGIN", "334 VXNlcm5hbWU6\r\n", "!!notbase64", "501 " };
    QTest::newRow("QUIT") << QByteArrayList{ "QUIT", "221 2.0.0 " };
}

void TestSmtpServer::dialogue()
{
    QFETCH(QByteArrayList, script);
    RawClient c(m_server->port());
    // The greeting is compared whole before the script starts.
    QCOMPARE(c.reply(), QByteArray("220 Welcome to the Quandor SMTP Server\r\n"));
    // Entries are walked in pairs. An odd last entry would have no expected reply, so the loop
    // bound skips it.
    for (qsizetype i = 0; i + 1 < script.size(); i += 2) {
        const QByteArray r = c.command(script.at(i));
        if (!r.startsWith(script.at(i + 1))) {
            QFAIL(qPrintable(QStringLiteral("sent \"%1\", got \"%2\", expected \"%3...\"")
                                 .arg(QString::fromLatin1(script.at(i)), QString::fromLatin1(r),
                                     QString::fromLatin1(script.at(i + 1)))));
        }
    }
    // Only a script whose last command is QUIT expects the server to close the connection.
    if (script.at(script.size() - 2) == "QUIT") {
        QVERIFY(c.waitClosed());
    }
    // No row finishes a DATA transaction, so nothing may be stored or queued.
    QVERIFY(folderFiles().isEmpty());
    QVERIFY(pending().isEmpty());
}

void TestSmtpServer::smtplibDelivers_data()
{
    // Each row's bytes are what must land in the single stored file, byte for byte. smtplib adds
    // dot-stuffing and the end marker on the wire, so the rows check that the server undoes
    // exactly that.
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("recipients");

    const QByteArray head = "From: Voice Mail <vm@pbx.example>\r\nTo: 305@pbx.example\r\nSubject: Voice message\r\n";
    QTest::newRow("plain") << head + "\r\nVoice message arrived on March 5, 2017 3:45 PM\r\nNumber: 07441\r\n" << 1;
    // Several recipients still give one file and one queue entry.
    QTest::newRow("three recipients, one file") << head + "\r\nbody\r\n" << 3;
    QTest::newRow("a hundred recipients") << head + "\r\nbody\r\n" << 100;
    // A lone "." line, leading dots, blank lines and bytes above 0x7f must all survive smtplib's
    // stuffing and the server's unstuffing.
    QTest::newRow("leading dots, 8-bit bytes, blank lines")
        << head + "Content-Transfer-Encoding: 8bit\r\n\r\n.hidden\r\n..two\r\n.\r\n\r\n\r\n\xe9\xff\x80 bytes\r\n"
        << 1;

    // A voice-mail e-mail with a 1 MB attachment in 76-character base64 lines.
    QByteArray wav(1024 * 1024, '\0');
    // A repeating byte pattern instead of zeros gives varied base64 text. 1 MiB encodes to about
    // 1.4 million characters, in 76-character lines that stay far under the line limit.
    for (int i = 0; i < wav.size(); ++i) {
        wav[i] = char((i * 7919) & 0xff);
    }
    QByteArray encoded = wav.toBase64();
    QByteArray lines;
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        lines += encoded.mid(i, 76) + "\r\n";
    }
    QTest::newRow("1 MB attachment") << head
            + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
              "Content-Type: text/plain\r\n\r\nNumber: 07441\r\nDuration: 1m 5s\r\n--b1\r\n"
              "Content-Type: audio/wav; name=\"msg.wav\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + lines + "--b1--\r\n" << 1;
}

void TestSmtpServer::smtplibDelivers()
{
    QFETCH(QByteArray, message);
    QFETCH(int, recipients);
    QStringList to;
    // Recipients 300@, 301@ and so on, as many as the row asks for.
    for (int i = 0; i < recipients; ++i) {
        to << QStringLiteral("%1@pbx.example").arg(300 + i);
    }
    const QString file = writeMessage(message);
    QVERIFY(!file.isEmpty());
    const ProcessResult r = sendWithSmtplib(m_server->port(), file, to);
    // smtplib exits with 0 only if every command was accepted; its output is shown on failure.
    QVERIFY2(r.exitCode == 0, r.output.constData());
    QCOMPARE(onlyStoredMessage(), message);
}

void TestSmtpServer::dataFraming_data()
{
    // sent is everything the client writes after the 354 reply, end marker included; stored is the
    // file content expected.
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("stored");

    // One leading dot is removed from each line that starts with one: "..leading" loses one dot,
    // "..." becomes "..", and "mid.dot" is untouched.
    QTest::newRow("dot-unstuffing") << QByteArray("..leading\r\nmid.dot\r\n...\r\n.\r\n")
                                    << QByteArray(".leading\r\nmid.dot\r\n..\r\n");
    // The end marker right after the 354 counts as a line start, giving an empty file.
    QTest::newRow("empty message") << QByteArray(".\r\n") << QByteArray();
    QTest::newRow("dot and text") << QByteArray(".x\r\n.\r\n") << QByteArray("x\r\n");
    // Only CRLF "." CRLF ends the data. A dot between bare LFs is plain text and is kept, and bare
    // line ends are stored unchanged.
    QTest::newRow("bare LF kept, LF.LF does not end") << QByteArray("a\n.\nb\r\n.\r\n") << QByteArray("a\n.\nb\r\n");
    // A dot after a bare LF is not at a line start either: it ends nothing and is not unstuffed.
    QTest::newRow("LF.CRLF does not end") << QByteArray("a\n.\r\n\r\n.\r\n") << QByteArray("a\n.\r\n\r\n");
    QTest::newRow("bare CR kept") << QByteArray("a\r.\r\nb\r\r\n.\r\n") << QByteArray("a\r.\r\nb\r\r\n");
    QTest::newRow("NUL bytes kept") << QByteArray("a\0b\r\n.\r\n", 8) << QByteArray("a\0b\r\n", 5);
    // Twenty 100-byte lines ended by bare LFs make 2000 bytes before the first CRLF. They are
    // accepted, so a bare LF resets the length count.
    QTest::newRow("bare LF ends a line for the length limit") << (QByteArray(99, 'l') + "\n").repeated(20) + "\r\n.\r\n"
                                                              << (QByteArray(99, 'l') + "\n").repeated(20) + "\r\n";
    // 998 bytes plus CRLF is exactly the 1000-byte limit and passes.
    QTest::newRow("line of exactly 1000 bytes") << QByteArray(998, 'x') + "\r\n.\r\n" << QByteArray(998, 'x') + "\r\n";
    // This line is 1001 bytes on the wire but 1000 after the stuffed dot is removed, and it is
    // accepted: the limit is measured after unstuffing.
    QTest::newRow("stuffed line of 1001 bytes on the wire") << "." + QByteArray(998, '.') + "\r\n.\r\n"
                                                            << QByteArray(998, '.') + "\r\n";
}

void TestSmtpServer::dataFraming()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, stored);
    // Whole, then in small pieces so that every split of the end marker and of a
    // stuffed dot is met.
    for (const int piece : { 0, 1 }) {
        RawClient c(m_server->port());
        QVERIFY(c.reply().startsWith("220"));
        QVERIFY(c.command("MAIL FROM:<vm@pbx.example>").startsWith("250"));
        QVERIFY(c.command("RCPT TO:<305@pbx.example>").startsWith("250"));
        QVERIFY(c.command("DATA").startsWith("354"));
        if (piece == 0) {
            c.send(sent);
        } else {
            // Byte by byte for short inputs and in 7-byte pieces for rows over 100 bytes. qWait(1)
            // between sends lets each piece reach the server on its own.
            const int step = sent.size() > 100 ? 7 : 1;
            for (qsizetype i = 0; i < sent.size(); i += step) {
                c.send(sent.mid(i, step));
                QTest::qWait(1);
            }
        }
        const QByteArray r = c.reply();
        QVERIFY2(r.startsWith("250 2.0.0"), r.constData());
        QCOMPARE(onlyStoredMessage(), stored);
        QVERIFY(c.command("QUIT").startsWith("221"));
        // The stored file and its queue entry are removed, so that the second round again finds
        // exactly one of each.
        QFile::remove(m_messages + folderFiles().value(0));
        m_queues->takePendingMessage();
    }
}

void TestSmtpServer::parallelConnections()
{
    // 8 connections of 5 messages each must give 40 files, and 40 queue entries with the same
    // names.
    const int conns = 8;
    const int per = 5;
    const ProcessResult r = runClient(python(),
        { QStringLiteral("-c"), QString::fromLatin1(ParallelScript), QString::number(m_server->port()),
            QString::number(conns), QString::number(per) });
    QVERIFY2(r.exitCode == 0, r.output.constData());
    const QStringList files = folderFiles();
    QCOMPARE(files.size(), conns * per);
    QStringList queued = pending();
    QCOMPARE(queued.size(), conns * per);
    queued.sort();
    QCOMPARE(queued, files);
    QSet<QByteArray> subjects;
    for (const QString& f : files) {
        QFile file(m_messages + f);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        // Skips the 9 bytes of "Subject: ". For "Subject: n3-4" the subject is "n3-4" and the tag
        // "3-4", and the body must be 500 lines of "3-4 line", so no file holds another message's
        // bytes.
        const QByteArray subject = content.mid(9, content.indexOf("\r\n") - 9);
        const QByteArray tag = subject.mid(1);
        QCOMPARE(content, "Subject: " + subject + "\r\n\r\n" + (tag + " line\r\n").repeated(500));
        subjects.insert(subject);
    }
    // 40 distinct subjects mean no message was stored twice and none was lost.
    QCOMPARE(subjects.size(), conns * per);
    // Checked right after the client exits, without polling, so the sessions must already have
    // ended by then.
    QCOMPARE(m_server->connectionCount(), 0);
}

void TestSmtpServer::queueAndNudge()
{
    // The intake timer as its owner drives it: from 10 s to 1 s only when idle.
    QTimer intake;
    // Starts at 10000 ms. The nudge below cuts it to 1000 only while it still stands at 10000, so
    // a second nudge leaves it alone.
    intake.setInterval(10000);
    QList<int> intervalsBefore;
    QStringList queuedAtNudge;
    QList<QThread*> threads;
    // At each nudge, records the calling thread, the queue as it stands and the interval before
    // any change.
    m_queues->nudgeIntake = [&] {
        threads << QThread::currentThread();
        queuedAtNudge = m_queues->PendingMessages;
        intervalsBefore << intake.interval();
        if (intake.interval() == 10000) {
            intake.setInterval(1000);
        }
    };
    QSignalSpy queuedSignal(m_server.get(), &SmtpServer::messageQueued);
    const QString file = writeMessage("Subject: two\r\n\r\nbody\r\n");
    // The same message is sent twice on one connection, which gives two stores and two nudges.
    const ProcessResult r = sendWithSmtplib(m_server->port(), file, { QStringLiteral("305@pbx") }, {}, 2);
    QVERIFY2(r.exitCode == 0, r.output.constData());

    // The first nudge saw 10000 and shortened it; the second saw 1000 and left it.
    QCOMPARE(intervalsBefore, (QList<int>{ 10000, 1000 }));
    QCOMPARE(intake.interval(), 1000);
    // Both nudges ran on the test thread, the thread the server lives in.
    QCOMPARE(threads, (QList<QThread*>{ QThread::currentThread(), QThread::currentThread() }));
    // The name is queued before the nudge, in arrival order, and the file exists.
    const QStringList queued = pending();
    QCOMPARE(queued.size(), 2);
    // The queue seen at the last nudge already held both names, so each name is added before its
    // nudge.
    QCOMPARE(queuedAtNudge, queued);
    QCOMPARE(queuedSignal.size(), 2);
    // messageQueued carries the file name and fires in arrival order.
    QCOMPARE(queuedSignal.at(0).at(0).toString(), queued.at(0));
    QCOMPARE(queuedSignal.at(1).at(0).toString(), queued.at(1));
    for (const QString& name : queued) {
        QVERIFY(QFile::exists(m_messages + name));
    }
}

void TestSmtpServer::authentication_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("mechanism"); // "", PLAIN, LOGIN, LOGIN-initial
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    // An empty authReply is a prefix of anything, so the rows without a login pass the AUTH check
    // untouched.
    QTest::addColumn<QByteArray>("authReply");
    QTest::addColumn<QByteArray>("mailReply");

    QTest::newRow("off, no login") << false << "" << QByteArray() << QByteArray() << QByteArray() << QByteArray("250");
    // With the login off, the server still answers AUTH with 235 for any credentials.
    QTest::newRow("off, any login") << false << "PLAIN" << QByteArray("who") << QByteArray("ever") << QByteArray("235")
                                    << QByteArray("250");
    QTest::newRow("on, no login") << true << "" << QByteArray() << QByteArray() << QByteArray() << QByteArray("530");
    QTest::newRow("on, PLAIN exact") << true << "PLAIN" << QByteArray("VoiceMail") << QByteArray("Se7ret")
                                     << QByteArray("235") << QByteArray("250");
    QTest::newRow("on, LOGIN case and blanks shifted")
        << true << "LOGIN" << QByteArray(" voicemail  ") << QByteArray("SE7RET ") << QByteArray("235")
        << QByteArray("250");
    QTest::newRow("on, LOGIN with initial response case shifted")
        << true << "LOGIN-initial" << QByteArray("VOICEMAIL") << QByteArray("se7ret") << QByteArray("235")
        << QByteArray("250");
    // A refused login leaves the session unauthenticated, so MAIL gets 530.
    QTest::newRow("on, PLAIN wrong password") << true << "PLAIN" << QByteArray("VoiceMail") << QByteArray("Se7ret!")
                                              << QByteArray("535") << QByteArray("530");
    QTest::newRow("on, LOGIN wrong user")
        << true << "LOGIN" << QByteArray("VoiceMai1") << QByteArray("Se7ret") << QByteArray("535") << QByteArray("530");
}

void TestSmtpServer::authentication()
{
    QFETCH(bool, on);
    QFETCH(QString, mechanism);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, authReply);
    QFETCH(QByteArray, mailReply);
    // The user and password are the same for every row; the row's on decides whether the login is
    // in force.
    m_options->setSmtpLogin({ on, QStringLiteral("VoiceMail"), QStringLiteral("Se7ret") });

    RawClient c(m_server->port());
    QVERIFY(c.reply().startsWith("220"));
    QVERIFY(c.command("EHLO pbx").startsWith("250"));
    QByteArray r;
    if (mechanism == QLatin1String("PLAIN")) {
        // PLAIN sends, with the command, the base64 of an empty authorization identity, NUL, the
        // user, NUL and the password.
        r = c.command("AUTH PLAIN " + b64('\0' + user + '\0' + password));
    } else if (mechanism == QLatin1String("LOGIN")) {
        // LOGIN prompts twice with 334, and both challenge lines are compared whole.
        QCOMPARE(c.command("AUTH LOGIN"), QByteArray("334 VXNlcm5hbWU6\r\n"));
        QCOMPARE(c.command(b64(user)), QByteArray("334 UGFzc3dvcmQ6\r\n"));
        r = c.command(b64(password));
    } else if (mechanism == QLatin1String("LOGIN-initial")) {
        // With the user given on the AUTH line, only the second challenge comes.
        QCOMPARE(c.command("AUTH LOGIN " + b64(user)), QByteArray("334 UGFzc3dvcmQ6\r\n"));
        r = c.command(b64(password));
    }
    QVERIFY2(r.startsWith(authReply), r.constData());
    const bool refusedLogin = authReply == "535";
    // The ID0731 event text appears exactly when the AUTH reply was 535.
    QCOMPARE(TestSupport::eventLogContains(TestSupport::eventTextPart("ID0731", 0)), refusedLogin);

    r = c.command("MAIL FROM:<vm@pbx.example>");
    QVERIFY2(r.startsWith(mailReply), r.constData());
    // The ID0725 event text appears exactly when MAIL was refused with 530.
    QCOMPARE(TestSupport::eventLogContains(EventTexts::text("ID0725")), mailReply == "530");
    if (mailReply == "250") {
        QVERIFY(c.command("RCPT TO:<305@pbx.example>").startsWith("250"));
        QVERIFY(c.command("DATA").startsWith("354"));
        c.send("Subject: x\r\n\r\nok\r\n.\r\n");
        QVERIFY(c.reply().startsWith("250"));
        QCOMPARE(onlyStoredMessage(), QByteArray("Subject: x\r\n\r\nok\r\n"));
    } else {
        // A refused client may log in afterwards; the credentials are read anew.
        QVERIFY(folderFiles().isEmpty());
        QVERIFY(pending().isEmpty());
        // An empty password takes the login out of force (see loginRule), so the next MAIL in the
        // same session is accepted without any AUTH.
        m_options->setSmtpLogin({ true, QStringLiteral("VoiceMail"), QString() });
        QVERIFY(c.command("MAIL FROM:<vm@pbx.example>").startsWith("250"));
    }
}

void TestSmtpServer::realClientsAuthenticate_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("delivered");

    QTest::newRow("smtplib, case and blanks shifted") << "smtplib"
                                                      << " VOICEmail "
                                                      << "se7RET" << true;
    QTest::newRow("smtplib, wrong password") << "smtplib"
                                             << "VoiceMail"
                                             << "Secret" << false;
    QTest::newRow("swaks AUTH LOGIN, case shifted") << "swaks"
                                                    << "voicemail"
                                                    << " SE7RET " << true;
    QTest::newRow("swaks AUTH PLAIN, wrong user") << "swaks"
                                                  << "VoiceMail2"
                                                  << "Se7ret" << false;
}

void TestSmtpServer::realClientsAuthenticate()
{
    QFETCH(QString, tool);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, delivered);
    m_options->setSmtpLogin({ true, QStringLiteral("VoiceMail"), QStringLiteral("Se7ret") });
    const QByteArray message = "From: vm@pbx.example\r\nTo: 305@pbx.example\r\nSubject: auth\r\n\r\nhello\r\n";
    ProcessResult r;
    if (tool == QLatin1String("smtplib")) {
        r = sendWithSmtplib(
            m_server->port(), writeMessage(message), { QStringLiteral("305@pbx.example") }, { user, password });
    } else {
        // swaks ends the data with CRLF "." CRLF itself, so it gets the text without its last CRLF.
        if (QStandardPaths::findExecutable(QStringLiteral("swaks")).isEmpty()) {
            QSKIP("swaks is not installed");
        }
        // Rows that should deliver use AUTH LOGIN and rows that should fail use PLAIN, so swaks
        // covers both mechanisms.
        r = runClient(QStringLiteral("swaks"),
            { QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                QString::number(m_server->port()), QStringLiteral("--from"), QStringLiteral("vm@pbx.example"),
                QStringLiteral("--to"), QStringLiteral("305@pbx.example"), QStringLiteral("--auth"),
                delivered ? QStringLiteral("LOGIN") : QStringLiteral("PLAIN"), QStringLiteral("--auth-user"), user,
                QStringLiteral("--auth-password"), password, QStringLiteral("--data"),
                QLatin1Char('@') + writeMessage(message.chopped(2)), QStringLiteral("--silent"), QStringLiteral("2") });
    }
    if (delivered) {
        QVERIFY2(r.exitCode == 0, r.output.constData());
        // The stored file must equal the whole message, final CRLF included, for both tools.
        QCOMPARE(onlyStoredMessage(), message);
    } else {
        // A refused login makes the client give up with a non-zero exit. Nothing is stored or
        // queued, and the refusal is in the log.
        QVERIFY2(r.exitCode != 0, r.output.constData());
        QVERIFY(folderFiles().isEmpty());
        QVERIFY(pending().isEmpty());
        QVERIFY(TestSupport::eventLogContains(TestSupport::eventTextPart("ID0731", 0)));
    }
}

void TestSmtpServer::commandLineLimit_data()
{
    QTest::addColumn<int>("length"); // including CRLF
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("512 bytes") << 512 << QByteArray("250 2.0.0 OK\r\n");
    QTest::newRow("513 bytes") << 513 << QByteArray("500 5.5.2 Line too long\r\n");
    // A line far past the limit is still answered with a single 500 and does not end the session.
    QTest::newRow("2 MB") << 2 * 1024 * 1024 << QByteArray("500 5.5.2 Line too long\r\n");
}

void TestSmtpServer::commandLineLimit()
{
    QFETCH(int, length);
    QFETCH(QByteArray, expected);
    RawClient c(m_server->port());
    QVERIFY(c.reply().startsWith("220"));
    // The filler is length minus 7, for "NOOP " and CRLF. 512 gives 505 'A's and a 512-byte line,
    // which is accepted; 513 is one byte over.
    c.send("NOOP " + QByteArray(length - 7, 'A') + "\r\n");
    QCOMPARE(c.reply(), expected);
    // The over-long-line text, formatted with 512, is logged only for refused lines.
    QCOMPARE(TestSupport::eventLogContains(EventTexts::text("ID0723").arg(512)), expected.startsWith("500"));
    // The connection goes on as before, also after the over-long line.
    QVERIFY(c.command("MAIL FROM:<vm@pbx.example>").startsWith("250"));
    QVERIFY(c.command("RSET").startsWith("250"));
    QVERIFY(c.command("QUIT").startsWith("221"));
}

void TestSmtpServer::textLineLimit_data()
{
    QTest::addColumn<QByteArray>("line");
    // 999 'x' plus CRLF is 1001 bytes, one over the 1000-byte text line limit.
    QTest::newRow("1001 bytes") << QByteArray(999, 'x') + "\r\n";
    QTest::newRow("2 MB") << QByteArray(2 * 1024 * 1024, 'x') + "\r\n";
    // 1200 bytes ended by a bare LF: the bare LF ends the line, and that line is already too long.
    QTest::newRow("long line ending in a bare LF") << QByteArray(1200, 'y') + "\nmore\r\n";
}

void TestSmtpServer::textLineLimit()
{
    QFETCH(QByteArray, line);
    RawClient c(m_server->port());
    QVERIFY(c.reply().startsWith("220"));
    // The 500 comes as the single reply after the end marker, and the whole message is dropped.
    QCOMPARE(sendRaw(c, "Subject: long\r\n\r\n" + line + "end\r\n.\r\n"), QByteArray("500 5.5.2 Line too long\r\n"));
    QVERIFY(folderFiles().isEmpty());
    QVERIFY(pending().isEmpty());
    QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0732").arg(1000)));
    // The sender's next message on the same connection is taken.
    QVERIFY(sendRaw(c, "Subject: short\r\n\r\nok\r\n.\r\n").startsWith("250"));
    QCOMPARE(onlyStoredMessage(), QByteArray("Subject: short\r\n\r\nok\r\n"));
}

void TestSmtpServer::messageSizeCap_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("declareSize");
    QTest::addColumn<QByteArray>("expected");
    // The cap is lowered to 256 KiB so the over-cap rows stay small. Each row's size excludes the
    // end marker.
    const qint64 cap = 256 * 1024;
    // Exactly cap bytes plus ".\r\n" are accepted, so the end marker does not count toward the
    // cap.
    QTest::newRow("at the cap") << cap << false << QByteArray("250 2.0.0");
    QTest::newRow("one byte over") << cap + 1 << false << QByteArray("552 5.3.4");
    QTest::newRow("far over") << cap * 12 << false << QByteArray("552 5.3.4");
    // With SIZE declared above the cap, MAIL itself is refused and no data is sent.
    QTest::newRow("declared over with SIZE") << cap + 1 << true << QByteArray("552 5.3.4");
}

void TestSmtpServer::messageSizeCap()
{
    QFETCH(qint64, size);
    QFETCH(bool, declareSize);
    QFETCH(QByteArray, expected);
    // The default cap must be at least 64 MiB before this test lowers it.
    QVERIFY(SmtpServer::Limits().maxMessageSize >= 64LL * 1024 * 1024);
    SmtpServer::Limits limits;
    limits.maxMessageSize = 256 * 1024;
    m_server->setLimits(limits);

    RawClient c(m_server->port());
    QVERIFY(c.reply().startsWith("220"));
    const QByteArray message = messageOfSize(size);
    QCOMPARE(message.size(), size);
    if (declareSize) {
        // left(9) keeps the code and enhanced code, such as "552 5.3.4", from the MAIL reply.
        QCOMPARE(c.command("MAIL FROM:<vm@pbx.example> SIZE=" + QByteArray::number(size)).left(9), expected);
    } else {
        const QByteArray r = sendRaw(c, message + ".\r\n");
        QVERIFY2(r.startsWith(expected), r.constData());
    }
    if (expected.startsWith("250")) {
        QCOMPARE(onlyStoredMessage(), message);
    } else {
        QVERIFY(folderFiles().isEmpty());
        QVERIFY(pending().isEmpty());
        // One of two event texts must be logged; the test does not tie either of them to a row.
        QVERIFY(TestSupport::eventLogContains(TestSupport::eventTextPart("ID0733", 0))
            || TestSupport::eventLogContains(TestSupport::eventTextPart("ID0724", 1)));
        // After the refusal the session still answers commands.
        QVERIFY(c.command("NOOP").startsWith("250"));
    }
}

void TestSmtpServer::recipientLimit()
{
    SmtpServer::Limits limits;
    // Three recipients are allowed. The fourth RCPT gets a temporary 452, the first three stay in
    // the envelope, and the message is stored once.
    limits.maxRecipients = 3;
    m_server->setLimits(limits);
    RawClient c(m_server->port());
    QVERIFY(c.reply().startsWith("220"));
    QVERIFY(c.command("MAIL FROM:<vm@pbx.example>").startsWith("250"));
    for (int i = 0; i < 3; ++i) {
        QVERIFY(c.command("RCPT TO:<30" + QByteArray::number(i) + "@pbx>").startsWith("250"));
    }
    QVERIFY(c.command("RCPT TO:<309@pbx>").startsWith("452 4.5.3"));
    QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0727").arg(3)));
    QVERIFY(c.command("DATA").startsWith("354"));
    c.send("Subject: three\r\n\r\n.\r\n");
    QVERIFY(c.reply().startsWith("250"));
    QCOMPARE(onlyStoredMessage(), QByteArray("Subject: three\r\n\r\n"));
}

void TestSmtpServer::clientDropsMidData()
{
    {
        RawClient c(m_server->port());
        QVERIFY(c.reply().startsWith("220"));
        QVERIFY(c.command("MAIL FROM:<vm@pbx.example>").startsWith("250"));
        QVERIFY(c.command("RCPT TO:<305@pbx.example>").startsWith("250"));
        QVERIFY(c.command("DATA").startsWith("354"));
        // 600 KiB of 'z' made into 6144 lines of 98 'z' and CRLF, so no line hits the limit and
        // the server keeps writing.
        c.send("Subject: cut\r\n\r\n"
            + QByteArray(600 * 1024, 'z').replace(QByteArray(100, 'z'), QByteArray(98, 'z') + "\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!folderFiles().isEmpty(), WaitMs); // the partial file is being written
        // abort() drops the connection at once, without QUIT, while the server is in the middle of
        // the message.
        c.socket().abort();
    }
    // The server must notice the drop, end the session and delete the partial file; nothing is
    // queued.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, WaitMs);
    QVERIFY(folderFiles().isEmpty());
    QVERIFY(pending().isEmpty());
    QVERIFY(TestSupport::eventLogContains(TestSupport::eventTextPart("ID0716", 1)));
}

void TestSmtpServer::idleTimeout_data()
{
    QTest::addColumn<bool>("inData");
    QTest::newRow("after the greeting") << false;
    QTest::newRow("in the middle of DATA") << true;
}

void TestSmtpServer::idleTimeout()
{
    QFETCH(bool, inData);
    // In normal times the limits of RFC 5321: 5 minutes for a command, 3 for a
    // pause in DATA, 10 for the whole of it; 10 s each under stress.
    QCOMPARE(SmtpServer::Limits().commandTimeoutMs, 5 * 60 * 1000);
    QCOMPARE(SmtpServer::Limits().dataBlockTimeoutMs, 3 * 60 * 1000);
    QCOMPARE(SmtpServer::Limits().dataTimeoutMs, 10 * 60 * 1000);
    QCOMPARE(SmtpServer::Limits().stressTimeoutMs, 10 * 1000);
    QCOMPARE(SmtpServer::Limits().stressPercent, 80);
    SmtpServer::Limits limits;
    // Both pause limits are lowered to 300 ms, so a silent client is dropped within the test. The
    // whole-DATA limit keeps its default.
    limits.commandTimeoutMs = 300;
    limits.dataBlockTimeoutMs = 300;
    m_server->setLimits(limits);
    RawClient c(m_server->port());
    QVERIFY(c.reply().startsWith("220"));
    if (inData) {
        QVERIFY(c.command("MAIL FROM:<vm@pbx.example>").startsWith("250"));
        QVERIFY(c.command("RCPT TO:<305@pbx.example>").startsWith("250"));
        QVERIFY(c.command("DATA").startsWith("354"));
        // Half a line and then silence: only the pause limit in DATA can end this.
        c.send("Subject: half\r\n\r\nhalf a mess");
    }
    // The 421 4.4.2 is sent before the close. reply() still returns it if the socket has already
    // closed.
    QVERIFY(c.reply().startsWith("421 4.4.2 "));
    QVERIFY(c.waitClosed());
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, WaitMs);
    // The partial file of the half message is removed.
    QVERIFY(folderFiles().isEmpty());
    QVERIFY(pending().isEmpty());
    QVERIFY(TestSupport::eventLogContains(TestSupport::eventTextPart("ID0720", 0)));
}

void TestSmtpServer::timeLeft_data()
{
    QTest::addColumn<bool>("data");
    QTest::addColumn<int>("sinceStart");
    QTest::addColumn<int>("sinceInput");
    QTest::addColumn<bool>("stressed");
    QTest::addColumn<int>("left");
    const int min = 60 * 1000;
    // Rows use the default limits. A command has 5 min from its start whatever arrives meanwhile,
    // so 4 min in leaves 1 min, and 1 ms past gives -1; a negative result means overdue.
    QTest::newRow("command, just asked") << false << 0 << 0 << false << 5 * min;
    // Input that trickles in does not count for a command.
    QTest::newRow("command, bytes a moment ago") << false << 4 * min << 0 << false << 1 * min;
    QTest::newRow("command, past") << false << 5 * min + 1 << 0 << false << -1;
    // Under stress every limit is 10 s, so a command that has waited 30 s is 20 s overdue.
    QTest::newRow("command under stress") << false << 0 << 0 << true << 10000;
    QTest::newRow("command under stress, waiting long") << false << 30000 << 0 << true << -20000;
    // DATA takes the smaller of 10 min since its start and 3 min since the last input: 1 min in
    // and 1 min paused gives min(9, 2) = 2 min.
    QTest::newRow("DATA, a pause") << true << 60000 << 60000 << false << 2 * min;
    // Steady input 9 min in: min(1, 3) = 1 min, so the 10-minute total governs.
    QTest::newRow("DATA, steady, near its end") << true << 9 * min << 0 << false << 1 * min;
    // Stressed DATA 4 s in and 1 s since input: min(10-4, 10-1) s = 6000 ms. With 9 s since input
    // it is min(6, 1) s = 1000 ms.
    QTest::newRow("DATA under stress") << true << 4000 << 1000 << true << 6000;
    QTest::newRow("DATA under stress, paused") << true << 4000 << 9000 << true << 1000;
}

void TestSmtpServer::timeLeft()
{
    QFETCH(bool, data);
    QFETCH(int, sinceStart);
    QFETCH(int, sinceInput);
    QFETCH(bool, stressed);
    QFETCH(int, left);
    // timeLeftMs is static and takes the limits as a parameter, so these rows need no server and
    // no clock.
    QCOMPARE(SmtpServer::timeLeftMs(data ? SmtpServer::Wait::Data : SmtpServer::Wait::Command, sinceStart, sinceInput,
                 stressed, SmtpServer::Limits()),
        qint64(left));
}

void TestSmtpServer::slowSenderIsCutOff_data()
{
    QTest::addColumn<bool>("inData");
    QTest::newRow("a command line a byte at a time") << false;
    QTest::newRow("a message a byte at a time") << true;
}

void TestSmtpServer::slowSenderIsCutOff()
{
    QFETCH(bool, inData);
    SmtpServer::Limits limits;
    // The command limit and the whole-DATA limit are both 800 ms. The pause limits keep their
    // defaults, which the drip never reaches.
    limits.commandTimeoutMs = 800;
    limits.dataTimeoutMs = 800;
    m_server->setLimits(limits);
    RawClient c(m_server->port());
    QVERIFY(c.reply().startsWith("220"));
    if (inData) {
        QVERIFY(c.command("MAIL FROM:<vm@pbx.example>").startsWith("250"));
        QVERIFY(c.command("RCPT TO:<305@pbx.example>").startsWith("250"));
        QVERIFY(c.command("DATA").startsWith("354"));
    }
    // A byte every 100 ms: never idle, never done.
    QTimer drip;
    // Input every 100 ms resets every pause limit, so only the limit counted from the start can
    // end the session.
    connect(&drip, &QTimer::timeout, [&c] { c.send("x"); });
    drip.start(100);
    QElapsedTimer waited;
    waited.start();
    QVERIFY(c.reply(10000).startsWith("421 4.4.2 "));
    // The cut should come near 800 ms. A wait close to the 5 s bound would mean the trickled bytes
    // kept pushing the deadline back.
    QVERIFY2(waited.elapsed() < 5000, qPrintable(QString::number(waited.elapsed())));
    drip.stop();
    QVERIFY(c.waitClosed());
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, WaitMs);
    QVERIFY(folderFiles().isEmpty());
    QVERIFY(pending().isEmpty());
    // The limit appears in seconds, 800 ms shown as "0.8": in the ID0719 text for a command and
    // after the first part of ID0718 in DATA.
    QVERIFY(TestSupport::eventLogContains(
        inData ? TestSupport::eventTextPart("ID0718", 0) + "0.8" : EventTexts::text("ID0719").arg("0.8")));
}

void TestSmtpServer::stressCutsDeadlines()
{
    SmtpServer::Limits limits;
    limits.maxConnections = 5; // under stress from the fifth session on (more than 80 %)
    // A 500 ms stress deadline against the 1200 ms wait below, so the four older sessions are
    // overdue as soon as stress begins.
    limits.stressTimeoutMs = 500;
    m_server->setLimits(limits);
    std::vector<std::unique_ptr<RawClient>> slow;
    QTimer drip;
    // Every slow client gets a byte every 100 ms, so none of them is idle and only the deadlines
    // counted from the start matter.
    connect(&drip, &QTimer::timeout, [&slow] {
        for (auto& c : slow) {
            c->send("x");
        }
    });
    drip.start(100);
    for (int i = 0; i < 4; ++i) {
        slow.push_back(std::make_unique<RawClient>(m_server->port()));
        QVERIFY(slow.back()->reply().startsWith("220"));
    }
    // Four of five: normal deadlines, nobody is cut off.
    QTest::qWait(1200);
    // Four of five sessions is 80 %, which is not more than the threshold, so there is no stress.
    QVERIFY(!m_server->underStress());
    QCOMPARE(m_server->connectionCount(), 4);
    for (auto& c : slow) {
        QCOMPARE(c->socket().state(), QAbstractSocket::ConnectedState);
    }
    // The fifth puts the server under stress: the four that waited longer than
    // the short deadline go at once. Then the stress is over, and the fifth,
    // which came a moment ago, keeps the normal deadline.
    auto fifth = std::make_unique<RawClient>(m_server->port());
    // The fifth session makes five of five.
    QVERIFY(fifth->reply().startsWith("220"));
    for (auto& c : slow) {
        const QByteArray r = c->reply(5000);
        QVERIFY2(r.startsWith("421 4.4.2 "), r.constData());
        QVERIFY(c->waitClosed());
    }
    drip.stop();
    // With the four gone, one of five is left, far under 80 %, so the stress ends.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 1, WaitMs);
    QVERIFY(!m_server->underStress());
    // The ID0712 text is formatted with 5, 5 and 0.5, the last being the 500 ms stress deadline in
    // seconds.
    QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0712").arg(5).arg(5).arg(0.5)));
    QVERIFY(TestSupport::eventLogContains(TestSupport::eventTextPart("ID0721", 1)));
    QVERIFY(TestSupport::eventLogContains(TestSupport::eventTextPart("ID0713", 2)));
    QTest::qWait(800);
    // 800 ms later the fifth is still connected, although that is past the 500 ms stress deadline,
    // so its normal command limit applies again.
    QCOMPARE(fifth->socket().state(), QAbstractSocket::ConnectedState);
    QVERIFY(fifth->command("NOOP").startsWith("250"));
    // A newcomer is served.
    RawClient next(m_server->port());
    QVERIFY(next.reply().startsWith("220"));
    QVERIFY(next.command("NOOP").startsWith("250"));
}

void TestSmtpServer::tooManyConnections()
{
    SmtpServer::Limits limits;
    // Two sessions are allowed. The third is greeted with 421 and closed, not held back.
    limits.maxConnections = 2;
    m_server->setLimits(limits);
    RawClient a(m_server->port());
    RawClient b(m_server->port());
    QVERIFY(a.reply().startsWith("220"));
    QVERIFY(b.reply().startsWith("220"));
    RawClient c(m_server->port());
    QCOMPARE(c.reply(), QByteArray("421 4.3.2 Too many connections. Try again later.\r\n"));
    QVERIFY(c.waitClosed());
    QVERIFY(TestSupport::eventLogContains(TestSupport::eventTextPart("ID0710", 0)));
    QVERIFY(a.command("QUIT").startsWith("221"));
    QVERIFY(a.waitClosed());
    // A new client gets in only after the server has counted a's session as ended.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 1, WaitMs);
    RawClient d(m_server->port());
    QVERIFY(d.reply().startsWith("220"));
}

void TestSmtpServer::perAddressCap()
{
    // The default allows 20 sessions per source address; here it is lowered to 2.
    QCOMPARE(SmtpServer::Limits().maxConnectionsPerAddress, 20);
    SmtpServer::Limits limits;
    limits.maxConnectionsPerAddress = 2;
    m_server->setLimits(limits);
    const QHostAddress busy(QStringLiteral("127.0.0.1"));
    const QHostAddress other(QStringLiteral("127.0.0.2"));
    RawClient a(m_server->port(), busy);
    RawClient b(m_server->port(), busy);
    QVERIFY(a.reply().startsWith("220"));
    QVERIFY(b.reply().startsWith("220"));
    // The third from the same address is turned away, another address still gets in.
    RawClient c(m_server->port(), busy);
    QVERIFY(c.reply().startsWith("421 "));
    QVERIFY(c.waitClosed());
    // The ID0711 text is formatted with the busy address.
    QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0711").arg("127.0.0.1")));
    RawClient d(m_server->port(), other);
    QVERIFY(d.reply().startsWith("220"));
    QVERIFY(d.command("NOOP").startsWith("250"));
    // A slot of the busy address comes back when one of its sessions ends.
    QVERIFY(a.command("QUIT").startsWith("221"));
    QVERIFY(a.waitClosed());
    // b and d remain after a ends, which leaves one slot free for the busy address.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 2, WaitMs);
    RawClient e(m_server->port(), busy);
    QVERIFY(e.reply().startsWith("220"));
}

void TestSmtpServer::strandedPartialRemovedOnceWritable()
{
    // chattr +i on the folder makes unlinks inside it fail, even for root.
    if (QStandardPaths::findExecutable(QStringLiteral("chattr")).isEmpty()) {
        QSKIP("needs chattr to make the folder unwritable");
    }
    SmtpServer::Limits limits;
    // A stranded partial file is retried every 100 ms.
    limits.partialRetryMs = 100;
    m_server->setLimits(limits);
    bool immutable = false;
    // Clears the immutable flag on every exit path, including QSKIP and failed checks, so
    // QTemporaryDir can still remove the folder.
    auto restore = qScopeGuard([&] {
        if (immutable) {
            QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("-i"), m_messages });
        }
    });
    {
        RawClient c(m_server->port());
        QVERIFY(c.reply().startsWith("220"));
        QVERIFY(c.command("MAIL FROM:<vm@pbx.example>").startsWith("250"));
        QVERIFY(c.command("RCPT TO:<305@pbx.example>").startsWith("250"));
        QVERIFY(c.command("DATA").startsWith("354"));
        c.send("Subject: cut\r\n\r\nhalf a mess");
        // The partial file exists before the folder is frozen, so the later unlink has a file to
        // fail on.
        QTRY_COMPARE_WITH_TIMEOUT(folderFiles().size(), 1, WaitMs);
        immutable = QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("+i"), m_messages }) == 0;
        if (!immutable) {
            QSKIP("the file system has no immutable flag");
        }
        c.socket().abort();
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, WaitMs);
    // The folder refused the unlink: the file is kept in mind, not forgotten.
    QCOMPARE(folderFiles().size(), 1);
    // The server keeps the name of the file it could not delete.
    QCOMPARE(m_server->strandedPartials().size(), 1);
    QVERIFY(TestSupport::eventLogContains(TestSupport::eventTextPart("ID0714", 1)));
    // Several retry periods pass while the folder is frozen, and the file must still be there.
    QTest::qWait(300);
    QCOMPARE(folderFiles().size(), 1);

    QCOMPARE(QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("-i"), m_messages }), 0);
    immutable = false;
    // Once the folder is writable again, a retry removes the file and forgets it; nothing was ever
    // queued.
    QTRY_VERIFY_WITH_TIMEOUT(folderFiles().isEmpty(), WaitMs);
    QVERIFY(m_server->strandedPartials().isEmpty());
    QVERIFY(pending().isEmpty());
}

void TestSmtpServer::messagesFolderRecreated()
{
    // With the folder gone, the server must make it again when the message arrives, store the
    // message and log the ID0728 text.
    QVERIFY(QDir(m_messages).removeRecursively());
    const QByteArray message = "Subject: after the folder went\r\n\r\nstill here\r\n";
    const ProcessResult r = sendWithSmtplib(m_server->port(), writeMessage(message), { QStringLiteral("305@pbx") });
    QVERIFY2(r.exitCode == 0, r.output.constData());
    QCOMPARE(onlyStoredMessage(), message);
    QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0728")));
}

void TestSmtpServer::storeFailureAnswers451_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("folder cannot be created") << "blocked folder";
    QTest::newRow("file write fails") << "file size limit";
}

void TestSmtpServer::storeFailureAnswers451()
{
    QFETCH(QString, failure);
    RawClient c(m_server->port());
    QVERIFY(c.reply().startsWith("220"));
    // 3 MiB, past the 1 MiB file size limit of the second row.
    const QByteArray big = messageOfSize(3 * 1024 * 1024);
    if (failure == QLatin1String("blocked folder")) {
        // A plain file where the folder should be: even root cannot create it.
        QVERIFY(QDir(m_messages).removeRecursively());
        // A plain file named like the folder, without the trailing '/', so that the folder cannot
        // be made.
        QFile blocker(m_messages.chopped(1));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Empty data: the 451 comes as the reply to DATA, before any message bytes, so sendRaw
        // returns it and sends nothing.
        QCOMPARE(sendRaw(c, QByteArray()), QByteArray("451 4.3.0 Unknown Internal Error\r\n"));
        QVERIFY(TestSupport::eventLogContains(TestSupport::eventTextPart("ID0730", 0)));
        QVERIFY(pending().isEmpty());
        // The sender retries once the folder can be made again.
        QVERIFY(QFile::remove(m_messages.chopped(1)));
    } else {
        // The limit holds for the whole process, the server included. The 3 MiB message fails in
        // the middle of the write, the server answers 451 after the end marker, and what it wrote
        // is removed.
        FileSizeLimit limit(1024 * 1024);
        QVERIFY(limit.ok());
        QCOMPARE(sendRaw(c, big + ".\r\n"), QByteArray("451 4.3.0 Unknown Internal Error\r\n"));
        QVERIFY(TestSupport::eventLogContains(TestSupport::eventTextPart("ID0734", 0)));
        QVERIFY(folderFiles().isEmpty());
        QVERIFY(pending().isEmpty());
    }
    // The limit and the blocking file are gone by now, so the same session stores the message, as
    // a sender retrying after a 451 would.
    QVERIFY(sendRaw(c, big + ".\r\n").startsWith("250"));
    QCOMPARE(onlyStoredMessage(), big);
}

void TestSmtpServer::lifecycle()
{
    // A port in use: start fails and says so.
    QTcpServer blocker;
    // A QTcpServer holds a port, and a second SmtpServer must fail to start on it.
    QVERIFY(blocker.listen(QHostAddress::Any, 0));
    SmtpServer second(m_messages, *m_options, *m_queues);
    QVERIFY(!second.start(blocker.serverPort()));
    QVERIFY(!second.isListening());
    // Only the event text up to its "%2" placeholder is checked, with the port filled in.
    QVERIFY(TestSupport::eventLogContains(
        EventTexts::text("ID0709").arg(blocker.serverPort()).section(QStringLiteral("%2"), 0, 0)));

    // A restart removes partial files of unacknowledged messages, nothing else.
    QFile part(m_messages + SmtpServer::partialFileName(QStringLiteral("1234")));
    // One partial file and one finished message file, named by the server's own helpers.
    QVERIFY(part.open(QIODevice::WriteOnly));
    part.close();
    QFile done(m_messages + SmtpServer::messageFileName(QStringLiteral("5678")));
    QVERIFY(done.open(QIODevice::WriteOnly));
    done.close();
    // start(0) on the running server restarts it. That must delete the partial file and keep the
    // finished one.
    QVERIFY(m_server->start(0));
    QCOMPARE(folderFiles(), QStringList{ SmtpServer::messageFileName(QStringLiteral("5678")) });
    QVERIFY(done.remove());

    // Stopping closes a connection in the middle of a message, which leaves nothing.
    RawClient c(m_server->port());
    QVERIFY(c.reply().startsWith("220"));
    QVERIFY(c.command("MAIL FROM:<vm@pbx.example>").startsWith("250"));
    QVERIFY(c.command("RCPT TO:<305@pbx.example>").startsWith("250"));
    QVERIFY(c.command("DATA").startsWith("354"));
    c.send("Subject: stop\r\n\r\npart");
    QTRY_COMPARE_WITH_TIMEOUT(folderFiles().size(), 1, WaitMs);
    // stop() in the middle of a message closes the client and removes the partial file; nothing is
    // queued.
    m_server->stop();
    QVERIFY(!m_server->isListening());
    QVERIFY(c.waitClosed());
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, WaitMs);
    QVERIFY(folderFiles().isEmpty());
    QVERIFY(pending().isEmpty());
}

void TestSmtpServer::takenPortIsTakenOnceFree_data()
{
    QTest::addColumn<bool>("outgoing"); // an outgoing connection holds the port as its local one, else a listener

    QTest::newRow("another program listens on the port") << false;
    QTest::newRow("an outgoing connection holds the port") << true;
}

void TestSmtpServer::takenPortIsTakenOnceFree()
{
    QFETCH(bool, outgoing);

    QTcpServer listener;
    QTcpServer peer;
    QTcpSocket connection;
    quint16 port = 0;
    if (outgoing) {
        // A local port of the system's choosing, bound the way a plain client binds it.
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
        // DontShareAddress keeps anything else from binding the same local port while this
        // connection lives.
        QVERIFY(connection.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
        connection.connectToHost(QHostAddress::LocalHost, peer.serverPort());
        QVERIFY(connection.waitForConnected(WaitMs));
        port = connection.localPort();
    } else {
        QVERIFY(listener.listen(QHostAddress::Any, 0));
        port = listener.serverPort();
    }

    SmtpServer server(m_messages, *m_options, *m_queues);
    QSignalSpy changed(&server, &SmtpServer::listenStateChanged);
    // A taken port makes start() fail but leaves the server waiting for it. The port is
    // remembered, and the state change is signalled once.
    QVERIFY(!server.start(port));
    QVERIFY(server.waitingForPort());
    QCOMPARE(server.port(), port);
    QCOMPARE(changed.size(), 1);
    // The event log names the reason in the language in force and when the next try comes.
    const QString waiting = EventTexts::text("ID0835").arg(QString::number(port),
        SystemReason::ofSocket(QAbstractSocket::AddressInUseError, QString()), QStringLiteral("1"),
        QStringLiteral("1"));
    // On failure the whole event log is printed, to show which text came instead.
    QVERIFY2(TestSupport::eventLogContains(waiting), qPrintable(EventLog::instance().lines().join(QLatin1Char('\n'))));

    if (outgoing) {
        // The peer closes first, so the port is not kept in TIME_WAIT on this side.
        QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingConnections(), WaitMs);
        // Closing the accepted socket lets the client side see the close and become unconnected
        // before it is closed too.
        std::unique_ptr<QTcpSocket> accepted(peer.nextPendingConnection());
        accepted->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(connection.state(), QAbstractSocket::UnconnectedState, WaitMs);
        connection.close();
    } else {
        listener.close();
    }
    // A later retry binds the freed port. A second state change is signalled, and the event text
    // names the port and the try count.
    QTRY_VERIFY_WITH_TIMEOUT(server.isListening(), WaitMs);
    QCOMPARE(server.state(), SmtpServer::ListenState::Listening);
    QCOMPARE(changed.size(), 2);
    QVERIFY(TestSupport::eventLogContains(
        EventTexts::text("ID0837").arg(QString::number(port), QString::number(server.listenTries()))));
    // The port the server finally took is the one it was asked for.
    RawClient c(port);
    QVERIFY(c.reply().startsWith("220"));
}

void TestSmtpServer::startOrStopEndsTheWaitForAPort()
{
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::Any, 0));
    const quint16 port = listener.serverPort();
    SmtpServer server(m_messages, *m_options, *m_queues);

    // Started again while it waits: one wait, counted from the new start.
    QVERIFY(!server.start(port));
    // A second start while waiting restarts the wait. The try count goes back to 1, and after one
    // pause it reaches 2.
    QVERIFY(!server.start(port));
    QCOMPARE(server.listenTries(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(server.listenTries(), 2, WaitMs);
    QVERIFY(server.waitingForPort());

    // Stopped, it waits no more: the port freed later stays free.
    server.stop();
    // stop() ends the wait, and the state is Stopped, not waiting.
    QCOMPARE(server.state(), SmtpServer::ListenState::Stopped);
    listener.close();
    // Sleeps past the pause that would have come next. No try happens, the count stays at 2, and
    // the freed port can be taken by another listener, so the server did not grab it.
    QTest::qWait(SmtpServer::listenRetryPauseMs(server.listenTries()) + 500);
    QVERIFY(!server.isListening());
    QCOMPARE(server.listenTries(), 2);
    QTcpServer again;
    QVERIFY(again.listen(QHostAddress::Any, port));
}

void TestSmtpServer::listenRetryKeepsTheGoal_data()
{
    QTest::addColumn<qint64>("heldMs"); // how long another program holds the port from the start

    QTest::newRow("held 20 s") << qint64(20000);
    QTest::newRow("held 10 min") << qint64(600000);
    QTest::newRow("held a day") << qint64(86400000);
}

void TestSmtpServer::listenRetryKeepsTheGoal()
{
    QFETCH(qint64, heldMs);

    // The tries come at the growing pauses; the first after the port is freed
    // listens, at most 70 s later.
    qint64 at = 0;
    // Walks the retry schedule: try n comes listenRetryPauseMs(n) after the one before, starting
    // at 0, until a try falls at or after heldMs. With pauses of 1000 and 2000 ms, the first two
    // tries fall at 1 s and 3 s. The pause in force when the port is freed bounds how late the
    // server comes back, and the check demands at most 70 s.
    int tries = 1;
    while (at < heldMs) {
        at += SmtpServer::listenRetryPauseMs(tries++);
    }
    QVERIFY2(at - heldMs <= 70000, qPrintable(QStringLiteral("%1 ms after").arg(at - heldMs)));
    QCOMPARE(SmtpServer::listenRetryPauseMs(1), 1000);
    QCOMPARE(SmtpServer::listenRetryPauseMs(2), 2000);
}

QTEST_GUILESS_MAIN(TestSmtpServer)
#include "tst_smtpserver.moc"
