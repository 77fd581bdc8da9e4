// End to end: the real server program restarts itself on its weekly plan through
// the real launcher, and keeps running when the launcher is not there.

#include "E2eSupport.h"
#include "EventTexts.h"
#include "SettingKeys.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTest>
#include <csignal>
#include <ctime>
#include <memory>
#include <sys/time.h>

namespace {
const int Delay = 10;
// Seconds of the current hour that must be left for the server's first checks
// to fall in it.
const int HourMargin = 60;

// The plan marks one hour of the week: this one, or the next when less than
// HourMargin seconds of this one are left, in which case `waitMs` is the time
// until the next begins (else 0). One hour only: with the next hour marked too, a
// run that crossed into it would restart the relaunched server again at once.
// Last restarted yesterday.
bool seedPlan(const TempProgramFolder& folder, quint16 smtpPort, int* waitMs, QString* error)
{
    E2eSeed seed(folder);
    if (!seed.isOpen()) {
        *error = seed.error();
        return false;
    }
    using namespace SettingKeys;
    SettingsStore& s = seed.settings();
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime thisHour(now.date(), QTime(now.time().hour(), 0));
    const QDateTime nextHour = thisHour.addSecs(3600);
    const QDateTime marked = now.secsTo(nextHour) >= HourMargin ? thisHour : nextHour;
    *waitMs = int(qMax(qint64(0), now.msecsTo(marked)));
    const int day = marked.date().dayOfWeek();
    const bool ok = seed.setPorts(smtpPort, 0) && s.SetParam_Boolean(QString(RestartActive), true)
        && s.SetParam_Integer(QString(RestartDelay), Delay)
        && s.SetParam_DateTime(QString(LastRestart), now.addDays(-1).addSecs(-7200))
        && s.SetParam_Boolean(restartDay(day), true)
        && s.SetParam_Integer(restartTime(1, day), marked.time().hour() + 1);
    if (!ok) {
        *error = QStringLiteral("the settings could not be seeded");
    }
    return ok;
}

// The process that holds the program folder's single-instance lock; 0 when none.
qint64 lockHolder(const TempProgramFolder& folder)
{
    QLockFile lock(folder.paths().DataPath + QStringLiteral("Orvendal.lock"));
    qint64 pid = 0;
    QString host;
    QString app;
    return lock.getLockInfo(&pid, &host, &app) ? pid : 0;
}

} // namespace

class TestE2eRestart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void restartsThroughTheLauncher();
    void keepsRunningWithoutTheLauncher();
    void lockInTheWay_data();
    void lockInTheWay();

private:
    std::unique_ptr<TempProgramFolder> m_folder;
    qint64 m_restarted = 0; // the server the launcher started
};

void TestE2eRestart::initTestCase()
{
    // The minute check every half second.
    qputenv("ORVENDAL_RESTART_INTERVAL_MS", "500");
}

void TestE2eRestart::cleanup()
{
    // Whatever the outcome, nothing started from the program folder outlives the
    // case: the server, the launcher, a server the launcher started.
    if (m_folder) {
        const int stray = E2e::endProcessesIn(m_folder->path());
        if (stray > 0 && !QTest::currentTestFailed()) {
            qWarning("ended %d process(es) the case left running", stray);
        }
    }
    m_restarted = 0;
    m_folder.reset();
}

