/*
 * Tests the playback controller and the wave decoder it plays from. The decoding tests write tones
 * with libsndfile in many formats and check that WaveReader gives one unsigned byte per sample,
 * centred on 128, with the right length, level and pitch, and that its seeks are consistent. The
 * controller tests plug in a fake audio player, a record store on a temporary folder, and
 * callbacks for the sound-card name and for opening documents. init resets all of these, so each
 * test starts idle with play rights granted. A played recording is fetched into a temp copy that
 * goes away when playback ends, stops or loses its rights, while document rows are copied and
 * handed to the open callback instead.
 */
#include "EventLog.h"
#include "EventTexts.h"
#include "FakeAudioPlayer.h"
#include "Helpers.h"
#include "PlaybackController.h"
#include "RecordStore.h"
#include "TestSupport.h"
#include "Translation.h"
#include "WaveReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <memory>
#include <sndfile.h>

using Cmd = PlaybackController::Command;
// Registers Command with the meta-type system so data-driven rows can carry it as a column.
Q_DECLARE_METATYPE(PlaybackController::Command)

namespace {
const QString Day = QStringLiteral("2026-12-12");
const QString VoiceId = QStringLiteral("2026121210000012345678");
const QString OtherVoiceId = QStringLiteral("2026121210050012345678");
const QString DocumentId = QStringLiteral("2026121211000012345678");

// Builds a call row for Day with the given id, voice flag and extension; the other fields are the
// same in every row.
CallRecord row(const QString& id, bool voice, const QString& ext = QStringLiteral(".wav"))
{
    CallRecord r;
    r.C1 = Day;
    r.C3 = QStringLiteral("201 (305)");
    r.C9 = id;
    r.C11 = voice;
    r.C12 = ext;
    return r;
}

// The commands that are enabled, as one word each, in Command order.
QString enabledCommands(const PlaybackController& c)
{
    // The index i picks both the command and its name, so these nine names must stay in Command
    // order.
    static const char* names[] = { "play", "pause", "stop", "back", "forward", "start", "end", "vol+", "vol-" };
    QStringList on;
    for (int i = 0; i < PlaybackController::CommandCount; ++i) {
        if (c.isEnabled(Cmd(i))) {
            on << QLatin1String(names[i]);
        }
    }
    return on.join(QLatin1Char(' '));
}
} // namespace

class TestPlayback : public QObject
{
    Q_OBJECT

private slots:
    void captionTickFollowsTheSeconds_data();
    void captionTickFollowsTheSeconds();
    void initTestCase();
    void init();
    void cleanup();

    void decode_data();
    void decode();
    void decodeRefusesNoSound();

    void playToTheEnd();
    void nothingPlays_data();
    void nothingPlays();
    void pauseResumesItsOwnRecording();
    void transport_data();
    void transport();
    void volume_data();
    void volume();
    void soundCard_data();
    void soundCard();

