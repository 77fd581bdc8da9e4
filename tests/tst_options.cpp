/*
 * Tests how options are loaded from and saved to the Parameters table of the main database, how
 * they are checked before a save, how the autostart entry is written and removed, and how the
 * options dialog behaves. A table of every option key, each with a member pointer into
 * RuntimeOptions and a column type, drives the per-key data rows, the sample values and the
 * raw-row checks. Before each test, init opens a fresh main database in a temporary program
 * folder, creates an empty Parameters table through SettingsStore and builds new RuntimeOptions
 * and RuntimeGlobals. Raw rows are read with plain SQL, so a key written into the wrong column or
 * written twice is caught. Dialog tests build an OptionsDialog over the test's own options,
 * globals and store. They drive it through its accessors and simulated clicks and keys, then check
 * both the in-memory objects and the stored rows.
 */
#include "Autostart.h"
#include "BuddyUpDown.h"
#include "Database.h"
#include "EventLog.h"
#include "FontColourDialog.h"
#include "Globals.h"
#include "OptionsDialog.h"
#include "OptionsStore.h"
#include "RuntimeOptions.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "Translation.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// The main connection's name, built once as a QString, shared by the helpers that run their own
// queries and by the store created in init.
const QString Main = QString::fromLatin1(Database::MainConnection);

enum class T { S, I, B };

// Every option key, spelled here independently of the key constants so that a
// misspelt constant shows up, with the column type it must be stored in.
struct OptKey
{
    // Compared with QLatin1String against stored key names, so a change of spelling here makes the
    // tests look up a different row.
    const char* key;
    T type;
    // Exactly one of the three member pointers is set, the one that matches type; valueOf and
    // setValue dereference only that one, so the others may stay null.
    QString RuntimeOptions::*s = nullptr;
    int RuntimeOptions::*i = nullptr;
    bool RuntimeOptions::*b = nullptr;
};

// Builders that fill the type tag and the single matching member pointer, leaving the other two
// null.
OptKey str(const char* k, QString RuntimeOptions::*f) { return { k, T::S, f, nullptr, nullptr }; }
OptKey num(const char* k, int RuntimeOptions::*f) { return { k, T::I, nullptr, f, nullptr }; }
OptKey flg(const char* k, bool RuntimeOptions::*f) { return { k, T::B, nullptr, nullptr, f }; }

// The vector is static, so it is built once and optKey can hand out references into it;
// loadSetsOnlyStoredKeys relies on that when it tells the stored key apart by address.
const std::vector<OptKey>& optionKeys()
{
    using R = RuntimeOptions;
    // 38 keys, in the order the per-key data rows are created; saveWritesEveryKeyInItsColumn
    // counts on this size when it totals the rows a save must leave.
    static const std::vector<OptKey> keys = {
        flg("Automatic open", &R::AutomaticOpen),
        num("Delay open", &R::DelayOpen),
        flg("Incoming call", &R::IncomingCall),
        flg("Outgoing call", &R::OutgoingCall),
        flg("Intern call", &R::InternCall),
        flg("Close with password", &R::CloseWithPassword),
        flg("Close in Tray", &R::CloseInTray),
        flg("Start in Tray", &R::StartInTray),
        flg("Colors display", &R::ColorsDisplay),
        str("Port VM", &R::PortVM),
        str("Port Ravik", &R::PortRavik),
        str("Ravik IP address", &R::RavikIpAddress),
        str("Voice Mail access", &R::VoiceMailAccess),
        str("Administrator Mailbox", &R::AdministratorMailbox),
        str("Administrator Menu", &R::AdministratorMenu),
        str("Maintenace Menu", &R::MaintenaceMenu),
        str("Delete Messages", &R::DeleteMessages),
        flg("Automatic delete", &R::AutomaticDelete),
        num("Delay delete", &R::DelayDelete),
        str("Start clear", &R::StartClear),
        flg("Authentification", &R::Authentification),
        str("User VM", &R::UserVMText),
        str("Password VM", &R::PasswordVMText),
        flg("Mail Notification", &R::MailNotification),
        str("Mail User", &R::MailUser),
        str("Mail Domain", &R::MailDomain),
        str("Mail Password", &R::MailPassword),
        str("Mail Server", &R::MailServer),
        str("Mail Port", &R::MailPort),
        flg("Mail SSL", &R::MailSSL),
        flg("Mail Attachment", &R::MailAttachment),
        flg("Mail Format", &R::MailFormat),
        flg("SMS Notification", &R::SMSNotification),
        str("SMS User", &R::SMSUser),
        str("SMS Password", &R::SMSPassword),
        str("SMS Server", &R::SMSServer),
        str("SMS Port", &R::SMSPort),
        flg("SMS Authentification", &R::SMSAuthentification),
    };
    return keys;
}

// Linear search by exact name; the result refers into the static vector, so two lookups of the
// same key give the same address.
const OptKey& optKey(const QString& key)
{
    for (const OptKey& k : optionKeys()) {
        if (key == QLatin1String(k.key)) {
            return k;
        }
    }
    // An unknown name ends the test program, so a typing error in a test's key is never taken for
    // an empty value.
    qFatal("unknown key");
}

// Wraps the selected member as a QString, int or bool QVariant, so comparing two results checks
// the value in the option's own type.
QVariant valueOf(const RuntimeOptions& o, const OptKey& k)
{
    switch (k.type) {
    case T::S:
        return o.*(k.s);
    case T::I:
        return o.*(k.i);
    case T::B:
        return o.*(k.b);
    }
    // Reached only for a type value outside the three enumerators; gives an invalid QVariant.
    return {};
}

// Converts the variant to the member's type, so callers may pass any text; refusesWhatCannotWork
// relies on this to set a string option from a data row.
void setValue(RuntimeOptions& o, const OptKey& k, const QVariant& v)
{
    switch (k.type) {
    case T::S:
        o.*(k.s) = v.toString();
        break;
    case T::I:
        o.*(k.i) = v.toInt();
        break;
    case T::B:
        o.*(k.b) = v.toBool();
        break;
    }
}

// A value that differs from the design state; `variant` picks another one.
QVariant sampleValue(const OptKey& k, int variant)
{
    // A default-constructed RuntimeOptions, built once, serves as the design state the flags are
    // measured against.
    static const RuntimeOptions design;
    switch (k.type) {
    case T::S:
        // Text is the variant and the length of the key's name: for "Port VM", which has 7
        // characters, variant 0 gives "0-7" and variant 1 gives "1-7", so the two variants always
        // differ.
        return QStringLiteral("%1-%2").arg(variant).arg(QString::fromLatin1(k.key).size());
    case T::I:
        // Both numbers lie inside 10–300 and 10–60, the ranges loadKeepsRanges checks, so a load
        // keeps them as stored for both delay keys.
        return variant == 0 ? 45 : 20;
    case T::B:
        // Variant 0 is the opposite of the design flag and variant 1 is the design flag itself, so
        // only variant 0 is sure to differ from a fresh RuntimeOptions.
        return variant == 0 ? !(design.*(k.b)) : (design.*(k.b));
    }
    return {};
}

// Gives every option the sample of one variant, so a key left untouched by a later step still
// shows that variant.
void setAll(RuntimeOptions& o, int variant)
{
    for (const OptKey& k : optionKeys()) {
        setValue(o, k, sampleValue(k, variant));
    }
}

// Result of a raw lookup: rows counts the matching rows, and the other fields hold the last row
// read.
struct RawRow
{
    int rows = 0;
    QString cxn;
    QVariant cx1, cx2, cx3, cx4;
};

// The raw row of a key, matched byte for byte.
RawRow rawRow(const QString& key)
{
    // The key is bound, not pasted into the SQL, so names with blanks or quotes are compared
    // exactly as stored; a failed query leaves rows at 0, just as a missing key does.
    QSqlQuery q(QSqlDatabase::database(Main));
    q.prepare(QStringLiteral("SELECT cxn, cx1, cx2, cx3, cx4 FROM Parameters WHERE cxn = ?"));
    q.addBindValue(key);
    RawRow r;
    if (!q.exec()) {
        return r;
    }
    // Every matching row is counted, so a key written twice shows up as rows == 2 in compareRaw.
    while (q.next()) {
        ++r.rows;
        r.cxn = q.value(0).toString();
        r.cx1 = q.value(1);
        r.cx2 = q.value(2);
        r.cx3 = q.value(3);
        r.cx4 = q.value(4);
    }
    return r;
}

// A failed query gives -1, so an expected count of 0 can never be met by a query that did not run.
int parameterRows()
{
    QSqlQuery q(QSqlDatabase::database(Main));
    return q.exec(QStringLiteral("SELECT count(*) FROM Parameters")) && q.next() ? q.value(0).toInt() : -1;
}

// Runs a statement on the main connection and reports the driver's error text on failure; the
// tests install refusing triggers with it.
bool exec(const QString& sql)
{
    QSqlQuery q(QSqlDatabase::database(Main));
    if (!q.exec(sql)) {
        qWarning() << q.lastError().text();
        return false;
    }
    return true;
}

// Requires exactly one row whose only non-null column is the one for its type, and cx3 null; a
// flag is compared as 1 or 0, so true must be stored as 1.
void compareRaw(const QString& key, T type, const QVariant& expected)
{
    const RawRow r = rawRow(key);
    // A failing QVERIFY here returns from this helper only, so callers looping over keys check
    // QTest::currentTestFailed themselves.
    QVERIFY2(r.rows == 1, qPrintable(QStringLiteral("rows of \"%1\": %2").arg(key).arg(r.rows)));
    switch (type) {
    case T::S:
        QVERIFY2(!r.cx1.isNull() && r.cx2.isNull() && r.cx4.isNull(), qPrintable(key));
        QCOMPARE(r.cx1.toString(), expected.toString());
        break;
    case T::I:
        QVERIFY2(r.cx1.isNull() && !r.cx2.isNull() && r.cx4.isNull(), qPrintable(key));
        QCOMPARE(r.cx2.toInt(), expected.toInt());
        break;
    case T::B:
        QVERIFY2(r.cx1.isNull() && r.cx2.isNull() && !r.cx4.isNull(), qPrintable(key));
        QCOMPARE(r.cx4.toInt(), expected.toBool() ? 1 : 0);
        break;
    }
    QVERIFY(r.cx3.isNull());
}

