/*
 * Exercises MessageIntake on real files in a temporary program folder, with a fake clock and a
 * recording store double in place of the real clock and store. Mail cases write a .msg file into
 * the messages folder and pass its bare name to Adaugamesaj. Drop cases write a description (.inf)
 * and usually a WAV into the drops folder and pass the description's full path to AdaugaAudio.
 * Each case then checks the Outcome, the ten arguments handed to the store, the short messages
 * counted, the event log lines, and which files stay, vanish or move to Failed/. initTestCase runs
 * once, and init and cleanup run around every test, so each test starts with an empty folder, a
 * new store and new intake, and a cleared log.
 */
#include "Clock.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "Globals.h"
#include "IntakeTestSupport.h"
#include "MessageIntake.h"
#include "Translation.h"

#include <QDir>
#include <QTest>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using IntakeTest::Mail;
using Outcome = MessageIntake::Outcome;

// Voice-mail e-mails and recorder drops taken in from real files in a temporary
// program folder; the store is a recording double.
class TestMessageIntake : public QObject
{
    Q_OBJECT
private slots:
    // Runs once for the whole case: it silences the log echo, fills the two translator texts that
    // events are compared with, and installs the fake clock.
    void initTestCase();
    // Runs before every test to build a fresh folder, globals, store double and intake.
    void init();
    void cleanup();

    // Mail tests. Each one writes a .msg file into the messages folder and hands Adaugamesaj its
    // bare name.
    void mailFields_data();
    void mailFields();
    void mailOutcomes_data();
    void mailOutcomes();
    void messageDuration_data();
    void messageDuration();
    void attachmentExtension_data();
    void attachmentExtension();
    // Tests from here to attachmentIsNeverWrittenThroughALink cover what stays, what is retried
    // and what is moved to Failed/ when a step fails.
    void refusedStoreKeepsMail();
    void storedMailThatStaysIsTriedAgain();
    void unwritableMessagesFolderKeepsMail();
    void setAsideKeepsEarlierFiles();
    void refusedMailNameTouchesNothing();
    void linksAndOddFilesAreRefused_data();
    void linksAndOddFilesAreRefused();
    void attachmentIsNeverWrittenThroughALink_data();
    void attachmentIsNeverWrittenThroughALink();

    // Drop tests. Each one writes a description and usually a WAV into the drops folder and hands
    // AdaugaAudio the description's full path.
    void dropFields_data();
    void dropFields();
    void dropOutcomes_data();
    void dropOutcomes();
    void unreadableDurationIsMeasured_data();
    void unreadableDurationIsMeasured();
    void refusedStoreKeepsDrop();
    void dropReadiness_data();
    void dropReadiness();
    void missingWavIsTakenOnceItLands();
    void failedDropSetsBothFilesAside();
    // mailboxFitsFolder calls the static check directly. unfitMailboxIsSetAside shows what the
    // intake does with an admitted mailbox that fails that check.
    void mailboxFitsFolder_data();
    void mailboxFitsFolder();
    void unfitMailboxIsSetAside_data();
    void unfitMailboxIsSetAside();

private:
    // Tests build file paths as messages() + name and drops() + name, so every such path relies on
    // these strings ending in a separator.
    QString messages() const { return m_paths.MessagesPath; }
    QString drops() const { return m_paths.AudioRecordsPath; }
    QStringList filesIn(const QString& folder) const
    {
        // Lists plain files only, sorted by name, so comparisons with literal lists are exact.
        // Links to nothing and FIFOs are left out; entriesIn below lists those as well.
        return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }
    // The log is cleared at the end of init, so these are only the lines written during the test
    // itself.
    QStringList newEvents() const { return EventLog::instance().lines(); }

    // Fixed start instant. init sets it again before every test because some tests advance it.
    FakeClock m_clock{ QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9)) };
    // Declared after m_clock, so it is destroyed first, while the clock it points to still exists.
    std::unique_ptr<ScopedClock> m_scopedClock;
    // Replaced in every init. Resetting it removes the folder together with every file a test
    // wrote.
    std::unique_ptr<TempProgramFolder> m_folder;
    AppPaths m_paths;
    // Reset to defaults in every init. Tests change fields such as ActiveMailboxes after the
    // intake is built and expect the intake to see the change, so this member must outlive
    // m_intake.
    RuntimeGlobals m_globals;
    // Shared by all tests. initTestCase fills the two message texts that event lines are matched
    // against.
    Translator m_translator{ QStringLiteral("no-database") };
    // Rebuilt per test. Tests read its stored, counted and finished lists and flip accept to make
    // it refuse.
    std::unique_ptr<RecordingStoreDouble> m_store;
    // Built last in init and destroyed first in cleanup, because it was given the store, paths,
    // globals and translator.
    std::unique_ptr<MessageIntake> m_intake;
};

// Event lines end with "text : mailbox". These two texts tell a stored message apart from an
// unknown mailbox.
static const QString kStoredText = QStringLiteral("Mesaj nou");
static const QString kUnknownText = QStringLiteral("Casuta necunoscuta");

void TestMessageIntake::initTestCase()
{
    // Keeps log lines out of the test output. newEvents still reads them from the log.
    EventLog::instance().setEcho(false);
    // Entry 48 is the text the tests expect after storing a message, and entry 49 the text for an
    // unknown mailbox. The indices are used as they stand.
    m_translator.MessageTexts[48] = kStoredText;
    m_translator.MessageTexts[49] = kUnknownText;
    // Installed once and never removed by a test. setNow and advanceMs on m_clock then steer the
    // current time the intake reads, which the readiness and time rows rely on.
    m_scopedClock = std::make_unique<ScopedClock>(&m_clock);
}

void TestMessageIntake::init()
{
    // Every test starts from an empty program folder without a database.
    m_folder = std::make_unique<TempProgramFolder>(TempProgramFolder::WithoutDatabase);
    QVERIFY(m_folder->isValid());
    m_paths = m_folder->paths();
    // Both watched folders are created, so the test files can be written and Failed/ can be made
    // inside them.
    QVERIFY(QDir().mkpath(m_paths.MessagesPath));
    // The drops folder receives the .inf and WAV pairs.
    QVERIFY(QDir().mkpath(m_paths.AudioRecordsPath));
    // The clock reads 14:05:09 at the start of every test. Drop rows without TIME, and mail rows
    // without a year, take their values from it.
    m_clock.setNow(QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9)));
    m_globals = RuntimeGlobals();
    // The active mailboxes form a bar-delimited list. With this value 305 and 0744 are admitted,
    // and 999, for example, is not.
    m_globals.ActiveMailboxes = QStringLiteral("|305|0744|");
    m_store = std::make_unique<RecordingStoreDouble>();
    // Built only after paths, globals, translator and store are ready, because it is given all
    // four.
    m_intake = std::make_unique<MessageIntake>(m_paths, m_globals, m_translator, *m_store);
    // Cleared after setup, so each test sees only its own event lines.
    EventLog::instance().clear();
}

void TestMessageIntake::cleanup()
{
    // The intake is destroyed first because it was given the store. The folder goes last and takes
    // every test file with it.
    m_intake.reset();
    m_store.reset();
    m_folder.reset();
}

// The local wall time of a Date header instant, as the intake reads it.
static QDateTime headerLocal(const QString& isoUtc)
{
    // A string without an offset parses as local time.
    QDateTime utc = QDateTime::fromString(isoUtc, Qt::ISODate);
    // Re-marking the parsed value as UTC turns the same wall time into a UTC instant before
    // conversion. The rows then hold the local time the intake derives, whatever the machine's
    // zone.
    utc.setTimeSpec(Qt::UTC);
    return utc.toLocalTime();
}