    void documents_data();
    void documents();
    void staleDocumentNameDoesNotBlock();
    void endOfPausedRecordingKeepsDocument();
    void rightsStopThePlayerFirst();

private:
    QString tone(const QString& name, double seconds, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    void store(const QString& id, const QString& file);
    QStringList tempFiles() const;

    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<RecordStore> m_store;
    // A translator with no language; initTestCase fills in only the three caption words the checks
    // use.
    Translator m_texts{ QStringLiteral("none") };
    // Owned by m_ctl once init moves it in; kept as a raw pointer so tests can drive and inspect
    // the fake.
    FakeAudioPlayer* m_player = nullptr;
    std::unique_ptr<PlaybackController> m_ctl;
    QString m_soundCard;
    QStringList m_opened;
    // The value the open-document callback returns; set it to false to act as a desktop that opens
    // nothing.
    bool m_openResult = true;
};

void TestPlayback::initTestCase()
{
    EventLog::instance().setEcho(false);
    // Entries 11 to 13 give the words of the position, duration and volume captions compared in
    // the tests.
    m_texts.MessageTexts[11] = QStringLiteral("Poziţie");
    m_texts.MessageTexts[12] = QStringLiteral("Durata");
    m_texts.MessageTexts[13] = QStringLiteral("Volum");
}

void TestPlayback::init()
{
    m_folder = std::make_unique<TempProgramFolder>(TempProgramFolder::WithoutDatabase);
    QVERIFY(m_folder->isValid());
    // The temp path is created up front because played and opened copies are written there.
    QVERIFY(QDir().mkpath(m_folder->paths().TempPath));
    m_store = std::make_unique<RecordStore>(m_folder->paths());
    auto player = std::make_unique<FakeAudioPlayer>();
    m_player = player.get();
    m_soundCard.clear();
    m_opened.clear();
    m_openResult = true;
    PlaybackController::Services services;
    services.fetch = [this](const QString& id, const QString& mailbox, const QString& ext) {
        return m_store->get_file(id, mailbox, ext);
    };
    services.soundCard = [this] { return m_soundCard; };
    services.openDocument = [this](const QString& file) {
        m_opened << file;
        return m_openResult;
    };
    m_ctl = std::make_unique<PlaybackController>(std::move(player), m_texts, services);
    // Play rights are granted before each test. The log is cleared afterwards so that only the
    // test's own events are searched.
    m_ctl->applyRights(true);
    EventLog::instance().clear();
}

void TestPlayback::cleanup()
{
    // Removes things in reverse of init: the controller's fetch uses the store, and the store uses
    // the folder.
    m_ctl.reset();
    m_store.reset();
    m_folder.reset();
}

QString TestPlayback::tone(const QString& name, double seconds, int format)
{
    const QString path = m_folder->path() + QLatin1Char('/') + name;
    // Returns an empty path if the tone could not be written; store then rejects it at its first
    // check.
    return TestSupport::writeTone(path, seconds, format) ? path : QString();
}

void TestPlayback::store(const QString& id, const QString& file)
{
    QVERIFY(!file.isEmpty());
    // Stores the file as audio for Day and mailbox 305.
    QVERIFY(m_store->appendAudio(Day, QStringLiteral("305"), id, file));
}

QStringList TestPlayback::tempFiles() const { return QDir(m_folder->paths().TempPath).entryList(QDir::Files); }

// ---------------------------------------------------------------- decoding

void TestPlayback::decode_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");

    QTest::newRow("PCM 16-bit") << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 8000 << 1;
    QTest::newRow("PCM 8-bit") << (SF_FORMAT_WAV | SF_FORMAT_PCM_U8) << 8000 << 1;
    QTest::newRow("u-law") << (SF_FORMAT_WAV | SF_FORMAT_ULAW) << 8000 << 1;
    QTest::newRow("A-law") << (SF_FORMAT_WAV | SF_FORMAT_ALAW) << 8000 << 1;
    QTest::newRow("IMA ADPCM") << (SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM) << 8000 << 1;
    QTest::newRow("GSM 6.10") << (SF_FORMAT_WAV | SF_FORMAT_GSM610) << 8000 << 1;
    QTest::newRow("stereo 16 kHz") << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 16000 << 2;
    QTest::newRow("float 44.1 kHz") << (SF_FORMAT_WAV | SF_FORMAT_FLOAT) << 44100 << 1;
    QTest::newRow("IMA ADPCM stereo 11025 Hz") << (SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM) << 11025 << 2;
    // The row name marks this 6 kHz source as one the reader upsamples.
    QTest::newRow("u-law 6 kHz (upsampled)") << (SF_FORMAT_WAV | SF_FORMAT_ULAW) << 6000 << 1;
}