// Gives an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// WriteOnly truncates the file; true only when every byte was written.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Four styles that differ in every field from one another. Colours are kept with red in the low
// byte: the background 0xABCDEF shows as QColor(0xEF, 0xCD, 0xAB), and the font colour 0x0000FF
// shows as pure red.
const std::array<RuntimeGlobals::RowStyle, 4> CustomStyles = { {
    { QStringLiteral("Courier"), 9, 0x102030, true, false, 0x405060 },
    { QStringLiteral("Arial"), 12, 0x112233, false, true, 0x445566 },
    { QStringLiteral("Verdana"), 14, 0x0000FF, true, true, 0xABCDEF },
    { QStringLiteral("Tahoma"), 8, 0xFF00FF, false, false, 0x010203 },
} };

// Field-by-field equality, since the test compares styles that were written and read back.
bool sameStyle(const RuntimeGlobals::RowStyle& a, const RuntimeGlobals::RowStyle& b)
{
    return a.fontName == b.fontName && a.fontSize == b.fontSize && a.fontColor == b.fontColor && a.bold == b.bold
        && a.italic == b.italic && a.backgroundColor == b.backgroundColor;
}

} // namespace

// Tests that share one fresh program folder, main database, settings store, options and globals,
// rebuilt by init before each test.
class TestOptions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Loading.
    void loadSetsOnlyStoredKeys_data();
    void loadSetsOnlyStoredKeys();
    void loadMailPortAfterSslRule_data();
    void loadMailPortAfterSslRule();
    void loadKeepsRanges_data();
    void loadKeepsRanges();

    // Saving.
    void saveWritesEveryKeyInItsColumn();
    void saveRoundTripsThroughLoad();
    void saveCtiLineOnlyWhenSelected_data();
    void saveCtiLineOnlyWhenSelected();
    void saveClearWindow_data();
    void saveClearWindow();
    void clearWindowContains_data();
    void clearWindowContains();
    void saveAppliesSmtpLogin();
    void saveReportsFailedKeys();
    void refusesWhatCannotWork_data();
    void refusesWhatCannotWork();
    void refusalNamesTheFieldInTheLanguage();

    // Autostart entry.
    void autostartWrittenKeptRemoved();
    void autostartExecQuoting_data();
    void autostartExecQuoting();
    void autostartDefaultFolder();
    void autostartFailureIsReported();

    // The dialog.
    void dialogLayoutAndNames();
    void dialogEditsAreLive();
    void dialogSslPortRule();
    void dialogEnablingRules_data();
    void dialogEnablingRules();
    void dialogShowRefreshesSamplesWidthsAndLines();
    void dialogSaveStoresAndCloses();
    void dialogSaveWithFailureStillCloses();
    void dialogCancelReloadsStoredAndPutsBackTheRest();
    void dialogCancelPutsBackEveryValue_data();
    void dialogCancelPutsBackEveryValue();
    void dialogCancelPutsBackATypedPort_data();
    void dialogCancelPutsBackATypedPort();
    void dialogResetPage_data();
    void dialogResetPage();
    void dialogResetColumns_data();
    void dialogResetColumns();
    void dialogResetColours();
    void dialogFontAndColourCommands();
    void dialogOtherButtons();
    void dialogRefusesAndStaysOpen_data();
    void dialogRefusesAndStaysOpen();

private:
    // Builds the dialog over the test's own options, globals and store, so edits made in the
    // dialog can be checked directly in m_options, m_globals and the Parameters table.
    std::unique_ptr<OptionsDialog> makeDialog();

    // Holds the main database file; it is removed in cleanup only after the connection is closed.
    std::unique_ptr<TempProgramFolder> m_folder;
    // A separate temporary directory; m_autostart names a folder inside it that does not exist
    // yet.
    std::unique_ptr<QTemporaryDir> m_autostartDir;
    std::unique_ptr<SettingsStore> m_store;
    std::unique_ptr<RuntimeOptions> m_options;
    std::unique_ptr<RuntimeGlobals> m_globals;
    // Passed both to the dialog and to every save, so no test touches the user's real autostart
    // folder.
    QString m_autostart;
};

// Keeps log lines from being echoed; tests read them back through EventLog::lines instead.
void TestOptions::initTestCase() { EventLog::instance().setEcho(false); }

void TestOptions::init()
{
    m_folder = std::make_unique<TempProgramFolder>();
    QVERIFY(m_folder->isValid());
    QString error;
    // The temporary folder already holds the main database, so it is opened with OpenExisting; the
    // driver's error text is shown if that fails.
    QVERIFY2(Database::open(Main, m_folder->mainDatabase(), Database::OpenMode::OpenExisting, &error).isOpen(),
        qPrintable(error));
    m_store = std::make_unique<SettingsStore>(Main);
    QVERIFY(!m_store->Param_Exists(QStringLiteral("nothing"))); // creates the table
    // Every test starts from an empty table, so row counts such as 0 and 2 measure only what that
    // test stored.
    QCOMPARE(parameterRows(), 0);
    m_autostartDir = std::make_unique<QTemporaryDir>();
    // Only the path is built; the autostart tests depend on the folder being absent until a save
    // creates it.
    m_autostart = m_autostartDir->filePath(QStringLiteral("autostart"));
    m_options = std::make_unique<RuntimeOptions>();
    m_globals = std::make_unique<RuntimeGlobals>();
    // Clears what opening the database logged, so tests asserting on log lines see only their own.
    EventLog::instance().clear();
}

// Objects that use the main connection are dropped first; the connection is closed before the
// folder is removed, so the database file is no longer held open when its folder is deleted.
void TestOptions::cleanup()
{
    m_options.reset();
    m_globals.reset();
    m_store.reset();
    Database::close(Main);
    m_folder.reset();
    m_autostartDir.reset();
}

std::unique_ptr<OptionsDialog> TestOptions::makeDialog()
{
    return std::make_unique<OptionsDialog>(*m_options, *m_globals, *m_store, m_folder->paths(), nullptr, m_autostart);
}

// ---------------------------------------------------------------- loading

void TestOptions::loadSetsOnlyStoredKeys_data()
{
    // One data row per option key, named after the key.
    QTest::addColumn<QString>("key");
    for (const OptKey& k : optionKeys()) {
        QTest::newRow(k.key) << QString::fromLatin1(k.key);
    }
}

// Stores one key with variant 0 and types variant 1 into everything, then loads: only the stored
// key may change, apart from the mail port, which the SSL rule rewrites.
void TestOptions::loadSetsOnlyStoredKeys()
{
    QFETCH(QString, key);
    const OptKey& stored = optKey(key);
    const QVariant value = sampleValue(stored, 0);
    switch (stored.type) {
    case T::S:
        QVERIFY(m_store->SetParam_String(key, value.toString()));
        break;
    case T::I:
        QVERIFY(m_store->SetParam_Integer(key, value.toInt()));
        break;
    case T::B:
        QVERIFY(m_store->SetParam_Boolean(key, value.toBool()));
        break;
    }
    // What was typed before the load.
    setAll(*m_options, 1);

    // Load from the store into the options that hold the typed values.
    OptionsStore::Citeste(*m_options, *m_store);

    QCOMPARE(valueOf(*m_options, stored), value);
    for (const OptKey& k : optionKeys()) {
        // The same static element is reached through optKey and optionKeys, so comparing addresses
        // skips exactly the stored key.
        if (&k == &stored) {
            continue;
        }
        QVariant expected = sampleValue(k, 1);
        // The SSL port rule runs once on every load, so the port without its key follows the SSL box.
        if (QLatin1String(k.key) == QLatin1String("Mail Port")) {
            // The expected port follows whatever MailSSL holds after the load: with the SSL key
            // stored, that is the opposite of the design flag; without it, it is the design flag
            // that variant 1 left.
            expected = m_options->MailSSL ? QStringLiteral("465") : QStringLiteral("25");
        }
        QVERIFY2(valueOf(*m_options, k) == expected, k.key);
    }
}

void TestOptions::loadMailPortAfterSslRule_data()
{
    // An invalid QVariant stands for no stored SSL key, and a null QString for no stored port key.
    QTest::addColumn<QVariant>("storedSsl"); // invalid: no key
    QTest::addColumn<QString>("storedPort"); // null: no key
    QTest::addColumn<bool>("typedSsl");
    QTest::addColumn<QString>("expectedPort");
    // The typed SSL box is the opposite of the stored one, so the port shows that the stored SSL
    // value was used: stored on gives 465, stored off gives 25.
    QTest::newRow("ssl on, no port") << QVariant(true) << QString() << false << "465";
    QTest::newRow("ssl off, no port") << QVariant(false) << QString() << true << "25";
    // A stored port survives the SSL rule: SSL on with 587 stored loads 587, not 465.
    QTest::newRow("stored port wins") << QVariant(true) << "587" << false << "587";
    // With neither key stored, the typed SSL box decides: on gives 465, and the typed 2525 is
    // replaced.
    QTest::newRow("no keys, typed ssl") << QVariant() << QString() << true << "465";
    QTest::newRow("no keys, no ssl") << QVariant() << QString() << false << "25";
}

void TestOptions::loadMailPortAfterSslRule()
{
    QFETCH(QVariant, storedSsl);
    QFETCH(QString, storedPort);
    QFETCH(bool, typedSsl);
    QFETCH(QString, expectedPort);
    if (storedSsl.isValid()) {
        QVERIFY(m_store->SetParam_Boolean(QStringLiteral("Mail SSL"), storedSsl.toBool()));
    }
    if (!storedPort.isNull()) {
        QVERIFY(m_store->SetParam_String(QStringLiteral("Mail Port"), storedPort));
    }
    m_options->MailSSL = typedSsl;
    // 2525 is neither 25 nor 465, so a port left untouched by the load could be told apart from
    // one the rule set.
    m_options->MailPort = QStringLiteral("2525");
    OptionsStore::Citeste(*m_options, *m_store);
    QCOMPARE(m_options->MailPort, expectedPort);
}