void TestE2eRestart::restartsThroughTheLauncher()
{
    m_folder = std::make_unique<TempProgramFolder>();
    const quint16 port = E2e::freePort();
    QString error;
    int untilHour = 0;
    QVERIFY2(seedPlan(*m_folder, port, &untilHour, &error), qPrintable(error));
    const QString start = QDir(m_folder->path()).filePath(QStringLiteral("Start"));
    QVERIFY(QFile::copy(TestSupport::binDir() + QStringLiteral("/Start"), start));
    QVERIFY(QFile(start).setPermissions(QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner));

    E2eServer server(*m_folder);
    QVERIFY2(server.start(), qPrintable(server.error()));
    // The server starts the launcher and ends by itself.
    QTRY_VERIFY2_WITH_TIMEOUT(!server.isRunning(),
        qPrintable(server.awaitedLine(EventTexts::text("ID0601").arg(Delay))), (E2e::EventWaitMs + untilHour));
    QElapsedTimer sinceEnd;
    sinceEnd.start();
    QVERIFY2(server.stop(), server.output().constData());
    QVERIFY2(server.printedLineEndingWith(EventTexts::text("ID0601").arg(Delay)), server.output().constData());

    // The launcher starts the server again after its delay, from the program folder.
    QTRY_VERIFY2_WITH_TIMEOUT(E2e::smtpGreets(port),
        qPrintable(QStringLiteral("awaited the greeting of the server the launcher starts again, on port %1; "
                                  "none came (the single-instance lock is held by %2)")
                       .arg(port)
                       .arg(lockHolder(*m_folder))),
        E2e::EventWaitMs);
    QVERIFY2(sinceEnd.elapsed() >= (Delay - 2) * 1000, qPrintable(QString::number(sinceEnd.elapsed())));
    m_restarted = lockHolder(*m_folder);
    QVERIFY(E2e::processAlive(m_restarted));

    // The hour of this restart is on record, so the new server does not restart again.
    E2eProbe probe(m_folder->paths());
    QTest::qWait(3000);
    QVERIFY(E2e::processAlive(m_restarted));
    QCOMPARE(lockHolder(*m_folder), m_restarted);

    // It closes in order on SIGTERM, as the one the test started did.
    ::kill(static_cast<pid_t>(m_restarted), SIGTERM);
    QTRY_VERIFY2_WITH_TIMEOUT(!E2e::processAlive(m_restarted),
        qPrintable(QStringLiteral("awaited the end of the restarted server %1 after SIGTERM").arg(m_restarted)),
        E2e::EventWaitMs);
}

void TestE2eRestart::keepsRunningWithoutTheLauncher()
{
    m_folder = std::make_unique<TempProgramFolder>();
    const quint16 port = E2e::freePort();
    QString error;
    int untilHour = 0;
    QVERIFY2(seedPlan(*m_folder, port, &untilHour, &error), qPrintable(error));

    E2eServer server(*m_folder);
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY2(server.waitForSmtp(port), qPrintable(server.error() + server.output()));
    QTRY_VERIFY2_WITH_TIMEOUT(server.printedLineEndingWith(TestSupport::eventTextPart("ID0600", 1)),
        qPrintable(server.awaitedLine(TestSupport::eventTextPart("ID0600", 1))), (E2e::EventWaitMs + untilHour));
    QTest::qWait(2000);
    QVERIFY2(server.isRunning(), server.output().constData());
    QVERIFY(E2e::smtpGreets(port));
    QVERIFY2(server.stopCleanly(), server.output().constData());
}

void TestE2eRestart::lockInTheWay_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode"); // -1: it runs
    QTest::addColumn<QString>("said");
    // A copy killed on a full disk leaves its lock, and the new one cannot even
    // make the guard file of the replacement (here a folder stands in its place):
    // it takes the lock over in place and runs.
    // The server speaks the shipped first language.
    const QString unreadable = EventTexts::text("ID0569");
    QTest::newRow("lock of a killed copy that cannot be replaced")
        << "dead" << -1 << EventTexts::text("ID0940").section(QStringLiteral("%2"), 1);
    QTest::newRow("lock path taken by a folder")
        << "folder" << 1
        << unreadable.section(QStringLiteral("%1"), 1).section(QStringLiteral("%2"), 0, 0) + EventTexts::text("ID0570");
    // A live holder that never answers is another copy: no error.
    QTest::newRow("live holder that does not answer")
        << "live" << 0 << EventTexts::text("ID0573").section(QStringLiteral("%1"), 0, 0);
    // A copy killed between creating its lock and writing it leaves it empty;
    // nobody holds it, so the start waits until it is old enough to be stale
    // (the file is 25 s old: a short wait) and then runs.
    QTest::newRow("empty lock nobody holds, 25 s old")
        << "empty" << -1 << EventTexts::text("ID0562").section(QStringLiteral("%1"), 1);
}