void TestPlayback::decode()
{
    QFETCH(int, format);
    QFETCH(int, rate);
    QFETCH(int, channels);
    const double seconds = 2.0;
    const QString path = m_folder->path() + QStringLiteral("/tone.wav");
    QVERIFY(TestSupport::writeTone(path, seconds, format, rate, channels, 440));

    WaveReader reader;
    QString error;
    QVERIFY2(reader.openFile(path, &error), qPrintable(error));
    // Block codecs round the length up to whole blocks.
    QVERIFY2(std::abs(reader.lengthMs() - 2000) <= 70, qPrintable(QString::number(reader.lengthMs())));
    // Put another way, size rounded down to a multiple of 8 must equal bytesForMs(lengthMs).
    QCOMPARE(reader.size(), WaveReader::bytesForMs(reader.lengthMs()) + reader.size() % 8);

    // Read in odd pieces, as a sink would.
    QByteArray all;
    // An odd piece size, so the reads seldom line up with the decoder's own blocks.
    char piece[777];
    qint64 n;
    while ((n = reader.read(piece, sizeof piece)) > 0) {
        all.append(piece, n);
    }
    QCOMPARE(all.size(), reader.size());
    QVERIFY(reader.atEnd());

    // The tone survives: its level (half scale) and its pitch (zero crossings).
    double sum = 0;
    int crossings = 0;
    for (int i = 0; i < all.size(); ++i) {
        // Maps each unsigned byte to the range -1 to 1 around 128; crossing 128 counts as a zero
        // crossing.
        const double x = (quint8(all[i]) - 128) / 128.0;
        sum += x * x;
        if (i > 0 && (quint8(all[i - 1]) < 128) != (quint8(all[i]) < 128)) {
            ++crossings;
        }
    }
    const double rms = std::sqrt(sum / all.size());
    // A half-scale sine has an RMS of 0.5/√2 ≈ 0.354; the 0.06 margin covers codec loss.
    QVERIFY2(std::abs(rms - 0.5 / std::sqrt(2.0)) < 0.06, qPrintable(QString::number(rms)));
    // A sine crosses zero twice per cycle. At 440 Hz, 2 s of output gives about 1760 crossings,
    // checked within 3 %.
    const double expected = 2 * 440 * double(all.size()) / WaveReader::OutputRate;
    QVERIFY2(std::abs(crossings - expected) < expected * 0.03, qPrintable(QString::number(crossings)));

    // A seek back, then forward, lands on the same bytes a straight read gave.
    for (const qint64 ms : { 1000, 1600 }) {
        // seek takes a byte offset, so milliseconds are converted first. The 800 bytes must equal
        // the straight read's bytes at that offset.
        QVERIFY(reader.seek(WaveReader::bytesForMs(ms)));
        const QByteArray again = reader.read(800);
        QCOMPARE(again, all.mid(int(WaveReader::bytesForMs(ms)), 800));
    }
    // One byte past the end is refused.
    QVERIFY(!reader.seek(reader.size() + 1));
}

