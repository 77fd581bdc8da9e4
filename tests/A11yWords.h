#pragma once

// The check of every word the real program shows, in one of the two shipped
// languages (tests tst_a11y_words_ro and tst_a11y_words_en). A session makes
// the mailbox editor's refusals, the save and export failures, a mail that
// waits for a locked database, a second copy's last words and their event-log
// lines appear; then every window, dialog and message box, Qt's colour, font
// and file dialogs and the event log are read from outside as a screen reader
// reads them, shown or not, tables and lists included. No word of the other
// language may show outside the texts allowed below.
//
// A word of the other language is a word of the other language's lines in
// table Translate, of Qt's own English texts (for the Romanian windows) or of
// a few common words, that the language in force does not use as well ("Port",
// "Data" and "Monitor" are both). In the English windows a Romanian letter
// (ă, â, î, ş, ţ) marks a Romanian word too, and so does "color" an American one.
#include "A11y.h"
#include "Database.h"
#include "E2eSupport.h"
#include "EventLog.h"
#include "IntakeTestSupport.h"
#include "SettingKeys.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>

namespace A11yWordsText {

inline const QString Probe = QStringLiteral("a11y-words-probe");

// Qt's own English texts in the windows of this program: message boxes, the
// file, colour and font dialogs, the edit menu, tab bars.
const char* const QtEnglish[] = { "OK", "Save", "Open", "Cancel", "Close", "&Yes", "&No", "Apply", "Reset", "Help",
    "Discard", "Abort", "Retry", "Ignore", "Show Details...", "Look in:", "Back", "Forward", "Parent Directory",
    "Create New Folder", "List View", "Detail View", "Files of type:", "File &name:", "Directory:", "&Choose",
    "Save As", "Find Directory", "All Files (*)", "New Folder", "Name", "Size", "Type", "Date Modified", "My Computer",
    "Computer", "Recent Places", "Go back", "Go forward", "Go to the parent directory", "Create a New Folder",
    "Change to list view mode", "Change to detail view mode", "Files", "Sidebar", "List of places and bookmarks",
    "Directories", "&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All", "&Basic colors",
    "&Custom colors", "&Add to Custom Colors", "&Pick Screen Color",
    "Hu&e:", "&Sat:", "&Val:", "&Red:", "&Green:", "Bl&ue:", "A&lpha channel:", "&HTML:", "Select Color",
    "Cursor at %1, %2", "Press ESC to cancel", "&Font", "Font st&yle", "&Size", "Effects", "Stri&keout", "&Underline",
    "Sample", "Wr&iting System", "Select Font", "Any", "Scroll Left", "Scroll Right", "Normal", "Bold", "Italic",
    "Oblique", "Latin", "Greek", "Cyrillic" };

// Common words, whatever the table holds.
const char* const EnglishCommon[] = { "the", "is", "are", "was", "were", "not", "no", "of", "to", "and", "or", "be",
    "cannot", "could", "this", "that", "from", "with", "for", "at", "on", "by", "its", "has", "have", "which" };
const char* const RomanianCommon[] = { "şi", "nu", "este", "sunt", "sau", "de", "la", "pe", "cu", "în", "din", "care",
    "fost", "mai", "această", "acest", "pentru" };

// Texts that stay as they are in both languages: captions the windows leave
// untranslated, the wait window's bottom line, the option list's "no line"
// entry, names (of the product, the roles, the languages, the font sample).
const char* const Fixed[] = { "Durată maximă cautare", "WAV record duration", "Monitorizare înregistrare",
    "Placa sunet", "Voice mail and call recording server", "No CTI Line", "Voice Mail Ravik", "Orvendal",
    "Administrator", "Supervisor", "User", "Română", "English", "AaBbYyZz" };

// Texts from outside, named in a line after what failed: the system's and the
// database engine's own error texts.
const char* const EngineTexts[] = { "database is locked", "database table is locked" };
const int SystemErrors[] = { ENOENT, EACCES, EROFS, ENOSPC, EISDIR, ENOTDIR, EEXIST, EPERM };

// Qt's names of writing systems and font styles in the font chooser's lists:
// names of scripts and of the fonts' own styles, which stay as Qt gives them.
const char* const FontNames[] = { "Latin", "Greek", "Cyrillic", "Armenian", "Hebrew", "Arabic", "Syriac", "Thaana",
    "Devanagari", "Bengali", "Gurmukhi", "Gujarati", "Oriya", "Tamil", "Telugu", "Kannada", "Malayalam", "Sinhala",
    "Thai", "Lao", "Tibetan", "Myanmar", "Georgian", "Khmer", "Simplified Chinese", "Traditional Chinese", "Japanese",
    "Korean", "Vietnamese", "Symbol", "Ogham", "Runic", "N'Ko", "Normal", "Bold", "Italic", "Oblique" };

inline QString withoutAccelerators(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The words of a text, in lower case: runs of letters, accelerators removed.
// Paths, file names and addresses ("/", "_", "@" or a dot inside) are data,
// not words of a language.
inline QStringList wordsOf(const QString& text)
{
    QStringList words;
    for (const QString& token : withoutAccelerators(text).split(QRegularExpression(QStringLiteral("\\s+")))) {
        static const QRegularExpression data(QStringLiteral("[/_@\\\\]|\\w\\.\\w"));
        if (data.match(token).hasMatch()) {
            continue;
        }
        for (const QString& w : token.split(QRegularExpression(QStringLiteral("[^\\p{L}']+")), Qt::SkipEmptyParts)) {
            QString word = w.toLower();
            while (word.startsWith(QLatin1Char('\''))) {
                word.remove(0, 1);
            }
            while (word.endsWith(QLatin1Char('\''))) {
                word.chop(1);
            }
            if (word.size() >= 2) {
                words << word;
            }
        }
    }
    return words;
}

inline QString tableLine(const QString& memo, int language)
{
    return memo.split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))).value(language).trimmed();
}

} // namespace A11yWordsText

