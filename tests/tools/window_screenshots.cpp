// Renders the main window with a filled record grid into PNG files, once with the
// call-type colours and once with the zebra rows, then in English with the colours
// (its call-type words as an English intake writes them). Run by scripts/screenshots.sh
// inside an accessibility session (a real X server, so real fonts).
//
//   window_screenshots OUTPUT_FOLDER
#include "AppStyle.h"
#include "EventLog.h"
#include "RecordGridModel.h"
#include "RecordGridView.h"
#include "RecordStore.h"
#include "Translation.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <cstdio>

namespace {
// Fills a main window with twelve fixed call records and saves three PNG grabs of it: with
// call-type colours, with zebra rows, then in English with colours. Each Row becomes a CallRecord
// appended to the record store before the shipped administrator logs in. Rows with a recording get
// a record id built from their time and row number and a .wav or .pdf extension, and the fifth
// row's id is marked as playing. Every grab shows the audio ribbon page with the eighth model
// row's number cell current. For the English grab the language is switched, the stored call-type
// words are rewritten through the translator, and the model is refreshed before the playing mark
// and the current cell are set again.
struct Row
{
    const char* time;
    const char* ext;
    const char* number;
    const char* trunk;
    const char* talk;
    // An empty recording length means the record gets no id and no file extension.
    const char* recording;
    // The Romanian call-type word stored as C8; the English pass overwrites it by type.
    const char* typeText;
    // The call-type code "0" to "3", which the English pass uses to find the rows to rename.
    const char* type;
    // Stored as C11 and chooses the file extension: .wav when set, .pdf otherwise.
    bool voice;
};

const Row Rows[] = {
    { "08:02:11", "201", "0722111222", "3", "00:01:12", "00:01:10", "Apel intrare", "1", true },
    { "08:15:40", "204", "0213105566", "1", "00:03:05", "00:03:04", "Apel ieşire", "2", true },
    { "08:31:02", "202", "205", "", "00:00:41", "", "Apel intern", "3", false },
    { "09:04:57", "305", "0744987654", "", "", "00:00:23", "Mesagerie vocală", "0", true },
    { "09:20:13", "201", "0264555111", "2", "00:06:30", "00:06:29", "Apel intrare", "1", true },
    { "09:48:30", "203", "0722000111", "4", "00:00:52", "", "Apel ieşire", "2", false },
    { "10:05:06", "306", "0213998877", "", "", "00:00:10", "Mesagerie vocală", "0", false },
    { "10:22:45", "204", "201", "", "00:02:18", "00:02:17", "Apel intern", "3", true },
    { "10:40:19", "202", "0755123456", "1", "00:04:44", "00:04:43", "Apel intrare", "1", true },
    { "11:03:58", "201", "0040212345678", "3", "00:10:02", "00:10:00", "Apel ieşire", "2", true },
    { "11:26:33", "203", "0731222333", "2", "00:00:19", "", "Apel intrare", "1", false },
    { "11:51:07", "305", "0266111222", "", "", "00:01:05", "Mesagerie vocală", "0", true },
};
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    applyAppStyle(app);
    QApplication::setApplicationName(QStringLiteral("Orvendal"));
    // With no argument the pictures go to "docs".
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out));
        return 1;
    }
    EventLog::instance().setEcho(false);
    WindowFixture f;
    int n = 0;
    QString playing;
    for (const Row& r : Rows) {
        ++n;
        CallRecord c;
        c.C1 = QStringLiteral("2026-12-11");
        c.C2 = QString::fromLatin1(r.time);
        c.C3 = QString::fromLatin1(r.ext);
        c.C4 = QString::fromLatin1(r.number);
        c.C5 = QString::fromLatin1(r.trunk);
        c.C6 = QString::fromLatin1(r.talk);
        c.C7 = QString::fromLatin1(r.recording);
        c.C8 = QString::fromUtf8(r.typeText);
        c.C10 = QString::fromLatin1(r.type);
        c.C11 = r.voice;
        // Internal calls such as the 08:31:02 row have no recording, so their C9 and C12 stay
        // empty.
        if (!c.C7.isEmpty()) {
            // remove() changes C2 in place: for the first row "08:02:11" becomes "080211" and the
            // id is "2026121108021100000000001".
            c.C9 = QStringLiteral("20261211%1000000000%2").arg(c.C2.remove(QLatin1Char(':'))).arg(n, 2, 10, QLatin1Char('0'));
            c.C12 = r.voice ? QStringLiteral(".wav") : QStringLiteral(".pdf");
        }
        // Puts back the time with its colons, which the id above stripped from C2.
        c.C2 = QString::fromLatin1(r.time);
        // The row number is padded to three digits, so row 12 ends in "012".
        c.CNP = QStringLiteral("2026121100000000000000%1").arg(n, 3, 10, QLatin1Char('0'));
        // The fifth row, 09:20:13, has a recording, so the playing id is never empty.
        if (n == 5) {
            playing = c.C9;
        }
        f.core->recordStore().records().append(c);
    }
    if (!f.core->logIn(QString(), QString())) {
        std::fprintf(stderr, "the shipped administrator does not log in\n");
        return 1;
    }
    MainWindow& w = *f.window;
    // Wide enough for every column in the grid's own font (the first row font).
    w.resize(1600, 600);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) {
        std::fprintf(stderr, "the window is not shown\n");
        return 1;
    }
    w.ribbon()->setCurrentWidget(w.audioPage());
    w.gridModel()->setPlayingRecordId(playing);
    w.grid()->setCurrentIndex(w.gridModel()->index(7, RecordGridModel::ColNumber));
    for (bool colours : { true, false }) {
        f.core->options.ColorsDisplay = colours;
        // Tells the model after each change of ColorsDisplay, before waiting for the repaint.
        w.gridModel()->stylesChanged();
        QTest::qWait(1100); // the status clock shows from its first tick
        const QString file = out + (colours ? QStringLiteral("/main-window-colours.png") : QStringLiteral("/main-window-zebra.png"));
        if (!w.grab().save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        std::printf("%s\n", qPrintable(file));
    }

    Translator& t = f.core->translator();
    // Index 1 is English, set both in the globals and on the translator before the change of
    // language is applied.
    f.core->globals.LanguageIndex = t.LanguageIndex = 1;
    f.core->SchimbaLimba();
    f.core->options.ColorsDisplay = true;
    // The records were stored with Romanian words; each of the four type codes gets the
    // translator's word, and a failed update ends the run with 1.
    QSqlQuery words(QSqlDatabase::database(Database::MainConnection));
    words.prepare(QStringLiteral("UPDATE \"Records\" SET C8 = ? WHERE C10 = ?"));
    for (const char* type : { "0", "1", "2", "3" }) {
        words.addBindValue(t.TipApel(QString::fromLatin1(type)));
        words.addBindValue(QString::fromLatin1(type));
        if (!words.exec()) {
            std::fprintf(stderr, "cannot name the call types: %s\n", qPrintable(words.lastError().text()));
            return 1;
        }
    }
    // Rereads the renamed rows, then sets the playing id and the current cell again, as before the
    // first grabs.
    w.gridModel()->refresh();
    w.gridModel()->setPlayingRecordId(playing);
    w.grid()->setCurrentIndex(w.gridModel()->index(7, RecordGridModel::ColNumber));
    // Gives the grid time to repaint in English before the grab.
    QTest::qWait(300);
    const QString file = out + QStringLiteral("/main-window-en.png");
    if (!w.grab().save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    std::printf("%s\n", qPrintable(file));
    return 0;
}
