// Renders every window of the server program and the launcher's window in one
// shipped language, or with right-to-left forced, into OUTPUT_FOLDER/languages/
// as <variant>-<window>.png (VARIANT "ro", "en" or "rtl"). The program starts in
// that language, so the event log holds the lines of a session that ran in it.
// The mailbox list holds three mailboxes, stored before the start as a user has
// them (admitted), its first row selected.
// Run by scripts/screenshots.sh, once per variant, inside an accessibility
// session (a real X server under Xvfb, so real fonts).
//
//   language_screenshots OUTPUT_FOLDER VARIANT
#include "AppStyle.h"
#include "DbWrite.h"
#include "EventLog.h"
#include "Launcher.h"
#include "MailboxTable.h"
#include "RecordStore.h"
#include "SettingKeys.h"
#include "SettingsStore.h"
#include "StartWindow.h"
#include "Translation.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTest>
#include <QToolButton>
#include <cstdio>

namespace {
bool save(QWidget* w, const QString& file)
{
    w->show();
    if (!QTest::qWaitForWindowExposed(w)) {
        std::fprintf(stderr, "%s is not shown\n", qPrintable(file));
        return false;
    }
    // A list that opens maximised takes the screen itself after a moment where
    // no window manager maximises it (the mailbox list): it is shown as it settles.
    QTest::qWait(450);
    const bool ok = w->grab().save(file);
    std::printf("%s\n", qPrintable(file));
    return ok;
}

// Fixed record ids and values: the pictures change only with the program.
struct SeedMailbox
{
    const char* name;
    const char* number;
    const char* extensions;
    int limit;
    double capacity;
    int messages;
    double used;
    const char* mail;
    const char* sms;
};

const SeedMailbox Mailboxes[] = {
    { "Recepţie", "201", "201, 202", 50, 30.0, 7, 4.25, "+receptie@example.test", "0722000001" },
    { "Contabilitate", "305", "305", 100, 60.0, 23, 17.5, "+contabilitate@example.test", "" },
    { "Depozit", "410", "410, 411, 412", 30, 20.0, 2, 0.75, "", "0744000002;0744000003" },
};

QList<Mailbox> seedMailboxes()
{
    QList<Mailbox> rows;
    int n = 0;
    for (const SeedMailbox& s : Mailboxes) {
        Mailbox m;
        m.C0 = QString::fromUtf8(s.name);
        m.C1 = QString::fromLatin1(s.number);
        m.C1n = QString::fromLatin1(s.extensions);
        m.C2 = s.limit;
        m.C3 = s.capacity;
        m.C4 = s.messages;
        m.C5 = s.used;
        m.C6 = QString::fromLatin1(s.mail);
        m.C7 = QString::fromLatin1(s.sms);
        m.CNP = QStringLiteral("2026121100000000000000%1").arg(++n, 3, 10, QLatin1Char('0'));
        rows << m;
    }
    return rows;
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    applyAppStyle(app);
    QApplication::setApplicationName(QStringLiteral("Orvendal"));
    struct Variant
    {
        const char* name;
        int language;
        bool rightToLeft;
    };
    const Variant variants[] = { { "ro", 0, false }, { "en", 1, false }, { "rtl", 1, true } };
    const QString wanted = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const Variant* variant = nullptr;
    for (const Variant& v : variants) {
        if (wanted == QLatin1String(v.name)) {
            variant = &v;
        }
    }
    if (!variant) {
        std::fprintf(stderr, "usage: language_screenshots OUTPUT_FOLDER ro|en|rtl\n");
        return 2;
    }
    const QString out
        = (argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs")) + QStringLiteral("/languages");
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out));
        return 1;
    }
    EventLog::instance().setEcho(false);
    // The language and the mailboxes are in the database before the start, as a user leaves them.
    QString seedError;
    WindowFixture f([variant, &seedError](SettingsStore& settings) {
        settings.SetParam_Integer(QString(SettingKeys::Language), variant->language);
        settings.SetParam_Boolean(QString(SettingKeys::ForceRightToLeft), variant->rightToLeft);
        settings.SetParam_Boolean(QString(SettingKeys::RightAlignment), variant->rightToLeft);
        try {
            // The table as the start makes it; no file of the program folder is touched.
            RecordStore(AppPaths(), settings.connectionName()).ensureMailboxTable();
            MailboxTable(settings.connectionName()).insertAll(seedMailboxes());
        } catch (const DbError& e) {
            seedError = QString::fromUtf8(e.what());
        }
    });
    if (!seedError.isEmpty()) {
        std::fprintf(stderr, "the mailboxes are not stored: %s\n", qPrintable(seedError));
        return 1;
    }
    if (!f.core->logIn(QString(), QString())) {
        std::fprintf(stderr, "the shipped administrator does not log in\n");
        return 1;
    }
    MainWindow& w = *f.window;
    w.resize(1280, 600);

    bool ok = true;
    const QString prefix = out + QLatin1Char('/') + QString::fromLatin1(variant->name) + QLatin1Char('-');
    ok = save(&w, prefix + QStringLiteral("Velmoranto.png")) && ok;
    const QList<QDialog*> dialogs = w.findChildren<QDialog*>();
    for (QDialog* d : dialogs) {
        if (d->objectName().isEmpty() || d->objectName() == QLatin1String("ErrorLog")) {
            continue;
        }
        ok = save(d, prefix + d->objectName() + QStringLiteral(".png")) && ok;
        d->hide();
    }
    // The event-log window opens maximised; shown here at a readable size.
    QDialog* log = w.findChild<QDialog*>(QStringLiteral("ErrorLog"));
    if (log) {
        log->setWindowState(Qt::WindowNoState);
        log->resize(800, 400);
        ok = save(log, prefix + QStringLiteral("ErrorLog.png")) && ok;
        log->hide();
    }
    Launcher launcher(120, [] { return true; });
    StartWindow start(launcher, f.core->translator());
    ok = save(&start, prefix + QStringLiteral("StartApp.png")) && ok;
    start.button(3)->click();
    return ok ? 0 : 1;
}
