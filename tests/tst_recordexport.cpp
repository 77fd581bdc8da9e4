/*
 * Checks how call recordings are exported: names built from a call record, extension stripping and
 * filter choice for a save dialog, and whole export runs. Each test function gets a fresh
 * temporary program folder, a RecordStore over its paths and an empty export folder, and clears
 * the event log. storedRecording puts real bytes into the store's audio, so a run has files to
 * copy and the tests can read them back. A run is driven by begin, then step until it returns
 * false, then result; start instead runs it on the event loop and ends with the finished signal.
 */
#include "EventLog.h"
#include "RecordExport.h"
#include "RecordStore.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// Names of exported recordings, and export runs from real day audio databases
// into a temporary folder.
class TestRecordExport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void verificanume_data();
    void verificanume();
    void names_data();
    void names();
    void saveNames_data();
    void saveNames();

    void exportWritesEveryRecording();
    void stopEndsBeforeTheNextRow();
    void runOnTheEventLoop();

private:
    CallRecord storedRecording(
        const QString& id, const QString& ext, const QString& number, const QString& type, const QByteArray& content);

    // Built WithoutDatabase: these tests only use the store's audio files and its paths, never its
    // tables.
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<RecordStore> m_store;
    std::unique_ptr<QTemporaryDir> m_outParent;
    // The export folder lies one level inside a folder of the test's own, so a
    // name that climbs out of it is seen there and not in the shared /tmp.
    QString m_outPath;
};

namespace {
// Every field that goes into a name is filled, so a full name traces back here: C3 "201" gives the
// "EXT201" prefix, C1 and C2 give "20240115_123045", C4 gives "40722123456", C5 gives "005", and
// type "1" gives "IN".
CallRecord example()
{
    CallRecord r;
    r.C1 = "2024-01-15";
    r.C2 = "12:30:45";
    r.C3 = "201";
    r.C4 = "+40 722 123 456";
    r.C5 = "005";
    r.C9 = "2024011512304500000001";
    r.C10 = "1";
    r.C11 = true;
    r.C12 = ".wav";
    return r;
}

QStringList listing(const QString& folder)
{
    // Hidden files are listed too, so a file whose name starts with a dot would still be counted.
    // Sorting by name keeps the list comparisons independent of the order the directory returns.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    return names;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty array, so a missing file fails any compare
    // against expected content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

void TestRecordExport::initTestCase() { EventLog::instance().setEcho(false); }

void TestRecordExport::init()
{
    // A new folder and store for each test function, so recordings stored by one test never reach
    // another.
    m_folder = std::make_unique<TempProgramFolder>(TempProgramFolder::WithoutDatabase);
    m_store = std::make_unique<RecordStore>(m_folder->paths());
    m_outParent = std::make_unique<QTemporaryDir>();
    QVERIFY(m_outParent->isValid());
    m_outPath = m_outParent->path() + QStringLiteral("/export");
    QVERIFY(QDir().mkdir(m_outPath));
    // Cleared here so the count of log lines checked after a run holds only this test's lines.
    EventLog::instance().clear();
}

void TestRecordExport::cleanup()
{
    // The store goes before the folder it was built on. Resetting the QTemporaryDir removes the
    // export folder and anything written beside it.
    m_store.reset();
    m_folder.reset();
    m_outParent.reset();
}

CallRecord TestRecordExport::storedRecording(
    const QString& id, const QString& ext, const QString& number, const QString& type, const QByteArray& content)
{
    CallRecord r = example();
    r.C9 = id;
    r.C12 = ext;
    r.C4 = number;
    r.C10 = type;
    // The content goes through a scratch file because appendAudio takes a source path. The file is
    // removed right after, and the export later reads "first" back, so the store keeps the bytes
    // itself. If the open fails, no content is written.
    const QString source = m_folder->path() + "/source.bin";
    QFile f(source);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(content);
        f.close();
    }
    m_store->appendAudio(r.C1, r.C3, id, source);
    QFile::remove(source);
    return r;
}

void TestRecordExport::verificanume_data()
{
    // The rows show the rule: only ASCII letters, digits, '#', '*' and '_' survive. For "ţară Ä",
    // ţ, ă, the blank and Ä are dropped, leaving "ar".
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("date") << "2024-01-15"
                          << "20240115";
    QTest::newRow("time") << "12:30:45"
                          << "123045";
    QTest::newRow("number with plus and blanks") << "+40 722 123 456"
                                                 << "40722123456";
    QTest::newRow("kept signs") << "#*_aZ09"
                                << "#*_aZ09";
    QTest::newRow("dots, slashes, dashes") << "../x-y\\z.wav"
                                           << "xyzwav";
    QTest::newRow("non-ASCII letters") << "ţară Ä"
                                       << "ar";
    QTest::newRow("empty") << ""
                           << "";
}

void TestRecordExport::verificanume()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(ExportNames::Verificanume(in), out);
}

