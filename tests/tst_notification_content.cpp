/*
 * Checks, table by table and without sending anything, what notifications say and attach:
 * NotificationQueue::BracketClip, MailSender recipient splitting and attachment splitting,
 * NotificationContent subjects, bodies, SMS text and size text, and SmsSender's number list and
 * gateway line. labels() names each message text after its index ("L29"), so an expected string
 * shows which text each piece comes from. sampleRow supplies one fixed call row in which only the
 * type and extension vary. The attachment tests write WAV files with TestSupport::writeWav, split
 * them with VerificaAttachment, and read every part back with libsndfile to compare its format and
 * frame count with the source.
 */
#include "EventLog.h"
#include "MailSender.h"
#include "NotificationContent.h"
#include "NotificationQueue.h"
#include "SmsSender.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sndfile.h>

// What a notification says and what it attaches: the pure rules of the queue and
// the two senders, table-driven.
class TestNotificationContent : public QObject
{
    Q_OBJECT
private slots:
    // Keeps event-log lines out of the test output.
    void initTestCase() { EventLog::instance().setEcho(false); }

    void bracketClip_data();
    void bracketClip();
    void imparteDestinatari_data();
    void imparteDestinatari();
    void subject_data();
    void subject();
    void sizeText_data();
    void sizeText();
    void bodies_data();
    void bodies();
    void htmlBodyIsExactAndEscaped();
    void smsText_data();
    void smsText();
    void listaNumere_data();
    void listaNumere();
    void gatewayLine_data();
    void gatewayLine();

    void attachmentSplit_data();
    void attachmentSplit();
    void attachmentWholeOrNothing_data();
    void attachmentWholeOrNothing();
};

// Indexes 0 to 59 hold "L0" to "L59", and typeText holds "TYPE". An expected subject "L46 L29"
// therefore means text 46, a blank, then text 29.
static NotificationTexts labels()
{
    NotificationTexts t;
    for (int i = 0; i < 60; ++i) {
        t.MessageTexts[static_cast<size_t>(i)] = QStringLiteral("L%1").arg(i);
    }
    t.typeText = QStringLiteral("TYPE");
    return t;
}

// P[1] to P[8] are fixed and P[9]/P[10] come from the row. The bodies show P[6] after L43, P[7]
// after L44 and P[5] after L45.
static NotificationRow sampleRow(const QString& type, const QString& ext)
{
    NotificationRow r;
    r.P[1] = QStringLiteral("2024-03-05");
    r.P[2] = QStringLiteral("10:00:05");
    r.P[3] = QStringLiteral("305");
    r.P[4] = QStringLiteral("0721000111");
    r.P[5] = QStringLiteral("7");
    r.P[6] = QStringLiteral("00:02:10");
    r.P[7] = QStringLiteral("00:01:00");
    r.P[8] = QStringLiteral("2024030510000512345678");
    r.P[9] = type;
    r.P[10] = ext;
    return r;
}

void TestNotificationContent::bracketClip_data()
{
    // Only text that begins with '<' changes: its first character becomes '[' and trailing blanks
    // are removed. The closing '>' becomes ']' only in the trunk and empty-brackets rows.
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("trunk") << "<012>" << "[012]";
    QTest::newRow("inner >") << "<12>3>" << "[12>3>";
    QTest::newRow("no bracket") << "0721" << "0721";
    QTest::newRow("leading blank kept") << " <1> " << " <1> ";
    QTest::newRow("trimmed") << "<  5>  " << "[  5>";
    QTest::newRow("only <") << "<" << "[";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("empty brackets") << "<>" << "[]";
}

void TestNotificationContent::bracketClip()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(NotificationQueue::BracketClip(in), out);
}

