// The real program's mailbox list and filter driven from outside through the
// accessibility bus: a mailbox typed into the editor lands in table `Mailbox`,
// and a filter over a range of days fills the grid with the matching calls.
#include "A11y.h"
#include "Database.h"
#include "E2eSupport.h"
#include "EventLog.h"
#include "HeaderTitles.h"
#include "SettingKeys.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QSqlQuery>
#include <QTest>
#include <memory>

namespace {

CallRecord call(const QString& date, const QString& time, const QString& ext, const QString& number, int n)
{
    CallRecord r;
    r.C1 = date;
    r.C2 = time;
    r.C3 = ext;
    r.C4 = number;
    r.C5 = QStringLiteral("005");
    r.C6 = QStringLiteral("00:01:00");
    r.C8 = QStringLiteral("Intrare");
    r.C10 = QStringLiteral("1");
    r.CNP = QStringLiteral("2026040110000000000000%1").arg(n, 3, 10, QLatin1Char('0'));
    return r;
}

} // namespace

class TestA11yMailboxFilter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void mailboxAddedInTheEditorIsStored();
    void filterOverARangeFillsTheGrid();
    void listShowsItsCountTitlesWhole_data();
    void listShowsItsCountTitlesWhole();

private:
    // The titles of the mailbox list titled `list` up to the used space that its
    // table does not show whole (out of its area, or in a column narrower than
    // the title as the style draws it there); empty when it shows them all, and
    // a complaint while the list has no selected row.
    QString cutTitles(const QString& list, const QStringList& titles);

    QStringList storedMailboxes();

    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<E2eServer> m_server;
    A11y m_a11y;
};

void TestA11yMailboxFilter::initTestCase()
{
    if (!A11y::inSession()) {
        QSKIP("runs inside an accessibility session (tests/support/a11y.py session)");
    }
    EventLog::instance().setEcho(false);
    m_folder = std::make_unique<TempProgramFolder>();
    {
        E2eSeed seed(*m_folder);
        QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
        using namespace SettingKeys;
        QVERIFY(seed.setPorts(E2e::freePort(), 0));
        QVERIFY(seed.addMailbox(QStringLiteral("305"), QStringLiteral("305")));
        const QList<CallRecord> rows = { call("2026-03-31", "09:00:00", "201", "0722000001", 1),
            call("2026-04-01", "07:59:00", "201", "0722000002", 2),
            call("2026-04-01", "08:30:00", "202", "0722000003", 3),
            call("2026-04-02", "12:00:00", "203", "0213000004", 4),
            call("2026-04-02", "13:00:00", "204", "40722000005", 5),
            call("2026-04-03", "16:59:59", "205", "0722000006", 6),
            call("2026-04-03", "17:00:01", "206", "0722000007", 7),
            call("2026-04-04", "10:00:00", "207", "0722000008", 8) };
        for (const CallRecord& r : rows) {
            QVERIFY2(seed.addCallRow(r), qPrintable(seed.error()));
        }
    }
    m_server = std::make_unique<E2eServer>(*m_folder);
    m_server->setEnvironment("QT_QPA_PLATFORM", "xcb");
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    // The shipped administrator is logged in by itself: its commands come on.
    QVERIFY2(m_a11y.waitForState("push button", "Căsuţe vocale", "sensitive"), qPrintable(m_a11y.lastError()));
}

void TestA11yMailboxFilter::cleanupTestCase()
{
    if (m_server) {
        QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error() + "\n" + m_server->output().right(8000)));
    }
}

QStringList TestA11yMailboxFilter::storedMailboxes()
{
    QStringList out;
    {
        QSqlDatabase db = Database::open("a11y-read", m_folder->mainDatabase(), Database::OpenMode::ReadOnly);
        QSqlQuery q(db);
        if (q.exec("SELECT C0, C1, C2, C3, CNP FROM \"Mailbox\" ORDER BY C1")) {
            while (q.next()) {
                out << QStringList{ q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                    q.value(3).toString(), QString::number(q.value(4).toString().size()) }
                           .join('|');
            }
        }
    }
    Database::close("a11y-read");
    return out;
}