void TestRecordExport::names_data()
{
    // The expected names show the rules. The held key picks the prefix: none gives EXT plus the
    // extension, Ctrl gives TIME, Shift gives TEL plus the number, Alt gives TK plus the trunk.
    // Ctrl outranks Shift, and Shift outranks Alt. The type maps 1 to IN, 2 to OUT and 3 to INT,
    // and anything else (0, 9) to REC.
    QTest::addColumn<CallRecord>("rec");
    QTest::addColumn<int>("keys");
    QTest::addColumn<QString>("name");

    const CallRecord r = example();
    QTest::newRow("no key") << r << int(Qt::NoModifier) << "EXT201_20240115_123045_201_40722123456_005_IN";
    QTest::newRow("ctrl") << r << int(Qt::ControlModifier) << "TIME20240115_123045_201_40722123456_005_IN";
    QTest::newRow("shift") << r << int(Qt::ShiftModifier) << "TEL40722123456_20240115_123045_201_40722123456_005_IN";
    QTest::newRow("alt") << r << int(Qt::AltModifier) << "TK005_20240115_123045_201_40722123456_005_IN";
    QTest::newRow("ctrl wins over shift and alt") << r << int(Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)
                                                  << "TIME20240115_123045_201_40722123456_005_IN";
    QTest::newRow("shift wins over alt") << r << int(Qt::ShiftModifier | Qt::AltModifier)
                                         << "TEL40722123456_20240115_123045_201_40722123456_005_IN";
    CallRecord noNumber = r;
    noNumber.C4.clear();
    noNumber.C10 = "0";
    QTest::newRow("empty number keeps its separators")
        << noNumber << int(Qt::NoModifier) << "EXT201_20240115_123045_201__005_REC";
    CallRecord types = r;
    types.C10 = "2";
    QTest::newRow("outgoing") << types << int(Qt::NoModifier) << "EXT201_20240115_123045_201_40722123456_005_OUT";
    types.C10 = "3";
    QTest::newRow("internal") << types << int(Qt::NoModifier) << "EXT201_20240115_123045_201_40722123456_005_INT";
    types.C10 = "9";
    QTest::newRow("unknown type") << types << int(Qt::NoModifier) << "EXT201_20240115_123045_201_40722123456_005_REC";
    CallRecord transferred = r;
    transferred.C3 = "201 (305)";
    // "201 (305)" loses its blank and brackets and becomes "201305", both in the prefix and in the
    // extension field.
    QTest::newRow("audio of another mailbox")
        << transferred << int(Qt::NoModifier) << "EXT201305_20240115_123045_201305_40722123456_005_IN";
}

void TestRecordExport::names()
{
    QFETCH(CallRecord, rec);
    QFETCH(int, keys);
    QFETCH(QString, name);
    QCOMPARE(ExportNames::exportName(rec, ExportNames::modeFor(Qt::KeyboardModifiers(keys))), name);
}

