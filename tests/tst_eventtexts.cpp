// The texts of event-log lines for any thread: a line written on a worker
// thread speaks the language the active translator last applied, follows a
// change of language and an edited row, and never comes torn while the
// language changes under it.
#include "Database.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "TestSupport.h"
#include "Translation.h"

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

const QString Connection = QStringLiteral("EventTextsMain");
const QString LockPath = QStringLiteral("/srv/voice/Data/Orvendal.lock");

// What a worker thread writes to the event log: the text of `id`, filled with
// `detail` when it has a marker.
QString writtenOnWorker(const char* id, const QString& detail)
{
    std::unique_ptr<QThread> worker(QThread::create([id, detail] {
        const QString text = EventTexts::text(id);
        EventLog::instance().Evenimente(text.contains(QLatin1Char('%')) ? text.arg(detail) : text);
    }));
    worker->start();
    worker->wait();
    const QStringList lines = EventLog::instance().lines();
    return lines.isEmpty() ? QString() : lines.last().section(QStringLiteral("] = "), 1);
}

// The %-markers of a text, in order of their numbers: both languages of a text
// fill the same details.
QStringList markersOf(const QString& text)
{
    static const QRegularExpression marker(QStringLiteral("%L?[1-9][0-9]?"));
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();) {
        found << it.next().captured(0);
    }
    found.sort();
    return found;
}

// The ids the program's sources read through EventTexts::text, each with a
// file that reads it.
QMap<QString, QString> idsReadBySources()
{
    QMap<QString, QString> ids;
    const QString root = QStringLiteral(ORVENDAL_TEST_SUPPORT_DIR "/../..");
    static const QRegularExpression read(QStringLiteral("EventTexts::text\\(\"(ID[0-9]{4})\"\\)"));
    static const QRegularExpression chosen(
        QStringLiteral("EventTexts::text\\([^;]*?\\? \"(ID[0-9]{4})\" : \"(ID[0-9]{4})\"\\)"));
    for (const char* folder : { "app", "core", "server", "store", "telephony", "ui", "launcher" }) {
        QDirIterator files(root + QLatin1Char('/') + QLatin1String(folder),
            { QStringLiteral("*.cpp"), QStringLiteral("*.h") }, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QString source = QString::fromUtf8(file.readAll());
            for (auto it = read.globalMatch(source); it.hasNext();) {
                ids.insert(it.next().captured(1), path);
            }
            for (auto it = chosen.globalMatch(source); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                ids.insert(m.captured(1), path);
                ids.insert(m.captured(2), path);
            }
        }
    }
    return ids;
}

QString readOnWorker(const char* id)
{
    QString text;
    std::unique_ptr<QThread> worker(QThread::create([id, &text] { text = EventTexts::text(id); }));
    worker->start();
    worker->wait();
    return text;
}

} // namespace

class TestEventTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void workerWritesTheLanguageInForce_data();
    void workerWritesTheLanguageInForce();
    void followsALanguageChangeAndAnEditedRow();
    void beforeTheFirstSnapshot();
    void neverTornWhileTheLanguageChanges();

    void reverseKeepingMarkers_data();
    void reverseKeepingMarkers();

    void shippedInBothLanguages();

private:
    void setRow(const QString& id, const QString& memo);

    TempProgramFolder m_folder;
    std::unique_ptr<Translator> m_translator;
    QString m_shippedMemo;
};

void TestEventTexts::initTestCase()
{
    EventLog::instance().setEcho(false);
    QVERIFY(m_folder.isValid());
    QVERIFY(Database::open(Connection, m_folder.mainDatabase(), Database::OpenMode::OpenExisting).isOpen());
    m_translator = std::make_unique<Translator>(Connection);
    Translator::setActive(m_translator.get());
}

void TestEventTexts::init()
{
    EventTexts::reset();
    EventLog::instance().clear();
    m_translator->LanguageIndex = 0;
    m_translator->ForceRightToLeft = false;
}

void TestEventTexts::cleanupTestCase()
{
    Translator::setActive(nullptr);
    EventTexts::reset();
    m_translator.reset();
    Database::close(Connection);
}