void TestPlayback::decodeRefusesNoSound()
{
    WaveReader reader;
    const QString text = m_folder->path() + QStringLiteral("/note.wav");
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("this is no wave\n");
    f.close();
    QVERIFY(!reader.openFile(text));
    QVERIFY(!reader.openFile(m_folder->path() + QStringLiteral("/missing.wav")));
    const QString empty = m_folder->path() + QStringLiteral("/empty.wav");
    // A zero-second tone is written successfully but holds no sound. It is refused like text or a
    // missing file, and lengthMs stays 0.
    QVERIFY(TestSupport::writeTone(empty, 0, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    QVERIFY(!reader.openFile(empty));
    QCOMPARE(reader.lengthMs(), 0);
}

// ---------------------------------------------------------------- playing

void TestPlayback::playToTheEnd()
{
    store(VoiceId, tone(QStringLiteral("a.wav"), 3.0, SF_FORMAT_WAV | SF_FORMAT_GSM610));
    QSignalSpy playing(m_ctl.get(), &PlaybackController::playingRecordChanged);
    // When idle with play rights, only play is enabled.
    QCOMPARE(enabledCommands(*m_ctl), QStringLiteral("play"));

    m_ctl->setSelectedRow(row(VoiceId, true));
    // Action5Execute plays the selected row from a Temp_ copy under TempPath and loads that copy
    // into the player.
    m_ctl->Action5Execute();
    QVERIFY(m_player->isActive());
    const QString temp = m_ctl->PlayingTempFile();
    QVERIFY(temp.startsWith(m_folder->paths().TempPath + QStringLiteral("Temp_")));
    QCOMPARE(m_player->loadedFile, temp);
    QCOMPARE(m_ctl->PlayingRecordId(), VoiceId);
    QCOMPARE(playing.size(), 1);
    QCOMPARE(playing.at(0).at(0).toString(), VoiceId);
    QCOMPARE(enabledCommands(*m_ctl), QStringLiteral("pause stop back forward start end vol+ vol-"));
    QCOMPARE(m_ctl->positionCaption(), QStringLiteral("Poziţie 00:00:00 / Durata 00:00:03"));
    QCOMPARE(m_ctl->volumeCaption(), QStringLiteral("Volum 50 %"));
    QVERIFY(m_ctl->TMDurata.isActive());
    // The first caption tick comes one second plus CaptionTickLateMs after the start, as
    // nextCaptionTickMs gives for position 0.
    QCOMPARE(m_ctl->TMDurata.interval(), 1000 + PlaybackController::CaptionTickLateMs);

    // The tick reads the player's current values, and comes again just past the next second.
    m_player->setPositionMs(2500);
    m_player->setVolume(70);
    m_ctl->TMDurataTimer();
    QCOMPARE(m_ctl->positionCaption(), QStringLiteral("Poziţie 00:00:02 / Durata 00:00:03"));
    QCOMPARE(m_ctl->volumeCaption(), QStringLiteral("Volum 70 %"));
    // At 2500 ms the next whole second is 500 ms away, so the timer restarts at 500 plus the late
    // margin.
    QCOMPARE(m_ctl->TMDurata.interval(), 500 + PlaybackController::CaptionTickLateMs);

    // finish acts as the player reaching the end. The second playingRecordChanged signal carries
    // an empty id.
    m_player->finish();
    QVERIFY(!QFileInfo::exists(temp));
    QVERIFY(m_ctl->PlayingTempFile().isEmpty());
    QVERIFY(m_ctl->PlayingRecordId().isEmpty());
    QCOMPARE(playing.size(), 2);
    QVERIFY(playing.at(1).at(0).toString().isEmpty());
    QVERIFY(m_player->loadedFile.isEmpty());
    QCOMPARE(enabledCommands(*m_ctl), QStringLiteral("play"));
    QVERIFY(m_ctl->positionCaption().isEmpty());
    QVERIFY(m_ctl->volumeCaption().isEmpty());
    QVERIFY(!m_ctl->TMDurata.isActive());
    QVERIFY(tempFiles().isEmpty());

    // Stop ends it the same way.
    m_ctl->Action5Execute();
    QVERIFY(m_player->isActive());
    // Action9Execute is the stop action.
    m_ctl->Action9Execute();
    QVERIFY(!m_player->isActive());
    QVERIFY(m_ctl->PlayingRecordId().isEmpty());
    QVERIFY(tempFiles().isEmpty());
    QCOMPARE(enabledCommands(*m_ctl), QStringLiteral("play"));
}

void TestPlayback::nothingPlays_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("stored"); // "tone", "text" or "" (nothing stored)
    QTest::addColumn<bool>("deviceFails");
    QTest::addColumn<QString>("logged");

    // With no id in the row, nothing is fetched and nothing is logged.
    QTest::newRow("row without recording id") << QString() << "tone" << false << QString();
    // Only VoiceId has anything stored, so OtherVoiceId finds nothing.
    QTest::newRow("recording not stored") << OtherVoiceId << "tone" << false << QString();
    QTest::newRow("content is no sound") << VoiceId << "text" << false << QString();
    // Only a device failure is logged, with the recording id in the text.
    QTest::newRow("sound card cannot open") << VoiceId << "tone" << true << EventTexts::text("ID0584").arg(VoiceId);
}

void TestPlayback::nothingPlays()
{
    QFETCH(QString, id);
    QFETCH(QString, stored);
    QFETCH(bool, deviceFails);
    QFETCH(QString, logged);
    // Any value other than tone stores a text file that only starts like a RIFF file, under
    // VoiceId.
    if (stored == QLatin1String("tone")) {
        store(VoiceId, tone(QStringLiteral("a.wav"), 2.0));
    } else {
        const QString text = m_folder->path() + QStringLiteral("/text.wav");
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("RIFF but not really");
        f.close();
        store(VoiceId, text);
    }
    m_player->failStart = deviceFails;
    QSignalSpy playing(m_ctl.get(), &PlaybackController::playingRecordChanged);

    m_ctl->setSelectedRow(row(id, true));
    m_ctl->Action5Execute();
    QVERIFY(!m_player->isActive());
    QVERIFY(m_ctl->PlayingRecordId().isEmpty());
    // If nothing starts, playingRecordChanged is never emitted.
    QCOMPARE(playing.size(), 0);
    QCOMPARE(enabledCommands(*m_ctl), QStringLiteral("play"));
    QVERIFY(m_ctl->positionCaption().isEmpty());
    if (!logged.isEmpty()) {
        QVERIFY(TestSupport::eventLogContains(logged));
    }
}

void TestPlayback::pauseResumesItsOwnRecording()
{
    store(VoiceId, tone(QStringLiteral("a.wav"), 2.0));
    store(OtherVoiceId, tone(QStringLiteral("b.wav"), 3.0));
    m_ctl->setSelectedRow(row(VoiceId, true));
    m_ctl->Action5Execute();
    const QString temp = m_ctl->PlayingTempFile();

    // Action19Execute pauses. Play becomes enabled again so it can resume, and pause is disabled.
    m_ctl->Action19Execute();
    QVERIFY(m_player->isPaused());
    QCOMPARE(enabledCommands(*m_ctl), QStringLiteral("play stop back forward start end vol+ vol-"));
    m_ctl->TMDurataTimer(); // captions keep coming while paused
    QCOMPARE(m_ctl->positionCaption(), QStringLiteral("Poziţie 00:00:00 / Durata 00:00:02"));

    // Playing another row while paused resumes the paused recording instead: the id and temp file
    // are the same, and the player has started only once.
    m_ctl->setSelectedRow(row(OtherVoiceId, true));
    m_ctl->Action5Execute();
    QVERIFY(m_player->isActive());
    QVERIFY(!m_player->isPaused());
    QCOMPARE(m_ctl->PlayingRecordId(), VoiceId);
    QCOMPARE(m_ctl->PlayingTempFile(), temp);
    QCOMPARE(m_player->starts, 1);
    QCOMPARE(enabledCommands(*m_ctl), QStringLiteral("pause stop back forward start end vol+ vol-"));
}

void TestPlayback::transport_data()
{
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<Cmd>("command");
    QTest::addColumn<qint64>("expected");

    // Skips are 5 s. Forward moves only with more than 10 s left and Back only with more than 10 s
    // played. ToEnd goes to 5 s before the end and never below 0: 60 s gives 55 s, and 3 s gives
    // 0.
    QTest::newRow("forward, 9 s recording") << 9000LL << 0LL << Cmd::Forward << 0LL;
    QTest::newRow("forward at 4 s of 60") << 60000LL << 4000LL << Cmd::Forward << 9000LL;
    QTest::newRow("forward with exactly 10 s left") << 60000LL << 50000LL << Cmd::Forward << 50000LL;
    QTest::newRow("forward with just over 10 s left") << 60000LL << 49999LL << Cmd::Forward << 54999LL;
    QTest::newRow("back at 10 s") << 60000LL << 10000LL << Cmd::Back << 10000LL;
    QTest::newRow("back at 11 s") << 60000LL << 11000LL << Cmd::Back << 6000LL;
    QTest::newRow("to the start") << 60000LL << 30000LL << Cmd::ToStart << 0LL;
    QTest::newRow("to the end") << 60000LL << 1000LL << Cmd::ToEnd << 55000LL;
    QTest::newRow("to the end, 5 s recording") << 5000LL << 1000LL << Cmd::ToEnd << 0LL;
    QTest::newRow("to the end, 3 s recording never before 0") << 3000LL << 1000LL << Cmd::ToEnd << 0LL;
}

void TestPlayback::transport()
{
    QFETCH(qint64, length);
    QFETCH(qint64, position);
    QFETCH(Cmd, command);
    QFETCH(qint64, expected);
    store(VoiceId, tone(QStringLiteral("a.wav"), 1.0));
    m_ctl->setSelectedRow(row(VoiceId, true));
    m_ctl->Action5Execute();
    QVERIFY(m_player->isActive());
    // The fake's length and position are overridden after the start, so rows can use lengths the 1
    // s tone does not have.
    m_player->setLength(length);
    m_player->setPositionMs(position);

    m_ctl->execute(command);
    QCOMPARE(m_player->positionMs(), expected);
    QCOMPARE(m_ctl->positionCaption(),
        QStringLiteral("Poziţie %1 / Durata %2").arg(Calculeazadurata(expected), Calculeazadurata(length)));

    // Idle, the same command is disabled and moves nothing.
    m_ctl->stop();
    m_player->setLength(length);
    m_player->setPositionMs(position);
    m_ctl->execute(command);
    QCOMPARE(m_player->positionMs(), position);
    QVERIFY(m_ctl->positionCaption().isEmpty());
}

void TestPlayback::volume_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<Cmd>("command");
    QTest::addColumn<int>("expected");

    // Volume moves in steps of 10 and is clamped to 0 to 100: 95 and 90 both go up to 100, 89 goes
    // to 99, and 11 goes down to 1.
    QTest::newRow("50 up") << 50 << Cmd::VolumeUp << 60;
    QTest::newRow("95 up") << 95 << Cmd::VolumeUp << 100;
    QTest::newRow("90 up") << 90 << Cmd::VolumeUp << 100;
    QTest::newRow("89 up") << 89 << Cmd::VolumeUp << 99;
    QTest::newRow("100 up") << 100 << Cmd::VolumeUp << 100;
    QTest::newRow("5 down") << 5 << Cmd::VolumeDown << 0;
    QTest::newRow("10 down") << 10 << Cmd::VolumeDown << 0;
    QTest::newRow("11 down") << 11 << Cmd::VolumeDown << 1;
    QTest::newRow("50 down") << 50 << Cmd::VolumeDown << 40;
}