void TestOptions::loadKeepsRanges_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("expected");
    // A stored delay outside its range is clamped to the nearer bound: Delay open to 10–300, so 5
    // loads as 10 and 999 as 300; Delay delete to 10–60, so 0 loads as 10 and 61 as 60.
    QTest::newRow("delay open low") << "Delay open" << 5 << 10;
    QTest::newRow("delay open high") << "Delay open" << 999 << 300;
    QTest::newRow("delay open inside") << "Delay open" << 120 << 120;
    QTest::newRow("delay delete low") << "Delay delete" << 0 << 10;
    QTest::newRow("delay delete high") << "Delay delete" << 61 << 60;
}

void TestOptions::loadKeepsRanges()
{
    QFETCH(QString, key);
    QFETCH(int, stored);
    QFETCH(int, expected);
    // The value is written as an integer row, the same way a save writes it.
    QVERIFY(m_store->SetParam_Integer(key, stored));
    OptionsStore::Citeste(*m_options, *m_store);
    QCOMPARE(valueOf(*m_options, optKey(key)).toInt(), expected);
}

// ---------------------------------------------------------------- saving

void TestOptions::saveWritesEveryKeyInItsColumn()
{
    // Every option gets variant 0, so each stored value can be checked against sampleValue(k, 0).
    setAll(*m_options, 0);
    m_options->CtiLines = { QStringLiteral("Line 201"), QStringLiteral("No CTI Line") };
    m_options->CtiLineIndex = 0;
    for (int i = 0; i < 4; ++i) {
        m_globals->RowStyles[i] = CustomStyles[i];
    }
    // Eight widths that differ from one another, so each FieldN row shows which slot it came from.
    const int widths[8] = { 1, 2, 3, 4, 5, 6, 7, 50 };
    std::copy(std::begin(widths), std::end(widths), m_globals->FieldWidths);

    // A save returns the names of the keys it could not write; an empty list means every write
    // succeeded.
    const QStringList failed = OptionsStore::save(*m_options, *m_globals, *m_store, m_folder->paths(), m_autostart);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char(','))));

    for (const OptKey& k : optionKeys()) {
        compareRaw(QString::fromLatin1(k.key), k.type, sampleValue(k, 0));
        // Stops at the first wrong key so one fault does not bury the report under dozens of
        // follow-on failures.
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    // Six keys for each of the four styles, suffixed 1 to 4, give 24 rows.
    for (int n = 1; n <= 4; ++n) {
        const auto& s = CustomStyles[n - 1];
        compareRaw(QStringLiteral("Font name%1").arg(n), T::S, s.fontName);
        compareRaw(QStringLiteral("Font size%1").arg(n), T::I, s.fontSize);
        compareRaw(QStringLiteral("Font color%1").arg(n), T::I, s.fontColor);
        compareRaw(QStringLiteral("Font bold%1").arg(n), T::B, s.bold);
        compareRaw(QStringLiteral("Font italic%1").arg(n), T::B, s.italic);
        compareRaw(QStringLiteral("Background color%1").arg(n), T::I, s.backgroundColor);
    }
    for (int c = 1; c <= 8; ++c) {
        compareRaw(QStringLiteral("Field%1").arg(c), T::I, widths[c - 1]);
    }
    // The line is the one extra row: 38 option keys, 24 style keys, 8 widths and 1 line give 71
    // rows in all.
    compareRaw(QStringLiteral("CTI Line"), T::S, QStringLiteral("Line 201"));
    // Nothing else was written.
    QCOMPARE(parameterRows(), int(optionKeys().size()) + 24 + 8 + 1);
}

// Saves in-range delays and reloads into options that start from variant 1, so any key the load
// skipped would still show variant 1.
void TestOptions::saveRoundTripsThroughLoad()
{
    setAll(*m_options, 0);
    m_options->DelayOpen = 250;
    m_options->DelayDelete = 12;
    QVERIFY(OptionsStore::save(*m_options, *m_globals, *m_store, m_folder->paths(), m_autostart).isEmpty());
    RuntimeOptions loaded;
    setAll(loaded, 1);
    OptionsStore::Citeste(loaded, *m_store);
    for (const OptKey& k : optionKeys()) {
        QVERIFY2(valueOf(loaded, k) == valueOf(*m_options, k), k.key);
    }
}

// An index of -1 means no line is selected; a null text means the key is not stored before or must
// not exist after.
void TestOptions::saveCtiLineOnlyWhenSelected_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("before"); // null: no key
    QTest::addColumn<QString>("after"); // null: no key
    // With nothing selected, a save leaves the stored line as it was, and writes no row if there
    // was none.
    QTest::newRow("none selected keeps the line") << -1 << "Line 201"
                                                  << "Line 201";
    QTest::newRow("none selected, no key") << -1 << QString() << QString();
    // A selected line, including "No CTI Line", replaces the stored one.
    QTest::newRow("a line") << 1 << "Line 201"
                            << "Line 202";
    QTest::newRow("no line") << 2 << "Line 201"
                             << "No CTI Line";
}

void TestOptions::saveCtiLineOnlyWhenSelected()
{
    QFETCH(int, index);
    QFETCH(QString, before);
    QFETCH(QString, after);
    if (!before.isNull()) {
        QVERIFY(m_store->SetParam_String(QStringLiteral("CTI Line"), before));
    }
    m_options->CtiLines = { QStringLiteral("Line 201"), QStringLiteral("Line 202"), QStringLiteral("No CTI Line") };
    // The index selects from the three lines set just above.
    m_options->CtiLineIndex = index;
    QVERIFY(OptionsStore::save(*m_options, *m_globals, *m_store, m_folder->paths(), m_autostart).isEmpty());
    if (after.isNull()) {
        QCOMPARE(rawRow(QStringLiteral("CTI Line")).rows, 0);
    } else {
        compareRaw(QStringLiteral("CTI Line"), T::S, after);
    }
}

// The stop time is always five minutes after the start. Text that does not parse as a time of day
// falls back to 03:00, so the stop is 03:05. "23:58:00" wraps past midnight to 00:03.
void TestOptions::saveClearWindow_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("stop");
    QTest::newRow("valid") << "04:30:00" << QTime(4, 30) << QTime(4, 35);
    // Single-digit parts are accepted: "4:5:6" gives 04:05:06 and a stop at 04:10:06.
    QTest::newRow("single digits") << "4:5:6" << QTime(4, 5, 6) << QTime(4, 10, 6);
    QTest::newRow("not a time") << "25:00:00" << QTime(3, 0) << QTime(3, 5);
    QTest::newRow("empty") << "" << QTime(3, 0) << QTime(3, 5);
    QTest::newRow("text") << "tomorrow" << QTime(3, 0) << QTime(3, 5);
    QTest::newRow("wraps past midnight") << "23:58:00" << QTime(23, 58) << QTime(0, 3);
}

void TestOptions::saveClearWindow()
{
    QFETCH(QString, text);
    QFETCH(QTime, start);
    QFETCH(QTime, stop);
    // Globals start at 01:01 and 01:02, so even the fallback rows show that the save recomputed
    // both times.
    m_globals->StartClear = QTime(1, 1);
    m_globals->StopClear = QTime(1, 2);
    m_options->StartClear = text;
    QVERIFY(OptionsStore::save(*m_options, *m_globals, *m_store, m_folder->paths(), m_autostart).isEmpty());
    QCOMPARE(m_globals->StartClear, start);
    QCOMPARE(m_globals->StopClear, stop);
    compareRaw(QStringLiteral("Start clear"), T::S, text); // stored as typed
}

// The window is open at both ends, so exactly 03:00 and 03:05 are outside. A wrapped window from
// 23:58 holds times on both sides of midnight up to 00:03.
void TestOptions::clearWindowContains_data()
{
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("now");
    QTest::addColumn<bool>("inside");
    QTest::newRow("inside") << QTime(3, 0) << QTime(3, 2) << true;
    QTest::newRow("at start") << QTime(3, 0) << QTime(3, 0) << false;
    QTest::newRow("at stop") << QTime(3, 0) << QTime(3, 5) << false;
    QTest::newRow("before") << QTime(3, 0) << QTime(2, 59) << false;
    QTest::newRow("wrapped, before midnight") << QTime(23, 58) << QTime(23, 59, 30) << true;
    QTest::newRow("wrapped, after midnight") << QTime(23, 58) << QTime(0, 2) << true;
    QTest::newRow("wrapped, after stop") << QTime(23, 58) << QTime(0, 4) << false;
    QTest::newRow("wrapped, midday") << QTime(23, 58) << QTime(12, 0) << false;
}

void TestOptions::clearWindowContains()
{
    QFETCH(QTime, start);
    QFETCH(QTime, now);
    QFETCH(bool, inside);
    // clearWindow parses the text and returns the start and stop times; containment is then tested
    // against the pair it returned.
    const auto [s, e] = OptionsStore::clearWindow(start.toString(QStringLiteral("hh:mm:ss")));
    QCOMPARE(s, start);
    QCOMPARE(OptionsStore::clearWindowContains(now, s, e), inside);
}

// The login for outgoing mail is taken from the typed text on save, blanks included, replacing the
// previous login entirely.
void TestOptions::saveAppliesSmtpLogin()
{
    m_options->setSmtpLogin({ false, QStringLiteral("old"), QStringLiteral("old") });
    m_options->Authentification = true;
    m_options->UserVMText = QStringLiteral("  voice ");
    m_options->PasswordVMText = QStringLiteral(" secret");
    QVERIFY(OptionsStore::save(*m_options, *m_globals, *m_store, m_folder->paths(), m_autostart).isEmpty());
    const RuntimeOptions::SmtpLogin login = m_options->smtpLogin();
    QVERIFY(login.AuthentificationVM);
    QCOMPARE(login.UserVM, QStringLiteral("  voice "));
    QCOMPARE(login.PasswordVM, QStringLiteral(" secret"));
}

