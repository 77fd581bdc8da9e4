// Measures the record store: one call row into `Records` and its day table (and
// each of the two alone), and storing a 1 MB and a 30 MB WAV into a day audio
// file, writing it out with save_file and copying it out with get_file.
//
//   bench_store                 runs every scenario, each in a fresh process
//   bench_store <scenario>      runs one scenario and prints its result line
//
// Time is wall-clock per operation. Memory is the growth of the peak resident
// set during the timed operations: the peak is reset to the current size after
// the set-up (/proc/self/clear_refs), so the number is what the operation itself
// adds on top of what the process already held.
#include "BenchSupport.h"
#include "EventLog.h"
#include "Helpers.h"
#include "RecordStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

namespace {

CallRecord sample(int i)
{
    CallRecord r;
    r.C1 = QStringLiteral("2017-10-03");
    r.C2 = QStringLiteral("10:00:05");
    r.C3 = QStringLiteral("305");
    r.C4 = QStringLiteral("0721000111");
    r.C5 = QStringLiteral("5");
    r.C6 = QStringLiteral("00:03:50");
    r.C7 = QStringLiteral("00:04:00");
    r.C8 = QStringLiteral("Apel primit");
    r.C9 = QStringLiteral("2017100310000512345678");
    r.C10 = QStringLiteral("1");
    r.C11 = true;
    r.C12 = QStringLiteral(".wav");
    r.CNP = QStringLiteral("2017100310000500%1").arg(i, 9, 10, QLatin1Char('0'));
    return r;
}

int runScenario(const QString& name)
{
    EventLog::instance().setEcho(true);
    BenchSupport::ScratchProgram program;
    if (!program.isOpen()) {
        return 1;
    }
    RecordStore store(program.paths());
    store.ensureRecordsTable();

    const QString id = QStringLiteral("2017100310000512345678");
    qint64 mb = 0;
    QString kind = name;
    if (name.endsWith(QLatin1String("1mb"))) {
        mb = 1;
        kind.chop(3);
    } else if (name.endsWith(QLatin1String("30mb"))) {
        mb = 30;
        kind.chop(4);
    }
    const QString wav = program.filePath(QStringLiteral("in.wav"));
    if (mb > 0 && !BenchSupport::writeWav(wav, mb * 1000 * 1000 - 44)) {
        return 1;
    }
    if (kind == QLatin1String("get_file") || kind == QLatin1String("save_file")) {
        store.appendAudio(QStringLiteral("2017-10-03"), QStringLiteral("305"), id, wav);
    }
    const bool rowScenario
        = kind == QLatin1String("record") || kind == QLatin1String("records_row") || kind == QLatin1String("day_row");
    const int iterations = rowScenario ? 2000 : (mb == 30 ? 5 : 40);

    const BenchSupport::PeakMemory peak;
    QElapsedTimer timer;
    timer.start();
    int failures = 0;
    for (int i = 0; i < iterations; ++i) {
        if (kind == QLatin1String("record")) {
            const CallRecord r = sample(i);
            store.records().append(r);
            store.appendDayRecord(r);
        } else if (kind == QLatin1String("records_row")) {
            store.records().append(sample(i));
        } else if (kind == QLatin1String("day_row")) {
            store.appendDayRecord(sample(i));
        } else if (kind == QLatin1String("store")) {
            store.appendAudio(QStringLiteral("2017-10-03"), QStringLiteral("305"), id, wav);
        } else if (kind == QLatin1String("get_file")) {
            const QString copy = store.get_file(id, QStringLiteral("305"), QStringLiteral(".wav"));
            failures += copy.isEmpty();
            QFile::remove(copy);
        } else if (kind == QLatin1String("save_file")) {
            failures += !store.save_file(
                id, QStringLiteral("305"), QStringLiteral(".wav"), program.filePath(QStringLiteral("out")));
        } else {
            std::fprintf(stderr, "unknown scenario %s\n", qPrintable(name));
            return 2;
        }
    }
    const double msPerOp = double(timer.nsecsElapsed()) / 1e6 / iterations;
    std::printf("%s %d %.3f %lld %lld %d %d\n", qPrintable(name), iterations, msPerOp,
        static_cast<long long>(peak.growthKb()), static_cast<long long>(BenchSupport::maxRssKb()), failures,
        peak.wasReset() ? 1 : 0);
    return failures == 0 ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList scenarios = { QStringLiteral("record"), QStringLiteral("records_row"), QStringLiteral("day_row"),
        QStringLiteral("store1mb"), QStringLiteral("store30mb"), QStringLiteral("save_file1mb"),
        QStringLiteral("save_file30mb"), QStringLiteral("get_file1mb"), QStringLiteral("get_file30mb") };
    const BenchSupport::ResultTable table({ { QStringLiteral("scenario"), -16 }, { QStringLiteral("ops"), 6 },
        { QStringLiteral("ms/op"), 10 }, { QStringLiteral("peak +kB"), 10 }, { QStringLiteral("maxrss kB"), 10 } });
    return BenchSupport::scenarioMain(app, scenarios, runScenario, table, 7);
}