void TestMessageIntake::mailFields_data()
{
    // Inputs are the body lines, whether the body is HTML, the WAV length, the active list and the
    // WAVFileDuration switch. The columns from date on are the expected store arguments.
    QTest::addColumn<QStringList>("body");
    QTest::addColumn<bool>("html");
    QTest::addColumn<double>("wavSeconds");
    QTest::addColumn<QString>("active");
    QTest::addColumn<bool>("wavFileDuration");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("mailbox");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QString>("caller");

    const QString arrived = QStringLiteral("Voice message arrived on ");
    const QString number = QStringLiteral("Number: 07441");
    // For example, dur(1, 5) gives "Duration: 1m 5s", the form the intake reads from the body.
    auto dur = [](int m, int s) { return QStringLiteral("Duration: %1m %2s").arg(m).arg(s); };
    const QString a305 = QStringLiteral("|305|");

    // 15:45:00 minus the 65 s length.
    QTest::newRow("arrival minus duration") << QStringList{ arrived + "March 5, 2017 3:45 PM", number, dur(1, 5) }
                                            << false << 65.0 << a305 << true << "2017-03-05"
                                            << "15:43:55"
                                            << "305"
                                            << "00:01:05"
                                            << "07441";
    // 12 AM maps to hour 00. The 20 s message keeps its arrival time 00:10:00, because in these
    // rows only lengths of 40 s or more are taken off.
    QTest::newRow("12:10 AM is hour 00") << QStringList{ arrived + "March 5, 2017 12:10 AM", number, dur(0, 20) }
                                         << false << 20.0 << a305 << true << "2017-03-05"
                                         << "00:10:00"
                                         << "305"
                                         << "00:00:20"
                                         << "07441";
    // 12 PM stays hour 12, unlike the 12 AM row above.
    QTest::newRow("12:10 PM stays 12") << QStringList{ arrived + "March 5, 2017 12:10 PM", number, dur(0, 20) } << false
                                       << 20.0 << a305 << true << "2017-03-05"
                                       << "12:10:00"
                                       << "305"
                                       << "00:00:20"
                                       << "07441";
    // 1 PM adds twelve hours, giving 13:05. With 20 s nothing is subtracted.
    QTest::newRow("1:05 PM is 13:05") << QStringList{ arrived + "March 5, 2017 1:05 PM", number, dur(0, 20) } << false
                                      << 20.0 << a305 << true << "2017-03-05"
                                      << "13:05:00"
                                      << "305"
                                      << "00:00:20"
                                      << "07441";
    // Form B carries no year, so the expected date takes the fake clock's year and the month and
    // day from the line. The 9:05 AM arrival is kept as it is.
    QTest::newRow("form B, current year") << QStringList{ arrived + "Tue Mar 7@9:05 AM", number, dur(0, 20) } << false
                                          << 20.0 << a305 << true << "2024-03-07"
                                          << "09:05:00"
                                          << "305"
                                          << "00:00:20"
                                          << "07441";
    // Blanks around the @ are accepted, and 9:05 PM gives 21:05:00.
    QTest::newRow("form B with blanks, PM") << QStringList{ arrived + "Tue Mar 7 @ 9:05 PM", number, dur(0, 20) }
                                            << false << 20.0 << a305 << true << "2024-03-07"
                                            << "21:05:00"
                                            << "305"
                                            << "00:00:20"
                                            << "07441";
    // Keywords and month words are matched without regard to case, and "sept" is accepted as an
    // abbreviation. 11:59 pm gives 23:59:00.
    QTest::newRow("abbreviated month, lower case")
        << QStringList{ "voice message arrived on sept 9, 2017 11:59 pm", "number: 07441", "duration: 0m 20s" } << false
        << 20.0 << a305 << true << "2017-09-09"
        << "23:59:00"
        << "305"
        << "00:00:20"
        << "07441";
    // An unknown month word keeps the message's own date, not January.
    QTest::newRow("unknown month keeps header date")
        << QStringList{ arrived + "Smarch 9, 2017 11:59 PM", number, dur(0, 20) } << false << 20.0 << a305 << true
        << headerLocal("2017-03-05T15:46:00").toString("yyyy-MM-dd") << "23:59:00"
        << "305"
        << "00:00:20"
        << "07441";
    // With no arrival line, both date and time come from the Date header in local time. 20 s is
    // not subtracted.
    QTest::newRow("no arrival line: Date header") << QStringList{ number, dur(0, 20) } << false << 20.0 << a305 << true
                                                  << headerLocal("2017-03-05T15:46:00").toString("yyyy-MM-dd")
                                                  << headerLocal("2017-03-05T15:46:00").toString("hh:mm:ss") << "305"
                                                  << "00:00:20"
                                                  << "07441";
    // The line says 40 s, but WAVFileDuration is on, so the 65 s measured WAV is used: 15:45:00
    // minus 65 s is 15:43:55, and the duration is 00:01:05.
    QTest::newRow("WAV length wins") << QStringList{ arrived + "March 5, 2017 3:45 PM", number, dur(0, 40) } << false
                                     << 65.0 << a305 << true << "2017-03-05"
                                     << "15:43:55"
                                     << "305"
                                     << "00:01:05"
                                     << "07441";
    // The same mail with WAVFileDuration off uses the line's 40 s: 15:45:00 minus 40 s is
    // 15:44:20.
    QTest::newRow("WAV length off") << QStringList{ arrived + "March 5, 2017 3:45 PM", number, dur(0, 40) } << false
                                    << 65.0 << a305 << false << "2017-03-05"
                                    << "15:44:20"
                                    << "305"
                                    << "00:00:40"
                                    << "07441";
    // "65s" with no minutes is read as 65 seconds and written 00:01:05. The time is again
    // 15:43:55.
    QTest::newRow("seconds only") << QStringList{ arrived + "March 5, 2017 3:45 PM", number, "Duration: 65s" } << false
                                  << 65.0 << a305 << false << "2017-03-05"
                                  << "15:43:55"
                                  << "305"
                                  << "00:01:05"
                                  << "07441";
    // The caller 301 has a mailbox's length and is in the active list, so it becomes the mailbox
    // as well as the caller, instead of the 305 the other rows expect.
    QTest::newRow("caller of mailbox length becomes mailbox")
        << QStringList{ arrived + "March 5, 2017 3:45 PM", "Number: 301", dur(0, 20) } << false << 20.0 << "|301|305|"
        << true << "2017-03-05"
        << "15:45:00"
        << "301"
        << "00:00:20"
        << "301";
    // Tags such as <BR> separate the values just as line breaks do. The expected values match the
    // plain first row.
    QTest::newRow("HTML body") << QStringList{ "<HTML><BODY>Voice message arrived on March 5, 2017 3:45 PM<BR>Number: "
                                               "07441<BR>Duration: 1m 5s</BODY></HTML>" }
                               << true << 65.0 << a305 << true << "2017-03-05"
                               << "15:43:55"
                               << "305"
                               << "00:01:05"
                               << "07441";
    // Without a "Duration:" line the WAV is measured all the same: a 12 s message
    // is stored, not thrown away as shorter than the minimum.
    QTest::newRow("no duration line: WAV length")
        << QStringList{ arrived + "March 5, 2017 3:45 PM", number } << false << 12.0 << a305 << true << "2017-03-05"
        << "15:45:00"
        << "305"
        << "00:00:12"
        << "07441";
    // With no body, the 40 s come from the WAV, and the Date header's 15:46:00 less 40 s gives
    // 15:45:20 local. There is no Number line, so the caller is empty.
    QTest::newRow("no body: WAV length, Date header")
        << QStringList{} << false << 40.0 << a305 << true << headerLocal("2017-03-05T15:46:00").toString("yyyy-MM-dd")
        << headerLocal("2017-03-05T15:45:20").toString("hh:mm:ss") << "305"
        << "00:00:40"
        << "";
    // The time never leaves the day of the message.
    QTest::newRow("before midnight stays at 00:00:00")
        << QStringList{ arrived + "March 5, 2017 12:00 AM", number, dur(1, 0) } << false << 60.0 << a305 << true
        << "2017-03-05"
        << "00:00:00"
        << "305"
        << "00:01:00"
        << "07441";
}

void TestMessageIntake::mailFields()
{
    QFETCH(QStringList, body);
    QFETCH(bool, html);
    QFETCH(double, wavSeconds);
    QFETCH(QString, active);
    QFETCH(bool, wavFileDuration);

    // Set after the intake was built. The expected values show the intake reads both at call time.
    m_globals.ActiveMailboxes = active;
    m_globals.WAVFileDuration = wavFileDuration;
    Mail mail;
    mail.body = body;
    mail.html = html;
    // The WAV is the attachment, so its length is the measured length that WAVFileDuration
    // selects.
    mail.attachment = IntakeTest::wavBytes(wavSeconds);
    // The attachment's file name derives from this name: "MSG" becomes the kind and ".msg" the
    // extension, as the check of argument 6 shows.
    const QString name = QStringLiteral("MSG20240305140509000123456.msg");
    QVERIFY(IntakeTest::writeFile(messages() + name, mail.build()));

    // Adaugamesaj takes a name inside the messages folder, not a path.
    QCOMPARE(m_intake->Adaugamesaj(name), Outcome::Stored);

    QCOMPARE(m_store->stored.size(), 1);
    // The store arguments, in order, are date, time, mailbox, duration, kind, extension,
    // attachment path, caller, trunk and direction. Mail leaves trunk and direction empty.
    const QStringList a = m_store->stored.first().args;
    QTEST(a.at(0), "date");
    QTEST(a.at(1), "time");
    QTEST(a.at(2), "mailbox");
    QTEST(a.at(3), "duration");
    QCOMPARE(a.at(4), QStringLiteral("Voice"));
    QCOMPARE(a.at(5), QStringLiteral(".wav"));
    QCOMPARE(a.at(6), messages() + "Voice20240305140509000123456.wav");
    QTEST(a.at(7), "caller");
    QCOMPARE(a.at(8), QString());
    QCOMPARE(a.at(9), QString());
    // The store saw the whole decoded attachment.
    QVERIFY(m_store->stored.first().audioPresent);
    QCOMPARE(m_store->stored.first().audio, mail.attachment);

    QFETCH(QString, mailbox);
    // Exactly one event, ending with the stored text and the mailbox.
    QCOMPARE(newEvents().size(), 1);
    QVERIFY(newEvents().first().endsWith(kStoredText + " : " + mailbox));
    // Both the mail and its extracted attachment are gone from the folder after a successful
    // store.
    QCOMPARE(filesIn(messages()), QStringList());
}