class A11yWords
{
public:
    // Starts the real program on a fresh program folder, in Romanian.
    void start();
    void stop();

    // The language changes to English in the translation editor.
    void switchToEnglish();
    // What makes each line and message appear: a voice mail stored, one that
    // waits for a locked database, a second copy, a save and an export that
    // fail, the mailbox editor's refusals.
    void runSession();
    // The mailbox list's questions, the users dialog, the options dialog with
    // its font, colour, other-settings and restart dialogs.
    void readDialogs();
    // The translation editor, the about box, the filter and login dialogs, the
    // main window and the event log, which is emptied afterwards.
    void readWindowsAndEventLog();
    // Fails the test with every text of the other language found so far, and
    // forgets them.
    void nothingFound();

private:
    // The text of `id` in the language in force, as the table holds it.
    QString text(const char* id) const;
    QString textNoAccel(const char* id) const;

    // Words of the other language in `text`; empty when there are none or the
    // text is allowed as a whole.
    QStringList foreignWords(const QString& text) const;
    // Reads every object of the windows titled `window` and notes what shows
    // words of the other language.
    void readWindow(const QString& window, const QString& what);
    // Notes the lines of the event log (or of a program's output) that show
    // words of the other language.
    void readEventLines(const QStringList& lines, const QString& what);
    void note(const QString& what, const QString& text, const QStringList& words);
    // Notes `what` as not shown unless `shown`: the session goes on.
    void expect(bool shown, const QString& what);
    // Waits until a label of `window` starts with `start`; its text, or empty.
    QString waitForLabel(const QString& start, const QString& window);
    bool click(const QString& role, const QString& name, const QString& window = {});
    int storedRows();

    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<E2eServer> m_server;
    QTemporaryDir m_home;
    QTemporaryDir m_elsewhere; // a file the save dialog is asked to replace
    QTcpServer m_held; // a port another program holds
    quint16 m_smtpPort = 0;
    A11y m_a11y;

    int m_language = 0;
    QDateTime m_switchedAt; // when the language changed to English; invalid before
    QHash<QString, QStringList> m_lines; // id -> its lines
    QSet<QString> m_words[2]; // the words of each language's lines, Qt's and the common ones
    QSet<QString> m_allowed; // whole texts that may show in either language
    QStringList m_outside; // texts from outside that may stand in a line
    QStringList m_found;
};

inline QString A11yWords::textNoAccel(const char* id) const
{
    using namespace A11yWordsText;
    return withoutAccelerators(text(id));
}