void TestPlayback::volume()
{
    QFETCH(int, start);
    QFETCH(Cmd, command);
    QFETCH(int, expected);
    // Before anything plays, the fake reports 50, the same level the first caption shows.
    QCOMPARE(m_player->volume(), 50); // the start volume
    store(VoiceId, tone(QStringLiteral("a.wav"), 1.0));
    m_ctl->setSelectedRow(row(VoiceId, true));
    m_ctl->Action5Execute();
    m_player->setVolume(start);
    m_ctl->execute(command);
    QCOMPARE(m_player->volume(), expected);
    QCOMPARE(m_ctl->volumeCaption(), QStringLiteral("Volum %1 %").arg(expected));
}

void TestPlayback::soundCard_data()
{
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("expected"); // -1: the player keeps its device

    const QStringList two{ QStringLiteral("Built-in Audio"), QStringLiteral("USB Headset") };
    // Names must match exactly; a different case or a trailing space finds nothing.
    QTest::newRow("exact name") << two << QStringLiteral("USB Headset") << 1;
    QTest::newRow("case differs") << two << QStringLiteral("usb headset") << -1;
    QTest::newRow("trailing space") << two << QStringLiteral("USB Headset ") << -1;
    // With duplicate names the last matching index wins: 2, not 0.
    QTest::newRow("two with the same name: the later")
        << QStringList{ QStringLiteral("Speaker"), QStringLiteral("Other"), QStringLiteral("Speaker") }
        << QStringLiteral("Speaker") << 2;
    QTest::newRow("empty setting") << two << QString() << -1;
    // The system-default entry the settings dialog lists is no device name here, so the player
    // keeps its own device.
    QTest::newRow("no such device") << two << QStringLiteral("Windows default speaker") << -1;
    QTest::newRow("no devices") << QStringList() << QStringLiteral("USB Headset") << -1;
}