void TestMessageIntake::mailOutcomes_data()
{
    // Raw mail bytes. Building them here lets rows cut or replace parts of a valid mail.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("outcome");
    // The number of too-short messages the store should have counted.
    QTest::addColumn<int>("counted");
    QTest::addColumn<QString>("event"); // text the only event line ends with or contains; empty: no line
    // Whether the mail should be kept whole in Failed/.
    QTest::addColumn<bool>("keptAside");

    // A well-formed 10 s mail. The truncation rows below cut copies of it.
    const QByteArray good = IntakeTest::simpleVoiceMail(10);

    // The recipient's local part 999 is not in the active list, and the event names it after the
    // unknown text.
    QTest::newRow("mailbox not admitted")
        << IntakeTest::simpleVoiceMail(10, "999@pbx.local") << int(Outcome::NotAdmitted) << 0
        << QString(kUnknownText + " : 999") << false;
    QTest::newRow("recipient without @") << IntakeTest::simpleVoiceMail(10, "305") << int(Outcome::NotAdmitted) << 0
                                         << QString(kUnknownText + " : ???") << false;
    // The active list "|305|0744|" itself contains "|305|0744|", so a search for the bar-wrapped
    // name would find it. The row expects the mailbox refused.
    QTest::newRow("bar inside mailbox is not admitted")
        << IntakeTest::simpleVoiceMail(10, "305|0744@pbx.local") << int(Outcome::NotAdmitted) << 0
        << QString(kUnknownText + " : 305|0744") << false;
    // 3 s is under the minimum. The message is counted against 305, nothing is stored and no event
    // is written.
    QTest::newRow("too short is only counted")
        << IntakeTest::simpleVoiceMail(3) << int(Outcome::TooShort) << 1 << QString() << false;

    Mail noBody;
    noBody.attachment = IntakeTest::wavBytes(3);
    // Too short even without a body: the attachment alone is measured.
    QTest::newRow("short attachment without body")
        << noBody.build() << int(Outcome::TooShort) << 1 << QString() << false;
    // Nothing to measure and no "Duration:" line: 0 s, only counted.
    Mail noDurationNoMeasure;
    // A .dat attachment is not measured. With no Duration line the length is 0 s, which counts as
    // too short.
    noDurationNoMeasure.attachmentName = QStringLiteral("message.dat");
    noDurationNoMeasure.attachment = IntakeTest::wavBytes(20);
    noDurationNoMeasure.body = QStringList{ "Voice message arrived on March 5, 2017 3:45 PM", "Number: 07441" };
    QTest::newRow("no duration line, attachment no WAV")
        << noDurationNoMeasure.build() << int(Outcome::TooShort) << 1 << QString() << false;

    Mail noAttachment;
    // Clearing the name leaves no attachment part. The result is TooShort, nothing counted, and
    // one event carrying the ID0699 text.
    noAttachment.attachmentName.clear();
    noAttachment.body = QStringList{ "Voice message arrived on March 5, 2017 3:45 PM", "Number: 07441" };
    QTest::newRow("no attachment") << noAttachment.build() << int(Outcome::TooShort) << 0
                                   << TestSupport::eventTextPart("ID0699", 1) << false;
    // A mail with no MIME parts at all is treated like one without an attachment, even though it
    // has a Duration line.
    QTest::newRow("plain single-part mail")
        << QByteArray("From: a@b\r\nTo: 305@pbx.local\r\nSubject: x\r\n\r\nDuration: 1m 5s\r\n")
        << int(Outcome::TooShort) << 0 << TestSupport::eventTextPart("ID0699", 1) << false;

    QByteArray garbage;
    // Bytes from a fixed formula that form no mail. The file is set aside with ID0703 and kept
    // byte for byte.
    for (int i = 0; i < 4096; ++i) {
        garbage += char((i * 7919 + 13) % 256);
    }
    QTest::newRow("garbage bytes") << garbage << int(Outcome::SetAside) << 0 << EventTexts::text("ID0703") << true;
    // Cut in the middle of a base64 line, and cut at a line end (whole groups of
    // four, but the closing boundary is missing).
    const qsizetype data = good.indexOf("\r\n\r\n", good.indexOf("filename=")) + 4;
    // data is the first base64 byte after the attachment's headers. Twenty lines of 78 bytes plus
    // 37 more cut inside the 21st line.
    const qsizetype middle = data + 20 * 78 + 37; // 37 characters into the 21st line
    QTest::newRow("truncated inside base64")
        << good.left(middle) << int(Outcome::SetAside) << 0 << EventTexts::text("ID0704") << true;
    // closing is the line break before the final boundary. Removing the two bytes before it
    // shortens the last base64 line while the closing boundary stays, which gives ID0706 instead
    // of ID0704.
    const qsizetype closing = good.lastIndexOf("--=_b0undary--") - 2;
    QTest::newRow("base64 cut inside a whole mail")
        << good.left(closing - 2) + good.mid(closing) << int(Outcome::SetAside) << 0 << EventTexts::text("ID0706")
        << true;
    // lineEnd lies just past the line holding middle. That cut leaves whole base64 lines but no
    // boundary, and still gives ID0704 like a cut inside a line.
    const qsizetype lineEnd = good.indexOf("\r\n", middle) + 2;
    QTest::newRow("truncated at a line end")
        << good.left(lineEnd) << int(Outcome::SetAside) << 0 << EventTexts::text("ID0704") << true;
}

void TestMessageIntake::mailOutcomes()
{
    QFETCH(QByteArray, content);
    QFETCH(int, outcome);
    QFETCH(int, counted);
    QFETCH(QString, event);
    QFETCH(bool, keptAside);

    const QString name = QStringLiteral("MSG1.msg");
    QVERIFY(IntakeTest::writeFile(messages() + name, content));

    // Compared as ints because the rows hold the outcome as int.
    QCOMPARE(int(m_intake->Adaugamesaj(name)), outcome);

    // No row here reaches a successful store.
    QCOMPARE(m_store->stored.size(), 0);
    QCOMPARE(m_store->counted.size(), counted);
    if (counted > 0) {
        // Counted short messages are charged to mailbox 305, with a size above zero MB.
        QCOMPARE(m_store->counted.first().mailbox, QStringLiteral("305"));
        QVERIFY(m_store->counted.first().sizeMb > 0);
    }
    const QStringList events = newEvents();
    // An empty event column means no line at all, not "any line".
    if (event.isEmpty()) {
        QCOMPARE(events, QStringList());
    } else {
        QCOMPARE(events.size(), 1);
        QVERIFY2(events.first().contains(event), qPrintable(events.first()));
    }
    // Nothing half-taken stays behind: no extracted attachment, and the mail is
    // either gone or kept whole in Failed/.
    QCOMPARE(filesIn(messages()), QStringList());
    // When a mail is set aside, its event names it and Failed/ holds it byte for byte. Otherwise
    // no Failed folder is created.
    if (keptAside) {
        QVERIFY(events.first().contains(name));
        QFile kept(messages() + "Failed/" + name);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
    } else {
        QVERIFY(!QFileInfo::exists(messages() + "Failed"));
    }
}

void TestMessageIntake::messageDuration_data()
{
    // lineDuration stands for the body's Duration line and measured for the WAV length. Each is
    // hh:mm:ss or empty.
    QTest::addColumn<QString>("lineDuration");
    QTest::addColumn<QString>("measured");
    QTest::addColumn<QString>("duration");
    QTest::newRow("measured wins over the line") << "00:00:40"
                                                 << "00:01:05"
                                                 << "00:01:05";
    QTest::newRow("measured without a line") << ""
                                             << "00:00:12"
                                             << "00:00:12";
    QTest::newRow("line when not measured") << "00:00:40"
                                            << ""
                                            << "00:00:40";
    // With neither length known the result is 00:00:00. The mail row with a .dat attachment and no
    // Duration line shows that counts as too short.
    QTest::newRow("neither") << ""
                             << ""
                             << "00:00:00";
}

void TestMessageIntake::messageDuration()
{
    QFETCH(QString, lineDuration);
    QFETCH(QString, measured);
    // Static, so it is checked without files. The measured length wins whenever it is not empty.
    QTEST(MessageIntake::messageDuration(lineDuration, measured), "duration");
}

void TestMessageIntake::attachmentExtension_data()
{
    QTest::addColumn<QString>("attachmentName");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("extension");

    // The kind is Voice only for a wav extension, in any case. Every other accepted name gets
    // Data.
    QTest::newRow("wav") << "message.wav"
                         << "Voice"
                         << ".wav";
    // The extension keeps the case it was written in, both in argument 5 and in the file name.
    QTest::newRow("WAV kept as written") << "MESSAGE.WAV"
                                         << "Voice"
                                         << ".WAV";
    QTest::newRow("fax") << "fax.pdf"
                         << "Data"
                         << ".pdf";
    // Ten characters after the dot are kept. Eleven fall back to .dat.
    QTest::newRow("ten characters") << "a.abcdefghij"
                                    << "Data"
                                    << ".abcdefghij";
    QTest::newRow("eleven characters") << "a.abcdefghijk"
                                       << "Data"
                                       << ".dat";
    // An extension holding a separator falls back to .dat, so the written file is still Data7.dat
    // in the messages folder.
    QTest::newRow("separator in extension") << "a.w/../../x"
                                            << "Data"
                                            << ".dat";
    // Only the text after the last dot is taken, so this name gives a Voice7.wav in the messages
    // folder.
    QTest::newRow("backslash path") << "..\\..\\evil.wav"
                                    << "Voice"
                                    << ".wav";
    // A symbol in the extension also falls back to .dat.
    QTest::newRow("symbol") << "a.w$v"
                            << "Data"
                            << ".dat";
    QTest::newRow("no extension") << "message"
                                  << "Data"
                                  << ".dat";
    // An attachment ending in .msg is written with .dat instead, so no extracted file is named
    // like a mail in the folder.
    QTest::newRow("mail extension") << "fax.msg"
                                    << "Data"
                                    << ".dat";
    // Letters outside ASCII fall back to .dat.
    QTest::newRow("non-ASCII letters") << "a.wäv"
                                       << "Data"
                                       << ".dat";
}

