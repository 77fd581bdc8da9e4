/*
 * Tests real audio playback against a private PulseAudio server whose null sink Qt Multimedia
 * lists as an output device. initTestCase starts that server and points this process at it, and
 * cleanupTestCase stops it. init builds a fresh folder, record store and PlaybackController for
 * each test, and cleanup tears them down. deviceIsListed must run first, since QtTest runs the
 * slots in declaration order. It stores the sink name in m_sinkName, which outlives init and
 * cleanup, and every later test checks that the name is set before it plays. The last test drives
 * the same playback through the full MainWindow and logs out mid-play.
 */
#include "EventLog.h"
#include "PlaybackController.h"
#include "RecordGridModel.h"
#include "RecordStore.h"
#include "SettingKeys.h"
#include "SinkAudioPlayer.h"
#include "SoundCards.h"
#include "TestSupport.h"
#include "Translation.h"
#include "WindowFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sndfile.h>

// Real playback: a PulseAudio server of the test's own with a null sink, which
// Qt Multimedia lists as an output and which consumes the sound in real time.
class TestPlaybackSound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void deviceIsListed();
    void playsToTheEnd();
    void pauseHoldsAndStopEnds();
    void positionFollowsTheSound();
    void windowPlaysAndLogOutStops();

private:
    void startPlaying(const QString& id, double seconds);

    // Owner-only runtime directory for the server. It doubles as its HOME, so the socket and the
    // cookie both land under it.
    QTemporaryDir m_runtime;
    QProcess m_pulse;
    // Filled by deviceIsListed and read lazily through the soundCard service, so later tests play
    // to the sink without rebuilding the controller.
    QString m_sinkName;
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<RecordStore> m_store;
    Translator m_texts{ QStringLiteral("none") };
    std::unique_ptr<PlaybackController> m_ctl;
};

void TestPlaybackSound::initTestCase()
{
    EventLog::instance().setEcho(false);
    const QString pulse = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    QVERIFY2(!pulse.isEmpty(), "pulseaudio is not installed (scripts/install-deps.sh installs it)");
    QVERIFY(m_runtime.isValid());
    // The runtime directory is made private to the owner, as a per-user runtime directory is
    // expected to be.
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    env.insert(QStringLiteral("HOME"), m_runtime.path());
    // Dropping any inherited PULSE_SERVER keeps the child from pointing at another server instead
    // of becoming one.
    env.remove(QStringLiteral("PULSE_SERVER"));
    m_pulse.setProcessEnvironment(env);
    m_pulse.setProcessChannelMode(QProcess::MergedChannels);
    // -n skips the default startup script, so only the null sink and the unix socket protocol get
    // loaded. --daemonize=no keeps the server a child that QProcess can later terminate.
    m_pulse.start(pulse,
        { QStringLiteral("-n"), QStringLiteral("--load=module-null-sink"),
            QStringLiteral("--load=module-native-protocol-unix"), QStringLiteral("--daemonize=no"),
            QStringLiteral("--exit-idle-time=20"), QStringLiteral("--use-pid-file=no") });
    QVERIFY(m_pulse.waitForStarted());
    const QString socket = m_runtime.path() + QStringLiteral("/pulse/native");
    // Waits up to 15 s for the socket to appear. On timeout, the merged server output becomes the
    // failure message.
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(socket), qPrintable(QString::fromLocal8Bit(m_pulse.readAll())), 15000);

    // This process talks to that server only.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    // These are set only after the socket exists. From here on, this process's audio clients reach
    // only the private server and authenticate with the cookie it wrote under HOME.
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));
    qputenv("PULSE_COOKIE", QFile::encodeName(m_runtime.path() + QStringLiteral("/.config/pulse/cookie")));
}

void TestPlaybackSound::cleanupTestCase()
{
    if (m_pulse.state() != QProcess::NotRunning) {
        m_pulse.terminate();
        // Gives the server 5 s to exit on SIGTERM before it is killed.
        if (!m_pulse.waitForFinished(5000)) {
            m_pulse.kill();
            m_pulse.waitForFinished(5000);
        }
    }
}

