/*
 * Tests the link that reads call records from the call-accounting peer over TCP, splits them into
 * lines, filters them and queues them for the journal. A QTcpServer on the loopback plays the
 * peer, and Fixture wires one link to its options, globals, queues and hand-set status texts. The
 * fake clock installed in init controls the time-based logging. Plain helpers such as substr,
 * SMDRValid, VerificaCTIMode and statusText are checked with data rows. The socket cases cover
 * lines split across reads, stops while another process locks the journal's database, the spill
 * file used as a fallback, log limits and the reconnect timer.
 */
#include "CallAccountingLink.h"
#include "CallRecordJournal.h"
#include "CallRecordSpill.h"
#include "Clock.h"
#include "Database.h"
#include "E2eSupport.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "Globals.h"
#include "RuntimeOptions.h"
#include "SmdrRecord.h"
#include "Translation.h"
#include "WorkQueues.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A fixed fake now for every case; records dated 2024-03-05 are therefore from today.
const QDateTime kNow(QDate(2024, 3, 5), QTime(14, 5, 9));

// A record as the call-accounting program writes it (without its line end).
QString record(const QString& date, const QString& time, const QString& a, const QString& b, const QString& seconds,
    const QString& type, const QString& trunk = QStringLiteral("01"))
{
    // Fields are marked |n@|. The arguments fill fields 1 to 5, 11 and 12, the others stay empty
    // or 0, and the record ends with the |13@| marker.
    return QStringLiteral("^C_SMDR_|1@|%1|2@|%2|3@|%3|4@|%4|5@|%5|6@|0|7@||8@||9@|0|10@||11@|%6|12@|%7|13@|")
        .arg(date, time, a, b, seconds, type, trunk);
}

QString outgoing(const QString& extension, const QString& number = QStringLiteral("0721000111"))
{
    // Outgoing: the extension is field 3, the dialled number field 4, with 65 seconds of talk and
    // type 1.
    return record(QStringLiteral("2024-03-05"), QStringLiteral("14:00:00"), extension, number, QStringLiteral("65"),
        QStringLiteral("1"));
}

QString incoming(const QString& extension, const QString& number = QStringLiteral("0744123456"))
{
    // Incoming swaps the parties: the outside number is field 3 and the extension field 4, with
    // type 2.
    return record(QStringLiteral("2024-03-05"), QStringLiteral("13:59:00"), number, extension, QStringLiteral("12"),
        QStringLiteral("2"));
}

// The call-accounting program: accepts connections and sends what it is told.
class AccountingPeer : public QObject
{
public:
    AccountingPeer()
    {
        // Port 0 lets the system choose a free port, which port() reads back.
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // Only the latest accepted socket is kept, while accepted counts every connection; the
            // reconnect case relies on that count.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++accepted;
                socket = s;
            }
        });
    }
    QString port() const { return QString::number(server.serverPort()); }
    void send(const QString& text)
    {
        // Records go out as Latin-1 bytes, and flush writes them without waiting for the event
        // loop.
        socket->write(text.toLatin1());
        socket->flush();
    }

    QTcpServer server;
    QTcpSocket* socket = nullptr;
    int accepted = 0;
};

// One link with everything it reads.
struct Fixture
{
    Fixture()
    {
        // The status texts are set by hand so statusText's output can be compared as fixed
        // strings.
        translator.MessageTexts[2] = QStringLiteral("SMTP activ, Ravik conectat");
        translator.MessageTexts[3] = QStringLiteral("SMTP activ, Ravik neconectat");
        translator.MessageTexts[4] = QStringLiteral("SMTP inactiv pe portul");
        translator.MessageTexts[5] = QStringLiteral("Ravik conectat");
        translator.MessageTexts[6] = QStringLiteral("Ravik neconectat");
        globals.PortVM = 2525;
        // Counts how often the link wakes the intake after queuing lines.
        queues.nudgeIntake = [this] { ++nudges; };
        link.setSmtpActive([this] { return smtpActive; });
        // An extension has a CTI line exactly when it is listed in monitored.
        link.setCtiLineLookup([this](const QString& ext) { return monitored.contains(ext); });
    }
    QStringList queued() const { return queues.PendingCallRecords; }

    RuntimeOptions options;
    RuntimeGlobals globals;
    WorkQueues queues;
    Translator translator{ QStringLiteral("no-database") };
    bool smtpActive = true;
    QStringList monitored;
    int nudges = 0;
    // Members are built in declaration order, so everything the link is handed already exists when
    // it is built.
    CallAccountingLink link{ options, globals, queues, translator };
};

void connectTo(Fixture& f, AccountingPeer& peer)
{
    // Waiting for both sides matters: the link's state must be connected and the peer must have
    // accepted, since send() writes through peer.socket.
    f.options.RavikIpAddress = QStringLiteral("127.0.0.1");
    f.options.PortRavik = peer.port();
    f.link.openLink();
    QTRY_COMPARE(f.link.NetClient1.SocketState(), ssConnected);
    QTRY_VERIFY(peer.socket != nullptr);
}