// The triggers refuse both insert and update, so the two writes fail whether or not a row already
// exists.
void TestOptions::saveReportsFailedKeys()
{
    // Two keys the database refuses: every other key is still written.
    QVERIFY(
        exec(QStringLiteral("CREATE TRIGGER refuse_insert BEFORE INSERT ON Parameters "
                            "WHEN NEW.cxn IN ('Mail Server', 'Field3') BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    QVERIFY(
        exec(QStringLiteral("CREATE TRIGGER refuse_update BEFORE UPDATE ON Parameters "
                            "WHEN OLD.cxn IN ('Mail Server', 'Field3') BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    // A clear time unlike the default, so the later check shows the clear window was still applied
    // after the failures.
    setAll(*m_options, 0);
    m_options->StartClear = QStringLiteral("05:00:00");
    const QStringList failed = OptionsStore::save(*m_options, *m_globals, *m_store, m_folder->paths(), m_autostart);
    // Exactly the two refused keys are reported; a width key and an option key fail side by side.
    QCOMPARE(failed, QStringList({ QStringLiteral("Field3"), QStringLiteral("Mail Server") }));
    // A refused insert leaves no row behind.
    QCOMPARE(rawRow(QStringLiteral("Mail Server")).rows, 0);
    // The last option key and the width after the refused Field3 were still written.
    compareRaw(
        QStringLiteral("SMS Authentification"), T::B, sampleValue(optKey(QStringLiteral("SMS Authentification")), 0));
    compareRaw(QStringLiteral("Field4"), T::I, m_globals->FieldWidths[3]);
    // The steps after the failed writes still ran.
    QCOMPARE(m_globals->StartClear, QTime(5, 0));
    // The failure is logged with the refused names joined by a comma and a blank.
    const QStringList log = EventLog::instance().lines();
    QVERIFY(std::any_of(
        log.begin(), log.end(), [](const QString& l) { return l.contains(QLatin1String("Field3, Mail Server")); }));
}

void TestOptions::refusesWhatCannotWork_data()
{
    // A key of the options set to a text, with the mail and SMS notifications and
    // the automatic deletion on or off; the field refused, or none (-1).
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("featuresOn");
    QTest::addColumn<int>("refused");
    // -1 stands for no refusal, matching how the test turns an empty result into a number.
    const int none = -1;
    using F = OptionsStore::Field;
    QTest::newRow("design values") << ""
                                   << "" << true << none;
    // A port must be a number from 1 to 65535: 0, empty and 65536 are refused; 1 and 65535 pass.
    QTest::newRow("Port VM over 65535") << "Port VM"
                                        << "65536" << true << int(F::PortVM);
    QTest::newRow("Port VM empty") << "Port VM"
                                   << "" << true << int(F::PortVM);
    QTest::newRow("Port VM 0") << "Port VM"
                               << "0" << true << int(F::PortVM);
    QTest::newRow("Port VM 65535") << "Port VM"
                                   << "65535" << true << none;
    QTest::newRow("Port VM 1") << "Port VM"
                               << "1" << true << none;
    // The link port may be 0 or empty, which leaves the link off; only a number over 65535 is
    // refused.
    QTest::newRow("Port Ravik 0 keeps the link off") << "Port Ravik"
                                                     << "0" << true << none;
    QTest::newRow("Port Ravik empty keeps the link off") << "Port Ravik"
                                                         << "" << true << none;
    QTest::newRow("Port Ravik over 65535") << "Port Ravik"
                                           << "70000" << true << int(F::PortRavik);
    // The clear time must be a time of day, 00:00:00 to 23:59:59; 24:00:00 is refused,
    // single-digit parts are accepted.
    QTest::newRow("Start clear 99:99:99") << "Start clear"
                                          << "99:99:99" << true << int(F::StartClear);
    QTest::newRow("Start clear 24:00:00") << "Start clear"
                                          << "24:00:00" << true << int(F::StartClear);
    QTest::newRow("Start clear empty") << "Start clear"
                                       << "" << true << int(F::StartClear);
    QTest::newRow("Start clear single digits") << "Start clear"
                                               << "4:5:6" << true << none;
    // Fields of a feature that is off are not checked: a bad clear time passes without deletion,
    // and an empty port passes without mail or SMS.
    QTest::newRow("Start clear unused without deletion") << "Start clear"
                                                         << "99:99:99" << false << none;
    QTest::newRow("Mail port 0") << "Mail Port"
                                 << "0" << true << int(F::MailPort);
    QTest::newRow("Mail port over 65535") << "Mail Port"
                                          << "99999" << true << int(F::MailPort);
    QTest::newRow("Mail port unused without mail") << "Mail Port"
                                                   << "" << false << none;
    QTest::newRow("SMS port empty") << "SMS Port"
                                    << "" << true << int(F::SMSPort);
    QTest::newRow("SMS port unused without SMS") << "SMS Port"
                                                 << "" << false << none;
    QTest::newRow("SMS port 5000") << "SMS Port"
                                   << "5000" << true << none;
}

// Sets one key to a text on design options with the three features on or off, and compares the
// refused field, or none, with the row's expectation.
void TestOptions::refusesWhatCannotWork()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(bool, featuresOn);
    QFETCH(int, refused);
    RuntimeOptions o;
    // The design SMS port is empty, which is refused with SMS on; a valid port here keeps the
    // "design values" row free of refusals.
    o.SMSPort = QStringLiteral("2775");
    // Chained assignment sets all three feature flags to the same value.
    o.AutomaticDelete = o.MailNotification = o.SMSNotification = featuresOn;
    // The "design values" row names no key, so nothing is changed and the options stay at design.
    for (const OptKey& k : optionKeys()) {
        if (QLatin1String(k.key) == key) {
            setValue(o, k, text);
        }
    }
    // refusal gives the field that makes the options unusable, or nothing when they can be saved.
    const std::optional<OptionsStore::Field> field = OptionsStore::refusal(o);
    QCOMPARE(field ? int(*field) : -1, refused);
}

void TestOptions::refusalNamesTheFieldInTheLanguage()
{
    // Without a translator the shipped Romanian; with one, its language.
    QCOMPARE(OptionsStore::refusalText(OptionsStore::Field::PortVM, nullptr),
        QStringLiteral("\"Port conectare Voice Mail\" trebuie să fie un număr de port între 1 şi 65535."));
    // A translator over the main connection, switched to language 1; the English texts expected
    // below come from it.
    Translator english(Main);
    QVERIFY(english.open());
    english.LanguageIndex = 1;
    QCOMPARE(OptionsStore::refusalText(OptionsStore::Field::StartClear, &english),
        QStringLiteral("\"Start at\" must be a time of day, as hh:mm:ss (00:00:00 to 23:59:59)."));
    QCOMPARE(OptionsStore::refusalText(OptionsStore::Field::MailPort, &english),
        QStringLiteral("\"Port (E-mail notification)\" must be a port number from 1 to 65535."));
    // The link port's message also names the values that turn the link off.
    QVERIFY(OptionsStore::refusalText(OptionsStore::Field::PortRavik, &english).contains(QStringLiteral("0 or empty")));
    QVERIFY(OptionsStore::refusalText(OptionsStore::Field::SMSPort, &english)
                .startsWith(QStringLiteral("\"SMS server port\"")));
    // Forced right to left: the whole message reads reversed, the field filled in.
    english.ForceRightToLeft = true;
    // With right to left forced, the whole finished message, field name included, is passed
    // through Translator::DreaptaStanga.
    QCOMPARE(OptionsStore::refusalText(OptionsStore::Field::StartClear, &english),
        Translator::DreaptaStanga(
            QStringLiteral("\"Start at\" must be a time of day, as hh:mm:ss (00:00:00 to 23:59:59).")));
}

// ---------------------------------------------------------------- autostart

void TestOptions::autostartWrittenKeptRemoved()
{
    // The entry's file name is fixed inside the given folder; the folder itself does not exist
    // yet.
    const Autostart autostart(m_autostart);
    const QString file = m_autostart + QStringLiteral("/Start Orvendal.desktop");
    QCOMPARE(autostart.entryFile(), file);
    QVERIFY(!QFileInfo::exists(m_autostart));

    // On and absent: written, the folder created.
    m_options->AutomaticOpen = true;
    // With automatic open on and no entry, a save creates the folder and writes the entry.
    QVERIFY(OptionsStore::save(*m_options, *m_globals, *m_store, m_folder->paths(), m_autostart).isEmpty());
    QVERIFY(QFileInfo::exists(file));
    const QString text = QString::fromUtf8(readFile(file));
    QVERIFY(text.startsWith(QLatin1String("[Desktop Entry]\n")));
    QVERIFY(text.contains(QLatin1String("\nType=Application\n")));
    QVERIFY(text.contains(QLatin1String("\nName=Start Orvendal\n")));
    const QString launcher = m_folder->paths().ApplicationPath + QStringLiteral("Start");
    // The Exec value is the launcher path in double quotes; launcherFromExec strips the quoting
    // back to the plain path.
    QCOMPARE(autostart.storedExec(), QLatin1Char('"') + launcher + QLatin1Char('"'));
    QCOMPARE(Autostart::launcherFromExec(autostart.storedExec()), launcher);

    // On and present with another path: kept byte for byte.
    const QByteArray foreign
        = "[Desktop Entry]\nType=Application\nName=Start Orvendal\nExec=\"/opt/elsewhere/Start\"\n";
    // An entry that is already there is kept byte for byte, even when its Exec points at another
    // launcher.
    QVERIFY(writeFile(file, foreign));
    QVERIFY(OptionsStore::save(*m_options, *m_globals, *m_store, m_folder->paths(), m_autostart).isEmpty());
    QCOMPARE(readFile(file), foreign);

    // Off: removed; off again: nothing to do.
    m_options->AutomaticOpen = false;
    // With automatic open off, a save removes the entry; a second save with nothing to remove
    // still succeeds.
    QVERIFY(OptionsStore::save(*m_options, *m_globals, *m_store, m_folder->paths(), m_autostart).isEmpty());
    QVERIFY(!QFileInfo::exists(file));
    QVERIFY(OptionsStore::save(*m_options, *m_globals, *m_store, m_folder->paths(), m_autostart).isEmpty());
    QVERIFY(!QFileInfo::exists(file));
    // Only the entry file is removed, and the folder stays.
    QVERIFY(QFileInfo(m_autostart).isDir());
}

// The expected tails are written as C++ literals. For a"b$c, the quote and the dollar each end up
// behind two backslashes. For 50%\x, the percent is doubled and the one backslash becomes four.
void TestOptions::autostartExecQuoting_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QString>("expectedExecTail");
    QTest::newRow("blank") << "Orvendal Server"
                           << "/Orvendal Server/Start\"";
    QTest::newRow("quote and dollar") << "a\"b$c"
                                      << "/a\\\\\"b\\\\$c/Start\"";
    QTest::newRow("percent and backslash") << "50%\\x"
                                           << "/50%%\\\\\\\\x/Start\"";
}

void TestOptions::autostartExecQuoting()
{
    QFETCH(QString, folderName);
    QFETCH(QString, expectedExecTail);
    // The launcher's folder name is the thing under test, so it is made in its own temporary
    // directory.
    QTemporaryDir base;
    const QString folder = base.filePath(folderName);
    QVERIFY(QDir().mkpath(folder));
    const Autostart autostart(m_autostart);
    // ensure writes the entry for the given launcher folder and reports whether it succeeded.
    QVERIFY(autostart.ensure(folder));
    const QString exec = autostart.storedExec();
    QVERIFY2(exec.startsWith(QLatin1Char('"')) && exec.endsWith(expectedExecTail), qPrintable(exec));
    // Reading the quoted value back undoes every escape and gives the absolute launcher path.
    QCOMPARE(Autostart::launcherFromExec(exec), QDir(folder).absoluteFilePath(QStringLiteral("Start")));
}

// An absolute XDG_CONFIG_HOME is used as given. A relative one is ignored, like an unset one, in
// favour of .config in the home folder.
void TestOptions::autostartDefaultFolder()
{
    // The variable's value and whether it was set are saved, so the test can put back the
    // environment it found.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool had = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/xdg-config-test");
    QCOMPARE(Autostart::defaultFolder(), QStringLiteral("/tmp/xdg-config-test/autostart"));
    qputenv("XDG_CONFIG_HOME", "relative/dir");
    QCOMPARE(Autostart::defaultFolder(), QDir::homePath() + QStringLiteral("/.config/autostart"));
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(Autostart::defaultFolder(), QDir::homePath() + QStringLiteral("/.config/autostart"));
    // Restored only when it was set before, so an unset variable stays unset.
    if (had) {
        qputenv("XDG_CONFIG_HOME", saved);
    }
}

// A file where the folder should be makes the entry impossible to write; the failure is reported
// under the entry's name, and the file is left as it was.
void TestOptions::autostartFailureIsReported()
{
    // The autostart folder's place is taken by a file: the entry cannot be written.
    QVERIFY(writeFile(m_autostart, "not a folder"));
    m_options->AutomaticOpen = true;
    const QStringList failed = OptionsStore::save(*m_options, *m_globals, *m_store, m_folder->paths(), m_autostart);
    QCOMPARE(failed, QStringList{ QStringLiteral("Start Orvendal") });
    QCOMPARE(readFile(m_autostart), QByteArray("not a folder"));
    // The option itself is still stored, even though the entry could not be written.
    compareRaw(QStringLiteral("Automatic open"), T::B, true);
}

// ---------------------------------------------------------------- dialog

void TestOptions::dialogLayoutAndNames()
{
    // Checks the dialog's fixed size, the five pages and their names, object names, texts, focus
    // and input rules as they stand after construction.
    auto d = makeDialog();
    d->show();
    QCOMPARE(d->objectName(), QStringLiteral("Optiuni"));
    QCOMPARE(d->windowTitle(), QStringLiteral("Opţiuni"));
    QCOMPARE(d->size(), QSize(437, 446));
    QCOMPARE(d->pager()->geometry(), QRect(0, 0, 437, 388));
    QCOMPARE(d->pager()->count(), 5);
    const QStringList tabs = { QStringLiteral("Culori"), QStringLiteral("Coloane"), QStringLiteral("Diverse"),
        QStringLiteral("Voice Mail"), QStringLiteral("Notificare") };
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(d->pager()->tabText(i), tabs[i]);
        QCOMPARE(d->pager()->widget(i)->objectName(), QStringLiteral("page%1").arg(i + 1));
    }
    // Object names the dialog must create, each looked up in its child tree.
    const QStringList names = { "CheckBox1", "CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5", "CheckBox6",
        "CheckBox7", "CheckBox8", "CheckBox9", "CheckBox10", "CheckBox11", "CheckBox12", "CheckBox13", "CheckBox14",
        "CheckBox15", "CheckBox16", "Ed1", "Ed2", "Ed3", "Ed4", "Ed5", "Ed6", "Ed7", "Ed8", "Ed9", "Ed10", "Ed11",
        "Ed12", "Ed13", "Ed13d", "Ed14", "Ed15", "Ed16", "Ed17", "Ed18", "Ed19", "Ed20", "Edit1", "Edit8", "UpDown1",
        "UpDown8", "UpDown9", "SpinEdit1", "Cb1", "SpeedButton1", "SpeedButton8", "Label2", "Label8", "Label13",
        "Label82", "AdvSmoothButton1", "AdvSmoothButton5", "tf", "cd" };
    for (const QString& name : names) {
        QVERIFY2(d->findChild<QObject*>(name), qPrintable(name));
    }
    // Design texts, blanks included.
    QCOMPARE(
        d->findChild<QLabel*>(QStringLiteral("Label13"))->text(), QStringLiteral("Număr casuţă vocală Administrator "));
    // The trailing blank of the label text is part of the expected text.
    QCOMPARE(
        d->findChild<QLabel*>(QStringLiteral("Label14"))->text(), QStringLiteral("Cod acces meniu Administrator "));
    QCOMPARE(d->checkBox(3)->text(), QStringLiteral("Înregistare apeluri ieşire"));
    QCOMPARE(d->checkBox(6)->text(), QStringLiteral("Închide aplicaţia in \"Tray Icons\""));
    QCOMPARE(d->button(1)->text(), QStringLiteral("Setează"));
    QCOMPARE(d->button(2)->text(), QStringLiteral("Renunţă"));
    QCOMPARE(d->button(3)->text(), QStringLiteral("Iniţializare"));
    // The cancel button carries the identifier used to look up its translated text.
    QCOMPARE(d->button(2)->property("translationId").toString(), QStringLiteral("ID0042"));
    QVERIFY(d->button(1)->x() < d->button(2)->x() && d->button(2)->x() < d->button(3)->x());
    // The buttons sit under the pager, whose height is 388.
    QVERIFY(d->button(1)->y() >= 388);
    for (int n = 1; n <= 5; ++n) {
        QCOMPARE(d->button(n)->focusPolicy(), Qt::NoFocus);
    }
    QCOMPARE(d->pager()->focusPolicy(), Qt::NoFocus);
    // The three password fields hide what is typed.
    QCOMPARE(d->ed(12)->echoMode(), QLineEdit::Password);
    QCOMPARE(d->ed(14)->echoMode(), QLineEdit::Password);
    QCOMPARE(d->ed(18)->echoMode(), QLineEdit::Password);
    QVERIFY(d->edit(1)->isReadOnly());
    // The spin box range matches the load range of Delay open, 10–300, and UpDown9 matches that of
    // Delay delete, 10–60.
    QCOMPARE(d->spinEdit1()->minimum(), 10);
    QCOMPARE(d->spinEdit1()->maximum(), 300);
    QCOMPARE(d->upDown(1)->maximum(), 50);
    QCOMPARE(d->upDown(9)->minimum(), 10);
    QCOMPARE(d->upDown(9)->maximum(), 60);
}

// Each control writes into m_options as soon as it changes, with no save.
void TestOptions::dialogEditsAreLive()
{
    auto d = makeDialog();
    d->show();
    QTest::keyClicks(d->ed(3), QStringLiteral("0"));
    QCOMPARE(m_options->RavikIpAddress, QStringLiteral("127.0.0.10"));
    d->ed(15)->setText(QStringLiteral("mail.example"));
    QCOMPARE(m_options->MailServer, QStringLiteral("mail.example"));
    d->checkBox(2)->setChecked(false);
    QVERIFY(!m_options->IncomingCall);
    d->spinEdit1()->setValue(77);
    QCOMPARE(m_options->DelayOpen, 77);
    // Five steps up from the design 30 give 35, in both the edit and the option.
    d->upDown(9)->stepBy(5);
    QCOMPARE(d->ed(9)->text(), QStringLiteral("35"));
    QCOMPARE(m_options->DelayDelete, 35);
    d->ed(9)->setText(QStringLiteral("5")); // not yet a number in range: the option keeps its value
    QCOMPARE(m_options->DelayDelete, 35);
    // Digits only where the design says so.
    d->ed(1)->clear();
    // The letter is dropped as it is typed, so "9a1" shows and stores "91".
    QTest::keyClicks(d->ed(1), QStringLiteral("9a1"));
    QCOMPARE(d->ed(1)->text(), QStringLiteral("91"));
    QCOMPARE(m_options->PortVM, QStringLiteral("91"));
    // The line list.
    m_options->CtiLines = { QStringLiteral("L1"), QStringLiteral("No CTI Line") };
    // The line list was changed in memory after the dialog was built, so it must be refreshed
    // before an index can be chosen.
    d->refreshFromOptions();
    d->cb1()->setCurrentIndex(1);
    QCOMPARE(m_options->CtiLineIndex, 1);
    QCOMPARE(m_options->selectedCtiLine(), QStringLiteral("No CTI Line"));
}

// Turning SSL on or off rewrites the mail port whatever was typed: 587 becomes 465, and 2465
// becomes 25.
void TestOptions::dialogSslPortRule()
{
    auto d = makeDialog();
    d->show();
    QCOMPARE(d->ed(16)->text(), QStringLiteral("25"));
    d->ed(16)->setText(QStringLiteral("587"));
    d->checkBox(15)->setChecked(true);
    QCOMPARE(d->ed(16)->text(), QStringLiteral("465"));
    QCOMPARE(m_options->MailPort, QStringLiteral("465"));
    d->ed(16)->setText(QStringLiteral("2465"));
    d->checkBox(15)->setChecked(false);
    QCOMPARE(d->ed(16)->text(), QStringLiteral("25"));
    QCOMPARE(m_options->MailPort, QStringLiteral("25"));

    // A cancel that loads SSL on with a stored port keeps the stored port.
    QVERIFY(m_store->SetParam_Boolean(QStringLiteral("Mail SSL"), true));
    QVERIFY(m_store->SetParam_String(QStringLiteral("Mail Port"), QStringLiteral("1465")));
    // The cancel reloads the stored options; as on a load, a stored port survives the SSL rule
    // that turning SSL on would otherwise apply.
    d->AdvSmoothButton2Click();
    QVERIFY(d->checkBox(15)->isChecked());
    QCOMPARE(d->ed(16)->text(), QStringLiteral("1465"));
    QCOMPARE(m_options->MailPort, QStringLiteral("1465"));
}

void TestOptions::dialogEnablingRules_data()
{
    QTest::addColumn<int>("box");
    QTest::addColumn<QStringList>("dependents");
    // Each box with the names of the controls it enables while checked.
    QTest::newRow("CheckBox8") << 8 << QStringList{ "Ed10" };
    QTest::newRow("CheckBox9") << 9 << QStringList{ "Ed11", "Ed12" };
    QTest::newRow("CheckBox11") << 11
                                << QStringList{ "Ed13", "Ed13d", "Ed14", "Ed15", "Ed16", "CheckBox14", "CheckBox15",
                                       "CheckBox16" };
    QTest::newRow("CheckBox12") << 12 << QStringList{ "Ed17", "Ed18", "Ed19", "Ed20", "CheckBox13" };
}

void TestOptions::dialogEnablingRules()
{
    QFETCH(int, box);
    QFETCH(QStringList, dependents);
    auto d = makeDialog();
    d->show();
    // Reports the first dependent that is missing or in the wrong state by name before failing.
    auto dependentsEnabled = [&](bool enabled) {
        for (const QString& name : dependents) {
            auto* w = d->findChild<QWidget*>(name);
            if (!w || w->isEnabled() != enabled) {
                qWarning() << name << "should be" << (enabled ? "enabled" : "disabled");
                return false;
            }
        }
        return true;
    };
    QCheckBox* c = d->checkBox(box);
    // Design state: 8 on; 9, 11, 12 off.
    QCOMPARE(c->isChecked(), box == 8);
    QVERIFY(dependentsEnabled(box == 8));
    // Toggled twice, so the dependents must follow in both directions.
    c->setChecked(!c->isChecked());
    QVERIFY(dependentsEnabled(box != 8));
    c->setChecked(!c->isChecked());
    QVERIFY(dependentsEnabled(box == 8));

    // A load (cancel) that changes the box also moves its dependents.
    const char* keys[17] = {};
    keys[8] = "Automatic delete";
    keys[9] = "Authentification";
    keys[11] = "Mail Notification";
    keys[12] = "SMS Notification";
    QVERIFY(m_store->SetParam_Boolean(QString::fromLatin1(keys[box]), box != 8));
    d->show();
    d->AdvSmoothButton2Click();
    QCOMPARE(c->isChecked(), box != 8);
    QVERIFY(dependentsEnabled(box != 8));
}

// Changes made while the dialog is open and not saved, then different globals and lines set while
// it is hidden, test what showing it again refreshes.
void TestOptions::dialogShowRefreshesSamplesWidthsAndLines()
{
    auto d = makeDialog();
    d->show();
    d->pager()->setCurrentIndex(3);
    d->setSampleStyle(1, CustomStyles[0]);
    d->upDown(2)->setPosition(40);
    d->hide();

    // Meanwhile the start-up has applied other styles and widths and filled the line list.
    m_globals->RowStyles[2] = CustomStyles[2];
    m_globals->FieldWidths[4] = 33;
    m_options->CtiLines = { QStringLiteral("L1"), QStringLiteral("L2"), QStringLiteral("No CTI Line") };
    m_options->CtiLineIndex = -1;
    d->show();
    // Showing the dialog goes back to the first page, whatever page was current before.
    QCOMPARE(d->pager()->currentWidget(), d->page(OptionsStore::Page::Culori));
    // The unsaved sample style is dropped in favour of the globals.
    QVERIFY(sameStyle(d->sampleStyle(1), m_globals->RowStyles[0]));
    QVERIFY(sameStyle(d->sampleStyle(3), CustomStyles[2]));
    QCOMPARE(d->sampleLabel(3)->font().family(), QStringLiteral("Verdana"));
    QVERIFY(d->sampleLabel(3)->font().bold() && d->sampleLabel(3)->font().italic());
    // Background 0xABCDEF shows as QColor(0xEF, 0xCD, 0xAB) and font colour 0x0000FF as pure red,
    // because red is the low byte.
    QCOMPARE(d->sampleLabel(3)->palette().color(QPalette::Window), QColor(0xEF, 0xCD, 0xAB));
    QCOMPARE(d->sampleLabel(3)->palette().color(QPalette::WindowText), QColor(0xFF, 0, 0));
    // Width 2 is back to the 12 in the globals, not the 40 set before hiding; width 5 shows the 33
    // set meanwhile, in both edit and position.
    QCOMPARE(d->edit(2)->text(), QStringLiteral("12"));
    QCOMPARE(d->edit(5)->text(), QStringLiteral("33"));
    QCOMPARE(d->upDown(5)->position(), 33);
    QCOMPARE(d->cb1()->count(), 3);
    QCOMPARE(d->cb1()->currentIndex(), -1); // no line selected, not the first item
    QCOMPARE(m_options->CtiLineIndex, -1);

    // Selecting a line in memory and refreshing moves the combo box to it.
    m_options->CtiLineIndex = 1;
    d->refreshFromOptions();
    QCOMPARE(d->cb1()->currentText(), QStringLiteral("L2"));
}

// One save applies the pending style and width to the globals, stores every key, applies the clear
// window and the mail login, writes the autostart entry and closes the dialog.
void TestOptions::dialogSaveStoresAndCloses()
{
    // The stored line must survive the save, since no index is selected.
    QVERIFY(m_store->SetParam_String(QStringLiteral("CTI Line"), QStringLiteral("L2")));
    m_options->CtiLines = { QStringLiteral("L1"), QStringLiteral("L2"), QStringLiteral("No CTI Line") };
    auto d = makeDialog();
    QSignalSpy repaint(d.get(), &OptionsDialog::gridStyleChanged);
    d->show();
    d->setSampleStyle(2, CustomStyles[1]);
    d->upDown(4)->setPosition(44);
    d->ed(15)->setText(QStringLiteral("smtp.example"));
    d->ed(10)->setText(QStringLiteral("23:57:30"));
    d->checkBox(9)->setChecked(true);
    d->ed(11)->setText(QStringLiteral("vm"));
    // The first button saves.
    QTest::mouseClick(d->button(1), Qt::LeftButton);

    QVERIFY(!d->isVisible());
    QCOMPARE(d->result(), int(QDialog::Accepted));
    // The grid is told to repaint once, for the changed style.
    QCOMPARE(repaint.count(), 1);
    QVERIFY(d->lastSaveFailures().isEmpty());
    QVERIFY(sameStyle(m_globals->RowStyles[1], CustomStyles[1]));
    QCOMPARE(m_globals->FieldWidths[3], 44);
    compareRaw(QStringLiteral("Font name2"), T::S, QStringLiteral("Arial"));
    compareRaw(QStringLiteral("Font italic2"), T::B, true);
    compareRaw(QStringLiteral("Field4"), T::I, 44);
    compareRaw(QStringLiteral("Mail Server"), T::S, QStringLiteral("smtp.example"));
    compareRaw(QStringLiteral("Start clear"), T::S, QStringLiteral("23:57:30"));
    compareRaw(QStringLiteral("CTI Line"), T::S, QStringLiteral("L2")); // nothing selected: kept
    // A start of 23:57:30 gives a stop five minutes later, past midnight, at 00:02:30.
    QCOMPARE(m_globals->StopClear, QTime(0, 2, 30));
    QVERIFY(m_options->smtpLogin().AuthentificationVM);
    QCOMPARE(m_options->smtpLogin().UserVM, QStringLiteral("vm"));
    QVERIFY(QFileInfo::exists(m_autostart + QStringLiteral("/Start Orvendal.desktop")));
}

// A refused write does not keep the dialog open: it closes, keeps the failed names for the caller
// and logs them, and the other keys are still stored.
void TestOptions::dialogSaveWithFailureStillCloses()
{
    QVERIFY(exec(QStringLiteral("CREATE TRIGGER refuse_insert BEFORE INSERT ON Parameters "
                                "WHEN NEW.cxn = 'Font name1' BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    auto d = makeDialog();
    d->show();
    d->ed(17)->setText(QStringLiteral("sms-user"));
    // The same slot the save button calls.
    d->AdvSmoothButton1Click();
    QVERIFY(!d->isVisible());
    QCOMPARE(d->lastSaveFailures(), QStringList{ QStringLiteral("Font name1") });
    compareRaw(QStringLiteral("SMS User"), T::S, QStringLiteral("sms-user"));
    const QStringList log = EventLog::instance().lines();
    QVERIFY(
        std::any_of(log.begin(), log.end(), [](const QString& l) { return l.contains(QLatin1String("Font name1")); }));
}

// A cancel reloads every stored key and puts each key never stored back to what the dialog showed
// when it opened.
void TestOptions::dialogCancelReloadsStoredAndPutsBackTheRest()
{
    QVERIFY(m_store->SetParam_String(QStringLiteral("Mail User"), QStringLiteral("stored-user")));
    QVERIFY(m_store->SetParam_Boolean(QStringLiteral("Close in Tray"), true));
    // The two stored values are loaded first, so the dialog opens showing them.
    OptionsStore::Citeste(*m_options, *m_store);
    auto d = makeDialog();
    d->show();
    QVERIFY(d->checkBox(6)->isChecked());
    QCOMPARE(d->ed(13)->text(), QStringLiteral("stored-user"));

    d->ed(13)->setText(QStringLiteral("typed-user"));
    d->ed(15)->setText(QStringLiteral("typed.server")); // "Mail Server" was never saved
    d->checkBox(6)->setChecked(false);
    d->setSampleStyle(4, CustomStyles[3]);
    // Width 1 is changed only in the dialog, and the cancel must undo it.
    d->upDown(1)->setPosition(3);
    QCOMPARE(m_options->MailServer, QStringLiteral("typed.server"));

    QTest::mouseClick(d->button(2), Qt::LeftButton);
    QVERIFY(!d->isVisible());
    QCOMPARE(d->result(), int(QDialog::Rejected));
    QCOMPARE(d->ed(13)->text(), QStringLiteral("stored-user"));
    QCOMPARE(m_options->MailUser, QStringLiteral("stored-user"));
    QVERIFY(d->checkBox(6)->isChecked());
    QVERIFY(m_options->CloseInTray);
    // Never stored: back to what the dialog showed when it opened, so the mail
    // notification no longer reads what was typed.
    QCOMPARE(d->ed(15)->text(), QString());
    QCOMPARE(m_options->MailServer, QString());
    // Samples and widths back from the globals; nothing stored.
    QVERIFY(sameStyle(d->sampleStyle(4), m_globals->RowStyles[3]));
    QCOMPARE(d->edit(1)->text(), QString::number(m_globals->FieldWidths[0]));
    QCOMPARE(rawRow(QStringLiteral("Mail Server")).rows, 0);
    // Only the two rows stored by the test exist, so the cancel wrote nothing.
    QCOMPARE(parameterRows(), 2);
}

void TestOptions::dialogCancelPutsBackEveryValue_data()
{
    // One data row per option key, named after the key.
    QTest::addColumn<QString>("key");
    for (const OptKey& k : optionKeys()) {
        QTest::newRow(k.key) << QString::fromLatin1(k.key);
    }
}

// Nothing stored: a cancel puts back what the dialog showed when it opened,
// every option alike, and the next opening shows it again.
void TestOptions::dialogCancelPutsBackEveryValue()
{
    QFETCH(QString, key);
    const OptKey& changed = optKey(key);
    // Variant 1 with the SSL rule applied is the state the dialog opens on; shown is built the
    // same way, to compare against later.
    setAll(*m_options, 1);
    // The mail port as a start without its key leaves it: the SSL port rule's.
    OptionsStore::applySslPortRule(*m_options);
    RuntimeOptions shown;
    setAll(shown, 1);
    OptionsStore::applySslPortRule(shown);
    auto d = makeDialog();
    d->show();
    // What the control writes when the operator changes it, shown by the control.
    setValue(*m_options, changed, sampleValue(changed, 0));
    // The control must show the changed value, as it would after the operator changed it.
    d->refreshFromOptions();
    d->AdvSmoothButton2Click();
    QVERIFY(!d->isVisible());
    for (const OptKey& k : optionKeys()) {
        QVERIFY2(valueOf(*m_options, k) == valueOf(shown, k), k.key);
    }
    // Reopening after the cancel shows the same values, with no further change to the options.
    d->show();
    for (const OptKey& k : optionKeys()) {
        QVERIFY2(valueOf(*m_options, k) == valueOf(shown, k), k.key);
    }
    QCOMPARE(parameterRows(), 0);
}

void TestOptions::dialogCancelPutsBackATypedPort_data()
{
    // The text typed over the port in force, 1353 in the design state.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("saveFirst"); // "Setează" before the cancel (refused or not)
    QTest::addColumn<bool>("escape"); // cancelled by the Escape key, not "Renunţă"
    QTest::newRow("1354 then Renunţă") << "1354" << false << false;
    QTest::newRow("1354 then Escape") << "1354" << false << true;
    QTest::newRow("70000 refused then Renunţă") << "70000" << true << false;
    QTest::newRow("emptied then Renunţă") << "" << false << false;
}

// "Port conectare Ravik" typed over the value in force and cancelled: the link
// reads the value in force again, and the dialog shows it when reopened.
void TestOptions::dialogCancelPutsBackATypedPort()
{
    // The port typed into the dialog is live in the options until the cancel, whether or not a
    // refused save came before it.
    QFETCH(QString, typed);
    QFETCH(bool, saveFirst);
    QFETCH(bool, escape);
    auto d = makeDialog();
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    QCOMPARE(d->ed(2)->text(), QStringLiteral("1353"));
    d->pager()->setCurrentWidget(d->page(OptionsStore::Page::Diverse));
    d->ed(2)->setFocus();
    d->ed(2)->selectAll();
    // Selecting all and deleting empties the field first, so the typed text replaces the value, or
    // leaves it empty for the last row.
    QTest::keyClick(d->ed(2), Qt::Key_Delete);
    QTest::keyClicks(d->ed(2), typed);
    QCOMPARE(m_options->PortRavik, typed); // live while the dialog is open
    // 70000 is refused; the message box is accepted and the dialog must stay open.
    if (saveFirst) {
        QTest::mouseClick(d->button(1), Qt::LeftButton);
        auto* box = d->findChild<QMessageBox*>();
        QVERIFY(box);
        box->accept();
        QTRY_VERIFY(!d->findChild<QMessageBox*>());
        QVERIFY(d->isVisible());
    }
    if (escape) {
        // Escape is sent to the edit and must still close the dialog as a cancel.
        QTest::keyClick(d->ed(2), Qt::Key_Escape);
    } else {
        QTest::mouseClick(d->button(2), Qt::LeftButton);
    }
    QVERIFY(!d->isVisible());
    QCOMPARE(d->result(), int(QDialog::Rejected));
    QCOMPARE(m_options->PortRavik, QStringLiteral("1353"));
    QCOMPARE(parameterRows(), 0);
    d->show();
    QCOMPARE(d->ed(2)->text(), QStringLiteral("1353"));
    QCOMPARE(m_options->PortRavik, QStringLiteral("1353"));
}

// For each page, the values its reset gives; every key not listed must keep its variant-0 value,
// so a reset touches only its own page.
void TestOptions::dialogResetPage_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QVariantMap>("fixed");
    QTest::newRow("Diverse") << int(OptionsStore::Page::Diverse)
                             << QVariantMap{ { "Automatic open", true }, { "Incoming call", true },
                                    { "Outgoing call", true }, { "Intern call", true },
                                    { "Close with password", false }, { "Close in Tray", false }, { "Delay open", 30 },
                                    { "Port VM", "900" }, { "Port Ravik", "1353" },
                                    { "Ravik IP address", "127.0.0.1" } };
    // The three menu codes reset to their design values, read from a default RuntimeOptions rather
    // than written out.
    const RuntimeOptions design;
    QTest::newRow("Voice Mail") << int(OptionsStore::Page::VoiceMail)
                                << QVariantMap{ { "Voice Mail access", "4826" }, { "Administrator Mailbox", "200" },
                                       { "Administrator Menu", design.AdministratorMenu },
                                       { "Maintenace Menu", design.MaintenaceMenu },
                                       { "Delete Messages", design.DeleteMessages }, { "Delay delete", 30 },
                                       { "Start clear", "03:00:00" }, { "User VM", "" }, { "Password VM", "" },
                                       { "Automatic delete", true }, { "Authentification", false } };
    QTest::newRow("Notificare") << int(OptionsStore::Page::Notificare)
                                << QVariantMap{ { "Mail User", "" }, { "Mail Password", "" }, { "Mail Server", "" },
                                       { "Mail Port", "25" }, { "SMS User", "" }, { "SMS Password", "" },
                                       { "SMS Server", "" }, { "SMS Port", "" }, { "SMS Authentification", true },
                                       { "SMS Notification", false }, { "Mail Notification", false } };
    QTest::newRow("Culori") << int(OptionsStore::Page::Culori) << QVariantMap{ { "Colors display", false } };
}

// Resets the current page and checks every option, the controls that show them and the enabling
// rules that follow; nothing is stored.
void TestOptions::dialogResetPage()
{
    QFETCH(int, page);
    QFETCH(QVariantMap, fixed);
    setAll(*m_options, 0);
    m_options->CtiLines = { QStringLiteral("L1"), QStringLiteral("No CTI Line") };
    m_options->CtiLineIndex = 0;
    auto d = makeDialog();
    d->show();
    d->pager()->setCurrentWidget(d->page(OptionsStore::Page(page)));
    // The third button resets the page currently shown.
    d->AdvSmoothButton3Click();

    for (const OptKey& k : optionKeys()) {
        const QString key = QString::fromLatin1(k.key);
        const QVariant expected = fixed.contains(key) ? fixed.value(key) : sampleValue(k, 0);
        QVERIFY2(valueOf(*m_options, k).toString() == expected.toString(),
            qPrintable(key + QStringLiteral(": ") + valueOf(*m_options, k).toString()));
    }
    // The line selection is not part of any page's reset.
    QCOMPARE(m_options->CtiLineIndex, 0);
    QCOMPARE(d->cb1()->currentIndex(), 0);
    // The controls show the options.
    QCOMPARE(d->ed(13)->text(), m_options->MailUser);
    QCOMPARE(d->ed13d()->text(), m_options->MailDomain);
    QCOMPARE(d->ed(16)->text(), m_options->MailPort);
    QCOMPARE(d->ed(9)->text(), QString::number(m_options->DelayDelete));
    QCOMPARE(d->spinEdit1()->value(), m_options->DelayOpen);
    QCOMPARE(d->checkBox(10)->isChecked(), m_options->StartInTray);
    QCOMPARE(d->checkBox(15)->isChecked(), m_options->MailSSL);
    QCOMPARE(d->ed(11)->isEnabled(), m_options->Authentification);
    QCOMPARE(d->ed(17)->isEnabled(), m_options->SMSNotification);
    // Nothing stored.
    QCOMPARE(parameterRows(), 0);
}

void TestOptions::dialogResetColumns_data()
{
    // shown is the widths in the globals before the reset, edits the texts after it, and saved
    // what a save then stores.
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QList<int>>("saved");
    // The reset positions are 15, 12, 15, 32, 15, 22, 22, 15; where a position changes, its edit
    // follows.
    QTest::newRow("design widths") << QList<int>{ 15, 12, 15, 30, 10, 25, 25, 15 }
                                   << QStringList{ "15", "12", "15", "32", "15", "22", "22", "15" }
                                   << QList<int>{ 15, 12, 15, 32, 15, 22, 22, 15 };
    // Where the position is already the one set, the edit keeps the text of the first list.
    QTest::newRow("positions already set")
        << QList<int>{ 15, 12, 15, 32, 15, 22, 22, 15 } << QStringList{ "15", "12", "15", "30", "15", "25", "25", "15" }
        << QList<int>{ 15, 12, 15, 30, 15, 25, 25, 15 };
}

// Resets the column page, checks the edit texts with nothing stored, then saves and checks that
// the stored widths match the edits.
void TestOptions::dialogResetColumns()
{
    QFETCH(QList<int>, shown);
    QFETCH(QStringList, edits);
    QFETCH(QList<int>, saved);
    // The globals are set before the dialog is built, so it opens on these widths.
    std::copy(shown.begin(), shown.end(), m_globals->FieldWidths);
    auto d = makeDialog();
    d->show();
    d->pager()->setCurrentWidget(d->page(OptionsStore::Page::Coloane));
    d->AdvSmoothButton3Click();
    for (int i = 1; i <= 8; ++i) {
        QCOMPARE(d->edit(i)->text(), edits[i - 1]);
    }
    QCOMPARE(parameterRows(), 0);
    // Saving stores the widths shown in the edits, so the second row stores 30, 25 and 25 even
    // though the positions were reset.
    d->AdvSmoothButton1Click();
    for (int c = 1; c <= 8; ++c) {
        QCOMPARE(m_globals->FieldWidths[c - 1], saved[c - 1]);
        compareRaw(QStringLiteral("Field%1").arg(c), T::I, saved[c - 1]);
    }
}

// The reset of the first page gives all four samples their default styles and turns colours
// display off, without touching the globals or the table.
void TestOptions::dialogResetColours()
{
    for (int i = 0; i < 4; ++i) {
        m_globals->RowStyles[i] = CustomStyles[i];
    }
    m_options->ColorsDisplay = true;
    auto d = makeDialog();
    d->show();
    d->AdvSmoothButton3Click(); // page "Culori" is shown first
    // The four default styles; font colour 0x008000 shows as QColor(0, 0x80, 0) in the second
    // sample.
    const RuntimeGlobals::RowStyle expected[4] = {
        { QStringLiteral("Tahoma"), 11, 0x000000, false, false, 0xE2E2E2 },
        { QStringLiteral("Tahoma"), 11, 0x008000, false, false, 0xAEFFAE },
        { QStringLiteral("Tahoma"), 11, 0x0000FF, false, false, 0xBFBFFF },
        { QStringLiteral("Tahoma"), 11, 0xFF0000, false, false, 0xFFE0C4 },
    };
    for (int set = 1; set <= 4; ++set) {
        QVERIFY(sameStyle(d->sampleStyle(set), expected[set - 1]));
    }
    QCOMPARE(d->sampleLabel(2)->palette().color(QPalette::WindowText), QColor(0, 0x80, 0));
    QVERIFY(!d->checkBox(7)->isChecked());
    QVERIFY(!m_options->ColorsDisplay);
    // Pending only: the globals keep their styles until a save.
    QVERIFY(sameStyle(m_globals->RowStyles[0], CustomStyles[0]));
    QCOMPARE(parameterRows(), 0);
}

// The font and colour dialogs change only the pending sample style, and a save stores it.
void TestOptions::dialogFontAndColourCommands()
{
    auto d = makeDialog();
    d->show();

    // The second speed button opens the font dialog for style 2.
    QTest::mouseClick(d->speedButton(2), Qt::LeftButton);
    QVERIFY(d->fontDialog()->isVisible());
    QFont chosen(QStringLiteral("DejaVu Sans"));
    chosen.setPointSize(14);
    chosen.setBold(true);
    d->fontDialog()->setCurrentFont(chosen);
    d->fontDialog()->setCurrentColour(QColor(1, 2, 3));
    // The chosen style is compared with the font the dialog reports back, not the one requested.
    const QFont current = d->fontDialog()->currentFont();
    d->fontDialog()->accept();
    RuntimeGlobals::RowStyle s = d->sampleStyle(2);
    QCOMPARE(s.fontName, current.family());
    QCOMPARE(s.fontSize, current.pointSize());
    QCOMPARE(s.bold, current.bold());
    // QColor(1, 2, 3) is kept with red in the low byte, as 0x030201.
    QCOMPARE(s.fontColor, 0x030201);
    // The background of style 2 is untouched by the font command.
    QCOMPARE(s.backgroundColor, m_globals->RowStyles[1].backgroundColor);

    // A cancelled font dialog changes nothing.
    QTest::mouseClick(d->speedButton(1), Qt::LeftButton);
    d->fontDialog()->setCurrentColour(QColor(9, 9, 9));
    d->fontDialog()->reject();
    QVERIFY(sameStyle(d->sampleStyle(1), m_globals->RowStyles[0]));

    // The colour command, from its label.
    QTest::mouseClick(d->findChild<QLabel*>(QStringLiteral("Label30")), Qt::LeftButton);
    QVERIFY(d->colourDialog()->isVisible());
    d->colourDialog()->setCurrentColor(QColor(0x11, 0x22, 0x33));
    d->colourDialog()->accept();
    // QColor(0x11, 0x22, 0x33) is kept as 0x332211.
    QCOMPARE(d->sampleStyle(4).backgroundColor, 0x332211);
    QCOMPARE(d->sampleLabel(4)->palette().color(QPalette::Window), QColor(0x11, 0x22, 0x33));

    // Nothing applied or stored before the save.
    QCOMPARE(m_globals->RowStyles[3].backgroundColor, 0xFFE0C4);
    QCOMPARE(parameterRows(), 0);
    d->AdvSmoothButton1Click();
    compareRaw(QStringLiteral("Background color4"), T::I, 0x332211);
    compareRaw(QStringLiteral("Font color2"), T::I, 0x030201);
    compareRaw(QStringLiteral("Font name2"), T::S, current.family());
}

// The fourth button works only while another settings dialog is attached; the fifth stays
// disabled.
void TestOptions::dialogOtherButtons()
{
    auto d = makeDialog();
    d->show();
    QVERIFY(!d->button(4)->isEnabled());
    QVERIFY(!d->button(5)->isEnabled());
    QCOMPARE(d->button(4)->text(), QStringLiteral("Alte setari"));
    QCOMPARE(d->button(5)->text(), QStringLiteral("Repornire aplicatie"));
    QDialog other;
    d->setOtherSettingsDialog(&other);
    QVERIFY(d->button(4)->isEnabled());
    d->pager()->setCurrentWidget(d->page(OptionsStore::Page::Diverse));
    QTest::mouseClick(d->button(4), Qt::LeftButton);
    QVERIFY(other.isVisible());
    other.reject();
    d->setOtherSettingsDialog(nullptr);
    QVERIFY(!d->button(4)->isEnabled());
}

// The edit number, the refused text, a text that passes, the page the dialog must switch to, and
// the field label the message must name.
void TestOptions::dialogRefusesAndStaysOpen_data()
{
    QTest::addColumn<int>("ed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fixed");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("field"); // the shipped Romanian label named in the message
    QTest::newRow("Port VM over 65535") << 1 << "70000"
                                        << "2525" << int(OptionsStore::Page::Diverse) << "Port conectare Voice Mail";
    QTest::newRow("Port VM empty") << 1 << ""
                                   << "900" << int(OptionsStore::Page::Diverse) << "Port conectare Voice Mail";
    QTest::newRow("Start clear 99:99:99") << 10 << "99:99:99"
                                          << "04:30:00" << int(OptionsStore::Page::VoiceMail) << "Pornire la ora";
}

// A refused save keeps the dialog open on the refused field's page and shows the reason in a
// message box. Nothing is stored, no repaint is signalled, and no autostart entry is written.
void TestOptions::dialogRefusesAndStaysOpen()
{
    QFETCH(int, ed);
    QFETCH(QString, text);
    QFETCH(QString, fixed);
    QFETCH(int, page);
    QFETCH(QString, field);
    auto d = makeDialog();
    QSignalSpy repaint(d.get(), &OptionsDialog::gridStyleChanged);
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    d->ed(ed)->setText(text);
    QTest::mouseClick(d->button(1), Qt::LeftButton);

    // The dialog stays, shows the field and says what is wrong with it; nothing is stored.
    QVERIFY(d->isVisible());
    // The field label appears in double quotes in the message.
    QVERIFY2(d->lastRefusal().contains(QLatin1Char('"') + field + QLatin1Char('"')), qPrintable(d->lastRefusal()));
    QCOMPARE(d->pager()->currentWidget(), d->page(OptionsStore::Page(page)));
    auto* box = d->findChild<QMessageBox*>();
    QVERIFY(box);
    // Visibility is polled, since the box may be shown after the click has returned.
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(box->text(), d->lastRefusal());
    QCOMPARE(parameterRows(), 0);
    QCOMPARE(repaint.count(), 0);
    // Automatic open is on in the design state, so a missing entry shows that the refusal came
    // before the autostart step.
    QVERIFY(!QFileInfo::exists(m_autostart + QStringLiteral("/Start Orvendal.desktop")));
    box->accept();
    QTRY_VERIFY(!d->findChild<QMessageBox*>());
    QVERIFY(d->isVisible());

    // Corrected, the save goes ahead.
    d->ed(ed)->setText(fixed);
    QTest::mouseClick(d->button(1), Qt::LeftButton);
    QVERIFY(!d->isVisible());
    QCOMPARE(d->result(), int(QDialog::Accepted));
    QCOMPARE(d->lastRefusal(), QString());
    QVERIFY(parameterRows() > 0);
}

// The dialog tests need a full widget application.
QTEST_MAIN(TestOptions)
#include "tst_options.moc"