void TestNotificationContent::imparteDestinatari_data()
{
    QTest::addColumn<QString>("targets");
    QTest::addColumn<bool>("mailAttachment");
    QTest::addColumn<QString>("attach");
    QTest::addColumn<QString>("plain");
    const QString three = QStringLiteral("+a@x.ro;-b@y.ro,c@z.ro");
    QTest::newRow("prefixes, attachment off") << three << false << "a@x.ro" << "b@y.ro,c@z.ro";
    QTest::newRow("prefixes, attachment on") << three << true << "a@x.ro,c@z.ro" << "b@y.ro";
    // A prefixed item without '@' is dropped, but an unprefixed one such as "bob" is kept.
    QTest::newRow("prefixed without @ or empty dropped") << "+;-,+nobody,-x" << true << "" << "";
    QTest::newRow("unprefixed without @ kept") << "bob" << true << "bob" << "";
    QTest::newRow("spaces kept") << " a@x.ro ,+b@y.ro; +c@z.ro" << false << "b@y.ro" << " a@x.ro , +c@z.ro";
    QTest::newRow("empty items") << ";;,,a@x.ro;" << false << "" << "a@x.ro";
    QTest::newRow("nothing") << "" << true << "" << "";
}

void TestNotificationContent::imparteDestinatari()
{
    QFETCH(QString, targets);
    QFETCH(bool, mailAttachment);
    QFETCH(QString, attach);
    QFETCH(QString, plain);
    const MailSender::Recipients r = MailSender::ImparteDestinatari(targets, mailAttachment);
    QCOMPARE(r.attachment, attach);
    QCOMPARE(r.plain, plain);
}

void TestNotificationContent::subject_data()
{
    // Messages (type 0) use text 29 after 46. Incoming and outgoing calls use 31 when there is a
    // file and 30 when there is none. A part number is appended directly, e.g. 31 and part 3 give
    // "L313". Internal and unknown types give an empty subject.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("part");
    QTest::addColumn<QString>("expected");
    QTest::newRow("voice message") << "0" << "WAV" << 0 << "L46 L29";
    QTest::newRow("voice message part 2") << "0" << "WAV" << 2 << "L46 L292";
    QTest::newRow("message without audio") << "0" << "" << 0 << "L46 L29";
    QTest::newRow("incoming recorded") << "1" << "WAV" << 0 << "L46 L31";
    QTest::newRow("outgoing recorded part 3") << "2" << "WAV" << 3 << "L46 L313";
    QTest::newRow("outgoing fax") << "2" << "TIF" << 0 << "L46 L31";
    QTest::newRow("incoming without audio") << "1" << "" << 0 << "L46 L30";
    QTest::newRow("internal") << "3" << "WAV" << 0 << "";
    QTest::newRow("internal part keeps empty") << "3" << "WAV" << 1 << "";
    QTest::newRow("unknown") << "" << "" << 0 << "";
}

void TestNotificationContent::subject()
{
    QFETCH(QString, type);
    QFETCH(QString, ext);
    QFETCH(int, part);
    QFETCH(QString, expected);
    QCOMPARE(NotificationContent::subject(type, ext, labels(), part), expected);
}

void TestNotificationContent::sizeText_data()
{
    // The input is in MB. Up to 0.01 MB it is shown in KB, multiplied by 1000 with two decimals
    // (0.005 gives "5.00 KB"); above that in MB (0.0101 gives "0.01 MB").
    QTest::addColumn<double>("mb");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0.0 << "0.00 KB";
    QTest::newRow("5 KB") << 0.005 << "5.00 KB";
    QTest::newRow("limit is KB") << 0.01 << "10.00 KB";
    QTest::newRow("just above") << 0.0101 << "0.01 MB";
    QTest::newRow("MB") << 2.5 << "2.50 MB";
}

void TestNotificationContent::sizeText()
{
    QFETCH(double, mb);
    QFETCH(QString, text);
    QCOMPARE(NotificationContent::sizeText(mb), text);
}