void TestMessageIntake::attachmentExtension()
{
    QFETCH(QString, attachmentName);
    Mail mail;
    mail.attachmentName = attachmentName;
    // There is no Number line, so the caller is empty. The Duration line and the 20 s WAV keep the
    // message long enough to store.
    mail.body = QStringList{ "Voice message arrived on March 5, 2017 3:45 PM", "Duration: 0m 20s" };
    mail.attachment = IntakeTest::wavBytes(20);
    QVERIFY(IntakeTest::writeFile(messages() + "MSG7.msg", mail.build()));

    QCOMPARE(m_intake->Adaugamesaj(QStringLiteral("MSG7.msg")), Outcome::Stored);

    QFETCH(QString, kind);
    QFETCH(QString, extension);
    QCOMPARE(m_store->stored.size(), 1);
    const QStringList a = m_store->stored.first().args;
    QCOMPARE(a.at(4), kind);
    QCOMPARE(a.at(5), extension);
    // The path is the messages folder plus the kind, the 7 from MSG7 and the extension, for
    // example Data7.pdf.
    QCOMPARE(a.at(6), messages() + kind + "7" + extension);
    // The audio the store sees is the decoded attachment, whatever extension it was given.
    QCOMPARE(m_store->stored.first().audio, mail.attachment);
    QCOMPARE(filesIn(messages()), QStringList());
    // Nothing was written outside the folder.
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files), QStringList());
}

void TestMessageIntake::refusedStoreKeepsMail()
{
    // A store that refuses the write (full disk, read-only database) is a passing
    // failure: the mail stays where it is for the intake timer to try again.
    m_store->accept = false;
    const QByteArray content = IntakeTest::simpleVoiceMail(10);
    QVERIFY(IntakeTest::writeFile(messages() + "MSG9.msg", content));

    QCOMPARE(m_intake->Adaugamesaj(QStringLiteral("MSG9.msg")), Outcome::Deferred);

    // The store was asked once and refused. The reason is in lastFailure, which carries the ID0694
    // text.
    QCOMPARE(m_store->stored.size(), 1);
    QVERIFY2(m_intake->lastFailure().contains(EventTexts::text("ID0694")), qPrintable(m_intake->lastFailure()));
    QVERIFY(!newEvents().join('\n').contains(kStoredText));
    // The mail is untouched; its extracted attachment is gone again.
    QCOMPARE(filesIn(messages()), QStringList{ "MSG9.msg" });
    QCOMPARE(IntakeTest::readFile(messages() + "MSG9.msg"), content);
    QVERIFY(!QFileInfo::exists(messages() + "Failed"));
    // finished stays empty until a try succeeds.
    QVERIFY(m_store->finished.isEmpty());

    // The next try names the same item, and the store hears when it is settled.
    m_store->accept = true;
    // The retry after the store accepts again stores the same mail.
    QCOMPARE(m_intake->Adaugamesaj(QStringLiteral("MSG9.msg")), Outcome::Stored);
    QCOMPARE(m_store->stored.size(), 2);
    // The key is "mail:" plus the mail's name and is the same on both tries. finished then holds
    // it exactly once.
    QCOMPARE(m_store->stored.at(0).key, QStringLiteral("mail:MSG9.msg"));
    QCOMPARE(m_store->stored.at(1).key, m_store->stored.at(0).key);
    QCOMPARE(m_store->finished, QStringList{ m_store->stored.at(0).key });
    QCOMPARE(filesIn(messages()), QStringList());
}

void TestMessageIntake::storedMailThatStaysIsTriedAgain()
{
    // A stored mail whose file cannot be removed is not settled: were it moved
    // aside or its tries forgotten, the next try would store it a second time.
    const QString mail = messages() + "MSG9.msg";
    QVERIFY(IntakeTest::writeFile(mail, IntakeTest::simpleVoiceMail(10)));
    // ImmutablePath sets the immutable flag while it lives and release clears it. Where that is
    // not possible the test is skipped.
    ImmutablePath stays(mail);
    if (!stays.isSet()) {
        QSKIP("needs chattr and the immutable flag to make a file that cannot be removed");
    }

    // The mail was stored, but its file could not be removed. The outcome is Deferred with ID0690
    // naming the mail, and the key is not finished.
    QCOMPARE(m_intake->Adaugamesaj(QStringLiteral("MSG9.msg")), Outcome::Deferred);
    QVERIFY2(m_intake->lastFailure().contains(EventTexts::text("ID0690").arg("MSG9.msg")),
        qPrintable(m_intake->lastFailure()));
    QVERIFY(m_store->finished.isEmpty());
    QCOMPARE(filesIn(messages()), QStringList{ "MSG9.msg" });

    QVERIFY(stays.release());
    // Once the file can be removed, the retry stores again under the same key, and only then is
    // the key finished.
    QCOMPARE(m_intake->Adaugamesaj(QStringLiteral("MSG9.msg")), Outcome::Stored);
    QCOMPARE(m_store->stored.size(), 2);
    QCOMPARE(m_store->stored.at(1).key, m_store->stored.at(0).key);
    QCOMPARE(m_store->finished, QStringList{ m_store->stored.at(0).key });
    QCOMPARE(filesIn(messages()), QStringList());
}

void TestMessageIntake::unwritableMessagesFolderKeepsMail()
{
    // The attachment cannot be written beside the mail (a full disk, a folder
    // that is read-only for a while): a passing failure, nothing goes aside.
    const QByteArray content = IntakeTest::simpleVoiceMail(10);
    QVERIFY(IntakeTest::writeFile(messages() + "MSG9.msg", content));
    // The messages folder is made immutable, so no attachment can be written beside the mail.
    ImmutablePath readOnly(messages());
    if (!readOnly.isSet()) {
        QSKIP("needs chattr and the immutable flag to make the folder read-only");
    }

    // Deferred before the store is reached, with the first part of ID0698 in lastFailure.
    QCOMPARE(m_intake->Adaugamesaj(QStringLiteral("MSG9.msg")), Outcome::Deferred);
    QVERIFY2(
        m_intake->lastFailure().contains(TestSupport::eventTextPart("ID0698", 0)), qPrintable(m_intake->lastFailure()));
    QVERIFY(m_store->stored.isEmpty());
    // The flag is cleared before the listing and the retry.
    QVERIFY(readOnly.release());
    QCOMPARE(filesIn(messages()), QStringList{ "MSG9.msg" });
    QCOMPARE(IntakeTest::readFile(messages() + "MSG9.msg"), content);

    // The retry stores the mail normally and removes it.
    QCOMPARE(m_intake->Adaugamesaj(QStringLiteral("MSG9.msg")), Outcome::Stored);
    QCOMPARE(m_store->stored.size(), 1);
    QCOMPARE(filesIn(messages()), QStringList());
}

void TestMessageIntake::setAsideKeepsEarlierFiles()
{
    // A file that is no mail can never be stored: it goes aside, next to an
    // earlier file of its name without overwriting it.
    const QByteArray content = "no mail at all";
    // Text that is no mail: it can never be stored and must go aside.
    QVERIFY(IntakeTest::writeFile(messages() + "MSG9.msg", content));
    QVERIFY(QDir().mkpath(messages() + "Failed"));
    // An earlier file of the same name already sits in Failed/.
    QVERIFY(IntakeTest::writeFile(messages() + "Failed/MSG9.msg", "an older one"));

    QCOMPARE(m_intake->Adaugamesaj(QStringLiteral("MSG9.msg")), Outcome::SetAside);

    QCOMPARE(m_store->stored.size(), 0);
    QCOMPARE(filesIn(messages()), QStringList());
    // The earlier file keeps its name, and the new one gets _1 before the extension.
    QCOMPARE(filesIn(messages() + "Failed"), (QStringList{ "MSG9.msg", "MSG9_1.msg" }));
    QCOMPARE(IntakeTest::readFile(messages() + "Failed/MSG9_1.msg"), content);
    QCOMPARE(IntakeTest::readFile(messages() + "Failed/MSG9.msg"), QByteArray("an older one"));
}

void TestMessageIntake::refusedMailNameTouchesNothing()
{
    const QString outside = m_folder->path() + "/outside.msg";
    QVERIFY(IntakeTest::writeFile(outside, IntakeTest::simpleVoiceMail(10)));
    // A name leading out of the messages folder is refused as SetAside. The outside file stays
    // where it is, nothing is stored, and one event is written.
    QCOMPARE(m_intake->Adaugamesaj(QStringLiteral("../outside.msg")), Outcome::SetAside);
    QVERIFY(QFileInfo::exists(outside));
    QCOMPARE(m_store->stored.size(), 0);
    QCOMPARE(newEvents().size(), 1);
}

// How an entry of a watched folder stands in for a file: a symbolic link to a
// file elsewhere, a link to nothing, a second name (hard link) of a file
// elsewhere, a FIFO.
enum class OddEntry { Link, DanglingLink, HardLink, Fifo };