// A main database in a temporary folder with the call-record journal, closed at the end.
struct JournalledDatabase
{
    // The file is created if missing; open records success so cases can check it before going on.
    JournalledDatabase() { open = Database::open(connection, file(), Database::OpenMode::CreateIfMissing).isOpen(); }
    ~JournalledDatabase() { Database::close(connection); }
    QString file() const { return dir.filePath(QStringLiteral("main.dbe")); }

    QTemporaryDir dir;
    const QString connection = QStringLiteral("linkJournal");
    bool open = false;
    // Declared after connection, so the journal is built with the name already set.
    CallRecordJournal journal{ connection };
};

// A link connected to a peer, its journal in a main database that another
// process holds locked (see lockJournal).
struct LockedJournal
{
    // Where the kept file lies (see giveKeptFile).
    QString keptFolder() const { return db.dir.filePath(QStringLiteral("Data")); }

    // Members are destroyed in reverse order, so the lock goes first and the database is closed
    // last, after the link and the spill.
    JournalledDatabase db;
    CallRecordJournal& journal = db.journal;
    std::unique_ptr<CallRecordSpill> spill;
    Fixture f;
    AccountingPeer peer;
    E2eDatabaseLock lock;
};

// Gives the link the kept file, in a folder beside the database that is
// there or not: a missing folder is as good as a full disk.
void giveKeptFile(LockedJournal& l, bool folderThere)
{
    if (folderThere) {
        QVERIFY(QDir().mkpath(l.keptFolder()));
    }
    // The spill file lies in the Data folder under CallRecordSpill::FileName; the queues get a
    // plain pointer, and LockedJournal keeps ownership.
    l.spill = std::make_unique<CallRecordSpill>(
        l.keptFolder() + QLatin1Char('/') + QLatin1String(CallRecordSpill::FileName));
    l.f.queues.callSpill = l.spill.get();
}

// The lines the kept file holds, in order; empty when it cannot be read.
QStringList keptLines(const CallRecordSpill& spill)
{
    CallRecordSpill::Contents kept;
    QStringList lines;
    // A failed read yields an empty list, so comparisons with the sent lines fail rather than
    // throw.
    if (spill.read(kept)) {
        for (const CallRecordSpill::Part& part : std::as_const(kept.parts)) {
            lines += part.lines;
        }
    }
    return lines;
}

// 200 records, far more than one read takes, and a line cut short at the end;
// the whole lines sent.
QStringList sendManyCalls(AccountingPeer& peer)
{
    QStringList sent;
    QByteArray bytes;
    for (int i = 0; i < 200; ++i) {
        // The number 07 followed by i padded to eight digits makes each record different, so order
        // can be checked.
        sent << outgoing(QStringLiteral("201"), QStringLiteral("07%1").arg(i, 8, 10, QLatin1Char('0')));
        bytes += sent.last().toLatin1() + "\r\n";
    }
    // The first 30 characters of a further record have no line end, so they stay held and are not
    // among the returned lines.
    peer.socket->write(bytes + outgoing(QStringLiteral("202")).left(30).toLatin1());
    return sent;
}

// Record i of a steady stream, with its line end.
QByteArray streamed(int i)
{
    // Record i is always the same bytes, so streamedLines can rebuild exactly what a stream of
    // them sent.
    return (outgoing(QStringLiteral("201"), QStringLiteral("07%1").arg(i, 8, 10, QLatin1Char('0'))) + "\r\n")
        .toLatin1();
}

// The first `count` records of the stream, as the link queues them.
QStringList streamedLines(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        // trimmed removes the CR LF, giving the line as the link queues it.
        lines << QString::fromLatin1(streamed(i).trimmed());
    }
    return lines;
}

void lockJournal(LockedJournal& l)
{
    // Order matters: the journal must be open and empty and attached to the queues before
    // connecting; the write lock is taken last, once the link is up.
    QVERIFY(l.db.open);
    QCOMPARE(l.journal.count(), qint64(0));
    l.f.queues.callJournal = &l.journal;
    connectTo(l.f, l.peer);
    // Kind::Writes lets another process block writes to the file; its error text is printed if the
    // lock cannot be taken.
    QVERIFY2(l.lock.take(l.db.file(), E2eDatabaseLock::Kind::Writes), qPrintable(l.lock.error()));
}

QStringList logLinesWith(const QString& part)
{
    QStringList out;
    // A line counts when it contains the part anywhere, so callers can match on a fixed piece of a
    // longer message.
    for (const QString& line : EventLog::instance().lines()) {
        if (line.contains(part)) {
            out << line;
        }
    }
    return out;
}

} // namespace