// Each row: type, extension with dot, the heading, the field lines "label value".
void TestNotificationContent::bodies_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QStringList>("lines");
    // Date, time and extension lines open every non-empty body, each as label, blank, value.
    const QString d = QStringLiteral("L33 2024-03-05"), t = QStringLiteral("L34 10:00:05"),
                  x = QStringLiteral("L36 305");
    // A voice message puts text 29 in the type line and shows only the P[7] duration (L44).
    QTest::newRow("A voice message") << "0" << ".wav" << "L29"
                                     << QStringList{ d, t, "L35 L29", x, "L37 0721000111", "L44 00:01:00" };
    // Outgoing rows label the number with L38 instead of L37. A file that is not audio adds its
    // word (L39), size (L40) and P[5] (L45). The leading blank and dot of " .tif" disappear in
    // "TIF".
    QTest::newRow("B fax, outgoing") << "2" << " .tif" << "L32"
                                     << QStringList{ d, t, "L35 TYPE", x, "L38 0721000111", "L43 00:02:10",
                                                     "L39 TIF", "L40 1.50 MB", "L45 7" };
    QTest::newRow("B file of a message") << "0" << ".pdf" << "L32"
                                         << QStringList{ d, t, "L35 TYPE", x, "L37 0721000111", "L43 00:02:10",
                                                         "L39 PDF", "L40 1.50 MB", "L45 7" };
    QTest::newRow("C incoming recorded") << "1" << ".WAV" << "L31"
                                         << QStringList{ d, t, "L35 TYPE", x, "L37 0721000111", "L43 00:02:10",
                                                         "L44 00:01:00", "L45 7" };
    QTest::newRow("C incoming without audio") << "1" << "" << "L30"
                                              << QStringList{ d, t, "L35 TYPE", x, "L37 0721000111",
                                                              "L43 00:02:10", "L44 00:01:00", "L45 7" };
    QTest::newRow("D outgoing") << "2" << "" << "L30"
                                << QStringList{ d, t, "L35 TYPE", x, "L38 0721000111", "L43 00:02:10",
                                                "L44 00:01:00", "L45 7" };
    // Internal calls and messages without audio produce no body.
    QTest::newRow("internal call: empty") << "3" << ".wav" << "" << QStringList{};
    QTest::newRow("message without audio: empty") << "0" << "" << "" << QStringList{};
}

void TestNotificationContent::bodies()
{
    QFETCH(QString, type);
    QFETCH(QString, ext);
    QFETCH(QString, heading);
    QFETCH(QStringList, lines);
    const NotificationRow row = sampleRow(type, ext);
    // The extension as it appears in the body, e.g. ".pdf" becomes "PDF".
    const QString word = NotificationContent::extensionWord(ext);
    const QString plain = NotificationContent::CorpMailText(row, word, QStringLiteral("1.50 MB"), labels());
    const QString html = NotificationContent::CorpMailHTML(row, word, QStringLiteral("1.50 MB"), labels());
    // A row with no heading must yield empty plain and HTML bodies alike.
    if (heading.isEmpty()) {
        QVERIFY(plain.isEmpty());
        QVERIFY(html.isEmpty());
        return;
    }
    // Plain body: heading and colon, one CRLF-ended line per field, a blank line, then a rule line
    // and the signature line.
    QString expectedPlain = heading + QStringLiteral(":\r\n");
    for (const QString& l : lines) {
        expectedPlain += l + QStringLiteral("\r\n");
    }
    expectedPlain += QStringLiteral("\r\n_____________\r\nOrvendal\r\n");
    QCOMPARE(plain, expectedPlain);

    // HTML body: heading in bold with class ws12, a spacer div, then one ws11 div per field line,
    // followed by the fixed closing block.
    QString expectedHtml = QStringLiteral("<html>\r\n<body>\r\n<div><font face=\"Tahoma\" class=\"ws12\"><B>") + heading
        + QStringLiteral(":</B></font></div>\r\n<div><font face=\"Tahoma\"><BR></font></div>\r\n");
    for (const QString& l : lines) {
        expectedHtml += QStringLiteral("<div><font face=\"Tahoma\" class=\"ws11\">") + l
            + QStringLiteral("</font></div>\r\n");
    }
    expectedHtml += QStringLiteral(
        "<div><font face=\"Tahoma\" class=\"ws11\"><BR></font></div>\r\n"
        "<div><font color=\"#000080\" face=\"Tahoma\" class=\"ws11\"><B>_____________</B></font></div>\r\n"
        "<div><font color=\"#000080\" face=\"Tahoma\" class=\"ws11\"><B>Orvendal</B></font></div>\r\n"
        "</div></div>\r\n</body>\r\n</html>\r\n");
    QCOMPARE(html, expectedHtml);
}