void TestPlayback::soundCard()
{
    QFETCH(QStringList, devices);
    QFETCH(QString, setting);
    QFETCH(int, expected);
    m_player->names = devices;
    m_soundCard = setting;
    // getAudiDev gives the index of the stored name in the fake's list, or -1.
    QCOMPARE(m_ctl->getAudiDev(), expected);

    store(VoiceId, tone(QStringLiteral("a.wav"), 1.0));
    m_ctl->setSelectedRow(row(VoiceId, true));
    m_ctl->Action5Execute();
    QVERIFY(m_player->isActive());
    QCOMPARE(m_player->device(), expected);
    // The device is only chosen while nothing plays, and not chosen again.
    m_ctl->Action19Execute();
    m_ctl->Action5Execute();
    m_ctl->Action9Execute();
    m_ctl->Action5Execute();
    // Across pause, resume, stop and a new play, the fake records at most one selection, and none
    // when the index is -1.
    QCOMPARE(m_player->selections, expected < 0 ? QList<int>() : QList<int>{ expected });
}

// ---------------------------------------------------------------- documents

void TestPlayback::documents_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<bool>("opened");

    // An extension opens only if it is a dot plus up to ten letters or digits, in any case, and is
    // none of the program or script types listed. So .abcdefgh1 opens, while .abcdefgh101 and
    // .desktop do not.
    QTest::newRow("pdf") << QStringLiteral(".pdf") << true;
    QTest::newRow("tif, capitals") << QStringLiteral(".TIF") << true;
    QTest::newRow("eleven characters") << QStringLiteral(".abcdefgh101") << false;
    QTest::newRow("ten letters and digits") << QStringLiteral(".abcdefgh1") << true;
    QTest::newRow("program") << QStringLiteral(".exe") << false;
    QTest::newRow("program, capitals") << QStringLiteral(".EXE") << false;
    QTest::newRow("batch") << QStringLiteral(".bat") << false;
    QTest::newRow("shell script") << QStringLiteral(".sh") << false;
    QTest::newRow("desktop launcher") << QStringLiteral(".desktop") << false;
    QTest::newRow("python") << QStringLiteral(".py") << false;
    QTest::newRow("java archive") << QStringLiteral(".jar") << false;
    QTest::newRow("no dot") << QStringLiteral("pdf") << false;
    QTest::newRow("separator") << QStringLiteral(".p/df") << false;
    QTest::newRow("parent folder") << QStringLiteral("./../x") << false;
    QTest::newRow("two dots") << QStringLiteral(".tar.gz") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestPlayback::documents()
{
    QFETCH(QString, ext);
    QFETCH(bool, opened);
    const QString source = m_folder->path() + QStringLiteral("/fax.bin");
    QFile f(source);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The source is a shell script with every execute bit set; an opened copy must carry none of
    // them.
    f.write("#!/bin/sh\necho fax\n");
    f.close();
    QVERIFY(f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther));
    store(DocumentId, source);

    m_ctl->setSelectedRow(row(DocumentId, false, ext));
    // A document row never starts the player. It is either copied to documentTempFile and handed
    // to the open callback, or refused and logged.
    m_ctl->Action5Execute();
    QVERIFY(!m_player->isActive());
    QVERIFY(m_ctl->PlayingRecordId().isEmpty());
    if (opened) {
        QCOMPARE(m_opened.size(), 1);
        const QFileInfo doc(m_opened.first());
        QCOMPARE(doc.absoluteFilePath(), QFileInfo(m_ctl->documentTempFile()).absoluteFilePath());
        QVERIFY(doc.fileName().endsWith(ext));
        QVERIFY(doc.isFile());
        QCOMPARE(doc.permissions() & (QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther),
            QFile::Permissions());
        QVERIFY(!TestSupport::eventLogContains(EventTexts::text("ID0589").arg(DocumentId, ext)));
    } else {
        QVERIFY(m_opened.isEmpty());
        // A refused extension leaves no copy behind in the temp folder.
        QVERIFY(tempFiles().isEmpty());
        QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0589").arg(DocumentId, ext)));
    }
}