class TestLink : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { EventLog::instance().setEcho(false); }
    void init()
    {
        // Each case gets a fresh fake clock at kNow as the process clock; cleanup removes it again
        // so no case keeps a pointer to a freed clock.
        m_clock = std::make_unique<FakeClock>(kNow);
        Clock::setInstance(m_clock.get());
        EventLog::instance().clear();
    }
    void cleanup() { Clock::setInstance(nullptr); }

    void substrFields_data();
    void substrFields();
    void smdrValid_data();
    void smdrValid();
    void verificaCtiMode_data();
    void verificaCtiMode();
    void statusTexts_data();
    void statusTexts();

    void blockOfRecordsIsCheckedLineByLine_data();
    void blockOfRecordsIsCheckedLineByLine();
    void recordSplitAcrossReadsArrivesWhole_data();
    void recordSplitAcrossReadsArrivesWhole();
    void unterminatedLastRecordAtClose_data();
    void unterminatedLastRecordAtClose();
    void stopTakesWhatWaitsOnTheLink_data();
    void stopTakesWhatWaitsOnTheLink();
    void lockedJournalLinesGoToTheFile_data();
    void lockedJournalLinesGoToTheFile();
    void stopKeepsEachReadBeforeTheNext();
    void stopThatCanKeepNothingClosesAtOnce_data();
    void stopThatCanKeepNothingClosesAtOnce();
    void overlongLineIsDroppedAndLogged();
    void rejectedLinesAreLoggedWithinALimit();
    void reconnectsAfterThePeerCloses();
    void portZeroKeepsTheLinkClosed_data();
    void portZeroKeepsTheLinkClosed();
    void refusedLinkRetriesEarly();

private:
    std::unique_ptr<FakeClock> m_clock;
};

void TestLink::substrFields_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString rec = record(QStringLiteral("2024-03-05"), QStringLiteral("14:00:00"), QStringLiteral("201"),
        QStringLiteral("0721000111"), QStringLiteral("65"), QStringLiteral("1"), QStringLiteral("T 07"));
    QTest::newRow("date") << 1 << rec << "2024-03-05";
    QTest::newRow("time") << 2 << rec << "14:00:00";
    QTest::newRow("talk seconds") << 5 << rec << "65";
    // Field 7 is empty in every record, so an empty value between two markers is returned as
    // empty.
    QTest::newRow("empty field") << 7 << rec << "";
    QTest::newRow("type") << 11 << rec << "1";
    // The trunk field is returned exactly as sent, space included.
    QTest::newRow("trunk kept as it stands") << 12 << rec << "T 07";
    // Without the closing |13@| marker, field 12 has no end and substr gives an empty string.
    QTest::newRow("field 12 without |13@|") << 12 << QString(rec).remove(QStringLiteral("|13@|")) << "";
    // The |3@| marker is missing, so field 3 is empty even though field 4 follows.
    QTest::newRow("field absent") << 3 << QStringLiteral("^C_SMDR_|1@|x|2@|y|4@|z|5@|") << "";
    // Text between markers is returned as is, blanks included.
    QTest::newRow("blanks kept") << 3 << QStringLiteral("|3@| 201 |4@|") << " 201 ";
    QTest::newRow("no markers") << 5 << QStringLiteral("plain text") << "";
}

void TestLink::substrFields()
{
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(substr(field, text), expected);
}

void TestLink::smdrValid_data()
{
    QTest::addColumn<QString>("dateTime");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<bool>("valid");
    // The cutoff is exactly 180000 days before kNow. A record at the cutoff with no talk time is
    // rejected, but one second of talk makes start plus seconds land just inside.
    const QString limit = kNow.addDays(-180000).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QTest::newRow("today") << "2024-03-05 14:00:00"
                           << "65" << true;
    QTest::newRow("years ago") << "2017-12-31 10:00:00"
                               << "0" << true;
    // Unreadable date-times and seconds pass; only a readable time too far back is rejected.
    QTest::newRow("date in another form passes") << "31/12/2017 10:00:00"
                                                 << "65" << true;
    QTest::newRow("nothing readable passes") << " "
                                             << "" << true;
    QTest::newRow("seconds unreadable count as 0") << "2024-03-05 14:00:00"
                                                   << "abc" << true;
    QTest::newRow("far past") << "1500-01-01 00:00:00"
                              << "0" << false;
    QTest::newRow("exactly 180000 days") << limit << "0" << false;
    QTest::newRow("talk brings it inside") << limit << "1" << true;
}

void TestLink::smdrValid()
{
    QFETCH(QString, dateTime);
    QFETCH(QString, seconds);
    QFETCH(bool, valid);
    QCOMPARE(SMDRValid(dateTime, seconds), valid);
}

void TestLink::verificaCtiMode_data()
{
    QTest::addColumn<bool>("monitorCti");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("expected");
    // Extension 201 has a CTI line; the other party is 0744123456 / 202.
    QTest::newRow("monitor off") << false << "1" << true;
    // Outgoing and internal records from 201, which has a CTI line, are dropped; an incoming
    // record's extension is field 4, here 202 without a line, so it passes.
    QTest::newRow("outgoing from a monitored extension") << true << "1" << false;
    QTest::newRow("internal from a monitored extension") << true << "3" << false;
    QTest::newRow("incoming: the extension is field 4") << true << "2" << true;
}

void TestLink::verificaCtiMode()
{
    QFETCH(bool, monitorCti);
    QFETCH(QString, type);
    QFETCH(bool, expected);
    Fixture f;
    f.globals.MonitorCTI = monitorCti;
    f.monitored = { QStringLiteral("201") };
    QCOMPARE(f.link.VerificaCTIMode(type, QStringLiteral("201"), QStringLiteral("202")), expected);

    // Without the CTI lines (no lookup) no extension is monitored; a failing lookup admits.
    f.link.setCtiLineLookup({});
    QVERIFY(f.link.VerificaCTIMode(type, QStringLiteral("201"), QStringLiteral("202")));
    f.link.setCtiLineLookup([](const QString&) -> bool { throw std::runtime_error("lines table unreadable"); });
    QVERIFY(f.link.VerificaCTIMode(type, QStringLiteral("201"), QStringLiteral("202")));
}