void TestNotificationContent::htmlBodyIsExactAndEscaped()
{
    NotificationRow row = sampleRow(QStringLiteral("0"), QStringLiteral(".wav"));
    // A number made of HTML special characters, to check escaping in the HTML body.
    row.P[4] = QStringLiteral("<script>&\"");
    NotificationTexts texts = labels();
    // Real label texts replace two placeholders, so the colon and the diacritics are checked too.
    texts.MessageTexts[29] = QStringLiteral("Mesaj vocal");
    texts.MessageTexts[37] = QStringLiteral("Număr apelant:");
    // An empty size text. A voice message has no size line, so only the L44 duration follows the
    // number.
    const QString html = NotificationContent::CorpMailHTML(row, QStringLiteral("WAV"), QString(), texts);
    const QString expected = QStringLiteral(
        "<html>\r\n"
        "<body>\r\n"
        "<div><font face=\"Tahoma\" class=\"ws12\"><B>Mesaj vocal:</B></font></div>\r\n"
        "<div><font face=\"Tahoma\"><BR></font></div>\r\n"
        "<div><font face=\"Tahoma\" class=\"ws11\">L33 2024-03-05</font></div>\r\n"
        "<div><font face=\"Tahoma\" class=\"ws11\">L34 10:00:05</font></div>\r\n"
        "<div><font face=\"Tahoma\" class=\"ws11\">L35 Mesaj vocal</font></div>\r\n"
        "<div><font face=\"Tahoma\" class=\"ws11\">L36 305</font></div>\r\n"
        "<div><font face=\"Tahoma\" class=\"ws11\">Număr apelant: &lt;script&gt;&amp;&quot;</font></div>\r\n"
        "<div><font face=\"Tahoma\" class=\"ws11\">L44 00:01:00</font></div>\r\n"
        "<div><font face=\"Tahoma\" class=\"ws11\"><BR></font></div>\r\n"
        "<div><font color=\"#000080\" face=\"Tahoma\" class=\"ws11\"><B>_____________</B></font></div>\r\n"
        "<div><font color=\"#000080\" face=\"Tahoma\" class=\"ws11\"><B>Orvendal</B></font></div>\r\n"
        "</div></div>\r\n"
        "</body>\r\n"
        "</html>\r\n");
    QCOMPARE(html, expected);
    // The plain body carries the value as it is.
    QVERIFY(NotificationContent::CorpMailText(row, QStringLiteral("WAV"), QString(), texts)
                .contains(QStringLiteral("Număr apelant: <script>&\"\r\n")));
}

void TestNotificationContent::smsText_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("text");
    // Pieces are joined with '|' and there is none at the end.
    const QString head = QStringLiteral("L33 2024-03-05|L34 10:00:05|");
    QTest::newRow("A: six pieces") << "0" << ".wav" << head + "L35 L29|L36 305|L37 0721000111|L44 00:01:00";
    // A .tif file adds its word and size under L41 and L42, not the L39 and L40 of the mail body.
    QTest::newRow("B: eight pieces") << "2" << ".tif"
                                     << head + "L35 TYPE|L36 305|L38 0721000111|L43 00:02:10|L41 TIF|L42 2.00 KB";
    QTest::newRow("C: seven pieces") << "1" << "" << head + "L35 TYPE|L36 305|L37 0721000111|L43 00:02:10|L44 00:01:00";
    // An outgoing call with a .wav file gives the same seven pieces as one without a file.
    QTest::newRow("D: seven pieces") << "2" << ".wav"
                                     << head + "L35 TYPE|L36 305|L38 0721000111|L43 00:02:10|L44 00:01:00";
    QTest::newRow("internal: empty") << "3" << "" << "";
}

void TestNotificationContent::smsText()
{
    QFETCH(QString, type);
    QFETCH(QString, ext);
    QFETCH(QString, text);
    const NotificationRow row = sampleRow(type, ext);
    QCOMPARE(NotificationContent::TextSMS(row, NotificationContent::extensionWord(ext), QStringLiteral("2.00 KB"),
                                          labels()),
             text);
}

void TestNotificationContent::listaNumere_data()
{
    // Split on ';' and ','. Empty items are dropped, and blanks or '+' inside an item are kept.
    QTest::addColumn<QString>("targets");
    QTest::addColumn<QStringList>("numbers");
    QTest::newRow("two by ;") << "0721;0722" << QStringList{ "0721", "0722" };
    QTest::newRow("mixed, empties") << ";0721,,0722;0723;" << QStringList{ "0721", "0722", "0723" };
    QTest::newRow("kept as written") << " 0721 ,+40 722" << QStringList{ " 0721 ", "+40 722" };
    QTest::newRow("none") << "" << QStringList{};
}

