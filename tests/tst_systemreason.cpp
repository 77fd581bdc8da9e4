// The reasons the system gives for a failure reach the event log in the
// language in force: a port another program holds, a link port that is no
// port, a file that is not there, whatever the system's own words are.
#include "Database.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "Retea.h"
#include "RuntimeOptions.h"
#include "SafeFile.h"
#include "SmtpServer.h"
#include "SystemReason.h"
#include "TestPorts.h"
#include "TestSupport.h"
#include "Translation.h"
#include "WorkQueues.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {
// Connection name under which initTestCase opens the main database and builds the Translator, and
// under which cleanupTestCase closes it again; all three places must use the same name.
const QString Connection = QStringLiteral("SystemReasonMain");

// Returns the newest event-log entry with everything up to and including its first "] = " cut off,
// or an empty string when the log is empty. Example: an entry "[x] = text" gives "text".
QString lastLine()
{
    const QStringList lines = EventLog::instance().lines();
    return lines.isEmpty() ? QString() : lines.last().section(QStringLiteral("] = "), 1);
}
} // namespace

// Each test picks a language through useLanguage and checks the reason text against the Romanian
// (0) or English (1) wording; the database connection and the Translator stay alive for the whole
// test case.
class TestSystemReason : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void namedInTheLanguageInForce_data();
    void namedInTheLanguageInForce();
    void everyReasonShippedInBothLanguages();

    void portHeldByAnotherProgram_data();
    void portHeldByAnotherProgram();
    void linkPortThatIsNoPort_data();
    void linkPortThatIsNoPort();
    void fileThatIsNotThere_data();
    void fileThatIsNotThere();

private:
    // The message texts are refilled after the index changes, so lookups made after this call see
    // the chosen language; every test calls it before doing anything else.
    void useLanguage(int language);

    TempProgramFolder m_folder;
    std::unique_ptr<Translator> m_translator;
};

void TestSystemReason::initTestCase()
{
    // Echo is switched off for the run; the tests read entries back from EventLog itself through
    // lastLine.
    EventLog::instance().setEcho(false);
    QVERIFY(m_folder.isValid());
    // OpenExisting: the temporary program folder must already hold a main database, and the
    // Translator built next is constructed on this connection.
    QVERIFY(Database::open(Connection, m_folder.mainDatabase(), Database::OpenMode::OpenExisting).isOpen());
    m_translator = std::make_unique<Translator>(Connection);
    // Registered as the active translator; cleanupTestCase clears it again before the object is
    // destroyed.
    Translator::setActive(m_translator.get());
}

void TestSystemReason::cleanupTestCase()
{
    // Order matters: the active pointer is cleared and the event texts reset before the translator
    // is destroyed and the connection closed, so no active pointer outlives the translator.
    Translator::setActive(nullptr);
    EventTexts::reset();
    m_translator.reset();
    Database::close(Connection);
}

// Every test starts from an empty log, so lastLine sees only entries that test caused.
void TestSystemReason::init() { EventLog::instance().clear(); }

void TestSystemReason::useLanguage(int language)
{
    m_translator->LanguageIndex = language;
    m_translator->fillMessageTexts();
}

// Chooses which SystemReason entry point a data row exercises: ofErrno for a numeric errno,
// ofSocket for a socket error with its text, and ofText for a message string alone.
enum class From { Errno, Socket, Words };
// Registered so the enum can serve as a QTest data column.
Q_DECLARE_METATYPE(From)

void TestSystemReason::namedInTheLanguageInForce_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<From>("from");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("expected");
    // The local C library's own strerror texts are computed at run time, so the rows match
    // whatever wording the platform gives.
    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
    const QString domain = QString::fromLocal8Bit(std::strerror(EDOM));
    // A socket error the rows expect to have no name, so its reason falls back to the generic
    // network-error form with the number filled in.
    const int proxy = int(QAbstractSocket::ProxyNotFoundError);
    // Each row is added twice, once for Romanian (0) and once for English (1); ro picks the
    // expected wording.
    for (int language : { 0, 1 }) {
        const bool ro = language == 0;
        const char* tag = ro ? "Romanian" : "English";
        QTest::addRow("%s, errno", tag) << language << From::Errno << EADDRINUSE << QString()
                                        << (ro ? QStringLiteral("adresa este deja folosită")
                                               : QStringLiteral("the address is already in use"));
        // EPERM is expected to give the permission reason, the same one another errno gives.
        QTest::addRow("%s, another errno of the same reason", tag)
            << language << From::Errno << EPERM << QString()
            << (ro ? QStringLiteral("acces nepermis") : QStringLiteral("permission denied"));
        // When the code has a name, the socket's own English text is dropped: AddressInUseError
        // gives the same reason as EADDRINUSE.
        QTest::addRow("%s, a socket's error", tag)
            << language << From::Socket << int(QAbstractSocket::AddressInUseError)
            << QStringLiteral("The bound address is already in use")
            << (ro ? QStringLiteral("adresa este deja folosită") : QStringLiteral("the address is already in use"));
        // ofText recognises the system's message itself: the local strerror(ENOSPC) text maps to
        // the disk-full reason.
        QTest::addRow("%s, the system's words", tag)
            << language << From::Words << 0 << noSpace
            << (ro ? QStringLiteral("nu mai este spaţiu pe disc") : QStringLiteral("no space left on the disk"));
        // A fixed English system message is recognised too, whatever the local wording is.
        QTest::addRow("%s, the system's English words", tag)
            << language << From::Words << 0 << QStringLiteral("Read-only file system")
            << (ro ? QStringLiteral("discul poate fi doar citit") : QStringLiteral("the disk is read-only"));
        // What the table does not name keeps the system's words after its own.
        QTest::addRow("%s, an errno without a name", tag)
            << language << From::Errno << EDOM << QString()
            << (ro ? QStringLiteral("eroare de sistem %1 (%2)") : QStringLiteral("system error %1 (%2)"))
                   .arg(QString::number(EDOM), domain);
        // Example: in English, ProxyNotFoundError's integer value fills %1 and the socket's text
        // "Proxy?" stays in the parentheses.
        QTest::addRow("%s, a socket error without a name", tag)
            << language << From::Socket << proxy << QStringLiteral("Proxy?")
            << (ro ? QStringLiteral("eroare de reţea %1 (Proxy?)") : QStringLiteral("network error %1 (Proxy?)"))
                   .arg(proxy);
        // Text that matches no system message comes back unchanged in both languages.
        QTest::addRow("%s, words of no system error", tag)
            << language << From::Words << 0 << QStringLiteral("Not a system text")
            << QStringLiteral("Not a system text");
    }
}