void TestLink::statusTexts_data()
{
    QTest::addColumn<bool>("smtpActive");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("expected");
    QTest::newRow("smtp on, link on") << true << true << "SMTP activ, Ravik conectat 10.0.0.5:1353";
    QTest::newRow("smtp on, link off") << true << false << "SMTP activ, Ravik neconectat 10.0.0.5:1353";
    // With SMTP off, the port in the text is globals.PortVM, which the fixture sets to 2525.
    QTest::newRow("smtp off, link on") << false << true << "SMTP inactiv pe portul 2525, Ravik conectat 10.0.0.5:1353";
    QTest::newRow("smtp off, link off") << false << false
                                        << "SMTP inactiv pe portul 2525, Ravik neconectat 10.0.0.5:1353";
}

void TestLink::statusTexts()
{
    QFETCH(bool, smtpActive);
    QFETCH(bool, connected);
    QFETCH(QString, expected);
    Fixture f;
    f.smtpActive = smtpActive;
    f.options.RavikIpAddress = QStringLiteral("10.0.0.5");
    f.options.PortRavik = QStringLiteral("1353");
    QCOMPARE(f.link.statusText(connected), expected);
}

void TestLink::blockOfRecordsIsCheckedLineByLine_data()
{
    QTest::addColumn<bool>("monitorCti");
    QTest::addColumn<QString>("block");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("droppedLogLines");

    const QString a = outgoing(QStringLiteral("201"));
    const QString b = incoming(QStringLiteral("202"));
    const QString c = outgoing(QStringLiteral("203"));
    const QString old = record(QStringLiteral("1500-01-01"), QStringLiteral("10:00:00"), QStringLiteral("204"),
        QStringLiteral("0721"), QStringLiteral("5"), QStringLiteral("1"));
    const QString crlf = QStringLiteral("\r\n");
    QTest::newRow("three records") << false << a + crlf + b + crlf + c + crlf << QStringList{ a, b, c } << 0;
    // A lone CR, a lone LF and CR CR LF each end one line, and the extra CR does not produce a
    // rejected line.
    QTest::newRow("CR, LF and CR CR LF line ends") << false << a + "\r" + b + "\n" + c + "\r\r\n"
                                                   << QStringList{ a, b, c } << 0;
    QTest::newRow("first record monitored: only it is dropped")
        << true << a + crlf + b + crlf + c + crlf << QStringList{ b, c } << 1;
    QTest::newRow("middle record too old: only it is dropped")
        << false << a + crlf + old + crlf + c + crlf << QStringList{ a, c } << 1;
    // A line without the record tag is rejected and logged in the same way as a filtered record.
    QTest::newRow("a line without the tag is not queued")
        << false << a + crlf + QStringLiteral("RAVIK CDR SERVICE READY") + crlf + c + crlf << QStringList{ a, c } << 1;
    // Empty lines are neither queued nor counted as rejected.
    QTest::newRow("empty lines carry nothing")
        << false << crlf + a + crlf + crlf + b + crlf << QStringList{ a, b } << 0;
}

void TestLink::blockOfRecordsIsCheckedLineByLine()
{
    QFETCH(bool, monitorCti);
    QFETCH(QString, block);
    QFETCH(QStringList, expected);
    QFETCH(int, droppedLogLines);
    Fixture f;
    f.globals.MonitorCTI = monitorCti;
    f.monitored = { QStringLiteral("201") };
    // A line already queued must stay first: new lines are appended to the list.
    f.queues.PendingCallRecords << QStringLiteral("earlier line");
    AccountingPeer peer;
    connectTo(f, peer);

    peer.send(block);
    // QTRY waits for the event loop to deliver the block; the expected size includes the earlier
    // line.
    QTRY_COMPARE(f.queued().size(), 1 + expected.size());
    QCOMPARE(f.queued(), QStringList{ QStringLiteral("earlier line") } + expected);
    QVERIFY(f.nudges >= 1);
    // Every line was ended, so no unfinished tail is held.
    QCOMPARE(f.link.heldTailBytes(), 0);
    // Each dropped line logs one ID0750 line and raises rejectedLines by one.
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0750", 0)).size(), droppedLogLines);
    QCOMPARE(f.link.rejectedLines(), droppedLogLines);
}

void TestLink::recordSplitAcrossReadsArrivesWhole_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("expected");
    const QString a = outgoing(QStringLiteral("201"));
    const QString b = incoming(QStringLiteral("202"));
    // The split points are inside a field, inside a field marker, between CR and LF, and just
    // before the line end; each time, the pieces must join into whole records.
    QTest::newRow("inside a field") << a + "\r\n" + b.left(30) << b.mid(30) + "\r\n" << QStringList{ a, b };
    QTest::newRow("inside a marker") << a.left(a.indexOf(QStringLiteral("|5@|")) + 2)
                                     << a.mid(a.indexOf(QStringLiteral("|5@|")) + 2) + "\r\n"
                                     << QStringList{ a };
    QTest::newRow("between CR and LF") << a + "\r" << QStringLiteral("\n") + b + "\r\n" << QStringList{ a, b };
    QTest::newRow("right before the line end") << a << QStringLiteral("\r\n") + b + "\n" << QStringList{ a, b };
}