void TestPlaybackSound::init()
{
    m_folder = std::make_unique<TempProgramFolder>(TempProgramFolder::WithoutDatabase);
    // The controller keeps its temporary playback files in TempPath. The tests later expect that
    // directory to be empty once playback has ended.
    QVERIFY(QDir().mkpath(m_folder->paths().TempPath));
    m_store = std::make_unique<RecordStore>(m_folder->paths());
    // The caption texts are set in slots 11 to 13. The expected volume caption "Volum 50 %" begins
    // with the text from slot 13.
    m_texts.MessageTexts[11] = QStringLiteral("Poziţie");
    m_texts.MessageTexts[12] = QStringLiteral("Durata");
    m_texts.MessageTexts[13] = QStringLiteral("Volum");
    PlaybackController::Services services;
    services.fetch = [this](const QString& id, const QString& mailbox, const QString& ext) {
        return m_store->get_file(id, mailbox, ext);
    };
    services.soundCard = [this] { return m_sinkName; };
    services.openDocument = [](const QString&) { return false; };
    m_ctl = std::make_unique<PlaybackController>(std::make_unique<SinkAudioPlayer>(), m_texts, services);
    // Granting rights is what leaves the Play command enabled for the tests.
    m_ctl->applyRights(true);
}

void TestPlaybackSound::cleanup()
{
    // The controller goes first, because its fetch service calls into m_store, and the store goes
    // before the folder it lives in.
    m_ctl.reset();
    m_store.reset();
    m_folder.reset();
}

void TestPlaybackSound::startPlaying(const QString& id, double seconds)
{
    const QString wav = m_folder->path() + QStringLiteral("/voice.wav");
    // The same voice.wav path is rewritten for each call. Once appended to the store, the audio is
    // fetched by id and mailbox, so the path itself is not used again.
    QVERIFY(TestSupport::writeTone(wav, seconds, SF_FORMAT_WAV | SF_FORMAT_ULAW));
    QVERIFY(m_store->appendAudio(QStringLiteral("2026-12-12"), QStringLiteral("305"), id, wav));
    CallRecord row;
    row.C3 = QStringLiteral("305");
    row.C9 = id;
    row.C11 = true;
    row.C12 = QStringLiteral(".wav");
    m_ctl->setSelectedRow(row);
    m_ctl->Action5Execute();
    // If playback did not start, the whole event log is printed as the failure message.
    QVERIFY2(m_ctl->player().isActive(), qPrintable(EventLog::instance().lines().join(QLatin1Char('\n'))));
    QCOMPARE(m_ctl->PlayingRecordId(), id);
}

void TestPlaybackSound::deviceIsListed()
{
    const QStringList names = SoundCards::outputDeviceNames();
    QVERIFY2(!names.isEmpty(), "the null sink is not listed");
    QCOMPARE(m_ctl->player().deviceNames(), names);
    // The last listed output is taken as the sink. The controller must resolve that name back to
    // the same index.
    m_sinkName = names.last();
    QCOMPARE(m_ctl->getAudiDev(), int(names.size()) - 1);
}