inline void A11yWords::start()
{
    using namespace A11yWordsText;
    if (!A11y::inSession()) {
        QSKIP("runs inside an accessibility session (tests/support/a11y.py session)");
    }
    EventLog::instance().setEcho(false);
    QVERIFY(m_home.isValid());
    m_folder = std::make_unique<TempProgramFolder>();
    m_smtpPort = E2e::freePort();
    {
        E2eSeed seed(*m_folder);
        QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
        using namespace SettingKeys;
        QVERIFY(seed.setPorts(m_smtpPort, 0));
        QVERIFY(seed.settings().SetParam_Boolean(QString(MailNotification), false));
        QVERIFY(seed.settings().SetParam_Boolean(QString(SMSNotification), false));
        QVERIFY(seed.addMailbox(QStringLiteral("305"), QStringLiteral("305")));
        // A link port that is no port: the link says why it does not open.
        QVERIFY(seed.settings().SetParam_String(QString(PortRavik), QStringLiteral("70000")));
    }
    QVERIFY(Database::open(Probe, m_folder->mainDatabase(), Database::OpenMode::OpenExisting).isOpen());

    // The words of each language: its lines in the table, then Qt's texts and
    // the common words; a word both languages use belongs to neither.
    {
        QSqlQuery q(QSqlDatabase::database(Probe));
        QVERIFY(q.exec(QStringLiteral("SELECT C0, C1 FROM \"Translate\" ORDER BY rowid")));
        while (q.next()) {
            const QString id = q.value(0).toString();
            if (m_lines.contains(id)) {
                continue;
            }
            QStringList lines;
            for (int language = 0; language < 2; ++language) {
                lines << tableLine(q.value(1).toString(), language);
                for (const QString& w : wordsOf(lines.last())) {
                    m_words[language].insert(w);
                }
            }
            m_lines.insert(id, lines);
        }
    }
    QVERIFY(m_lines.size() > 300);
    QSet<QString> extra[2];
    for (const char* t : QtEnglish) {
        for (const QString& w : wordsOf(QString::fromUtf8(t))) {
            extra[1].insert(w);
        }
    }
    for (const char* t : EnglishCommon) {
        extra[1].insert(QString::fromUtf8(t));
    }
    for (const char* t : RomanianCommon) {
        extra[0].insert(QString::fromUtf8(t));
    }
    const QSet<QString> shared = QSet<QString>(m_words[0]).intersect(m_words[1]);
    m_words[0].unite(extra[0]);
    m_words[1].unite(extra[1]);
    m_words[0].subtract(shared);
    m_words[1].subtract(shared);
    for (const char* t : Fixed) {
        m_allowed.insert(QString::fromUtf8(t));
    }
    for (const char* t : FontNames) {
        m_allowed.insert(QString::fromUtf8(t));
    }
    for (const char* t : EngineTexts) {
        m_outside << QString::fromUtf8(t);
    }
    for (int e : SystemErrors) {
        m_outside << QString::fromLocal8Bit(std::strerror(e));
    }

    m_server = std::make_unique<E2eServer>(*m_folder);
    m_server->setEnvironment("QT_QPA_PLATFORM", "xcb");
    // The simulated exchange is to listen on a port another program holds: the
    // event log says why it cannot, in the system's terms.
    QVERIFY(m_held.listen(QHostAddress::Any, E2e::freePort()));
    m_server->setEnvironment("ORVENDAL_SIMULATED_EXCHANGE", QString::number(m_held.serverPort()));
    // The file dialogs open in an empty home: nothing of this machine shows.
    m_server->setEnvironment("HOME", m_home.path());
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    QVERIFY2(m_server->waitForSmtp(m_smtpPort), qPrintable(m_server->output()));
}

inline void A11yWords::stop()
{
    using namespace A11yWordsText;
    Database::close(Probe);
    if (m_server) {
        QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error() + "\n" + m_server->output().right(8000)));
    }
}

inline QString A11yWords::text(const char* id) const
{
    return m_lines.value(QString::fromLatin1(id)).value(m_language);
}

inline QStringList A11yWords::foreignWords(const QString& text) const
{
    using namespace A11yWordsText;
    QString t = text.trimmed();
    if (t.isEmpty() || m_allowed.contains(t)) {
        return {};
    }
    for (const QString& outside : m_outside) {
        t.replace(outside, QStringLiteral(" "));
    }
    const QSet<QString>& other = m_words[1 - m_language];
    QStringList found;
    for (const QString& w : wordsOf(t)) {
        if (other.contains(w)) {
            found << w;
        }
    }
    // The English windows spell as the table does: "colour", never "color".
    if (m_language == 1) {
        for (const QString& w : wordsOf(t)) {
            if (w == QLatin1String("color") || w == QLatin1String("colors")) {
                found << w;
            }
        }
    }
    static const QRegularExpression romanianLetter(QStringLiteral("[ăâîşţșțĂÂÎŞŢȘȚ]"));
    if (m_language == 1 && found.isEmpty() && romanianLetter.match(t).hasMatch()) {
        found << romanianLetter.match(t).captured(0);
    }
    return found;
}