// Makes `path` an entry of kind `kind` for the file `outside` (written first with
// `content`, except for a dangling link and a FIFO).
static bool makeOddEntry(OddEntry kind, const QString& path, const QString& outside, const QByteArray& content)
{
    // encodeName gives the local 8-bit path that the POSIX calls need.
    const QByteArray name = QFile::encodeName(path);
    const QByteArray target = QFile::encodeName(outside);
    switch (kind) {
    case OddEntry::Link:
        // The target is written first, so the link points at an existing file.
        return IntakeTest::writeFile(outside, content) && ::symlink(target.constData(), name.constData()) == 0;
    case OddEntry::DanglingLink:
        // The target is not written, so the link points at nothing.
        return ::symlink(target.constData(), name.constData()) == 0;
    case OddEntry::HardLink:
        // A hard link gives a second name to the same file, so its contents are shared with
        // outside.
        return IntakeTest::writeFile(outside, content) && ::link(target.constData(), name.constData()) == 0;
    case OddEntry::Fifo:
        // A FIFO has no outside file, and mode 0600 limits it to the owner.
        return ::mkfifo(name.constData(), 0600) == 0;
    }
    // Reached only for a value outside the enum.
    return false;
}

// Every entry of `folder` but folders, links to nothing and FIFOs included.
static QStringList entriesIn(const QString& folder)
{
    // QDir::System makes links to nothing and FIFOs visible, which QDir::Files alone leaves out.
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void TestMessageIntake::linksAndOddFilesAreRefused_data()
{
    // True tests a drop pair, false a single mail.
    QTest::addColumn<bool>("drop"); // else a mail
    QTest::addColumn<QString>("odd"); // the name in the folder that is no plain file
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");

    // Each kind of oddity has its own event text: a link (dangling or not), a special file, and a
    // second name.
    const QString link = EventTexts::text("ID0671");
    const QString special = EventTexts::text("ID0672");
    const QString hard = EventTexts::text("ID0673");
    // The recorder's WAV is what would be stored as the recording.
    QTest::newRow("drop, WAV links to a file elsewhere") << true << "d.wav" << int(OddEntry::Link) << link;
    // A link to nothing is refused with the same link text as a working link.
    QTest::newRow("drop, WAV links to nothing") << true << "d.wav" << int(OddEntry::DanglingLink) << link;
    QTest::newRow("drop, WAV is a second name") << true << "d.wav" << int(OddEntry::HardLink) << hard;
    QTest::newRow("drop, WAV is a FIFO") << true << "d.wav" << int(OddEntry::Fifo) << special;
    // The description itself can be odd too. The pair is still refused as a whole.
    QTest::newRow("drop, description links elsewhere") << true << "d.inf" << int(OddEntry::Link) << link;
    QTest::newRow("drop, description is a second name") << true << "d.inf" << int(OddEntry::HardLink) << hard;
    QTest::newRow("mail links to a mail elsewhere") << false << "MSG1.msg" << int(OddEntry::Link) << link;
    QTest::newRow("mail is a second name") << false << "MSG1.msg" << int(OddEntry::HardLink) << hard;
    QTest::newRow("mail is a FIFO") << false << "MSG1.msg" << int(OddEntry::Fifo) << special;
}

void TestMessageIntake::linksAndOddFilesAreRefused()
{
    QFETCH(bool, drop);
    QFETCH(QString, odd);
    QFETCH(int, kind);
    QFETCH(QString, reason);

    // What lies elsewhere: a recording, a description, a mail, each one the
    // intake would take in whole.
    const QByteArray wav = IntakeTest::wavBytes(10);
    const QByteArray inf = "EXT=305\nDURATION=00:00:10\n";
    const QByteArray mail = IntakeTest::simpleVoiceMail(10);
    // A drop is the pair d.inf and d.wav, and a mail is the single MSG1.msg.
    const QString folder = drop ? drops() : messages();
    const QStringList names = drop ? QStringList{ "d.inf", "d.wav" } : QStringList{ "MSG1.msg" };
    // outside lies in the program folder, beside the watched folder rather than inside it.
    const QString outside = m_folder->path() + "/outside-" + odd;
    // The outside file holds content valid for the role it stands in for, so only its oddness can
    // cause the refusal.
    const QByteArray content = odd.endsWith(".wav") ? wav : odd.endsWith(".inf") ? inf : mail;
    QVERIFY(makeOddEntry(OddEntry(kind), folder + odd, outside, content));
    // The other file of a drop pair is written as a plain file.
    for (const QString& name : names) {
        if (name != odd) {
            QVERIFY(IntakeTest::writeFile(folder + name, name.endsWith(".wav") ? wav : inf));
        }
    }

    // Drops are addressed through the description even when the WAV is the odd entry.
    const Outcome outcome = drop ? m_intake->AdaugaAudio(drops() + "d.inf") : m_intake->Adaugamesaj("MSG1.msg");

    // The whole item is refused: nothing is stored or counted.
    QCOMPARE(outcome, Outcome::SetAside);
    QCOMPARE(m_store->stored.size(), 0);
    QCOMPARE(m_store->counted.size(), 0);
    // Moved aside as they are: a link stays a link to the same place.
    QCOMPARE(entriesIn(folder), QStringList());
    // Every file of the item is moved to Failed/, the plain partner included, and none stays
    // behind.
    QCOMPARE(entriesIn(folder + "Failed"), names);
    const QFileInfo kept(folder + "Failed/" + odd);
    // A symbolic link is expected to stay one after the move, pointing at the same outside path.
    QCOMPARE(kept.isSymLink(), kind == int(OddEntry::Link) || kind == int(OddEntry::DanglingLink));
    if (kept.isSymLink()) {
        QCOMPARE(kept.symLinkTarget(), outside);
    }
    // What lies elsewhere is neither read into the store, moved nor changed.
    if (kind == int(OddEntry::Link) || kind == int(OddEntry::HardLink)) {
        // For a working link or a second name, the outside file keeps its content. A dangling link
        // and a FIFO have no content to check.
        QCOMPARE(IntakeTest::readFile(outside), content);
    }
    const QStringList events = newEvents();
    // One event per file moved, each naming the reason and Failed.
    QCOMPARE(events.size(), names.size());
    for (const QString& event : events) {
        QVERIFY2(event.contains(reason) && event.contains("Failed"), qPrintable(event));
    }
}

void TestMessageIntake::attachmentIsNeverWrittenThroughALink_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("a link to a file elsewhere") << int(OddEntry::Link);
    QTest::newRow("a second name of a file elsewhere") << int(OddEntry::HardLink);
    QTest::newRow("a link to nothing") << int(OddEntry::DanglingLink);
}

void TestMessageIntake::attachmentIsNeverWrittenThroughALink()
{
    QFETCH(int, kind);
    // The name the attachment of MSG7.msg is written under is taken already.
    const QString outside = m_folder->path() + "/precious.wav";
    const QByteArray precious = "not to be overwritten";
    // Voice7.wav is the name that MSG7.msg's 10 s WAV attachment would be written under.
    QVERIFY(makeOddEntry(OddEntry(kind), messages() + "Voice7.wav", outside, precious));
    Mail mail;
    mail.body = QStringList{ "Number: 0744123456", "Duration: 0m 10s" };
    mail.attachment = IntakeTest::wavBytes(10);
    QVERIFY(IntakeTest::writeFile(messages() + "MSG7.msg", mail.build()));

    // Stored despite the taken name, and the audio equals the attachment.
    QCOMPARE(m_intake->Adaugamesaj("MSG7.msg"), Outcome::Stored);

    QCOMPARE(m_store->stored.size(), 1);
    QCOMPARE(m_store->stored.first().audio, mail.attachment);
    // The odd entry is gone from the folder as well, and no other file remains.
    QCOMPARE(entriesIn(messages()), QStringList());
    // For a dangling link, nothing is created at the place it points to. For the other kinds, the
    // outside file keeps its bytes.
    if (kind == int(OddEntry::DanglingLink)) {
        QVERIFY(!QFileInfo::exists(outside));
    } else {
        QCOMPARE(IntakeTest::readFile(outside), precious);
    }
}