void TestPlaybackSound::playsToTheEnd()
{
    QVERIFY(!m_sinkName.isEmpty());
    QElapsedTimer clock;
    clock.start();
    startPlaying(QStringLiteral("2026121210000012345678"), 1.5);
    QCOMPARE(m_ctl->player().device(), m_ctl->getAudiDev());
    const QString temp = m_ctl->PlayingTempFile();
    QVERIFY(QFileInfo::exists(temp));
    QCOMPARE(m_ctl->volumeCaption(), QStringLiteral("Volum 50 %"));
    QVERIFY(m_ctl->TMDurata.isActive());

    // The position moves while the sink takes the sound, and the end comes on its own.
    QTRY_VERIFY_WITH_TIMEOUT(m_ctl->player().positionMs() > 0 || !m_ctl->player().isActive(), 10000);
    // The 1.5 s tone has up to 15 s to finish on its own, with no stop command.
    QTRY_VERIFY_WITH_TIMEOUT(!m_ctl->player().isActive(), 15000);
    // It played at the pace of sound, not at once.
    QVERIFY2(clock.elapsed() >= 1000, qPrintable(QString::number(clock.elapsed())));

    QVERIFY(m_ctl->PlayingRecordId().isEmpty());
    // When playback ends, the temporary copy is deleted and the captions, the timer and the id are
    // all cleared.
    QVERIFY(!QFileInfo::exists(temp));
    QVERIFY(m_ctl->PlayingTempFile().isEmpty());
    QVERIFY(m_ctl->positionCaption().isEmpty());
    QVERIFY(!m_ctl->TMDurata.isActive());
    QVERIFY(m_ctl->isEnabled(PlaybackController::Play));
    // Every command from Pause up to CommandCount must be disabled, leaving only Play enabled.
    for (int c = PlaybackController::Pause; c < PlaybackController::CommandCount; ++c) {
        QVERIFY(!m_ctl->isEnabled(PlaybackController::Command(c)));
    }
}

void TestPlaybackSound::positionFollowsTheSound()
{
    // Read every half second, the position moves between nearly every two
    // readings (the sound server takes the sound seconds ahead in chunks, so
    // what was read from the file is no measure of what was heard).
    QVERIFY(!m_sinkName.isEmpty());
    // The 8 s tone outlasts the at most 8 half-second readings, which take about 4 s, so the loop
    // never sees the natural end.
    startPlaying(QStringLiteral("2026121210000012345680"), 8.0);
    QTRY_VERIFY_WITH_TIMEOUT(m_ctl->player().positionMs() > 0, 10000);
    QList<qint64> readings{ m_ctl->player().positionMs() };
    int moved = 0;
    for (int i = 0; i < 8 && m_ctl->player().isActive(); ++i) {
        QTest::qWait(500);
        readings << m_ctl->player().positionMs();
        // For example, readings 300 800 800 1300 count two moves. A repeated value is allowed, but
        // a drop fails the next check.
        moved += readings.last() > readings.at(readings.size() - 2) ? 1 : 0;
        QVERIFY(readings.last() >= readings.at(readings.size() - 2));
    }
    QString list;
    for (qint64 r : readings) {
        list += QString::number(r) + QLatin1Char(' ');
    }
    // At least 6 of the at most 8 intervals must show movement. The readings go into the failure
    // message.
    QVERIFY2(moved >= 6, qPrintable(list));
    m_ctl->Action9Execute();
}

void TestPlaybackSound::pauseHoldsAndStopEnds()
{
    QVERIFY(!m_sinkName.isEmpty());
    startPlaying(QStringLiteral("2026121210000012345679"), 4.0);
    // Waits until more than 200 ms has played, so that the pause lands mid-sound.
    QTRY_VERIFY_WITH_TIMEOUT(m_ctl->player().positionMs() > 200, 10000);
    m_ctl->Action19Execute();
    QVERIFY(m_ctl->player().isPaused());
    const qint64 held = m_ctl->player().positionMs();
    QTest::qWait(600);
    QVERIFY(m_ctl->player().isActive());
    // After 600 ms paused, the position may drift by less than 100 ms while the player stays
    // active.
    QVERIFY(qAbs(m_ctl->player().positionMs() - held) < 100);

    // Action5 is invoked again while paused, and the test expects it to resume rather than
    // restart.
    m_ctl->Action5Execute();
    QVERIFY(!m_ctl->player().isPaused());
    m_ctl->Action20Execute();
    // One Action20 step takes the volume from 50 % to 60 %.
    QCOMPARE(m_ctl->volumeCaption(), QStringLiteral("Volum 60 %"));
    m_ctl->Action9Execute();
    QVERIFY(!m_ctl->player().isActive());
    QVERIFY(m_ctl->PlayingRecordId().isEmpty());
    // Stopping removes the temporary playback file as well.
    QVERIFY(QDir(m_folder->paths().TempPath).entryList(QDir::Files).isEmpty());
}