void TestLink::recordSplitAcrossReadsArrivesWhole()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QStringList, expected);
    Fixture f;
    AccountingPeer peer;
    connectTo(f, peer);

    peer.send(first);
    // The first part has been read (and the unfinished line held) before the rest is sent.
    QTRY_VERIFY(f.link.heldTailBytes() > 0 || f.queued().size() == 1);
    const QStringList beforeRest = f.queued();
    peer.send(second);
    QTRY_COMPARE(f.queued().size(), expected.size());
    QCOMPARE(f.queued(), expected);
    // At most the one complete record could have been queued before the rest arrived.
    QVERIFY(beforeRest.size() <= 1);
    QCOMPARE(f.link.heldTailBytes(), 0);
    QCOMPARE(f.link.rejectedLines(), 0);
    // A mended split logs neither a rejected line nor a cut record.
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0750", 0)), QStringList());
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0751", 0)), QStringList());
}

void TestLink::unterminatedLastRecordAtClose_data()
{
    QTest::addColumn<QString>("tail");
    QTest::addColumn<bool>("queued");
    const QString a = outgoing(QStringLiteral("201"));
    // An unterminated but whole record is queued when the peer closes; a cut one is dropped and
    // logged once.
    QTest::newRow("whole record") << a << true;
    QTest::newRow("cut record") << a.left(40) << false;
}

void TestLink::unterminatedLastRecordAtClose()
{
    QFETCH(QString, tail);
    QFETCH(bool, queued);
    Fixture f;
    AccountingPeer peer;
    connectTo(f, peer);
    peer.send(tail);
    // The bytes must have arrived and be held as a tail before the peer closes.
    QTRY_VERIFY(f.link.heldTailBytes() > 0);
    peer.socket->disconnectFromHost();
    QTRY_COMPARE(f.link.NetClient1.SocketState(), ssClosed);
    QCOMPARE(f.queued(), queued ? QStringList{ tail } : QStringList());
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0751", 0)).size(), queued ? 0 : 1);
    // Either way, the tail is cleared on close.
    QCOMPARE(f.link.heldTailBytes(), 0);
}

void TestLink::stopTakesWhatWaitsOnTheLink_data()
{
    QTest::addColumn<bool>("lockedAtStop");
    QTest::newRow("journal written at the stop") << false;
    QTest::newRow("journal locked at the stop") << true;
}

void TestLink::stopTakesWhatWaitsOnTheLink()
{
    QFETCH(bool, lockedAtStop);
    LockedJournal l;
    lockJournal(l);
    // A failed QVERIFY inside a helper returns only from the helper, so the case checks for
    // failure itself and stops.
    if (QTest::currentTestFailed()) {
        return;
    }

    // 200 records are more than the link takes while the journal is locked, so bytes stay unread
    // in the socket.
    const QStringList sent = sendManyCalls(l.peer);
    QTRY_COMPARE(l.peer.socket->bytesToWrite(), qint64(0));
    // With the journal locked and no spill file, the link stops reading instead of taking lines it
    // cannot keep.
    QTRY_VERIFY(l.f.link.readingPaused());
    QVERIFY(l.f.queues.PendingCallRecords.isEmpty());
    QVERIFY(l.f.queues.UnjournalledCallRecords.isEmpty());
    // With no file to keep them in, what the journal cannot take stays in the socket.
    int waiting = -1;
    // FIONREAD on the link's descriptor counts bytes the kernel still holds unread, so the records
    // are shown to wait in the socket, not in the link.
    QCOMPARE(::ioctl(int(l.f.link.NetClient1.LocalSocket()), FIONREAD, &waiting), 0);
    QVERIFY2(waiting > 0, qPrintable(QStringLiteral("%1 bytes in the socket").arg(waiting)));

    if (!lockedAtStop) {
        l.lock.release();
    }
    EventLog::instance().clear();
    // stop reads everything left on the socket before closing; the cut last record is logged once
    // as ID0751 followed by the ID0739 text.
    l.f.link.stop();
    QCOMPARE(l.f.link.NetClient1.SocketState(), ssClosed);
    // Every whole line, in order: journalled, or held for the close sequence to keep.
    QCOMPARE(lockedAtStop ? l.f.queues.UnjournalledCallRecords : l.f.queues.PendingCallRecords, sent);
    QCOMPARE(l.journal.load(), lockedAtStop ? QStringList() : sent);
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0751", 0) + EventTexts::text("ID0739")).size(), 1);
}

void TestLink::lockedJournalLinesGoToTheFile_data()
{
    QTest::addColumn<bool>("fileWritable");
    QTest::newRow("kept in the file at once") << true;
    QTest::newRow("the file cannot be written at first") << false;
}