void TestNotificationContent::listaNumere()
{
    QFETCH(QString, targets);
    QFETCH(QStringList, numbers);
    QCOMPARE(SmsSender::ListaNumereSMS(targets), numbers);
}

void TestNotificationContent::gatewayLine_data()
{
    // Fields are joined by ',': number, then user and password only when auth is set, then the
    // text, ending with CRLF.
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("auth");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("with login") << "0721" << "Data: 1|Ora: 2" << true << QByteArray("0721,usr,pw,Data: 1|Ora: 2\r\n");
    QTest::newRow("without login") << "0721" << "T" << false << QByteArray("0721,T\r\n");
    // Each CR and each LF becomes a blank, so the CRLF inside the number becomes two blanks.
    QTest::newRow("line breaks become blanks") << "07\r\n21" << "a\nb\rc" << false << QByteArray("07  21,a b c\r\n");
    // Windows-1250: ă e3, â e2, î ee, ş ba, ţ fe, Ş aa, Ţ de; the comma-below forms map to those.
    QTest::newRow("romanian letters") << "1" << QStringLiteral("ăâîşţŞŢ șțȘȚ") << false
                                      << QByteArray("1,\xe3\xe2\xee\xba\xfe\xaa\xde \xba\xfe\xaa\xde\r\n");
    // '€' has a byte in the code page, while a character with none is written as '?'.
    QTest::newRow("outside the code page") << "1" << QStringLiteral("€ 日") << false << QByteArray("1,\x80 ?\r\n");
}

void TestNotificationContent::gatewayLine()
{
    QFETCH(QString, number);
    QFETCH(QString, text);
    QFETCH(bool, auth);
    QFETCH(QByteArray, line);
    QCOMPARE(SmsSender::gatewayLine(number, text, auth, QStringLiteral("usr"), QStringLiteral("pw")), line);
}

namespace {

// Left at false and zeros when the file cannot be opened.
struct WavInfo
{
    bool ok = false;
    sf_count_t frames = 0;
    int format = 0;
    int channels = 0;
    int samplerate = 0;
};

// Returns the header fields and the number of frames actually read.
WavInfo probe(const QString& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f) {
        return {};
    }
    // Read every frame: a part whose header lies about its data fails here.
    std::vector<short> buf(4096 * static_cast<size_t>(info.channels));
    sf_count_t total = 0;
    sf_count_t n = 0;
    while ((n = sf_readf_short(f, buf.data(), 4096)) > 0) {
        total += n;
    }
    sf_close(f);
    return WavInfo{ true, total, info.format, info.channels, info.samplerate };
}

} // namespace

void TestNotificationContent::attachmentSplit_data()
{
    // df is the largest part in MB, mp the most parts allowed, and parts the count
    // VerificaAttachment should return. allAudio says whether the parts together hold every frame.
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("df");
    QTest::addColumn<int>("mp");
    QTest::addColumn<int>("parts");
    QTest::addColumn<bool>("allAudio");
    const int wav = SF_FORMAT_WAV;
    // 8 kHz 16-bit mono is 16000 bytes a second: 62.5 s is 1 MB.
    QTest::newRow("pcm16, cut short at 3 parts") << (wav | SF_FORMAT_PCM_16) << 1 << 62.5 << 0.3 << 3 << 3 << false;
    QTest::newRow("pcm16, every part") << (wav | SF_FORMAT_PCM_16) << 1 << 62.5 << 0.3 << 10 << 4 << true;
    // Stereo 16-bit at 8 kHz is 32,000 bytes a second, so 20 s is 640,000 bytes. In 200,000-byte
    // parts that needs 4.
    QTest::newRow("pcm16 stereo") << (wav | SF_FORMAT_PCM_16) << 2 << 20.0 << 0.2 << 10 << 4 << true;
    // u-law takes one byte per sample: 60 s is 480,000 bytes, and 2.4 rounds up to 3 parts of 0.2
    // MB.
    QTest::newRow("u-law") << (wav | SF_FORMAT_ULAW) << 1 << 60.0 << 0.2 << 10 << 3 << true;
    QTest::newRow("ima adpcm") << (wav | SF_FORMAT_IMA_ADPCM) << 1 << 200.0 << 0.3 << 10 << 3 << true;
    QTest::newRow("ms adpcm") << (wav | SF_FORMAT_MS_ADPCM) << 1 << 200.0 << 0.3 << 10 << 3 << true;
    QTest::newRow("gsm 6.10") << (wav | SF_FORMAT_GSM610) << 1 << 600.0 << 0.3 << 10 << 4 << true;
    // 10 s is 160,000 bytes, under 1 MB, so nothing is split and the result is 0.
    QTest::newRow("fits whole") << (wav | SF_FORMAT_PCM_16) << 1 << 10.0 << 1.0 << 3 << 0 << true;
}