void TestE2eRestart::lockInTheWay()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    m_folder = std::make_unique<TempProgramFolder>();
    const quint16 port = E2e::freePort();
    {
        E2eSeed seed(*m_folder);
        QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
        QVERIFY(seed.setPorts(port, 0));
    }
    const QString lockPath = m_folder->paths().DataPath + QStringLiteral("Orvendal.lock");
    QProcess holder;
    auto stopHolder = qScopeGuard([&] {
        if (holder.state() != QProcess::NotRunning) {
            holder.kill();
            holder.waitForFinished(5000);
        }
    });
    if (kind == QLatin1String("folder") || kind == QLatin1String("empty")) {
        const bool folder = kind == QLatin1String("folder");
        if (folder) {
            QVERIFY(QDir().mkpath(lockPath));
        } else {
            QFile empty(lockPath);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        const QByteArray path = QFile::encodeName(lockPath);
        const time_t written = ::time(nullptr) - (folder ? 120 : 25);
        const struct timeval old[2] = { { written, 0 }, { written, 0 } };
        QCOMPARE(::utimes(path.constData(), old), 0);
    } else {
        holder.start(QStringLiteral("sleep"), { QStringLiteral("60") });
        QVERIFY(holder.waitForStarted(5000));
        QVERIFY(TestSupport::writeLockFile(lockPath, holder.processId(), "sleep"));
        if (kind == QLatin1String("dead")) {
            holder.kill();
            QVERIFY(holder.waitForFinished(5000));
            QVERIFY(QDir().mkpath(lockPath + QStringLiteral(".rmlock")));
        }
    }

    E2eServer server(*m_folder);
    QVERIFY2(server.start(), qPrintable(server.error()));
    if (exitCode < 0) {
        QTRY_VERIFY2_WITH_TIMEOUT(server.printedLineEndingWith(said) || !server.isRunning(),
            qPrintable(server.awaitedLine(said)), E2e::EventWaitMs);
        QVERIFY2(server.printedLineEndingWith(said), qPrintable(server.awaitedLine(said)));
        QVERIFY2(server.waitForSmtp(port), qPrintable(server.error() + "\n" + server.output()));
        qint64 owner = 0;
        QVERIFY(QLockFile(lockPath).getLockInfo(&owner, nullptr, nullptr));
        QVERIFY(E2e::processAlive(owner));
        QVERIFY2(server.stopCleanly(), server.output().constData());
        QVERIFY(!QFileInfo::exists(lockPath));
        return;
    }
    QTRY_VERIFY2_WITH_TIMEOUT(!server.isRunning(), "the copy to end by itself", E2e::EventWaitMs);
    const QByteArray output = server.output();
    QVERIFY2(output.contains(said.toUtf8()), output.constData());
    QCOMPARE(server.exitCode(), exitCode);
    // Which of the two it was is said, never both.
    const QString lockError = EventTexts::text("ID0568").section(QStringLiteral("%1"), 0, 0);
    QString anotherCopy = EventTexts::text("ID0567");
    while (!EventTexts::text("ID0573").startsWith(anotherCopy)) {
        anotherCopy.chop(1);
    }
    QVERIFY(!lockError.isEmpty() && !anotherCopy.isEmpty());
    QCOMPARE(output.contains(lockError.toUtf8()), exitCode != 0);
    QCOMPARE(output.contains(anotherCopy.toUtf8()), exitCode == 0);
    // It never started its services.
    QVERIFY(!E2e::smtpGreets(port));
}

QTEST_MAIN(TestE2eRestart)
#include "tst_e2e_restart.moc"