void TestRecordExport::saveNames_data()
{
    // An extension is stripped only when it matches the row's, in any case. The filter index is
    // case-sensitive: ".wav" gives 0, ".tif" gives 1, and anything else, ".WAV" included, gives
    // the last entry, 2.
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("stripped");
    QTest::addColumn<int>("filter");
    QTest::newRow("typed without extension") << "/tmp/x"
                                             << ".wav"
                                             << "/tmp/x" << 0;
    QTest::newRow("typed with the row's extension") << "/tmp/x.wav"
                                                    << ".wav"
                                                    << "/tmp/x" << 0;
    QTest::newRow("other case") << "/tmp/x.WAV"
                                << ".wav"
                                << "/tmp/x" << 0;
    QTest::newRow("fax") << "/tmp/fax.tif"
                         << ".tif"
                         << "/tmp/fax" << 1;
    QTest::newRow("upper-case row extension: the catch-all entry") << "/tmp/x"
                                                                   << ".WAV"
                                                                   << "/tmp/x" << 2;
    QTest::newRow("another extension typed stays") << "/tmp/x.mp3"
                                                   << ".wav"
                                                   << "/tmp/x.mp3" << 0;
    QTest::newRow("only the extension") << ".wav"
                                        << ".wav"
                                        << ".wav" << 0;
}

void TestRecordExport::saveNames()
{
    QFETCH(QString, chosen);
    QFETCH(QString, ext);
    QFETCH(QString, stripped);
    QFETCH(int, filter);
    QCOMPARE(ExportNames::stripExtension(chosen, ext), stripped);
    QCOMPARE(ExportNames::saveFilterIndex(ext), filter);
}

void TestRecordExport::exportWritesEveryRecording()
{
    QList<CallRecord> rows;
    // The first three rows clean to the same number and type, so their names differ only by the
    // "_2" and "_3" suffixes the run adds.
    rows << storedRecording("2024011512304500000001", ".wav", "+40 722 123 456", "1", "first");
    // The same cleaned name and type: written beside the first, not over it.
    rows << storedRecording("2024011512304500000002", ".wav", "+40-722-123-456", "1", "second");
    rows << storedRecording("2024011512304500000003", ".wav", "+40722123456", "1", "third");
    // An empty number and type "0" give "201__005_REC": the separators stay with nothing between
    // them.
    rows << storedRecording("2024011512304500000004", ".tif", "", "0", "fax");
    // The five rows from here on are not written. The result counts three of them as failed and
    // two as skipped, and the summary leaves the skipped count out.
    CallRecord noRecording = example();
    noRecording.C9.clear();
    rows << noRecording;
    CallRecord noExtension = example();
    noExtension.C3.clear();
    rows << noExtension;
    CallRecord notStored = example();
    notStored.C9 = "2024011512304599999999";
    rows << notStored;
    CallRecord badExtension = rows.first();
    // The row keeps its stored audio but its extension climbs out of the folder. The later check
    // looks for "x" in the test's own parent folder.
    badExtension.C12 = "/../../x";
    rows << badExtension;
    CallRecord longExtension = rows.first();
    longExtension.C12 = ".abcdefghijk";
    rows << longExtension;

    RecordExport run(*m_store);
    QSignalSpy finished(&run, &RecordExport::finished);
    QVERIFY(run.begin(rows, m_outPath));
    QVERIFY(run.isRunning());
    QVERIFY(!run.begin(rows, m_outPath)); // one run at a time
    // Each step handles one row and returns true while rows remain. This loop drives the whole run
    // without an event loop.
    while (run.step()) { }
    QVERIFY(!run.isRunning());
    QCOMPARE(finished.size(), 1);
    const ExportResult result = run.result();
    QCOMPARE(result.written, 4);
    QCOMPARE(result.failed, 3);
    QCOMPARE(result.skipped, 2);
    QCOMPARE(result.summary(), QString("4 written, 3 failed"));

    QCOMPARE(listing(m_outPath),
        (QStringList{ "EXT201_20240115_123045_201_40722123456_005_IN.wav",
            "EXT201_20240115_123045_201_40722123456_005_IN_2.wav",
            "EXT201_20240115_123045_201_40722123456_005_IN_3.wav", "EXT201_20240115_123045_201__005_REC.tif" }));
    QCOMPARE(readAll(m_outPath + "/EXT201_20240115_123045_201_40722123456_005_IN.wav"), QByteArray("first"));
    QCOMPARE(readAll(m_outPath + "/EXT201_20240115_123045_201_40722123456_005_IN_2.wav"), QByteArray("second"));
    QCOMPARE(readAll(m_outPath + "/EXT201_20240115_123045_201__005_REC.tif"), QByteArray("fax"));
    QVERIFY(EventLog::instance().lines().size() >= 3); // each failure has its line
    // Nothing was written outside the chosen folder.
    QVERIFY(!QFile::exists(m_outPath + "/../x"));

    // A second run into the same folder replaces its own files, as before.
    QVERIFY(run.begin(rows.mid(0, 1), m_outPath));
    // Four files remain afterwards: the first row's name is written over, not given a "_4" suffix.
    while (run.step()) { }
    QCOMPARE(run.result().written, 1);
    QCOMPARE(listing(m_outPath).size(), 4);
}