void TestNotificationContent::attachmentSplit()
{
    QFETCH(int, format);
    QFETCH(int, channels);
    QFETCH(double, seconds);
    QFETCH(double, df);
    QFETCH(int, mp);
    QFETCH(int, parts);
    QFETCH(bool, allAudio);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("Message.wav"));
    // Writes a test WAV at 8000 Hz in the row's format and channel count.
    QVERIFY(TestSupport::writeWav(source, seconds, format, 8000, channels));
    const WavInfo original = probe(source);
    QVERIFY(original.ok);

    // The return value is the number of part files written next to the source.
    QCOMPARE(MailSender::VerificaAttachment(source, df, mp), parts);
    sf_count_t frames = 0;
    for (int n = 1; n <= parts; ++n) {
        const QString part = dir.filePath(MailSender::partFileName(n));
        const WavInfo p = probe(part);
        QVERIFY2(p.ok, qPrintable(part));
        QCOMPARE(p.format, original.format);
        QCOMPARE(p.channels, original.channels);
        QCOMPARE(p.samplerate, original.samplerate);
        // Each part stays within the size asked for (plus its header).
        QVERIFY2(QFileInfo(part).size() <= df * 1000000.0 + 200, qPrintable(QString::number(QFileInfo(part).size())));
        frames += p.frames;
    }
    // No part file may exist beyond the count returned.
    QVERIFY(!QFileInfo::exists(dir.filePath(MailSender::partFileName(parts + 1))));
    // When the parts hold all the audio, their frames add up exactly to the source's. When mp cut
    // the split short, they add up to fewer.
    if (parts > 0 && allAudio) {
        QCOMPARE(frames, original.frames);
    } else if (parts > 0) {
        QVERIFY(frames < original.frames);
    }
}

void TestNotificationContent::attachmentWholeOrNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bytes"); // -1: no file
    QTest::addColumn<double>("df");
    QTest::addColumn<int>("expected");
    // A file that is not split is sent whole below the limit and refused with -1 at it: 1,000,000
    // bytes against 1.0 MB gives -1.
    QTest::newRow("fax under the limit") << "Message.tif" << 500000 << 1.0 << 0;
    QTest::newRow("fax at the limit") << "Message.tif" << 1000000 << 1.0 << -1;
    QTest::newRow("missing file") << "Message.pdf" << -1 << 1.0 << -1;
    QTest::newRow("missing wav") << "Message.wav" << -1 << 1.0 << -1;
    // 3 MB of 'x' under a .WAV name has no RIFF header and gives -1.
    QTest::newRow("wav that is no RIFF") << "Message.WAV" << 3000000 << 1.0 << -1;
}

void TestNotificationContent::attachmentWholeOrNothing()
{
    QFETCH(QString, name);
    QFETCH(int, bytes);
    QFETCH(double, df);
    QFETCH(int, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (bytes >= 0) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(QByteArray(bytes, 'x')) == bytes);
    }
    QCOMPARE(MailSender::VerificaAttachment(path, df, 3), expected);
    // None of these cases may leave a first part file behind.
    QVERIFY(!QFileInfo::exists(dir.filePath(MailSender::partFileName(1))));
}

QTEST_GUILESS_MAIN(TestNotificationContent)
#include "tst_notification_content.moc"