inline void A11yWords::note(const QString& what, const QString& text, const QStringList& words)
{
    m_found << QStringLiteral("%1: \"%2\" (%3)").arg(what, text.simplified(), words.join(QStringLiteral(", ")));
}

inline void A11yWords::readWindow(const QString& window, const QString& what)
{
    const QJsonArray objects = m_a11y.texts(window, 30);
    qInfo("%s: %d objects read", qPrintable(what), int(objects.size()));
    if (objects.isEmpty()) {
        m_found << what + QStringLiteral(": window \"") + window + QStringLiteral("\" not found: ")
                + m_a11y.lastError();
        return;
    }
    QStringList tableTexts; // a translation editor shows the table itself
    for (const QStringList& lines : std::as_const(m_lines)) {
        tableTexts += lines;
    }
    const bool editor = window == text("ID0054");
    const bool fontChooser = window == text("ID0549");
    for (const QJsonValue& v : objects) {
        const QJsonObject o = v.toObject();
        const QString role = o.value(QStringLiteral("role")).toString();
        QStringList texts{ o.value(QStringLiteral("name")).toString(),
            o.value(QStringLiteral("description")).toString() };
        // What an input holds is data (a name, a number, a path, the table's
        // texts in the translation editor); its name and description are words.
        const bool input = role == QLatin1String("text") || role == QLatin1String("password text")
            || role == QLatin1String("spin button");
        if (!input) {
            texts << o.value(QStringLiteral("text")).toString();
        }
        for (const QString& text : texts) {
            if (editor && (tableTexts.contains(text.trimmed()) || text.endsWith(QStringLiteral(" :")))) {
                continue; // a line of the table, or a language's name as a caption
            }
            if (fontChooser && role == QLatin1String("list item")) {
                continue; // a font's name, style or size
            }
            const QStringList words = foreignWords(text);
            if (!words.isEmpty()) {
                note(what + QStringLiteral(" / ") + role, text, words);
            }
        }
    }
}

inline void A11yWords::readEventLines(const QStringList& lines, const QString& what)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\\] = "));
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = stamp.match(line);
        if (!m.hasMatch()) {
            continue; // not an event line (a program's other output)
        }
        // A line stays in the language it was written in: those of the start,
        // before the language changed, are the other language's.
        const QDateTime written = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        if (m_switchedAt.isValid() && written <= m_switchedAt) {
            continue;
        }
        const QString text = line.mid(m.capturedLength()).trimmed();
        const QStringList words = foreignWords(text);
        if (!words.isEmpty()) {
            note(what, text, words);
        }
    }
}

inline void A11yWords::expect(bool shown, const QString& what)
{
    if (!shown) {
        m_found << QStringLiteral("not shown: ") + what.simplified();
    }
}