void TestRecordExport::stopEndsBeforeTheNextRow()
{
    QList<CallRecord> rows;
    for (int i = 1; i <= 3; ++i) {
        // The ids end in 1, 2 and 3, and the numbers are "1", "2" and "3". Type "2" makes every
        // name end in "_OUT".
        rows << storedRecording(QString("202401151230450000000%1").arg(i), ".wav", QString::number(i), "2", "x");
    }
    RecordExport run(*m_store);
    QList<ExportNames::Mode> modes{ ExportNames::Mode::Time, ExportNames::Mode::Trunk };
    // The source is asked once per row the run reaches. The list holds two modes because only two
    // rows are written before the stop.
    run.setModeSource([&] { return modes.takeFirst(); });
    QSignalSpy progress(&run, &RecordExport::progress);
    QVERIFY(run.begin(rows, m_outPath));
    QVERIFY(run.step());
    QVERIFY(run.step());
    run.requestStop();
    // After requestStop, the next step writes nothing and ends the run with stopped set.
    QVERIFY(!run.step());
    QVERIFY(!run.isRunning());
    QVERIFY(run.result().stopped);
    QCOMPARE(run.result().summary(), QString("2 written, 0 failed, stopped"));
    QCOMPARE(progress.size(), 2);
    // The progress signal carries rows done and rows in all: here 2 of 3.
    QCOMPARE(progress.last().at(0).toInt(), 2);
    QCOMPARE(progress.last().at(1).toInt(), 3);
    // The keys held before each row chose its name.
    QCOMPARE(listing(m_outPath),
        (QStringList{ "TIME20240115_123045_201_1_005_OUT.wav", "TK005_20240115_123045_201_2_005_OUT.wav" }));
}

void TestRecordExport::runOnTheEventLoop()
{
    QList<CallRecord> rows;
    for (int i = 1; i <= 5; ++i) {
        rows << storedRecording(QString("202401151230450000000%1").arg(i), ".wav", QString::number(i), "1", "y");
    }
    RecordExport run(*m_store);
    QSignalSpy finished(&run, &RecordExport::finished);
    QSignalSpy progress(&run, &RecordExport::progress);
    // The connection uses the run as its context, so the stop is requested inside the third
    // progress signal, before the fourth row.
    connect(&run, &RecordExport::progress, &run, [&](int row) {
        if (row == 3) {
            run.requestStop(); // as a second click between two rows
        }
    });
    QVERIFY(run.start(rows, m_outPath));
    // wait spins the event loop for up to 5000 ms until finished is emitted, which lets start's
    // queued steps run.
    QVERIFY(finished.wait(5000));
    QCOMPARE(progress.size(), 3);
    QCOMPARE(run.result().written, 3);
    QVERIFY(run.result().stopped);
    QCOMPARE(listing(m_outPath).size(), 3);
}

// The tests need no GUI, so a core application is enough. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestRecordExport)
#include "tst_recordexport.moc"