void TestPlayback::staleDocumentNameDoesNotBlock()
{
    store(DocumentId, tone(QStringLiteral("fax.tif"), 0.5));
    m_ctl->setSelectedRow(row(DocumentId, false, QStringLiteral(".tif")));

    // Twice: the first copy goes before the second is fetched and opened.
    m_ctl->Action5Execute();
    m_ctl->Action5Execute();
    QCOMPARE(m_opened.size(), 2);
    QVERIFY(!QFileInfo::exists(m_opened.at(0)));
    QVERIFY(QFileInfo::exists(m_opened.at(1)));
    // After two opens only one copy is left, so repeated opens do not pile up files.
    QCOMPARE(tempFiles().size(), 1);

    // The viewer (or a clean-up) removed the copy: the next document still opens.
    QVERIFY(QFile::remove(m_opened.at(1)));
    m_ctl->Action5Execute();
    QCOMPARE(m_opened.size(), 3);
    QVERIFY(QFileInfo::exists(m_opened.at(2)));

    // A desktop that opens nothing is logged.
    m_openResult = false;
    m_ctl->Action5Execute();
    // When the callback returns false, the controller logs the failed open with the document id.
    QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0591").arg(DocumentId)));
}

void TestPlayback::endOfPausedRecordingKeepsDocument()
{
    store(VoiceId, tone(QStringLiteral("a.wav"), 2.0));
    store(DocumentId, tone(QStringLiteral("fax.tif"), 0.5));
    m_ctl->setSelectedRow(row(VoiceId, true));
    m_ctl->Action5Execute();
    const QString audio = m_ctl->PlayingTempFile();
    m_ctl->Action19Execute();

    // While paused, a document row opens its document; the recording stays paused.
    m_ctl->setSelectedRow(row(DocumentId, false, QStringLiteral(".tif")));
    m_ctl->Action5Execute();
    QCOMPARE(m_opened.size(), 1);
    QVERIFY(m_player->isPaused());
    QCOMPARE(m_ctl->PlayingTempFile(), audio);
    QVERIFY(QFileInfo::exists(audio));

    // Stop deletes the recording's temp copy but keeps the document copy, which is still
    // documentTempFile.
    m_ctl->Action9Execute();
    QVERIFY(!QFileInfo::exists(audio));
    QVERIFY(QFileInfo::exists(m_opened.first()));
    QCOMPARE(m_ctl->documentTempFile(), m_opened.first());
}