inline QString A11yWords::waitForLabel(const QString& start, const QString& window)
{
    QDeadlineTimer deadline(E2e::EventWaitMs);
    do {
        for (const QJsonValue v : m_a11y.find("label", {}, window, 1)) {
            const QString name = v.toObject().value("name").toString();
            if (name.startsWith(start)) {
                return name;
            }
        }
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return {};
}

inline bool A11yWords::click(const QString& role, const QString& name, const QString& window)
{
    qInfo("click %s \"%s\" in \"%s\"", qPrintable(role), qPrintable(name), qPrintable(window));
    if (m_a11y.click(role, name, window)) {
        return true;
    }
    m_found << QStringLiteral("could not click %1 \"%2\" in \"%3\": %4").arg(role, name, window, m_a11y.lastError());
    return false;
}

inline int A11yWords::storedRows()
{
    E2eProbe probe(m_folder->paths());
    return int(probe.records().size());
}

// What makes each line and message appear: a voice mail stored, one that
// waits for a locked database, a second copy, a save and an export that fail,
// the mailbox editor's refusals.
inline void A11yWords::runSession()
{
    QVERIFY2(m_a11y.waitForState("push button", text("ID0006"), "sensitive"), qPrintable(m_a11y.lastError()));

    const int before = storedRows();
    const QString sent = E2e::sendMail(m_smtpPort, "305@pbx.local", IntakeTest::simpleVoiceMail(7));
    QVERIFY2(sent.isEmpty(), qPrintable(sent));
    QTRY_COMPARE_WITH_TIMEOUT(storedRows(), before + 1, E2e::EventWaitMs);

    // Another program holds the main database: the next mail waits, is tried
    // again and stored once the lock is gone.
    {
        // The retry's line in the language in force, found by its words after the mail's name.
        const QByteArray retried = text("ID0675").split(QRegularExpression(QStringLiteral("%\\d"))).value(1).toUtf8();
        const qsizetype triesBefore = m_server->output().count(retried);
        QProcess locker;
        locker.start(E2e::python(),
            { QStringLiteral("-c"),
                QStringLiteral("import sqlite3, sys\n"
                               "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                               "c.execute('BEGIN IMMEDIATE')\n"
                               "print('locked', flush=True)\n"
                               "sys.stdin.readline()\n"
                               "c.execute('COMMIT')\n"),
                m_folder->mainDatabase() });
        QVERIFY(locker.waitForStarted(10000));
        QByteArray said;
        QTRY_VERIFY2_WITH_TIMEOUT((said += locker.readAllStandardOutput()).contains("locked"),
            qPrintable(QString::fromLocal8Bit(said + locker.readAllStandardError())), E2e::EventWaitMs);
        const QString again = E2e::sendMail(m_smtpPort, "305@pbx.local", IntakeTest::simpleVoiceMail(8));
        QTRY_VERIFY2_WITH_TIMEOUT(m_server->output().count(retried) > triesBefore,
            qPrintable(m_server->awaitedLine(QString::fromLatin1(retried))), E2e::EventWaitMs);
        locker.write("\n");
        QVERIFY(locker.waitForFinished(10000));
        QVERIFY2(again.isEmpty(), qPrintable(again));
        QTRY_COMPARE_WITH_TIMEOUT(storedRows(), before + 2, E2e::EventWaitMs);
    }

    // A second copy ends at once, saying so; the running one comes to the front.
    {
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ORVENDAL_WAIT_SCALE"), QStringLiteral("0.1"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.setWorkingDirectory(m_folder->path());
        second.start(m_folder->path() + QStringLiteral("/Orvendal"), {});
        QVERIFY2(second.waitForFinished(E2e::EventWaitMs), "the second copy did not end");
        const QString printed = QString::fromUtf8(second.readAll());
        QVERIFY2(second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0, qPrintable(printed));
        const QStringList lines = printed.split(QLatin1Char('\n'));
        expect(lines.filter(text("ID0567")).size() == 1, text("ID0567") + QStringLiteral(" in: ") + printed);
        readEventLines(lines, QStringLiteral("second copy"));
    }

    // Save into a folder where nothing can be written: the status bar says so.
    QVERIFY(click("page tab", text("ID0026")));
    QVERIFY(click("push button", text("ID0015")));
    const QString saveAs = textNoAccel("ID0473");
    QVERIFY2(!m_a11y.first("dialog", saveAs).isEmpty(), qPrintable(m_a11y.lastError()));
    readWindow(saveAs, QStringLiteral("save dialog"));
    // A file that exists: the dialog asks before it replaces it, and keeps it.
    // Then it is closed: a name typed from outside leaves the list's selection,
    // which the dialog would save to, as it was.
    {
        QVERIFY(m_elsewhere.isValid());
        const QString kept = m_elsewhere.filePath(QStringLiteral("kept.wav"));
        QFile file(kept);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY2(m_a11y.setText("text", textNoAccel("ID0468"), kept, saveAs), qPrintable(m_a11y.lastError()));
        QVERIFY(click("push button", textNoAccel("ID0471"), saveAs));
        QVERIFY2(m_a11y.waitForState("alert", saveAs, "showing"), qPrintable(m_a11y.lastError()));
        readWindow(saveAs, QStringLiteral("replace question"));
        QVERIFY(click("push button", textNoAccel("ID0446"), saveAs));
        QVERIFY2(m_a11y.waitUntilGone("alert", saveAs), qPrintable(m_a11y.lastError()));
        QVERIFY(click("push button", text("ID0452"), saveAs));
        QVERIFY2(m_a11y.waitUntilGone("dialog", saveAs), qPrintable(m_a11y.lastError()));
        QCOMPARE(QFileInfo(kept).size(), 0);
    }
    QVERIFY(click("push button", text("ID0015")));
    QVERIFY2(!m_a11y.first("dialog", saveAs).isEmpty(), qPrintable(m_a11y.lastError()));
    QVERIFY2(
        m_a11y.setText("text", textNoAccel("ID0468"), "/proc/orvendal-words", saveAs), qPrintable(m_a11y.lastError()));
    QVERIFY(click("push button", textNoAccel("ID0471"), saveAs));
    // The status bar's message goes to the event log as well, which the server prints.
    const QString saveFailed = text("ID0523").arg(QStringLiteral("/proc/orvendal-words.wav"));
    QTRY_VERIFY2_WITH_TIMEOUT(m_server->printedLineEndingWith(saveFailed.section(QStringLiteral(".wav"), 1)),
        qPrintable(m_server->awaitedLine(saveFailed)), E2e::EventWaitMs);
    expect(m_server->output().contains(saveFailed.toUtf8()), saveFailed);

    // Export into it: every row fails, each with its line.
    QVERIFY(click("push button", text("ID0165")));
    const QString folderDialog = text("ID0167");
    QVERIFY2(!m_a11y.first("dialog", folderDialog).isEmpty(), qPrintable(m_a11y.lastError()));
    readWindow(folderDialog, QStringLiteral("export folder dialog"));
    QVERIFY2(m_a11y.setText("text", textNoAccel("ID0469"), "/proc", folderDialog), qPrintable(m_a11y.lastError()));
    QVERIFY(click("push button", textNoAccel("ID0472"), folderDialog));
    const QString exported = text("ID0417").arg(0).arg(storedRows());
    QTRY_VERIFY2_WITH_TIMEOUT(
        m_server->output().contains(exported.toUtf8()), qPrintable(m_server->awaitedLine(exported)), E2e::EventWaitMs);

    // The mailbox editor refuses what is no number.
    QVERIFY(click("page tab", text("ID0027")));
    QVERIFY(click("push button", text("ID0004")));
    const QString list = text("ID0051");
    QVERIFY2(!m_a11y.first("dialog", list).isEmpty(), qPrintable(m_a11y.lastError()));
    readWindow(list, QStringLiteral("mailbox list"));
    QVERIFY(click("push button", text("ID0068"), list));
    const QString editor = text("ID0147");
    QVERIFY2(!m_a11y.first("dialog", editor).isEmpty(), qPrintable(m_a11y.lastError()));
    QVERIFY(m_a11y.setText("text", text("ID0045"), "abc", editor));
    QVERIFY(click("push button", text("ID0148"), editor));
    expect(waitForLabel(QStringLiteral("\"abc\""), editor) == text("ID0521").arg("abc"), text("ID0521"));
    readWindow(editor, QStringLiteral("mailbox editor, messages refused"));
    QVERIFY(m_a11y.setText("text", text("ID0045"), "50", editor));
    QVERIFY(m_a11y.setText("text", text("ID0046"), "x", editor));
    QVERIFY(click("push button", text("ID0148"), editor));
    expect(waitForLabel(QStringLiteral("\"x\""), editor) == text("ID0522").arg("x"), text("ID0522"));
    readWindow(editor, QStringLiteral("mailbox editor, capacity refused"));
    QVERIFY(click("push button", text("ID0042"), editor));
    QVERIFY2(m_a11y.waitUntilGone("dialog", editor), qPrintable(m_a11y.lastError()));
}

inline void A11yWords::readDialogs()
{
    const QString list = text("ID0051");
    const QString cancel = text("ID0042");
    const QString qtCancel = text("ID0452");
    const QString qtOk = text("ID0440");

    // The mailbox list's questions and the import's result.
    QVERIFY(click("push button", text("ID0070"), list));
    QVERIFY2(m_a11y.waitForState("alert", list, "showing"), qPrintable(m_a11y.lastError()));
    readWindow(list, QStringLiteral("delete-mailbox question"));
    QVERIFY(click("push button", qtCancel, list));
    QVERIFY(click("push button", text("ID0071"), list));
    QVERIFY2(m_a11y.waitForState("alert", list, "showing"), qPrintable(m_a11y.lastError()));
    readWindow(list, QStringLiteral("import question"));
    QVERIFY(click("push button", qtOk, list));
    // Nothing to import from an empty clipboard: the result says so.
    const QString nothing = text("ID0420").arg(0).arg(0);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QJsonValue v : m_a11y.find("label", {}, list, 1)) {
                if (v.toObject().value("name").toString().startsWith(nothing)) {
                    return true;
                }
            }
            return false;
        }(),
        E2e::EventWaitMs);
    readWindow(list, QStringLiteral("import result"));
    QVERIFY(click("push button", qtOk, list));
    QVERIFY(click("push button", text("ID0067"), list));
    QVERIFY2(m_a11y.waitUntilGone("dialog", list), qPrintable(m_a11y.lastError()));

    // The users dialog and its question.
    const QString users = text("ID0055");
    QVERIFY(click("push button", text("ID0005")));
    QVERIFY2(!m_a11y.first("dialog", users).isEmpty(), qPrintable(m_a11y.lastError()));
    readWindow(users, QStringLiteral("users dialog"));
    QVERIFY(click("push button", text("ID0409"), users));
    const QString asking = text("ID0409");
    QVERIFY2(!m_a11y.first("label", text("ID0414"), asking).isEmpty(), qPrintable(m_a11y.lastError()));
    readWindow(asking, QStringLiteral("delete-user question"));
    QVERIFY(click("push button", qtCancel, asking));
    QVERIFY(click("push button", cancel, users));
    QVERIFY2(m_a11y.waitUntilGone("dialog", users), qPrintable(m_a11y.lastError()));

    // The options dialog, its font, colour, other-settings and restart dialogs.
    const QString options = text("ID0052");
    QVERIFY(click("push button", text("ID0006")));
    QVERIFY2(!m_a11y.first("dialog", options).isEmpty(), qPrintable(m_a11y.lastError()));
    readWindow(options, QStringLiteral("options dialog"));
    const QJsonArray arrows = m_a11y.find("push button", QStringLiteral(">"), options);
    QVERIFY2(arrows.size() == 8, qPrintable(m_a11y.lastError()));
    QVERIFY(click("push button", QStringLiteral(">"), options)); // the first: a font
    const QString fonts = text("ID0549");
    QVERIFY2(!m_a11y.first("dialog", fonts).isEmpty(), qPrintable(m_a11y.lastError()));
    readWindow(fonts, QStringLiteral("font dialog"));
    const QString colours = text("ID0538");
    QVERIFY(click("push button", text("ID0524"), fonts)); // the colour button, named by its label
    QVERIFY2(m_a11y.waitForState("dialog", colours, "showing"), qPrintable(m_a11y.lastError()));
    readWindow(colours, QStringLiteral("colour dialog of the font"));
    QVERIFY(click("push button", qtCancel, colours));
    QVERIFY2(m_a11y.waitUntilGone("dialog", colours), qPrintable(m_a11y.lastError()));
    QVERIFY(click("push button", qtCancel, fonts));
    QVERIFY2(m_a11y.waitUntilGone("dialog", fonts), qPrintable(m_a11y.lastError()));
    QVERIFY(click("page tab", text("ID0083"), options));
    const QString other = text("ID0200");
    QVERIFY(click("push button", other, options));
    QVERIFY2(!m_a11y.first("dialog", other).isEmpty(), qPrintable(m_a11y.lastError()));
    readWindow(other, QStringLiteral("other-settings dialog"));
    QVERIFY(click("push button", cancel, other));
    QVERIFY2(m_a11y.waitUntilGone("dialog", other), qPrintable(m_a11y.lastError()));
    const QString restart = text("ID0212");
    QVERIFY(click("push button", restart, options));
    QVERIFY2(!m_a11y.first("dialog", restart).isEmpty(), qPrintable(m_a11y.lastError()));
    readWindow(restart, QStringLiteral("restart dialog"));
    QVERIFY(click("push button", cancel, restart));
    QVERIFY2(m_a11y.waitUntilGone("dialog", restart), qPrintable(m_a11y.lastError()));
    QVERIFY(click("push button", cancel, options));
    QVERIFY2(m_a11y.waitUntilGone("dialog", options), qPrintable(m_a11y.lastError()));
}