void TestLink::lockedJournalLinesGoToTheFile()
{
    QFETCH(bool, fileWritable);
    LockedJournal l;
    lockJournal(l);
    if (QTest::currentTestFailed()) {
        return;
    }
    // The kept file's folder is missing at first in the second row.
    giveKeptFile(l, fileWritable);
    const CallRecordSpill& spill = *l.spill;

    const QStringList sent = sendManyCalls(l.peer);
    QTRY_COMPARE(l.peer.socket->bytesToWrite(), qint64(0));
    const QString stops = TestSupport::eventTextPart("ID0815", 0);
    if (!fileWritable) {
        // Neither can take them: reading stops, once said, and nothing is taken.
        QTRY_VERIFY(l.f.link.readingPaused());
        QCOMPARE(logLinesWith(stops).size(), 1);
        QVERIFY(l.f.queues.UnjournalledCallRecords.isEmpty());
        QVERIFY(!QFile::exists(spill.path()));
        // Creating the folder lets the paused link resume by writing to the spill file.
        QVERIFY(QDir().mkpath(l.keptFolder()));
    }

    // Everything read off the socket is in the file, and reading goes on.
    QTRY_COMPARE_WITH_TIMEOUT(l.f.queues.UnjournalledCallRecords, sent, 20000);
    QVERIFY(!l.f.link.readingPaused());
    int waiting = -1;
    QCOMPARE(::ioctl(int(l.f.link.NetClient1.LocalSocket()), FIONREAD, &waiting), 0);
    // Nothing is left unread in the socket; only the cut record stays in the link.
    QCOMPARE(waiting, 0);
    QCOMPARE(keptLines(spill), sent);
    QVERIFY(l.f.queues.PendingCallRecords.isEmpty());
    QCOMPARE(logLinesWith(stops).size(), fileWritable ? 0 : 1);
    // The resume text ID0816 is logged only when a pause happened.
    QCOMPARE(logLinesWith(EventTexts::text("ID0816")).size(), fileWritable ? 0 : 1);

    // The lock goes: the next journal write takes them in order, and the file goes.
    l.lock.release();
    // With the lock gone, retryJournal(true) journals the held lines in order, puts them in
    // PendingCallRecords and removes the spill file.
    QVERIFY(l.f.queues.retryJournal(true));
    QCOMPARE(l.f.queues.PendingCallRecords, sent);
    QCOMPARE(l.journal.load(), sent);
    QVERIFY(!QFile::exists(spill.path()));
}

void TestLink::stopKeepsEachReadBeforeTheNext()
{
    LockedJournal l;
    lockJournal(l);
    if (QTest::currentTestFailed()) {
        return;
    }
    // During the lock each read goes to the kept file, whose size the exchange
    // looks at before each record it writes while the stop runs.
    giveKeptFile(l, true);
    const QString file = l.spill->path();
    // Max bounds the records the stream may write and sizes seen.
    constexpr int Max = 800;
    std::atomic<bool> stopping{ false };
    std::vector<qint64> seen(Max, -1); // the file's size before record i, written by the stream's thread
    E2eRecordStream exchange(
        *l.peer.socket,
        [&](int i) {
            // Sizes are recorded only once stopping is set, so seen shows how the file grew while
            // the stop ran.
            if (stopping) {
                seen[size_t(i)] = QFileInfo(file).size();
            }
            return streamed(i);
        },
        20, Max);
    QVERIFY(exchange.isRunning());
    QTRY_VERIFY(!l.f.queues.UnjournalledCallRecords.isEmpty());
    // Lets the stream run for a while so the stop starts in the middle of the flow.
    QTest::qWait(200);
    const qint64 atStop = QFileInfo(file).size();
    stopping = true;
    l.f.link.stop();
    exchange.wait();
    const int written = exchange.written();

    // Record i+1 was written, so the exchange had not seen the close when it
    // looked at the file before record i: what grew it was kept while the stop read on.
    int grewWhileOpen = 0;
    // The last record is left out: for every earlier i, record i+1 was written after the look, so
    // the socket was still open at that look.
    for (int i = 0; i + 1 < written; ++i) {
        grewWhileOpen += seen[size_t(i)] > atStop ? 1 : 0;
    }
    // At least one look saw a file bigger than at the stop, so reads made during the stop were
    // kept before the close.
    QVERIFY2(grewWhileOpen > 0, qPrintable(QStringLiteral("%1 records written").arg(written)));
    // Everything read is kept, in order; the exchange saw the close after the last.
    QCOMPARE(l.f.link.NetClient1.SocketState(), ssClosed);
    const QStringList kept = l.f.queues.UnjournalledCallRecords;
    // The last record written may have met the close unread, so one fewer kept line is allowed.
    QVERIFY2(kept.size() >= written - 1 && kept.size() <= written,
        qPrintable(QStringLiteral("%1 of %2 kept").arg(kept.size()).arg(written)));
    // The kept lines must be the stream's first lines in order, with no gap and no repeat.
    QCOMPARE(kept, streamedLines(int(kept.size())));
    QCOMPARE(keptLines(*l.spill), kept);
}

void TestLink::stopThatCanKeepNothingClosesAtOnce_data()
{
    QTest::addColumn<bool>("pausedBefore");
    QTest::addColumn<int>("mayWrite"); // records the exchange may write after the stop began
    // The record in flight.
    QTest::newRow("the link has paused") << true << 1;
    // And those that came while the failing keep waited for the journal's lock
    // (a tenth of a second; twice that for a busy machine): they waited when the stop knew.
    QTest::newRow("a read of the stop cannot be kept") << false << 1 + 2 * Database::ShortBusyTimeoutMs / 20;
}