void TestMessageIntake::dropFields_data()
{
    // The raw description text. The other columns are the expected store arguments.
    QTest::addColumn<QString>("inf");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("mailbox");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("trunk");
    QTest::addColumn<QString>("direction");

    // Now is 2024-03-05 14:05:09. The stored time depends on the order of TIME
    // and DURATION and on whether the duration exceeds 30 s.
    QTest::newRow("TIME, DURATION up to 30 s") << "EXT=305\nTIME=10:00:00\nDURATION=00:00:20"
                                               << "2024-03-05"
                                               << "10:00:20"
                                               << "305"
                                               << "00:00:20"
                                               << "305"
                                               << ""
                                               << "";
    // TIME followed by a duration over 30 s keeps 10:00:00. The row above, with 20 s, added it to
    // give 10:00:20.
    QTest::newRow("TIME, DURATION over 30 s") << "EXT=305\nTIME=10:00:00\nDURATION=00:01:00"
                                              << "2024-03-05"
                                              << "10:00:00"
                                              << "305"
                                              << "00:01:00"
                                              << "305"
                                              << ""
                                              << "";
    // DURATION before TIME, at 20 s, keeps TIME as written.
    QTest::newRow("DURATION, TIME up to 30 s") << "EXT=305\nDURATION=00:00:20\nTIME=10:00:00"
                                               << "2024-03-05"
                                               << "10:00:00"
                                               << "305"
                                               << "00:00:20"
                                               << "305"
                                               << ""
                                               << "";
    // DURATION before TIME, over 30 s, subtracts the duration: 10:00:00 minus 60 s is 09:59:00.
    QTest::newRow("DURATION, TIME over 30 s") << "EXT=305\nDURATION=00:01:00\nTIME=10:00:00"
                                              << "2024-03-05"
                                              << "09:59:00"
                                              << "305"
                                              << "00:01:00"
                                              << "305"
                                              << ""
                                              << "";
    // Without TIME the fake clock's 14:05:09 is used, and 20 s is added to give 14:05:29.
    QTest::newRow("no TIME, up to 30 s") << "EXT=305\nDURATION=00:00:20"
                                         << "2024-03-05"
                                         << "14:05:29"
                                         << "305"
                                         << "00:00:20"
                                         << "305"
                                         << ""
                                         << "";
    // Without TIME and over 30 s, the clock's 14:05:09 is kept.
    QTest::newRow("no TIME, over 30 s") << "EXT=305\nDURATION=00:01:00"
                                        << "2024-03-05"
                                        << "14:05:09"
                                        << "305"
                                        << "00:01:00"
                                        << "305"
                                        << ""
                                        << "";
    // 60 s after TIME is not added, so 23:59:30 stays and the date does not move to the next day.
    QTest::newRow("round trip over midnight") << "EXT=305\nTIME=23:59:30\nDURATION=00:01:00"
                                              << "2024-03-05"
                                              << "23:59:30"
                                              << "305"
                                              << "00:01:00"
                                              << "305"
                                              << ""
                                              << "";
    // 00:00:20 minus 60 s would fall before midnight. The row expects it held at 00:00:00 on the
    // same date.
    QTest::newRow("before midnight stays at 00:00:00") << "EXT=305\nDURATION=00:01:00\nTIME=00:00:20"
                                                       << "2024-03-05"
                                                       << "00:00:00"
                                                       << "305"
                                                       << "00:01:00"
                                                       << "305"
                                                       << ""
                                                       << "";
    // Keys match without regard to case, and lines may end in CRLF. DATE sets the date, 08:00:00
    // plus 10 s gives 08:00:10, and the TRUNK and DIR values are upper-cased.
    QTest::newRow("all keys, lower case, CRLF")
        << "date=2017-03-05\r\ntime=08:00:00\r\next=305\r\ncaller=0722123456\r\ntrunk=t1\r\nduration=00:00:10\r\ndir=in"
        << "2017-03-05"
        << "08:00:10"
        << "305"
        << "00:00:10"
        << "0722123456"
        << "T1"
        << "IN";
    // EXT gives the mailbox and CALLER keeps its own value. Rows without CALLER reuse EXT, 305, as
    // the caller.
    QTest::newRow("EXT fills the caller") << "EXT=305\nDURATION=00:00:10\nCALLER=0744"
                                          << "2024-03-05"
                                          << "14:05:19"
                                          << "305"
                                          << "00:00:10"
                                          << "0744"
                                          << ""
                                          << "";
    // Without EXT, CALLER 0744 also becomes the mailbox and is admitted. No DURATION gives
    // 00:00:00, yet DIR=1 still stores the drop at 14:05:09.
    QTest::newRow("CALLER fills the mailbox") << "CALLER=0744\nDIR=1"
                                              << "2024-03-05"
                                              << "14:05:09"
                                              << "0744"
                                              << "00:00:00"
                                              << "0744"
                                              << ""
                                              << "1";
    // After the key, one separator character (":" or a blank here) is skipped and the value
    // trimmed. That gives 305, and 14:05:09 plus 10 s is 14:05:19.
    QTest::newRow("any separator, value trimmed") << "EXT: 305 \nDURATION 00:00:10"
                                                  << "2024-03-05"
                                                  << "14:05:19"
                                                  << "305"
                                                  << "00:00:10"
                                                  << "305"
                                                  << ""
                                                  << "";
    // DIR stores what is shorter than the minimum.
    QTest::newRow("short with direction") << "EXT=305\nDURATION=00:00:03\nDIR=1"
                                          << "2024-03-05"
                                          << "14:05:12"
                                          << "305"
                                          << "00:00:03"
                                          << "305"
                                          << ""
                                          << "1";
}

void TestMessageIntake::dropFields()
{
    QFETCH(QString, inf);
    // The WAV is 2 s, while the expected durations come from DURATION, not from the file.
    const QByteArray wav = IntakeTest::wavBytes(2);
    QVERIFY(IntakeTest::writeFile(drops() + "rec1.wav", wav));
    QVERIFY(IntakeTest::writeFile(drops() + "rec1.inf", inf.toUtf8()));

    // AdaugaAudio takes the full path of the description.
    QCOMPARE(m_intake->AdaugaAudio(drops() + "rec1.inf"), Outcome::Stored);

    QCOMPARE(m_store->stored.size(), 1);
    const QStringList a = m_store->stored.first().args;
    QTEST(a.at(0), "date");
    QTEST(a.at(1), "time");
    QTEST(a.at(2), "mailbox");
    QTEST(a.at(3), "duration");
    QCOMPARE(a.at(4), QStringLiteral("Voice"));
    QCOMPARE(a.at(5), QStringLiteral(".wav"));
    // The stored path is the WAV as it lies in the drops folder.
    QCOMPARE(a.at(6), drops() + "rec1.wav");
    QTEST(a.at(7), "caller");
    // Mail always leaves trunk and direction empty, but drops can fill them.
    QTEST(a.at(8), "trunk");
    QTEST(a.at(9), "direction");
    QCOMPARE(m_store->stored.first().audio, wav);
    QFETCH(QString, mailbox);
    QCOMPARE(newEvents().size(), 1);
    QVERIFY(newEvents().first().endsWith(kStoredText + " : " + mailbox));
    // Both files are removed after storing.
    QCOMPARE(filesIn(drops()), QStringList());
}

void TestMessageIntake::dropOutcomes_data()
{
    QTest::addColumn<QString>("infName");
    // An empty name means no WAV is written, which lets the test reach the too-short case that is
    // not counted.
    QTest::addColumn<QString>("wavName"); // empty: no WAV beside it
    QTest::addColumn<QString>("inf");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("counted");
    QTest::addColumn<QString>("event");

    // 3 s without DIR is counted against 305, with no store call and no event.
    QTest::newRow("short without direction is only counted")
        << "a.inf"
        << "a.wav"
        << "EXT=305\nDURATION=00:00:03" << int(Outcome::TooShort) << true << QString();
    // Without a WAV the short drop is still TooShort, but nothing is counted.
    QTest::newRow("short without WAV is not counted")
        << "a.inf"
        << ""
        << "EXT=305\nDURATION=00:00:03" << int(Outcome::TooShort) << false << QString();
    // Keys are matched as line prefixes. EXTENSION starts with EXT, the next character is taken as
    // the separator, and "NSION=305" becomes the mailbox, which is not admitted.
    QTest::newRow("first matching key wins") << "a.inf"
                                             << "a.wav"
                                             << "EXTENSION=305\nDURATION=00:00:10" << int(Outcome::NotAdmitted) << false
                                             << QString(kUnknownText + " : NSION=305");
    // CALLER alone gives mailbox 0745, which is not in the active list.
    QTest::newRow("caller only, not admitted")
        << "a.inf"
        << "a.wav"
        << "CALLER=0745\nDURATION=00:00:10" << int(Outcome::NotAdmitted) << false << QString(kUnknownText + " : 0745");
    // An empty description gives an empty mailbox, NotAdmitted, and an event with nothing after
    // the colon.
    QTest::newRow("empty description") << "a.inf"
                                       << "a.wav"
                                       << "" << int(Outcome::NotAdmitted) << false << QString(kUnknownText + " : ");
    // The bytes give no mailbox, so the drop is not admitted and the event ends with an empty
    // name.
    QTest::newRow("garbage bytes") << "a.inf"
                                   << "a.wav" << QString::fromLatin1("\x01\xff\xfe\x00 EXT=305", 10)
                                   << int(Outcome::NotAdmitted) << false << QString(kUnknownText + " : ");
    // Upper-case names: the description is read and the WAV beside it found.
    QTest::newRow("upper-case drop") << "X.INF"
                                     << "X.WAV"
                                     << "EXT=305\nDURATION=00:00:10" << int(Outcome::Stored) << false
                                     << QString(kStoredText + " : 305");
    // A mixed-case WAV extension is found too, and the stored path keeps it.
    QTest::newRow("mixed-case WAV") << "Call.inf"
                                    << "Call.Wav"
                                    << "EXT=305\nDURATION=00:00:10" << int(Outcome::Stored) << false
                                    << QString(kStoredText + " : 305");
}