void TestA11yMailboxFilter::mailboxAddedInTheEditorIsStored()
{
    const QString list = QStringLiteral("Agendă casuţe vocale");
    const QString editor = QStringLiteral("Adaugă căsuţă vocală");
    QVERIFY2(m_a11y.click("push button", "Căsuţe vocale"), qPrintable(m_a11y.lastError()));
    QVERIFY2(!m_a11y.first("dialog", list).isEmpty(), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", "Adaugă mailbox", list), qPrintable(m_a11y.lastError()));
    QVERIFY2(!m_a11y.first("dialog", editor).isEmpty(), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.setText("text", "Nume căsuţă vocală:", "Ana Pop", editor), qPrintable(m_a11y.lastError()));
    // A number with the separator is refused: the editor stays and says why.
    QVERIFY(m_a11y.setText("text", "Interior căsuţă vocală:", "306|307", editor));
    QVERIFY2(m_a11y.click("push button", "Adaugă", editor), qPrintable(m_a11y.lastError()));
    QVERIFY2(!m_a11y.find("label", "Un număr de căsuţă vocală nu poate conţine \"|\".", editor).isEmpty(),
        qPrintable(m_a11y.lastError()));
    QVERIFY(storedMailboxes().size() == 1);

    QVERIFY(m_a11y.setText("text", "Interior căsuţă vocală:", "306", editor));
    QVERIFY(m_a11y.click("push button", "Adaugă", editor));
    QTRY_COMPARE_WITH_TIMEOUT(storedMailboxes().size(), 2, E2e::EventWaitMs);
    QCOMPARE(storedMailboxes().at(1), QStringLiteral("Ana Pop|306|50|30|25"));

    // The list shows it, its number marked as not admitted until the next start.
    const A11y::Table t = m_a11y.table("Număr interior VM", "306", A11y::WaitS, list);
    QVERIFY2(t.ok, qPrintable(m_a11y.lastError()));
    QCOMPARE(t.rows.size(), 2);
    QCOMPARE(t.rows.last().mid(0, 4), QStringList({ "Ana Pop", "306", "", "50 Mesaje" }));

    // Exported to the clipboard and imported back: the summary speaks Romanian.
    QVERIFY2(m_a11y.click("push button", "Export mailbox", list), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", "Import mailbox", list), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", "OK", list), qPrintable(m_a11y.lastError()));
    QString summary;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QJsonValue v : m_a11y.find("label", {}, list, 0)) {
                const QString text = v.toObject().value("name").toString();
                if (text.contains(QStringLiteral("importate")) || text.contains(QStringLiteral("imported"))
                    || text.startsWith(QStringLiteral("Nu s-a importat"))
                    || text.startsWith(QStringLiteral("Nothing"))) {
                    summary = text;
                    return true;
                }
            }
            return false;
        }(),
        10000);
    QVERIFY2(summary.startsWith(QStringLiteral("2 căsuţe vocale importate, 0 rânduri refuzate."))
            || summary.startsWith(QStringLiteral("Nu s-a importat nimic: ")),
        qPrintable(summary));
    QVERIFY2(m_a11y.click("push button", "OK", list), qPrintable(m_a11y.lastError()));
    QVERIFY(m_a11y.click("push button", "Închide", list));
    QVERIFY2(m_a11y.waitUntilGone("dialog", list), qPrintable(m_a11y.lastError()));
}

void TestA11yMailboxFilter::filterOverARangeFillsTheGrid()
{
    const QString dialog = QStringLiteral("Filtrare");
    QVERIFY2(m_a11y.click("check box", "Filtrare"), qPrintable(m_a11y.lastError()));
    if (m_a11y.first("dialog", dialog).isEmpty()) {
        QStringList all;
        for (const QJsonValue& e : m_a11y.find({}, {}, {}, 1)) {
            all << e.toObject().value("role").toString() + ":" + e.toObject().value("name").toString() + "@"
                    + e.toObject().value("window").toString();
        }
        QFAIL(qPrintable(all.join(", ")));
    }
    const QJsonArray edits = m_a11y.find({}, {}, dialog, 2);
    QStringList seen;
    for (const QJsonValue& e : edits) {
        seen << e.toObject().value("role").toString() + ":" + e.toObject().value("name").toString();
    }
    QVERIFY2(m_a11y.setText("spin button", "De la data", "2026-04-01", dialog), qPrintable(seen.join(", ")));
    QVERIFY(m_a11y.setText("spin button", "La data", "2026-04-03", dialog));
    QVERIFY(m_a11y.setText("spin button", "De la ora", "08:00:00", dialog));
    QVERIFY(m_a11y.setText("spin button", "La ora", "17:00:00", dialog));
    QVERIFY(m_a11y.setText("text", "Numar format / CLIP", "0722", dialog));
    QVERIFY2(m_a11y.click("push button", "Filtrează", dialog), qPrintable(m_a11y.lastError()));

    // 04-01 from 08:00, 04-02 whole, 04-03 up to 17:00; "0722" anywhere in the number.
    const A11y::Table t = m_a11y.table("Numar format / CLIP", "0722000006");
    QVERIFY2(t.ok, qPrintable(m_a11y.lastError()));
    QStringList numbers;
    for (const QStringList& row : t.rows) {
        numbers << row.value(3);
    }
    QCOMPARE(numbers, QStringList({ "0722000003", "40722000005", "0722000006" }));
    QVERIFY(A11y::hasState(m_a11y.first("check box", "Filtrare"), "checked"));
    QVERIFY(!A11y::hasState(m_a11y.first("check box", "Monitor"), "checked"));
}