void TestLink::stopThatCanKeepNothingClosesAtOnce()
{
    QFETCH(bool, pausedBefore);
    QFETCH(int, mayWrite);
    LockedJournal l;
    lockJournal(l);
    if (QTest::currentTestFailed()) {
        return;
    }
    // The kept file's folder is missing from the start, or goes right before the stop.
    giveKeptFile(l, !pausedBefore);
    E2eRecordStream exchange(*l.peer.socket, streamed, 20, 800);
    QVERIFY(exchange.isRunning());
    if (pausedBefore) {
        QTRY_VERIFY(l.f.link.readingPaused());
    } else {
        QTRY_VERIFY(!l.f.queues.UnjournalledCallRecords.isEmpty());
    }
    QTest::qWait(300);
    if (!pausedBefore) {
        QVERIFY(!l.f.link.readingPaused());
        // Removing the folder makes the next spill write during the stop fail.
        QVERIFY(QDir(l.keptFolder()).removeRecursively());
    }
    const int beforeStop = exchange.written();
    EventLog::instance().clear();
    l.f.link.stop();
    exchange.wait();
    const int written = exchange.written();

    // It closed as soon as it knew: the exchange went on writing for no more
    // than that, never for the stop's time to read.
    QCOMPARE(l.f.link.NetClient1.SocketState(), ssClosed);
    // The stop must close as soon as a read cannot be kept, so at most mayWrite records may follow
    // its start.
    QVERIFY2(written - beforeStop <= mayWrite,
        qPrintable(QStringLiteral("%1 written during the stop").arg(written - beforeStop)));
    // The failure is logged exactly once.
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0970", 0)).size(), 1);
    // What it took is held, in order, for the close sequence to keep or name.
    const QStringList held = l.f.queues.UnjournalledCallRecords;
    QVERIFY2(held.size() >= written - 1 && held.size() <= written,
        qPrintable(QStringLiteral("%1 of %2 held").arg(held.size()).arg(written)));
    // Whatever was taken is held in stream order, one fewer than written at most, and nothing
    // reaches PendingCallRecords.
    QCOMPARE(held, streamedLines(int(held.size())));
    QVERIFY(l.f.queues.PendingCallRecords.isEmpty());
}

void TestLink::overlongLineIsDroppedAndLogged()
{
    Fixture f;
    const QString a = outgoing(QStringLiteral("201"));
    const QString b = incoming(QStringLiteral("202"));
    // Fed as the socket would hand it over, in 4096-byte reads.
    QByteArray stream = a.toLatin1() + "\r\n" + QByteArray(CallAccountingLink::MaxHeldTail + 5000, 'z');
    // A tag inside the continuation must not start a new record; it is still part of the overlong
    // line.
    const QByteArray rest("^C_SMDR still the same line");
    stream += rest + "\r\n" + b.toLatin1() + "\r\n";
    for (qsizetype at = 0; at < stream.size(); at += 4096) {
        f.link.takeData(stream.mid(at, 4096));
        // The held tail stays within MaxHeldTail after every piece.
        QVERIFY(f.link.heldTailBytes() <= CallAccountingLink::MaxHeldTail);
    }
    // Only the records on either side survive; the overlong line is dropped whole.
    QCOMPARE(f.queued(), (QStringList{ a, b }));
    const QStringList logged = logLinesWith(TestSupport::eventTextPart("ID0746", 1));
    QCOMPARE(logged.size(), 1);
    // The log gives the full dropped length: MaxHeldTail + 5000 + the size of rest, without the
    // line end.
    QVERIFY2(logged.first().contains(QString::number(CallAccountingLink::MaxHeldTail + 5000 + rest.size())),
        qPrintable(logged.first()));
}

void TestLink::rejectedLinesAreLoggedWithinALimit()
{
    Fixture f;
    QByteArray flood;
    for (int i = 0; i < 100; ++i) {
        flood += "noise " + QByteArray::number(i) + "\r\n";
    }
    f.link.takeData(flood);
    // All 100 noise lines are counted, but only RejectLogLimit of them are logged, the first among
    // them.
    QCOMPARE(f.link.rejectedLines(), 100);
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0750", 0)).size(), CallAccountingLink::RejectLogLimit);
    QCOMPARE(logLinesWith(QStringLiteral("noise 0")).size(), 1);

    // Before the window ends the count waits; after it the next tick writes it.
    m_clock->advanceMs(CallAccountingLink::RejectLogWindowMs - 1);
    // Port 0 keeps Timer5Timer from connecting, as portZeroKeepsTheLinkClosed shows, so the tick
    // only handles the log window.
    f.options.PortRavik = QStringLiteral("0");
    f.link.Timer5Timer();
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0752", 1)).size(), 0);
    m_clock->advanceMs(1);
    f.link.Timer5Timer();
    // At the end of the window the summary is the last log line and gives the unlogged count, 100
    // - RejectLogLimit.
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0752", 1)), QStringList{ EventLog::instance().lines().last() });
    QVERIFY(EventLog::instance().lines().last().endsWith(
        EventTexts::text("ID0752").arg(100 - CallAccountingLink::RejectLogLimit)));

    // A new window logs again.
    f.link.takeData("noise again\r\n");
    QCOMPARE(logLinesWith(QStringLiteral("noise again")).size(), 1);
}