// The window's own wiring: its commands drive the player, the grid marks the
// playing row, the captions show, and a log-out stops the player before the
// rights apply, leaving play disabled.
void TestPlaybackSound::windowPlaysAndLogOutStops()
{
    QVERIFY(!m_sinkName.isEmpty());
    WindowFixture f;
    const QString id = QStringLiteral("2026121210000012345680");
    const QString wav = f.folder.path() + QStringLiteral("/voice.wav");
    // This test uses IMA ADPCM where the other tests use u-law, so a second WAV coding goes
    // through the same playback path.
    QVERIFY(TestSupport::writeTone(wav, 6.0, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM));
    QVERIFY(f.core->recordStore().appendAudio(QStringLiteral("2026-12-12"), QStringLiteral("305"), id, wav));
    CallRecord r;
    r.C1 = QStringLiteral("2026-12-12");
    r.C2 = QStringLiteral("10:00:00");
    r.C3 = QStringLiteral("201 (305)");
    r.C9 = id;
    r.C10 = QStringLiteral("1");
    r.C11 = true;
    r.C12 = QStringLiteral(".wav");
    r.CNP = id + QStringLiteral("000");
    f.core->recordStore().records().append(r);
    // The window's controller takes its sound card from settings, so the sink name found earlier
    // is stored there.
    f.core->settings().SetParam_String(SettingKeys::SoundCard, m_sinkName);

    QVERIFY(f.core->logIn(QString(), QString()));
    MainWindow& w = *f.window;
    QVERIFY(w.Action5->isEnabled());
    QVERIFY(!w.Action9->isEnabled());
    // Play acts on the grid's current row, so row 0, the record appended above, is selected first.
    w.grid()->setCurrentIndex(w.gridModel()->index(0, 0));
    w.Action5->trigger();
    QVERIFY(w.playback()->player().isActive());
    QCOMPARE(w.gridModel()->playingRecordId(), id);
    QVERIFY(!w.Action5->isEnabled());
    for (QAction* a :
        { w.Action19, w.Action9, w.Action10, w.Action11, w.Action17, w.Action18, w.Action20, w.Action21 }) {
        QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
    }
    auto* position = w.findChild<QLabel*>(QStringLiteral("AdvToolBar3"));
    auto* volume = w.findChild<QLabel*>(QStringLiteral("AdvToolBar4"));
    QVERIFY(position && volume);
    // The position caption ends with the 6 s tone's duration as 00:00:06.
    QVERIFY2(position->text().endsWith(QStringLiteral(" 00:00:06")), qPrintable(position->text()));
    QVERIFY2(volume->text().endsWith(QStringLiteral(" 50 %")), qPrintable(volume->text()));
    w.Action20->trigger();
    QVERIFY2(volume->text().endsWith(QStringLiteral(" 60 %")), qPrintable(volume->text()));
    w.Action19->trigger();
    QVERIFY(w.playback()->player().isPaused());
    // Pausing enables Action5 again, so it can resume playback.
    QVERIFY(w.Action5->isEnabled());

    f.core->Action2Execute(); // log out
    QVERIFY(!w.playback()->player().isActive());
    QVERIFY(w.gridModel()->playingRecordId().isEmpty());
    for (QAction* a :
        { w.Action5, w.Action19, w.Action9, w.Action10, w.Action11, w.Action17, w.Action18, w.Action20, w.Action21 }) {
        QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
    }
    QCOMPARE(position->text(), QStringLiteral("Redare"));
    // Only files matching Temp_* are checked, since the fixture folder may hold other files.
    QVERIFY(QDir(f.core->paths.TempPath).entryList({ QStringLiteral("Temp_*") }, QDir::Files).isEmpty());
    // Nothing late turns play back on.
    QTest::qWait(300);
    QVERIFY(!w.Action5->isEnabled());
}

QTEST_MAIN(TestPlaybackSound)
#include "tst_playback_sound.moc"