void TestPlayback::rightsStopThePlayerFirst()
{
    store(VoiceId, tone(QStringLiteral("a.wav"), 2.0));
    m_ctl->setSelectedRow(row(VoiceId, true));
    m_ctl->Action5Execute();
    m_ctl->Action19Execute();
    // A paused player still counts as active.
    QVERIFY(m_player->isActive());

    // What the window sees at each change: after the end, play stays off.
    QStringList seen;
    // Records the enabled commands at each commandsChanged, so the last entry shows the final
    // state the window saw.
    connect(m_ctl.get(), &PlaybackController::commandsChanged, this, [&] { seen << enabledCommands(*m_ctl); });
    m_ctl->applyRights(false);
    QVERIFY(!m_player->isActive());
    QVERIFY(m_ctl->PlayingRecordId().isEmpty());
    QVERIFY(tempFiles().isEmpty());
    QVERIFY(!seen.isEmpty());
    // While rights are withdrawn every command is off, play included.
    QCOMPARE(seen.last(), QString());
    QCOMPARE(enabledCommands(*m_ctl), QString());

    // Without the right to play, play does nothing.
    m_ctl->Action5Execute();
    QVERIFY(!m_player->isActive());
    QVERIFY(tempFiles().isEmpty());

    // Restoring rights turns play back on, and playing works again.
    m_ctl->applyRights(true);
    QCOMPARE(enabledCommands(*m_ctl), QStringLiteral("play"));
    m_ctl->Action5Execute();
    QVERIFY(m_player->isActive());
}

void TestPlayback::captionTickFollowsTheSeconds_data()
{
    QTest::addColumn<qint64>("position");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<int>("wait");
    const int late = PlaybackController::CaptionTickLateMs;
    // While running, ticks wait until just past the next whole second: at 1980 ms that is 20 ms
    // plus the margin, at 2010 ms it is 990 ms plus the margin. Paused ticks wait a flat 1000 ms.
    QTest::newRow("start") << qint64(0) << false << 1000 + late;
    // Read just before a boundary: the next tick is just past it, not a second later.
    QTest::newRow("just before a second") << qint64(1980) << false << 20 + late;
    QTest::newRow("just past a second") << qint64(2010) << false << 990 + late;
    QTest::newRow("paused") << qint64(1980) << true << 1000;
}

void TestPlayback::captionTickFollowsTheSeconds()
{
    QFETCH(qint64, position);
    QFETCH(bool, paused);
    QFETCH(int, wait);
    QCOMPARE(PlaybackController::nextCaptionTickMs(position, paused), wait);
    // Each tick then reads a new whole second: ticks just past each boundary of
    // a position that runs with the clock show every second once.
    if (!paused) {
        // Stepping p by each returned wait acts as a position running with the clock; five ticks
        // must land in five different seconds.
        qint64 p = position;
        QSet<qint64> seconds;
        for (int i = 0; i < 5; ++i) {
            p += PlaybackController::nextCaptionTickMs(p, false);
            seconds.insert(p / 1000);
        }
        QCOMPARE(seconds.size(), 5);
    }
}

QTEST_MAIN(TestPlayback)
#include "tst_playback.moc"
