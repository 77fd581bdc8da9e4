// End to end: one server serves a program folder, always. A server started on
// a disk too full for its lock file runs without it, answers on its hand-shake
// name and keeps trying the lock. A second start asks that name first: it ends
// as a duplicate and brings the first to the front, which takes its lock once
// there is room. Where the first lost its name meanwhile (a cleaner of the
// temporary folder removed it), the second takes the folder and the first steps
// aside, closing as at a termination. Either way every call record the last run
// left in Data/PendingCallRecords.txt is stored exactly once.

#include "E2eSupport.h"

#include "CallRecordSpill.h"
#include "EventTexts.h"
#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTest>
#include <algorithm>
#include <memory>

namespace {
const QString Day = QStringLiteral("2017-03-05");
constexpr int Records = 1000; // left in the kept file by the last run

QString number(int i) { return QStringLiteral("0700%1").arg(i, 6, 10, QLatin1Char('0')); }

// Record i, a call of extension 201, as the link reads it.
QString line(int i)
{
    const QString time = QStringLiteral("%1:%2:%3")
                             .arg(10 + i / 3600, 2, 10, QLatin1Char('0'))
                             .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                             .arg(i % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("^C_SMDR_|1@|") + Day + QStringLiteral("|2@|") + time + QStringLiteral("|3@|201|4@|")
        + number(i) + QStringLiteral("|5@|40|6@|0|7@||8@||9@|0|10@||11@|1|12@|1|13@|");
}
} // namespace

class TestE2eOneServer : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void secondStartOnceSpaceIsBack_data();
    void secondStartOnceSpaceIsBack();

private:
    QString lockPath() const { return m_folder->paths().DataPath + QLatin1String(AppDubluServer::LockFileName); }
    qint64 lockHolder() const
    {
        qint64 pid = 0;
        return QLockFile(lockPath()).getLockInfo(&pid, nullptr, nullptr) ? pid : 0;
    }

    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<SmallDisk> m_disk;
    E2eDatabaseLock m_locker; // keeps the main database shut until the test lets it open
    std::unique_ptr<E2eServer> m_first;
    std::unique_ptr<E2eServer> m_second;
};

void TestE2eOneServer::cleanup()
{
    if (QTest::currentTestFailed()) {
        for (E2eServer* server : { m_first.get(), m_second.get() }) {
            if (server) {
                qWarning("Server output:\n%s", server->output().right(12000).constData());
            }
        }
    }
    m_locker.release();
    // The servers first: the disk under them is unmounted next, the folder removed last.
    m_second.reset();
    m_first.reset();
    m_disk.reset();
    m_folder.reset();
}

void TestE2eOneServer::secondStartOnceSpaceIsBack_data()
{
    QTest::addColumn<bool>("nameRemoved"); // the first copy's hand-shake name went meanwhile
    QTest::newRow("the running copy answers") << false;
    QTest::newRow("the running copy's name was removed") << true;
}