void TestMessageIntake::dropOutcomes()
{
    QFETCH(QString, infName);
    QFETCH(QString, wavName);
    QFETCH(QString, inf);
    QFETCH(int, outcome);
    QFETCH(bool, counted);
    QFETCH(QString, event);

    const QByteArray wav = IntakeTest::wavBytes(2);
    if (!wavName.isEmpty()) {
        QVERIFY(IntakeTest::writeFile(drops() + wavName, wav));
    }
    // toLatin1 keeps one byte per character, so the garbage row's bytes reach the file as written.
    QVERIFY(IntakeTest::writeFile(drops() + infName, inf.toLatin1()));

    QCOMPARE(int(m_intake->AdaugaAudio(drops() + infName)), outcome);

    if (outcome == int(Outcome::Stored)) {
        QCOMPARE(m_store->stored.size(), 1);
        // The stored path is the WAV under its own name and case.
        QCOMPARE(m_store->stored.first().args.at(6), drops() + wavName);
        QCOMPARE(m_store->stored.first().audio, wav);
    } else {
        QCOMPARE(m_store->stored.size(), 0);
    }
    QCOMPARE(m_store->counted.size(), counted ? 1 : 0);
    if (counted) {
        QCOMPARE(m_store->counted.first().mailbox, QStringLiteral("305"));
        // The counted size is the WAV's byte count divided by 1,000,000.
        QCOMPARE(m_store->counted.first().sizeMb, wav.size() / 1000000.0);
    }
    const QStringList events = newEvents();
    if (event.isEmpty()) {
        QCOMPARE(events, QStringList());
    } else {
        QCOMPARE(events.size(), 1);
        // endsWith works because event lines end with "text : mailbox".
        QVERIFY2(events.first().endsWith(event), qPrintable(events.first()));
    }
    // Every row leaves the drops folder empty. Refused and too-short drops are removed, not set
    // aside.
    QCOMPARE(filesIn(drops()), QStringList());
}

void TestMessageIntake::unreadableDurationIsMeasured_data()
{
    QTest::addColumn<QString>("inf");
    // Zero writes no WAV at all, and -1 writes a file that is no WAV.
    QTest::addColumn<int>("wavSeconds"); // 0: no WAV; -1: a file that is no WAV
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("duration"); // stored, or counted when too short
    QTest::addColumn<QString>("time");

    // Now is 2024-03-05 14:05:09. A DURATION that is no "hh:mm:ss" of a day is
    // replaced by the WAV's length, and the usual rules apply to that.
    const QString tenAm = QStringLiteral("EXT=305\nTIME=10:00:00\nDURATION=%1");
    // Each unreadable DURATION, the empty value included, is replaced by the 6 s WAV. TIME comes
    // first and 6 s is at most 30 s, so 10:00:00 plus 6 s gives 10:00:06.
    for (const char* bad : { "99:99:99", "abc", "-00:00:10", "1:2:3:4", "00:60:00", "" }) {
        QTest::addRow("DURATION=%s, 6 s WAV", bad)
            << tenAm.arg(QLatin1String(bad)) << 6 << int(Outcome::Stored) << "00:00:06"
            << "10:00:06";
    }
    // DURATION before TIME with 40 s measured: 10:00:00 minus 40 s is 09:59:20.
    QTest::newRow("DURATION before TIME, over 30 s")
        << "EXT=305\nDURATION=abc\nTIME=10:00:00" << 40 << int(Outcome::Stored) << "00:00:40"
        << "09:59:20";
    // A measured 3 s is too short and is counted. There is no time to check.
    QTest::newRow("measured too short is counted")
        << "EXT=305\nDURATION=99:99:99" << 3 << int(Outcome::TooShort) << "00:00:03" << QString();
    // DIR stores a 2 s measured drop at 14:05:09 plus 2 s, which is 14:05:11.
    QTest::newRow("measured, short with direction")
        << "EXT=305\nDURATION=abc\nDIR=1" << 2 << int(Outcome::Stored) << "00:00:02"
        << "14:05:11";
    // With nothing to measure, an unreadable DURATION leaves the drop set aside.
    QTest::newRow("no WAV to measure") << "EXT=305\nDURATION=abc" << 0 << int(Outcome::SetAside) << QString()
                                       << QString();
    // A file that cannot be measured is set aside too, even with DIR, and the pair is kept.
    QTest::newRow("WAV that cannot be measured")
        << "EXT=305\nDURATION=abc\nDIR=1" << -1 << int(Outcome::SetAside) << QString() << QString();
}

void TestMessageIntake::unreadableDurationIsMeasured()
{
    QFETCH(QString, inf);
    QFETCH(int, wavSeconds);
    QFETCH(int, outcome);
    QFETCH(QString, duration);
    QFETCH(QString, time);

    // For -1 the content is short text that the test treats as no WAV.
    const QByteArray wav = wavSeconds > 0 ? IntakeTest::wavBytes(wavSeconds) : QByteArray("RIFF, but no WAV");
    if (wavSeconds != 0) {
        QVERIFY(IntakeTest::writeFile(drops() + "u.wav", wav));
    }
    QVERIFY(IntakeTest::writeFile(drops() + "u.inf", inf.toUtf8()));

    QCOMPARE(int(m_intake->AdaugaAudio(drops() + "u.inf")), outcome);

    const QString events = newEvents().join(QLatin1Char('\n'));
    if (outcome == int(Outcome::SetAside)) {
        // Kept with its reason, never deleted as if taken in.
        QCOMPARE(m_store->stored.size(), 0);
        QCOMPARE(m_store->counted.size(), 0);
        QCOMPARE(filesIn(drops()), QStringList());
        // Only the files that exist go aside: the description alone when there was no WAV.
        const QStringList kept = wavSeconds == 0 ? QStringList{ "u.inf" } : QStringList{ "u.inf", "u.wav" };
        QCOMPARE(filesIn(drops() + "Failed"), kept);
        QCOMPARE(IntakeTest::readFile(drops() + "Failed/u.inf"), inf.toUtf8());
        // The event carries the DURATION value, upper-cased, as the argument of ID0830.
        QVERIFY2(events.contains(EventTexts::text("ID0830").arg("ABC")), qPrintable(events));
        return;
    }
    // The line says which length was used instead of the one described.
    QVERIFY2(events.contains(TestSupport::eventTextPart("ID0831", 1)) && events.contains(duration), qPrintable(events));
    QCOMPARE(filesIn(drops()), QStringList());
    // No Failed folder is made for drops that could be measured.
    QVERIFY(!QFileInfo::exists(drops() + "Failed"));
    if (outcome == int(Outcome::TooShort)) {
        QCOMPARE(m_store->stored.size(), 0);
        QCOMPARE(m_store->counted.size(), 1);
        // The counted size is again the WAV bytes divided by 1,000,000.
        QCOMPARE(m_store->counted.first().sizeMb, wav.size() / 1000000.0);
        return;
    }
    QCOMPARE(m_store->stored.size(), 1);
    const QStringList a = m_store->stored.first().args;
    // The expected time follows the same TIME and 30 s rules as a readable DURATION.
    QCOMPARE(a.at(1), time);
    QCOMPARE(a.at(3), duration);
    QCOMPARE(m_store->stored.first().audio, wav);
}

void TestMessageIntake::refusedStoreKeepsDrop()
{
    // The store refuses the first write.
    m_store->accept = false;
    const QByteArray wav = IntakeTest::wavBytes(10);
    QVERIFY(IntakeTest::writeFile(drops() + "R.WAV", wav));
    // Upper-case names, so the retry key below names the description as written.
    QVERIFY(IntakeTest::writeFile(drops() + "R.INF", "EXT=305\nDURATION=00:00:10\n"));

    QCOMPARE(m_intake->AdaugaAudio(drops() + "R.INF"), Outcome::Deferred);

    // The store was asked once and refused.
    QCOMPARE(m_store->stored.size(), 1);
    // Both files stay for the next try, nothing goes aside.
    QCOMPARE(filesIn(drops()), (QStringList{ "R.INF", "R.WAV" }));
    QCOMPARE(IntakeTest::readFile(drops() + "R.WAV"), wav);
    QVERIFY(!QFileInfo::exists(drops() + "Failed"));
    QVERIFY(!newEvents().join('\n').contains(kStoredText));

    m_store->accept = true;
    QCOMPARE(m_intake->AdaugaAudio(drops() + "R.INF"), Outcome::Stored);
    // The key starts with "drop:" and the description's name and is the same on both tries.
    // finished holds it once, after the accepted try.
    QVERIFY(m_store->stored.at(0).key.startsWith("drop:R.INF@"));
    QCOMPARE(m_store->stored.at(1).key, m_store->stored.at(0).key);
    QCOMPARE(m_store->finished, QStringList{ m_store->stored.at(0).key });
}