inline void A11yWords::readWindowsAndEventLog()
{
    const QString mainWindow = text("ID0047");
    const QString cancel = text("ID0042");

    // The translation editor, the about box, the filter dialog.
    const QString language = text("ID0054");
    QVERIFY(click("push button", text("ID0023")));
    QVERIFY2(!m_a11y.first("dialog", language).isEmpty(), qPrintable(m_a11y.lastError()));
    readWindow(language, QStringLiteral("translation editor"));
    QVERIFY(click("push button", cancel, language));
    QVERIFY2(m_a11y.waitUntilGone("dialog", language), qPrintable(m_a11y.lastError()));
    QVERIFY(click("page tab", text("ID0007")));
    QVERIFY(click("push button", text("ID0007")));
    const QString about = text("ID0048");
    QVERIFY2(!m_a11y.first("dialog", about).isEmpty(), qPrintable(m_a11y.lastError()));
    readWindow(about, QStringLiteral("about box"));
    QVERIFY(click("push button", text("ID0041"), about));
    QVERIFY2(m_a11y.waitUntilGone("dialog", about), qPrintable(m_a11y.lastError()));
    QVERIFY(click("page tab", text("ID0025")));
    const QString filter = text("ID0050");
    QVERIFY(click("check box", text("ID0016")));
    QVERIFY2(!m_a11y.first("dialog", filter).isEmpty(), qPrintable(m_a11y.lastError()));
    readWindow(filter, QStringLiteral("filter dialog"));
    QVERIFY(click("push button", text("ID0067"), filter));
    QVERIFY2(m_a11y.waitUntilGone("dialog", filter), qPrintable(m_a11y.lastError()));

    // The login dialog after a wrong pair.
    const QString login = text("ID0053");
    QVERIFY(click("push button", text("ID0002")));
    QVERIFY2(m_a11y.waitForState("push button", text("ID0001"), "sensitive"), qPrintable(m_a11y.lastError()));
    QVERIFY(click("push button", text("ID0001")));
    QVERIFY2(m_a11y.waitForState("dialog", login, "showing"), qPrintable(m_a11y.lastError()));
    QVERIFY(m_a11y.setText("text", text("ID0120"), "nobody", login));
    QVERIFY(click("push button", text("ID0041"), login));
    QVERIFY2(m_a11y.waitUntilGone("dialog", login), qPrintable(m_a11y.lastError()));
    QVERIFY(click("push button", text("ID0001")));
    QVERIFY2(m_a11y.waitForState("dialog", login, "showing"), qPrintable(m_a11y.lastError()));
    readWindow(login, QStringLiteral("login dialog"));
    QVERIFY(m_a11y.setText("text", text("ID0120"), "", login));
    QVERIFY(m_a11y.setText("password text", text("ID0121"), "", login));
    QVERIFY(click("push button", text("ID0041"), login));
    QVERIFY2(m_a11y.waitForState("push button", text("ID0006"), "sensitive"), qPrintable(m_a11y.lastError()));

    // The main window and the event log, every line of the session in it.
    readWindow(mainWindow, QStringLiteral("main window"));
    const QString events = text("ID0223");
    QVERIFY(click("page tab", text("ID0027")));
    QVERIFY(click("push button", events));
    QVERIFY2(m_a11y.waitForState("dialog", events, "showing"), qPrintable(m_a11y.lastError()));
    readWindow(events, QStringLiteral("event log window"));
    QString log;
    for (const QJsonValue v : m_a11y.find("text", {}, events)) {
        log += v.toObject().value("text").toString() + QLatin1Char('\n');
    }
    const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The lines of the session, in the language in force.
    for (const char* id : { "ID0574", "ID0595" }) {
        const QString start = text(id).section(QStringLiteral("%1"), 0, 0);
        expect(!lines.filter(start).isEmpty(), start + QStringLiteral(" in:\n") + log);
    }
    expect(!lines.filter(text("ID0523").section(QStringLiteral("%1"), 1)).isEmpty(), text("ID0523"));
    // What the link and the simulated exchange could not do, and why: a link
    // port that is no port, a port another program holds.
    if (m_language == 0) {
        const QString link
            = text("ID0740").arg(QStringLiteral("127.0.0.1"), QStringLiteral("70000"), text("ID0880").arg("70000"));
        expect(!lines.filter(link).isEmpty(), link + QStringLiteral(" in:\n") + log);
        const QString port = QString::number(m_held.serverPort());
        const QString held = text("ID0799").arg(port, text("ID0893"));
        expect(!lines.filter(held).isEmpty(), held + QStringLiteral(" in:\n") + log);
    }
    readEventLines(lines, QStringLiteral("event log"));
    // Emptied, so the next language's lines stand alone.
    QVERIFY(click("push button", text("ID0230"), events));
    QVERIFY(click("push button", cancel, events));
    QVERIFY2(m_a11y.waitWithoutState("dialog", events, "showing"), qPrintable(m_a11y.lastError()));
}

inline void A11yWords::switchToEnglish()
{
    // The language changes in the translation editor.
    const QString language = text("ID0054");
    QVERIFY(click("push button", text("ID0023")));
    QVERIFY2(!m_a11y.first("dialog", language).isEmpty(), qPrintable(m_a11y.lastError()));
    const QJsonArray boxes = m_a11y.find("combo box", {}, language);
    QVERIFY2(!boxes.isEmpty(), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.choose(boxes.first().toObject().value("name").toString(), "English", language),
        qPrintable(m_a11y.lastError()));
    QVERIFY(click("push button", text("ID0128"), language));
    m_language = 1;
    QVERIFY2(m_a11y.waitForState("push button", text("ID0006"), "sensitive"), qPrintable(m_a11y.lastError()));
    // Taken once the language is applied (the command shows its English caption):
    // every line written before is stamped no later.
    m_switchedAt = QDateTime::currentDateTime();
}

inline void A11yWords::nothingFound()
{
    const QStringList found = m_found;
    m_found.clear();
    QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("\n") + found.join(QLatin1Char('\n'))));
}