void TestE2eOneServer::secondStartOnceSpaceIsBack()
{
    QFETCH(bool, nameRemoved);
    m_folder = std::make_unique<TempProgramFolder>(TempProgramFolder::WithoutDatabase);
    QVERIFY(m_folder->isValid());
    m_disk = std::make_unique<SmallDisk>(m_folder->paths().DataPath, qint64(16) << 20);
    if (!m_disk->isMounted()) {
        QSKIP(qPrintable(m_disk->error()));
    }
    QVERIFY(QFile::copy(TestSupport::seedDatabase(), m_folder->mainDatabase()));
    QVERIFY(QFile(m_folder->mainDatabase()).setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    const quint16 smtpPort = E2e::freePort();
    QVERIFY(smtpPort != 0);
    {
        E2eSeed seed(*m_folder);
        QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
        QVERIFY(seed.setPorts(smtpPort, 0));
        QVERIFY(seed.setPlainCallLog());
        QVERIFY2(seed.addMailbox(QStringLiteral("201"), QStringLiteral("201")), qPrintable(seed.error()));
    }
    // What the last run could not journal: the next start takes it in first.
    QStringList sent;
    CallRecordSpill::Contents kept;
    kept.parts.append({ CallRecordSpill::newId(), {} });
    for (int i = 0; i < Records; ++i) {
        kept.parts.first().lines << line(i);
        sent << number(i);
    }
    QVERIFY(CallRecordSpill(m_folder->paths().DataPath + QLatin1String(CallRecordSpill::FileName)).write(kept));

    QVERIFY2(m_locker.take(m_folder->mainDatabase(), E2eDatabaseLock::Kind::Everything), qPrintable(m_locker.error()));
    QVERIFY(m_disk->fill());

    // The first copy runs without its lock, waiting for its database.
    m_first = std::make_unique<E2eServer>(*m_folder);
    QVERIFY2(m_first->start(), qPrintable(m_first->error()));
    const QString waits = EventTexts::text("ID0611");
    QTRY_VERIFY2_WITH_TIMEOUT(m_first->output().contains(waits.toUtf8()) || !m_first->isRunning(),
        qPrintable(m_first->awaitedLine(waits)), E2e::EventWaitMs);
    QVERIFY(m_first->isRunning());
    QVERIFY(!QFileInfo::exists(lockPath()));
    const QString name = QDir::tempPath() + QLatin1Char('/') + AppDubluServer::serverNameFor(m_folder->path());
    QVERIFY(QFileInfo::exists(name));

    m_second = std::make_unique<E2eServer>(*m_folder);
    if (!nameRemoved) {
        // Space comes back and a second copy starts: it meets the first and ends.
        QVERIFY(m_disk->giveBack());
        QVERIFY2(m_second->start(), qPrintable(m_second->error()));
        // (A copy that got past its check waits for the database, as the first does.)
        QTRY_VERIFY2_WITH_TIMEOUT(!m_second->isRunning() || m_second->output().contains(waits.toUtf8()),
            "the second copy to end", E2e::EventWaitMs);
        QVERIFY2(!m_second->isRunning(), m_second->output().constData());
        QCOMPARE(m_second->exitCode(), 0);
        QVERIFY2(m_second->output().contains(EventTexts::text("ID0567").toUtf8()), m_second->output().constData());
        // The first stays, comes to the front, and takes its lock now that it can.
        QTRY_VERIFY2_WITH_TIMEOUT(m_first->output().contains(EventTexts::text("ID0574").toUtf8()),
            qPrintable(m_first->awaitedLine(EventTexts::text("ID0574"))), E2e::EventWaitMs);
        const QString written = TestSupport::eventTextPart("ID0802", 1);
        QTRY_VERIFY2_WITH_TIMEOUT(
            m_first->printedLineEndingWith(written), qPrintable(m_first->awaitedLine(written)), E2e::EventWaitMs);
        QVERIFY(m_first->isRunning());
    } else {
        // The first keeps trying its lock with a growing pause. Right after a try
        // (the next one 8 s away) a cleaner of the temporary folder removes its
        // name, and a copy started then (the disk still full) finds nobody, takes
        // the name and runs.
        const QString tryLine = TestSupport::eventTextPart("ID0952", 0);
        const QString nextIn8
            = TestSupport::eventTextPart("ID0952", 3) + QStringLiteral("8") + TestSupport::eventTextPart("ID0952", 4);
        auto retriedWithLongPause = [&] {
            for (const QByteArray& line : m_first->output().split('\n')) {
                const QString text = QString::fromUtf8(line).trimmed();
                if (text.contains(tryLine) && text.endsWith(nextIn8)) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(retriedWithLongPause(), qPrintable(m_first->awaitedLine(nextIn8)), E2e::EventWaitMs);
        QVERIFY(QFile::remove(name));
        QVERIFY2(m_second->start(), qPrintable(m_second->error()));
        // The first finds the folder held and steps aside: a normal close.
        const QString aside = TestSupport::eventTextPart("ID0951", 1);
        QTRY_VERIFY2_WITH_TIMEOUT(!m_first->isRunning(), qPrintable(m_first->awaitedLine(aside)), E2e::EventWaitMs);
        QCOMPARE(m_first->exitCode(), 0);
        QVERIFY2(m_first->printedLineEndingWith(aside), qPrintable(m_first->awaitedLine(aside)));
        QVERIFY(m_second->isRunning());
        QVERIFY(m_disk->giveBack());
    }
    E2eServer& serving = nameRemoved ? *m_second : *m_first;
    QTRY_VERIFY_WITH_TIMEOUT(E2e::processAlive(lockHolder()), E2e::EventWaitMs);

    // The database opens: the records left are stored, each once.
    m_locker.release();
    QVERIFY2(serving.waitForSmtp(smtpPort), qPrintable(serving.error() + "\n" + serving.output()));
    E2eProbe probe(m_folder->paths());
    QTRY_COMPARE_WITH_TIMEOUT(probe.dayRecords(Day).size(), Records, E2e::EventWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        probe.scalar(QStringLiteral("SELECT COUNT(*) FROM \"PendingCallRecords\"")), qint64(0), E2e::EventWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        !QFileInfo::exists(m_folder->paths().DataPath + QLatin1String(CallRecordSpill::FileName)), E2e::EventWaitMs);
    QStringList stored;
    for (const CallRecord& r : probe.dayRecords(Day)) {
        stored << r.C4;
    }
    std::sort(stored.begin(), stored.end());
    QCOMPARE(stored, sent);

    // One copy ran all along: the other one's services never started.
    E2eServer& ended = nameRemoved ? *m_first : *m_second;
    QVERIFY(!ended.isRunning());
    QVERIFY(!ended.output().contains(TestSupport::eventTextPart("ID0613", 1).toUtf8()));
    QVERIFY2(serving.stopCleanly(), qPrintable(serving.error() + "\n" + serving.output().right(12000)));
    QVERIFY(!QFileInfo::exists(lockPath()));
}

QTEST_MAIN(TestE2eOneServer)
#include "tst_e2e_oneserver.moc"