void TestLink::reconnectsAfterThePeerCloses()
{
    Fixture f;
    // Short intervals keep the case fast; the checks below show 400 as the pace while connected
    // and 100 as the early retry after a drop.
    f.link.setIntervals({ 50, 400, 100 });
    QSignalSpy status(&f.link, &CallAccountingLink::statusChanged);
    AccountingPeer peer;
    f.options.RavikIpAddress = QStringLiteral("127.0.0.1");
    f.options.PortRavik = peer.port();
    f.link.openLink();
    f.link.startTimer();
    QTRY_COMPARE(f.link.NetClient1.SocketState(), ssConnected);
    QTRY_COMPARE(f.link.currentStatus(), QStringLiteral("SMTP activ, Ravik conectat 127.0.0.1:") + peer.port());
    // The first tick while connected only writes the status and slows the timer down.
    QTRY_COMPARE(f.link.Timer5.interval(), 400);
    // So far the peer has seen one connection.
    QCOMPARE(peer.accepted, 1);

    const QString a = outgoing(QStringLiteral("201"));
    peer.send(a + "\r\n");
    QTRY_COMPARE(f.queued(), QStringList{ a });

    peer.socket->disconnectFromHost();
    QTRY_COMPARE(f.link.NetClient1.SocketState(), ssClosed);
    // The status turns to not connected as soon as the socket closes, before any tick.
    QCOMPARE(f.link.currentStatus(), QStringLiteral("SMTP activ, Ravik neconectat 127.0.0.1:") + peer.port());
    QCOMPARE(f.link.Timer5.interval(), 100); // the early retry

    // The retry tick reopens; after it the timer is back to its normal pace.
    peer.socket = nullptr;
    QTRY_COMPARE(peer.accepted, 2);
    // Once the retry has reopened, the interval is back to 400.
    QCOMPARE(f.link.Timer5.interval(), 400);
    QTRY_COMPARE(f.link.NetClient1.SocketState(), ssConnected);
    QTRY_VERIFY(peer.socket != nullptr);
    const QString b = incoming(QStringLiteral("202"));
    peer.send(b + "\r\n");
    QTRY_COMPARE(f.queued(), (QStringList{ a, b }));
    // At least three status changes: connected, not connected and connected again.
    QVERIFY(status.count() >= 3);
}

void TestLink::portZeroKeepsTheLinkClosed_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::newRow("port 0") << "127.0.0.1"
                            << "0";
    QTest::newRow("empty port") << "127.0.0.1"
                                << "";
    // The third row pairs a real peer port with an empty address.
    QTest::newRow("empty address") << ""
                                   << "peer";
}

void TestLink::portZeroKeepsTheLinkClosed()
{
    QFETCH(QString, address);
    QFETCH(QString, port);
    Fixture f;
    f.smtpActive = false;
    AccountingPeer peer;
    f.options.RavikIpAddress = address;
    f.options.PortRavik = port == QLatin1String("peer") ? peer.port() : port;
    f.link.openLink();
    // With port 0, an empty port or an empty address, the tick does not connect; it writes the
    // not-connected status and waits 60000 ms.
    f.link.Timer5Timer();
    QCOMPARE(f.link.NetClient1.SocketState(), ssClosed);
    QCOMPARE(f.link.currentStatus(),
        QStringLiteral("SMTP inactiv pe portul 2525, Ravik neconectat ") + f.options.RavikIpAddress + QLatin1Char(':')
            + f.options.PortRavik);
    QCOMPARE(f.link.Timer5.interval(), 60000);
    QTest::qWait(50);
    // A short wait shows no connection attempt reached the peer.
    QCOMPARE(peer.accepted, 0);
}

void TestLink::refusedLinkRetriesEarly()
{
    Fixture f;
    // Bound but not listening: the connect is refused, and the port stays ours.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    const QString port = QString::number(ntohs(sa.sin_port));
    // The descriptor is closed when the case ends, on every exit path.
    auto closeFd = qScopeGuard([fd] { ::close(fd); });
    f.options.RavikIpAddress = QStringLiteral("127.0.0.1");
    f.options.PortRavik = port;
    // Right after the tick the normal 60000 ms pace is set; the refusal arrives later.
    f.link.Timer5Timer(); // not connected: close and open
    QCOMPARE(f.link.Timer5.interval(), 60000);
    // Once the connect is refused, the interval drops to 30000 for an earlier retry.
    QTRY_COMPARE(f.link.Timer5.interval(), 30000);
    // The link records this error code for the refused connect and reports its state as ssOpen.
    QCOMPARE(f.link.NetClient1.LastError(), 10061);
    QCOMPARE(f.link.NetClient1.SocketState(), ssOpen);

    // A port text that is no number is logged, and the next tick tries again.
    f.options.PortRavik = QStringLiteral("abc");
    f.link.Timer5Timer();
    QCOMPARE(f.link.NetClient1.SocketState(), ssClosed);
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0740", 2)).size(), 1);
    QCOMPARE(f.link.Timer5.interval(), 60000);
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
