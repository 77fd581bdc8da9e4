// The other-settings and users dialogs of the real program, used from outside as
// a screen reader does: the other-settings dialog opened from the options
// dialog stores a changed value in `Parameters`; a user added in the users
// dialog logs in through the login dialog with the rights of its role.
#include "A11y.h"
#include "Database.h"
#include "E2eSupport.h"
#include "EventLog.h"
#include "PasswordHash.h"
#include "SettingKeys.h"
#include "SettingsStore.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTest>
#include <memory>

namespace {

// Connection name for the test's own link to the server's main database. It is opened in
// initTestCase and closed in cleanupTestCase, and storedFlag and both SQL queries go through it,
// apart from the server process.
const QString Probe = QStringLiteral("a11y-dialogs-probe");

} // namespace

// Qt Test runs these slots in declaration order, and each one starts from where the last left off.
// The users test ends logged in as a supervisor, and englishShowsNoRomanian first logs out and
// back in as the administrator.
class TestA11yDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void otherSettingsSavedFromTheOptionsDialog();
    void usersDialogSpeaksRomanianAndComesToTheFront();
    void userAddedInTheUsersDialogLogsIn();
    void englishShowsNoRomanian();

private:
    // A value of `Parameters` as the server stored it, read on a connection of our own.
    bool storedFlag(const QString& key, bool* exists);
    // Every name and text that the windows and dialogs titled `windows` show.
    QStringList shownTexts(const QStringList& windows);

    // Members are destroyed in reverse order, so m_server goes before the folder it was started
    // on.
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<E2eServer> m_server;
    A11y m_a11y;
};

void TestA11yDialogs::initTestCase()
{
    // A QSKIP in initTestCase skips every test function of the class.
    if (!A11y::inSession()) {
        QSKIP("runs inside an accessibility session (tests/support/a11y.py session)");
    }
    EventLog::instance().setEcho(false);
    m_folder = std::make_unique<TempProgramFolder>();
    // One port is chosen here and given both to the seed and to startOnDisplay, so the stored
    // setting and the started server agree.
    const quint16 smtpPort = E2e::freePort();
    {
        E2eSeed seed(*m_folder);
        QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
        QVERIFY(seed.setPorts(smtpPort, 0));
        QVERIFY(seed.setNotificationsOff());
    }
    // The shipped administrator (empty name and password) is logged in automatically.
    m_server = std::make_unique<E2eServer>(*m_folder);
    // On failure the message carries the server's error and its output, joined by a newline.
    QVERIFY2(m_server->startOnDisplay(smtpPort), qPrintable(m_server->error() + "\n" + m_server->output()));
    // OpenExisting makes this fail rather than create a database when the seeded file is not
    // there.
    QVERIFY(Database::open(Probe, m_folder->mainDatabase(), Database::OpenMode::OpenExisting).isOpen());
}

void TestA11yDialogs::cleanupTestCase()
{
    // The probe connection is closed before the server is stopped.
    Database::close(Probe);
    if (m_server) {
        QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error() + "\n" + m_server->output().right(8000)));
    }
}

bool TestA11yDialogs::storedFlag(const QString& key, bool* exists)
{
    // A new store is built on each call, so every retry of the QTRY loop that uses it reads again.
    SettingsStore settings(Probe, SettingsStore::Flavour::ReadOnly);
    *exists = settings.Param_Exists(key);
    // With the default false, a missing key and a stored false return alike; only *exists tells
    // them apart.
    return settings.GetParam_Boolean(key, false);
}