QString TestA11yMailboxFilter::cutTitles(const QString& list, const QStringList& titles)
{
    const A11y::Table t = m_a11y.table({}, {}, A11y::WaitS, list);
    if (!t.ok || !t.area.isValid() || t.headers.size() < titles.size()) {
        return QStringLiteral("no table: ") + m_a11y.lastError();
    }
    // Measured as it is used: with mailboxes listed and one of them selected.
    if (t.rows.isEmpty() || !t.selected.contains(true)) {
        return QStringLiteral("%1 rows, none selected").arg(t.rows.size());
    }
    // The program's header font and style are this process's too: the same
    // platform, fonts and style, nothing set on the list's header. A title
    // shows whole when the style draws it whole in its section, in the state
    // of a section that holds the selection where its column does (bold).
    const QFont font = QApplication::font("QHeaderView");
    QStringList cut;
    for (int c = 0; c < titles.size(); ++c) {
        const QRect h = t.headers.at(c);
        if (t.columns.value(c) != titles.at(c)) {
            cut << QStringLiteral("column %1 is \"%2\"").arg(c).arg(t.columns.value(c));
        } else if (!h.isValid() || h.left() < t.area.left() || h.right() > t.area.right()) {
            cut << QStringLiteral("\"%1\" at %2..%3 in %4..%5")
                       .arg(titles.at(c))
                       .arg(h.left())
                       .arg(h.right())
                       .arg(t.area.left())
                       .arg(t.area.right());
        } else if (!headerShowsTitleWhole(QApplication::style(), font, titles.at(c), h.width(), t.selected.value(c))) {
            cut << QStringLiteral("\"%1\" is cut in %2 px%3")
                       .arg(titles.at(c))
                       .arg(h.width())
                       .arg(t.selected.value(c) ? QStringLiteral(", its column selected") : QString());
        }
    }
    return cut.join(QStringLiteral(", "));
}

void TestA11yMailboxFilter::listShowsItsCountTitlesWhole_data()
{
    QTest::addColumn<int>("how"); // 0: as started, 1: English chosen in the editor, 2: a start in English
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("close");
    QTest::addColumn<QStringList>("titles");
    const QStringList romanian{ "Nume", "Număr interior VM", "Număr interior Ravik", "Număr maxim mesaje",
        "Capacitate mailbox", "Numar mesaje", "Spatiu ocupat" };
    const QStringList english{ "Name", "VM extension number", "Ravik extension number", "Maximum messages",
        "Mailbox capacity", "Message count", "Space used" };
    QTest::newRow("Romanian") << 0 << "Căsuţe vocale"
                              << "Agendă casuţe vocale"
                              << "Închide" << romanian;
    QTest::newRow("English, chosen in the editor") << 1 << "Mailboxes"
                                                   << "Mailbox directory"
                                                   << "Close" << english;
    QTest::newRow("English, from the start") << 2 << "Mailboxes"
                                             << "Mailbox directory"
                                             << "Close" << english;
}

void TestA11yMailboxFilter::listShowsItsCountTitlesWhole()
{
    // As it opens, in each language, with mailboxes listed and the first one
    // selected, the list shows every title up to the used space whole, the
    // counts' and capacities' included: each column at least as wide as its
    // title as it is drawn, bold in the columns of the selection. (The name,
    // number and extension columns are 30 characters wide; the two target
    // columns give up their 50 to the others.)
    QFETCH(int, how);
    QFETCH(QString, button);
    QFETCH(QString, list);
    QFETCH(QString, close);
    QFETCH(QStringList, titles);
    if (how == 1) {
        const QString editor = QStringLiteral("Personalizare limbă");
        QVERIFY2(m_a11y.click("push button", editor), qPrintable(m_a11y.lastError()));
        const QJsonArray boxes = m_a11y.find("combo box", {}, editor);
        QVERIFY2(!boxes.isEmpty(), qPrintable(m_a11y.lastError()));
        QVERIFY2(m_a11y.choose(boxes.first().toObject().value("name").toString(), "English", editor),
            qPrintable(m_a11y.lastError()));
        QVERIFY2(m_a11y.click("push button", "Salvează", editor), qPrintable(m_a11y.lastError()));
    } else if (how == 2) {
        // The columns of a list first shown in Romanian are wide enough for the
        // English titles already: a start in English sizes them for English alone.
        QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error() + "\n" + m_server->output().right(8000)));
        {
            E2eSeed seed(*m_folder);
            QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
            QVERIFY(seed.settings().SetParam_Integer(QString(SettingKeys::Language), 1));
        }
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    }
    QVERIFY2(m_a11y.waitForState("push button", button, "sensitive"), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", button), qPrintable(m_a11y.lastError()));
    QVERIFY2(!m_a11y.first("dialog", list).isEmpty(), qPrintable(m_a11y.lastError()));
    QString cut;
    const QDeadlineTimer deadline(20000);
    while (!(cut = cutTitles(list, titles)).isEmpty() && !deadline.hasExpired()) {
        QTest::qWait(200);
    }
    // Closed whatever it showed: the next row starts from the main window.
    QVERIFY2(m_a11y.click("push button", close, list), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.waitUntilGone("dialog", list), qPrintable(m_a11y.lastError()));
    QVERIFY2(cut.isEmpty(), qPrintable(cut));
}

QTEST_MAIN(TestA11yMailboxFilter)
#include "tst_a11y_mailboxfilter.moc"