// Sends each row to the entry point named by from and compares the translated reason with
// expected.
void TestSystemReason::namedInTheLanguageInForce()
{
    QFETCH(int, language);
    QFETCH(From, from);
    QFETCH(int, code);
    QFETCH(QString, words);
    QFETCH(QString, expected);
    useLanguage(language);
    switch (from) {
    case From::Errno:
        QCOMPARE(SystemReason::ofErrno(code), expected);
        break;
    case From::Socket:
        // The code travels through the data table as an int and is cast back to the socket error
        // enum here.
        QCOMPARE(SystemReason::ofSocket(QAbstractSocket::SocketError(code), words), expected);
        break;
    case From::Words:
        QCOMPARE(SystemReason::ofText(words), expected);
        break;
    }
}

// Every reason id must have at least two shipped lines, both non-empty and different from each
// other, so a reason left untranslated as a copy of the other language fails.
void TestSystemReason::everyReasonShippedInBothLanguages()
{
    for (const QString& id : SystemReason::ids()) {
        const QStringList lines = Translator::shippedLines(id);
        // The size is checked first so that at(0) and at(1) are never read past the end; the id is
        // the failure message.
        QVERIFY2(lines.size() >= 2 && !lines.at(0).isEmpty() && !lines.at(1).isEmpty(), qPrintable(id));
        QVERIFY2(lines.at(0) != lines.at(1), qPrintable(id));
    }
}

void TestSystemReason::portHeldByAnotherProgram_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Romanian") << 0
                              << QStringLiteral("Serverul SMTP : nu se poate asculta pe portul %1 : "
                                                "adresa este deja folosită");
    QTest::newRow("English") << 1
                             << QStringLiteral("SMTP server : cannot listen on port %1 : "
                                               "the address is already in use");
}

// Another QTcpServer takes a free port first, so SmtpServer::start on that same port must fail and
// log the translated reason; %1 in the expected text is filled with the port actually bound.
void TestSystemReason::portHeldByAnotherProgram()
{
    QFETCH(int, language);
    QFETCH(QString, expected);
    useLanguage(language);
    // other lives until the function ends, which keeps the port taken while the SMTP server tries
    // it.
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::Any, E2e::freePort()));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RuntimeOptions options;
    WorkQueues queues;
    // The Messages folder lies under a throwaway directory; options and queues are
    // default-constructed.
    SmtpServer server(dir.path() + QStringLiteral("/Messages/"), options, queues);
    QVERIFY(!server.start(other.serverPort()));
    QCOMPARE(lastLine(), expected.arg(other.serverPort()));
}

void TestSystemReason::linkPortThatIsNoPort_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Romanian") << 0 << QStringLiteral("'70000' nu este un port valid");
    QTest::newRow("English") << 1 << QStringLiteral("'70000' is not a valid port");
}

// 70000 is above 65535, the largest TCP port, so Open must throw std::invalid_argument with the
// translated text; if nothing throws, said stays empty and the compare fails.
void TestSystemReason::linkPortThatIsNoPort()
{
    QFETCH(int, language);
    QFETCH(QString, expected);
    useLanguage(language);
    TNetClient client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(QStringLiteral("70000"));
    QString said;
    try {
        client.Open();
    } catch (const std::invalid_argument& e) {
        // what() is read as UTF-8 so the Romanian letters with diacritics survive.
        said = QString::fromUtf8(e.what());
    }
    QCOMPARE(said, expected);
}

void TestSystemReason::fileThatIsNotThere_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Romanian") << 0 << QStringLiteral("nu poate fi citit: fişierul sau dosarul nu există");
    QTest::newRow("English") << 1 << QStringLiteral("cannot be read: no such file or folder");
}

// A name inside a fresh, empty temporary directory cannot exist, so openForReading must return -1
// and fill why with the translated reason.
void TestSystemReason::fileThatIsNotThere()
{
    QFETCH(int, language);
    QFETCH(QString, expected);
    useLanguage(language);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString why;
    QCOMPARE(SafeFile::openForReading(dir.filePath(QStringLiteral("missing.inf")), &why), -1);
    QCOMPARE(why, expected);
}

QTEST_MAIN(TestSystemReason)
#include "tst_systemreason.moc"