void TestEventTexts::setRow(const QString& id, const QString& memo)
{
    QSqlQuery q(QSqlDatabase::database(Connection, false));
    QVERIFY(q.prepare(QStringLiteral("UPDATE \"Translate\" SET C1 = ? WHERE C0 = ?")));
    q.addBindValue(memo);
    q.addBindValue(id);
    QVERIFY(q.exec());
    QCOMPARE(q.numRowsAffected(), 1);
}

void TestEventTexts::workerWritesTheLanguageInForce_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("rightToLeft");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Romanian") << 0 << false
                              << QStringLiteral("Fişierul de blocare ilizibil %1 a fost şters").arg(LockPath);
    QTest::newRow("English") << 1 << false << QStringLiteral("Unreadable lock file %1 removed").arg(LockPath);
    // The looked-up words are reversed; the marker stays whole, so the detail still fills it.
    QTest::newRow("English, right to left")
        << 1 << true << QStringLiteral("devomer %1 elif kcol elbadaernU").arg(LockPath);
    // A language the table does not have gives no text, as every lookup does.
    QTest::newRow("no such language") << 2 << false << QString();
}

void TestEventTexts::workerWritesTheLanguageInForce()
{
    QFETCH(int, language);
    QFETCH(bool, rightToLeft);
    QFETCH(QString, expected);
    m_translator->LanguageIndex = language;
    m_translator->ForceRightToLeft = rightToLeft;
    m_translator->fillMessageTexts();
    QCOMPARE(writtenOnWorker("ID0562", LockPath), expected);
}

void TestEventTexts::followsALanguageChangeAndAnEditedRow()
{
    m_translator->LanguageIndex = 1;
    m_translator->fillMessageTexts();
    QCOMPARE(writtenOnWorker("ID0567", {}), QStringLiteral("Another copy runs in this folder: this copy ends"));

    m_translator->LanguageIndex = 0;
    m_translator->fillMessageTexts();
    QCOMPARE(
        writtenOnWorker("ID0567", {}), QStringLiteral("O altă copie rulează în acest dosar: această copie se închide"));

    // A translator that is not the active one leaves the texts alone.
    Translator other(Connection);
    other.LanguageIndex = 1;
    other.fillMessageTexts();
    QCOMPARE(readOnWorker("ID0567"), QStringLiteral("O altă copie rulează în acest dosar: această copie se închide"));

    // An edited row is seen once the language is applied again; a blank one gives the shipped text.
    QSqlQuery q(QSqlDatabase::database(Connection, false));
    QVERIFY(q.exec(QStringLiteral("SELECT C1 FROM \"Translate\" WHERE C0 = 'ID0567'")) && q.next());
    const QString shipped = q.value(0).toString();
    setRow(QStringLiteral("ID0567"), QStringLiteral("Încă una\r\nOne more\r\n"));
    QCOMPARE(readOnWorker("ID0567"), QStringLiteral("O altă copie rulează în acest dosar: această copie se închide"));
    m_translator->fillMessageTexts();
    QCOMPARE(readOnWorker("ID0567"), QStringLiteral("Încă una"));
    setRow(QStringLiteral("ID0567"), QStringLiteral("\r\n\r\n"));
    m_translator->LanguageIndex = 1;
    m_translator->fillMessageTexts();
    QCOMPARE(readOnWorker("ID0567"), QStringLiteral("Another copy runs in this folder: this copy ends"));
    setRow(QStringLiteral("ID0567"), shipped);
    // An id nobody ships has no text.
    QCOMPARE(readOnWorker("ID0999"), QString());
}

void TestEventTexts::beforeTheFirstSnapshot()
{
    // A copy that ends at its instance check never applies its language: its
    // window's thread asks the active translator, in the language read at start.
    m_translator->LanguageIndex = 1;
    QCOMPARE(EventTexts::text("ID0567"), QStringLiteral("Another copy runs in this folder: this copy ends"));
    // Other threads, and a program without a translator, get the shipped first language.
    QCOMPARE(readOnWorker("ID0567"), QStringLiteral("O altă copie rulează în acest dosar: această copie se închide"));
    Translator::setActive(nullptr);
    QCOMPARE(
        EventTexts::text("ID0567"), QStringLiteral("O altă copie rulează în acest dosar: această copie se închide"));
    Translator::setActive(m_translator.get());
}