void TestA11yDialogs::otherSettingsSavedFromTheOptionsDialog()
{
    // The options button turning sensitive is the sign that the automatic login has finished.
    QVERIFY2(m_a11y.waitForState("push button", "Opţiuni", "sensitive"), qPrintable(m_a11y.lastError()));
    bool exists = true;
    // The key must be absent at first, so its presence later proves that this dialog's save wrote
    // it.
    storedFlag(QStringLiteral("Multiple records"), &exists);
    QVERIFY(!exists);

    const QString options = QStringLiteral("Opţiuni");
    const QString other = QStringLiteral("Alte setări");
    QVERIFY2(m_a11y.click("push button", "Opţiuni"), qPrintable(m_a11y.lastError()));
    // The third argument limits the search to the window with that title.
    QVERIFY2(m_a11y.click("page tab", "Diverse", options), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", "Alte setări", options), qPrintable(m_a11y.lastError()));

    // Every value shows, each control named by its label.
    const QJsonObject multiple = m_a11y.first("check box", "Înregistrări multiple", other);
    QVERIFY2(!multiple.isEmpty(), qPrintable(m_a11y.lastError()));
    // Starting unchecked matches the key being absent.
    QVERIFY(!A11y::hasState(multiple, "checked"));
    QVERIFY(!m_a11y.first("slider", "Căutare mesaj +", other).isEmpty());
    // An empty name matches any combo box in the dialog.
    QVERIFY(!m_a11y.find("combo box", {}, other).isEmpty());

    QVERIFY2(m_a11y.click("check box", "Înregistrări multiple", other), qPrintable(m_a11y.lastError()));
    // The test waits for the checked state before pressing Setează, so the value saved is the
    // changed one.
    QVERIFY2(
        m_a11y.waitForState("check box", "Înregistrări multiple", "checked", other), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", "Setează", other), qPrintable(m_a11y.lastError()));
    // The server process writes the value, so it is polled for up to E2e::EventWaitMs.
    QTRY_VERIFY2_WITH_TIMEOUT(storedFlag(QStringLiteral("Multiple records"), &exists) && exists,
        "\"Multiple records\" stored in Parameters", E2e::EventWaitMs);
    QVERIFY2(m_a11y.waitUntilGone("dialog", other), qPrintable(m_a11y.lastError()));

    // The stored value is checked before the options dialog is left with Renunţă.
    QVERIFY2(m_a11y.click("push button", "Renunţă", options), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.waitUntilGone("dialog", options), qPrintable(m_a11y.lastError()));
}

// Collects the trimmed, non-empty name and text of each object that find returns for each window,
// in order. An object with both gives two entries, and duplicates are kept.
QStringList TestA11yDialogs::shownTexts(const QStringList& windows)
{
    QStringList texts;
    for (const QString& window : windows) {
        for (const QJsonValue v : m_a11y.find({}, {}, window, 5)) {
            const QJsonObject o = v.toObject();
            for (const QString& key : { QStringLiteral("name"), QStringLiteral("text") }) {
                const QString t = o.value(key).toString().trimmed();
                if (!t.isEmpty()) {
                    texts << t;
                }
            }
        }
    }
    return texts;
}

void TestA11yDialogs::usersDialogSpeaksRomanianAndComesToTheFront()
{
    const QString users = QStringLiteral("Utilizatori");
    // The fourth argument 0 is passed to first, while the QTRY loop itself waits up to 30 s for
    // the users button.
    QTRY_VERIFY_WITH_TIMEOUT(A11y::hasState(m_a11y.first("push button", users, {}, 0), "sensitive"), 30000);

    // Without a window manager a modal dialog still maps above the main window.
    const QString events = QStringLiteral("Evenimente");
    QVERIFY2(m_a11y.click("push button", events), qPrintable(m_a11y.lastError()));
    QVERIFY(!m_a11y.first("dialog", events).isEmpty());
    // The name of the first frame found is taken as the main window's title.
    const QString title = m_a11y.find("frame", {}).first().toObject().value("name").toString();
    // Each window's name on the X server is its caption alone.
    QTRY_VERIFY2_WITH_TIMEOUT(
        A11y::stackingOrder().contains(events), qPrintable(A11y::stackingOrder().join(" | ")), 5000);
    const QStringList order = A11y::stackingOrder();
    // A lower index is read as higher in the stack. For example, "Evenimente | <title>" passes and
    // the reverse fails; a title missing from the order fails too.
    QVERIFY2(order.contains(title) && order.indexOf(events) < order.indexOf(title), qPrintable(order.join(" | ")));
    // Nothing maximises here: the main window took the screen's area itself.
    const QSize screenSize = A11y::screenSize();
    QVERIFY(screenSize.isValid() && !screenSize.isEmpty());
    // The main window must exactly equal the screen size.
    QCOMPARE(A11y::windowSize(title), screenSize);
    QVERIFY2(m_a11y.click("push button", "Renunţă", events), qPrintable(m_a11y.lastError()));

    // The navigator, the delete question and its buttons, all in Romanian.
    QVERIFY2(m_a11y.click("push button", users), qPrintable(m_a11y.lastError()));
    // These captions are checked case-insensitively in the users dialog, but case-sensitively in
    // the delete question below.
    const QStringList english{ "First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel",
        "Refresh", "Delete record?" };
    QStringList shown = shownTexts({ users });
    for (const QString& e : english) {
        QVERIFY2(!shown.contains(e, Qt::CaseInsensitive), qPrintable(e + ": " + shown.join(" | ")));
    }
    // Each hint must appear as an exact, whole entry. fromUtf8 decodes the UTF-8 bytes of the
    // literal.
    for (const char* hint : { "Prima înregistrare", "Adaugă", "Şterge", "Reîmprospătează" }) {
        QVERIFY2(shown.contains(QString::fromUtf8(hint)), hint);
    }
    QVERIFY2(m_a11y.click("push button", "Şterge", users), qPrintable(m_a11y.lastError()));
    // The delete question's window title is the same word as the button's caption.
    const QString asking = QStringLiteral("Şterge");
    QVERIFY(!m_a11y.first("label", "Ştergeţi înregistrarea?", asking).isEmpty());
    shown = shownTexts({ asking });
    for (const QString& e : english) {
        QVERIFY2(!shown.contains(e), qPrintable(e + ": " + shown.join(" | ")));
    }
    QVERIFY2(shown.contains(QStringLiteral("Renunţă")), qPrintable(shown.join(" | ")));
    QVERIFY2(m_a11y.click("push button", "Renunţă", asking), qPrintable(m_a11y.lastError()));
    // This passes either when the dialog is no longer found or when it is found without the
    // showing state.
    QTRY_VERIFY_WITH_TIMEOUT(m_a11y.find("dialog", asking, {}, 0).isEmpty()
            || !A11y::hasState(m_a11y.first("dialog", asking, {}, 0), "showing"),
        10000);
    QVERIFY2(m_a11y.click("push button", "Renunţă", users), qPrintable(m_a11y.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(m_a11y.find("dialog", users, {}, 0).isEmpty()
            || !A11y::hasState(m_a11y.first("dialog", users, {}, 0), "showing"),
        10000);
}

void TestA11yDialogs::userAddedInTheUsersDialogLogsIn()
{
    const QString users = QStringLiteral("Utilizatori");
    QVERIFY2(m_a11y.waitForState("push button", users, "sensitive"), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", users), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", "Adaugă", users), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.setText("text", "Utilizator", "maria", users), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.setText("password text", "Parolă", "it's mine", users), qPrintable(m_a11y.lastError()));
    // Chooses the role by the combo box's label and the item's text.
    QVERIFY2(m_a11y.choose("Tip Utilizator", "Supervisor", users), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.setText("text", "Nume Utilizator", "Maria Pop", users), qPrintable(m_a11y.lastError()));
    // Typed into a masked field, and not readable from outside.
    QVERIFY(m_a11y.first("password text", "Parolă", users).value("text").toString() != QStringLiteral("it's mine"));
    // The dialog's own translation of its save button.
    QVERIFY2(m_a11y.click("push button", "Salvează", users), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.waitUntilGone("dialog", users), qPrintable(m_a11y.lastError()));

    {
        QSqlQuery q(QSqlDatabase::database(Probe));
        // Columns as the checks below use them: C0 is the login name, C1 the stored password, C2
        // the role and C3 the full name.
        QVERIFY(q.exec(QStringLiteral("SELECT C1, C2, C3 FROM \"Users\" WHERE C0 = 'maria'")));
        QVERIFY(q.next());
        // The stored value must be a hash that verifies against the typed password, not the
        // password itself.
        QVERIFY(isPasswordHash(q.value(0).toString()));
        QVERIFY(passwordMatches(q.value(0).toString(), QStringLiteral("it's mine")));
        QCOMPARE(q.value(1).toString(), QStringLiteral("Supervisor"));
        QCOMPARE(q.value(2).toString(), QStringLiteral("Maria Pop"));
    }

    // Log out, and in as the new user.
    QVERIFY2(m_a11y.click("push button", "Închide"), qPrintable(m_a11y.lastError()));
    // After logging out, Deschide turns sensitive again and opens the login dialog.
    QVERIFY2(m_a11y.waitForState("push button", "Deschide", "sensitive"), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", "Deschide"), qPrintable(m_a11y.lastError()));
    const QString login = QStringLiteral("Autentificare");
    QVERIFY2(m_a11y.setText("text", "Utilizator", "maria", login), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.setText("password text", "Parolă", "it's mine", login), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", "Bine", login), qPrintable(m_a11y.lastError()));
    // The status label joins the full name and the role as saved above.
    QVERIFY2(!m_a11y.find("label", "Utilizator: Maria Pop (Supervisor)").isEmpty(), qPrintable(m_a11y.lastError()));
    // A supervisor has the options but not the users.
    QVERIFY(A11y::hasState(m_a11y.first("push button", "Opţiuni"), "sensitive"));
    // A supervisor's login turns the options on and leaves the users command off.
    QVERIFY(!A11y::hasState(m_a11y.first("push button", users), "sensitive"));
}

void TestA11yDialogs::englishShowsNoRomanian()
{
    // Back as the administrator, the language is changed to English in the
    // translation editor: nothing Romanian shows but the captions that were
    // never translated.
    QVERIFY2(m_a11y.click("push button", "Închide"), qPrintable(m_a11y.lastError()));
    // Logging out leaves Deschide to come back on within 10 s before it is pressed.
    QTRY_VERIFY_WITH_TIMEOUT(A11y::hasState(m_a11y.first("push button", "Deschide", {}, 0), "sensitive"), 10000);
    QVERIFY2(m_a11y.click("push button", "Deschide"), qPrintable(m_a11y.lastError()));
    // Empty name and password match the shipped administrator described in initTestCase.
    QVERIFY2(m_a11y.setText("text", "Utilizator", "", "Autentificare"), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.setText("password text", "Parolă", "", "Autentificare"), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", "Bine", "Autentificare"), qPrintable(m_a11y.lastError()));
    const QString editor = QStringLiteral("Personalizare limbă");
    QTRY_VERIFY_WITH_TIMEOUT(A11y::hasState(m_a11y.first("push button", editor, {}, 0), "sensitive"), 10000);
    QVERIFY2(m_a11y.click("push button", editor), qPrintable(m_a11y.lastError()));
    // The first combo box is taken as the language selector, and its accessible name is what
    // choose needs.
    const QJsonArray boxes = m_a11y.find("combo box", {}, editor);
    QVERIFY2(!boxes.isEmpty(), qPrintable(m_a11y.lastError()));
    const QString languageBox = boxes.first().toObject().value("name").toString();
    QVERIFY2(m_a11y.choose(languageBox, "English", editor), qPrintable(m_a11y.lastError()));
    QVERIFY2(m_a11y.click("push button", "Salvează", editor), qPrintable(m_a11y.lastError()));
    // The English caption "Options" appearing on the main window is the sign that the change took
    // effect.
    QTRY_VERIFY_WITH_TIMEOUT(!m_a11y.find("push button", "Options", {}, 0).isEmpty(), 10000);

    // The Romanian lines of the shipped table that differ from their English.
    QSet<QString> romanian;
    QSet<QString> english;
    {
        QSqlQuery q(QSqlDatabase::database(Probe));
        QVERIFY(q.exec(QStringLiteral("SELECT C1 FROM \"Translate\"")));
        while (q.next()) {
            const QStringList lines = q.value(0).toString().split(QStringLiteral("\r\n"));
            if (lines.size() >= 2 && lines.at(0).trimmed() != lines.at(1).trimmed()) {
                romanian.insert(lines.at(0).trimmed());
                english.insert(lines.at(1).trimmed());
            }
        }
    }
    // These captions stay Romanian in English too, so they are exempt from the check.
    const QStringList untranslated{ "Durată maximă cautare", "WAV record duration", "Monitorizare înregistrare",
        "Placa sunet" };
    // Static, so it is compiled once. It covers both the cedilla and the comma-below forms of ş
    // and ţ, in both cases.
    static const QRegularExpression diacritics(QStringLiteral("[ăâîşţșțĂÂÎŞŢȘȚ]"));
    // A text is flagged when it is not exempt and either is a Romanian line that is not also an
    // English one, or holds a Romanian letter. For example, "Date" found in both sets is flagged
    // only if it has such a letter.
    auto romanianShown = [&](const QStringList& texts) {
        QStringList found;
        for (const QString& t : texts) {
            // A word both languages spell alike ("Date", "Port") is no sign of Romanian.
            if (!untranslated.contains(t)
                && ((romanian.contains(t) && !english.contains(t)) || diacritics.match(t).hasMatch())) {
                found << t;
            }
        }
        return found;
    };
    // The main window is checked by the title of its first frame, now in English.
    const QString frame = m_a11y.find("frame", {}).first().toObject().value("name").toString();
    QStringList found = romanianShown(shownTexts({ frame }));
    QVERIFY2(found.isEmpty(), qPrintable(found.join(" | ")));

    QVERIFY2(m_a11y.click("push button", "Users"), qPrintable(m_a11y.lastError()));
    found = romanianShown(shownTexts({ "Users" }));
    QVERIFY2(found.isEmpty(), qPrintable(found.join(" | ")));
    // Each dialog is closed with Cancel after its check, so the next one is opened from the main
    // window.
    QVERIFY2(m_a11y.click("push button", "Cancel", "Users"), qPrintable(m_a11y.lastError()));

    QVERIFY2(m_a11y.click("push button", "Options"), qPrintable(m_a11y.lastError()));
    found = romanianShown(shownTexts({ "Options" }));
    QVERIFY2(found.isEmpty(), qPrintable(found.join(" | ")));
    QVERIFY2(m_a11y.click("push button", "Cancel", "Options"), qPrintable(m_a11y.lastError()));
}

QTEST_MAIN(TestA11yDialogs)
#include "tst_a11y_dialogs.moc"