// Sets the modification time of an existing file.
static bool setModified(const QString& path, const QDateTime& when)
{
    // setFileTime needs an open file. Opening read-write leaves the content as it is.
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

void TestMessageIntake::dropReadiness_data()
{
    // A negative age means a modification time in the future.
    QTest::addColumn<int>("infAge"); // seconds before now the ".inf" was written
    QTest::addColumn<int>("wavAge"); // seconds before now the WAV was written; -1: no WAV
    QTest::addColumn<bool>("waits");

    // Both files older than the settle time are taken at once.
    QTest::newRow("settled drop is taken") << 10 << 10 << false;
    QTest::newRow("WAV missing waits") << 10 << -1 << true;
    // A WAV 1 s old makes the drop wait. One 3 s old, two rows down, is taken.
    QTest::newRow("WAV still being written waits") << 10 << 1 << true;
    // A description only 1 s old also makes the drop wait, even with a settled WAV.
    QTest::newRow("description just written waits") << 1 << 10 << true;
    QTest::newRow("WAV settles at three seconds") << 10 << 3 << false;
    // After 60 s the description stops waiting for a missing WAV and is stored without audio.
    QTest::newRow("missing WAV after the grace period") << 60 << -1 << false;
    // Past that grace period, even a WAV written 1 s ago is taken.
    QTest::newRow("fresh WAV after the grace period") << 61 << 1 << false;
    // A recorder whose clock is far ahead cannot hold its drop back.
    QTest::newRow("description from a clock ahead") << -3600 << -1 << false;
}

void TestMessageIntake::dropReadiness()
{
    QFETCH(int, infAge);
    QFETCH(int, wavAge);
    QFETCH(bool, waits);

    const QDateTime now = m_clock.now();
    const QByteArray wav = IntakeTest::wavBytes(2);
    if (wavAge >= 0) {
        // The upper-case d.WAV is still found as the partner of d.inf.
        QVERIFY(IntakeTest::writeFile(drops() + "d.WAV", wav));
        QVERIFY(setModified(drops() + "d.WAV", now.addSecs(-wavAge)));
    }
    QVERIFY(IntakeTest::writeFile(drops() + "d.inf", "EXT=305\nDURATION=00:00:10\n"));
    QVERIFY(setModified(drops() + "d.inf", now.addSecs(-infAge)));

    const Outcome outcome = m_intake->AdaugaAudio(drops() + "d.inf");

    if (waits) {
        QCOMPARE(outcome, Outcome::Waiting);
        QCOMPARE(m_store->stored.size(), 0);
        // A waiting drop moves and deletes nothing, and writes no event.
        QCOMPARE(filesIn(drops()).size(), wavAge >= 0 ? 2 : 1);
        QCOMPARE(newEvents(), QStringList());
        return;
    }
    QCOMPARE(outcome, Outcome::Stored);
    QCOMPARE(m_store->stored.size(), 1);
    // Without a WAV, the store gets the message with audioPresent false and empty audio.
    QCOMPARE(m_store->stored.first().audioPresent, wavAge >= 0);
    QCOMPARE(m_store->stored.first().audio, wavAge >= 0 ? wav : QByteArray());
    QCOMPARE(filesIn(drops()), QStringList());
}

void TestMessageIntake::missingWavIsTakenOnceItLands()
{
    QVERIFY(IntakeTest::writeFile(drops() + "late.inf", "EXT=305\nDURATION=00:00:10\n"));
    // A 5 s old description without a WAV waits.
    QVERIFY(setModified(drops() + "late.inf", m_clock.now().addSecs(-5)));
    QCOMPARE(m_intake->AdaugaAudio(drops() + "late.inf"), Outcome::Waiting);

    // The recorder writes the WAV now; it is taken once it has settled.
    const QByteArray wav = IntakeTest::wavBytes(3);
    QVERIFY(IntakeTest::writeFile(drops() + "late.wav", wav));
    // The WAV lands with the current time as its modification time.
    QVERIFY(setModified(drops() + "late.wav", m_clock.now()));
    // It still waits, because the new WAV has not settled, though the description is old enough.
    QCOMPARE(m_intake->AdaugaAudio(drops() + "late.inf"), Outcome::Waiting);
    QCOMPARE(filesIn(drops()), (QStringList{ "late.inf", "late.wav" }));

    // Advancing the fake clock by DropSettleMs lets the WAV's age reach the settle time, and the
    // drop is taken.
    m_clock.advanceMs(MessageIntake::DropSettleMs);
    QCOMPARE(m_intake->AdaugaAudio(drops() + "late.inf"), Outcome::Stored);
    QCOMPARE(m_store->stored.size(), 1);
    QCOMPARE(m_store->stored.first().audio, wav);
    QCOMPARE(filesIn(drops()), QStringList());
}

// A store whose counting fails, so the intake itself fails after reading the drop.
class FailingCountStore : public RecordingStoreDouble
{
public:
    // Every call to count throws, standing in for a store that fails while counting a short
    // message.
    void adaugalamailbox(const QString&, double) override { throw std::runtime_error("disk full"); }
};

void TestMessageIntake::failedDropSetsBothFilesAside()
{
    // A local store and intake, so the failing double replaces the fixture's pair only in this
    // test.
    FailingCountStore store;
    MessageIntake intake(m_paths, m_globals, m_translator, store);
    const QByteArray wav = IntakeTest::wavBytes(2);
    QVERIFY(IntakeTest::writeFile(drops() + "f.Wav", wav));
    // 2 s without DIR is too short, so the intake counts it, and the count throws.
    QVERIFY(IntakeTest::writeFile(drops() + "f.inf", "EXT=305\nDURATION=00:00:02\n"));

    // The thrown error sets the drop aside rather than deferring it.
    QCOMPARE(intake.AdaugaAudio(drops() + "f.inf"), Outcome::SetAside);

    QCOMPARE(filesIn(drops()), QStringList());
    // Both files are moved, and the mixed-case WAV keeps its name and bytes.
    QCOMPARE(filesIn(drops() + "Failed"), (QStringList{ "f.Wav", "f.inf" }));
    QFile kept(drops() + "Failed/f.Wav");
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), wav);
    const QStringList events = newEvents();
    // One event per file, the description first, each carrying the exception's text.
    QCOMPARE(events.size(), 2);
    QVERIFY2(events.at(0).contains("f.inf") && events.at(0).contains("disk full"), qPrintable(events.at(0)));
    QVERIFY2(events.at(1).contains("f.Wav") && events.at(1).contains("disk full"), qPrintable(events.at(1)));
}

void TestMessageIntake::mailboxFitsFolder_data()
{
    QTest::addColumn<QString>("mailbox");
    QTest::addColumn<bool>("fits");
    QTest::newRow("number") << "305" << true;
    QTest::newRow("letters") << "Sales2" << true;
    // Blanks and brackets are allowed around a name.
    QTest::newRow("extension with its mailbox") << "201 (305)" << true;
    QTest::newRow("parent folder") << ".." << false;
    QTest::newRow("this folder") << "." << false;
    // ".." is refused inside brackets as well.
    QTest::newRow("parent folder in brackets") << "201 (..)" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    // A NUL inside the name is refused.
    QTest::newRow("NUL") << QStringLiteral("30") + QChar(0) + QStringLiteral("5") << false;
    // 249 characters fit, and 250 do not.
    QTest::newRow("longest name") << QString(249, QLatin1Char('7')) << true;
    QTest::newRow("name too long") << QString(250, QLatin1Char('7')) << false;
}

void TestMessageIntake::mailboxFitsFolder()
{
    QFETCH(QString, mailbox);
    // Static, so it is checked without files or an intake.
    QTEST(MessageIntake::mailboxFitsFolder(mailbox), "fits");
}

void TestMessageIntake::unfitMailboxIsSetAside_data()
{
    QTest::addColumn<bool>("drop");
    QTest::addColumn<QString>("mailbox");
    QTest::newRow("drop for ..") << true << "..";
    // A path separator inside EXT.
    QTest::newRow("drop for a path") << true << "A/B";
    QTest::newRow("drop for .. in brackets") << true << "201 (..)";
    // A quoted local part keeps what dot-atoms may not hold.
    QTest::newRow("mail for a quoted path") << false << "\"a/b\"";
}

void TestMessageIntake::unfitMailboxIsSetAside()
{
    QFETCH(bool, drop);
    QFETCH(QString, mailbox);
    // Admitted (the mailbox table holds it), long enough to be stored: it can
    // never be filed, so it is kept in Failed/ instead of being tried for ever.
    m_globals.ActiveMailboxes = QStringLiteral("|305|") + mailbox + QLatin1Char('|');
    const QByteArray wav = IntakeTest::wavBytes(10);
    QString folder;
    QStringList names;
    Outcome outcome;
    if (drop) {
        folder = drops();
        names = QStringList{ "d.inf", "d.wav" };
        QVERIFY(IntakeTest::writeFile(folder + "d.wav", wav));
        // The description names the unfit mailbox through EXT, with 10 s to pass the minimum.
        QVERIFY(IntakeTest::writeFile(folder + "d.inf", ("EXT=" + mailbox + "\nDURATION=00:00:10\n").toUtf8()));
        outcome = m_intake->AdaugaAudio(folder + "d.inf");
    } else {
        folder = messages();
        names = QStringList{ "MSG1.msg" };
        Mail mail;
        // The mailbox is the local part of the recipient.
        mail.to = mailbox + "@pbx.local";
        mail.body = QStringList{ "Number: 0744123456", "Duration: 0m 10s" };
        mail.attachment = wav;
        QVERIFY(IntakeTest::writeFile(folder + "MSG1.msg", mail.build()));
        outcome = m_intake->Adaugamesaj("MSG1.msg");
    }
    // On failure, the message shows the event lines.
    QVERIFY2(outcome == Outcome::SetAside, qPrintable(newEvents().join(QLatin1Char('\n'))));
    QCOMPARE(m_store->stored.size(), 0);
    QCOMPARE(m_store->counted.size(), 0);
    QCOMPARE(filesIn(folder), QStringList());
    // The whole item is kept in Failed/.
    QCOMPARE(filesIn(folder + "Failed"), names);
    const QStringList events = newEvents();
    // One event per file kept, each holding part of the ID0689 text.
    QCOMPARE(events.size(), names.size());
    for (const QString& event : events) {
        QVERIFY2(event.contains(TestSupport::eventTextPart("ID0689", 1)), qPrintable(event));
    }
}

// Runs the tests with a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestMessageIntake)
#include "tst_messageintake.moc"