void TestEventTexts::neverTornWhileTheLanguageChanges()
{
    const QString romanian = QStringLiteral("O altă copie rulează în acest dosar: această copie se închide");
    const QString english = QStringLiteral("Another copy runs in this folder: this copy ends");
    m_translator->fillMessageTexts();
    std::atomic<bool> stop{ false };
    QStringList odd;
    int reads = 0;
    std::unique_ptr<QThread> reader(QThread::create([&] {
        while (!stop.load()) {
            const QString t = EventTexts::text("ID0567");
            if (t != romanian && t != english && odd.size() < 5) {
                odd << t;
            }
            ++reads;
        }
    }));
    reader->start();
    for (int i = 0; i < 200; ++i) {
        m_translator->LanguageIndex = i % 2;
        m_translator->fillMessageTexts();
    }
    stop = true;
    reader->wait();
    QVERIFY2(odd.isEmpty(), qPrintable(odd.join(QStringLiteral(" | "))));
    QVERIFY(reads > 0);
}

void TestEventTexts::reverseKeepingMarkers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no marker") << "abc"
                               << "cba";
    QTest::newRow("one marker") << "Salvat %1"
                                << "%1 tavlaS";
    QTest::newRow("two markers") << "Export: %1 written, %2 failed"
                                 << "deliaf %2 ,nettirw %1 :tropxE";
    QTest::newRow("two digits") << "x%12y"
                                << "y%12x";
    QTest::newRow("localised marker") << "%L1 MB"
                                      << "BM %L1";
    QTest::newRow("percent alone") << "100%"
                                   << "%001";
    QTest::newRow("percent before a blank") << "% 1"
                                            << "1 %";
    QTest::newRow("percent zero is no marker") << "%0"
                                               << "0%";
    QTest::newRow("outside the basic plane") << QStringLiteral("a\U0001F600%1") << QStringLiteral("%1\U0001F600a");
    QTest::newRow("empty") << ""
                           << "";
}

void TestEventTexts::reverseKeepingMarkers()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(Translator::reverseKeepingMarkers(text), expected);
    // Without markers it is the plain reversal.
    if (!text.contains(QLatin1Char('%'))) {
        QCOMPARE(Translator::reverseKeepingMarkers(text), Translator::DreaptaStanga(text));
    }
}

void TestEventTexts::shippedInBothLanguages()
{
    // Every id a line or a message of the program reads, and every text added
    // for them (ID0500 on), is shipped in both languages with the same markers:
    // an id nobody ships writes an empty line, a marker one language lacks
    // leaves a detail out of that language's lines. The fallback built into the
    // program holds the same lines as the shipped database.
    QMap<QString, QStringList> shipped;
    {
        QSqlQuery q(QSqlDatabase::database(Connection, false));
        QVERIFY(q.exec(QStringLiteral("SELECT C0, C1 FROM \"Translate\"")));
        while (q.next()) {
            shipped.insert(q.value(0).toString(), Translator::splitTranslationLines(q.value(1).toString()));
        }
    }
    const QMap<QString, QString> read = idsReadBySources();
    QVERIFY2(read.size() > 200, qPrintable(QString::number(read.size())));
    QStringList ids = read.keys();
    for (auto it = shipped.constBegin(); it != shipped.constEnd(); ++it) {
        if (it.key() >= QLatin1String("ID0500") && !read.contains(it.key())) {
            ids << it.key();
        }
    }
    QStringList faults;
    for (const QString& id : std::as_const(ids)) {
        const QString where = read.contains(id) ? QStringLiteral(" (read in %1)").arg(read.value(id)) : QString();
        const QStringList lines = shipped.value(id);
        if (lines.size() != 2 || lines.at(0).trimmed().isEmpty() || lines.at(1).trimmed().isEmpty()) {
            faults << id + QStringLiteral(": not shipped in both languages") + where;
            continue;
        }
        if (markersOf(lines.at(0)) != markersOf(lines.at(1))) {
            faults << id + QStringLiteral(": markers differ: ") + lines.join(QStringLiteral(" | "));
        }
        if (Translator::shippedLines(id) != lines) {
            faults << id + QStringLiteral(": the built-in fallback differs");
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestEventTexts)
#include "tst_eventtexts.moc"
