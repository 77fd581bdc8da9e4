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
#include "Database.h"
#include "EventLog.h"
#include "Helpers.h"
#include "RecordStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <sys/resource.h>

namespace {

qint64 statusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// A PCM WAV of `bytes` data bytes, written in pieces.
bool writeWav(const QString& path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        return false;
    }
    auto le32 = [](quint32 v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i) {
            b[i] = char((v >> (8 * i)) & 0xff);
        }
        return b;
    };
    auto le16 = [](quint16 v) { return QByteArray(1, char(v & 0xff)) + QByteArray(1, char(v >> 8)); };
    QByteArray header = "RIFF" + le32(quint32(36 + bytes)) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(8000)
        + le32(16000) + le16(2) + le16(16) + "data" + le32(quint32(bytes));
    f.write(header);
    QByteArray chunk(64 * 1024, 0);
    for (int i = 0; i < chunk.size(); ++i) {
        chunk[i] = char((i * 37) % 251);
    }
    for (qint64 left = bytes; left > 0; left -= chunk.size()) {
        if (f.write(chunk.constData(), std::min<qint64>(left, chunk.size())) < 0) {
            return false;
        }
    }
    return true;
}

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
    QTemporaryDir dir;
    const AppPaths paths = AppPaths::fromProgramFolder(dir.path());
    QDir().mkpath(paths.DataPath);
    QDir().mkpath(paths.TempPath);
    QString error;
    QSqlDatabase main = Database::open(QString::fromLatin1(Database::MainConnection), paths.mainDatabaseFile(),
        Database::OpenMode::CreateIfMissing, &error);
    if (!main.isOpen()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    RecordStore store(paths);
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
    const QString wav = dir.filePath(QStringLiteral("in.wav"));
    if (mb > 0 && !writeWav(wav, mb * 1000 * 1000 - 44)) {
        return 1;
    }
    if (kind == QLatin1String("get_file") || kind == QLatin1String("save_file")) {
        store.appendAudio(QStringLiteral("2017-10-03"), QStringLiteral("305"), id, wav);
    }
    const bool rowScenario
        = kind == QLatin1String("record") || kind == QLatin1String("records_row") || kind == QLatin1String("day_row");
    const int iterations = rowScenario ? 2000 : (mb == 30 ? 5 : 40);

    const bool peakReset = resetPeak();
    const qint64 rssBefore = statusKb("VmRSS");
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
                id, QStringLiteral("305"), QStringLiteral(".wav"), dir.filePath(QStringLiteral("out")));
        } else {
            std::fprintf(stderr, "unknown scenario %s\n", qPrintable(name));
            return 2;
        }
    }
    const double msPerOp = double(timer.nsecsElapsed()) / 1e6 / iterations;
    const qint64 peak = statusKb("VmHWM");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s %d %.3f %lld %lld %d %d\n", qPrintable(name), iterations, msPerOp,
        peakReset ? peak - rssBefore : -1LL, static_cast<long long>(usage.ru_maxrss), failures, peakReset ? 1 : 0);
    main = QSqlDatabase();
    Database::close(QString::fromLatin1(Database::MainConnection));
    return failures == 0 ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1) {
        return runScenario(args.at(1));
    }
    const QStringList scenarios = { QStringLiteral("record"), QStringLiteral("records_row"), QStringLiteral("day_row"),
        QStringLiteral("store1mb"), QStringLiteral("store30mb"), QStringLiteral("save_file1mb"),
        QStringLiteral("save_file30mb"), QStringLiteral("get_file1mb"), QStringLiteral("get_file30mb") };
    QTextStream out(stdout);
    out << QStringLiteral("%1 %2 %3 %4 %5\n")
               .arg(QStringLiteral("scenario"), -16)
               .arg(QStringLiteral("ops"), 6)
               .arg(QStringLiteral("ms/op"), 10)
               .arg(QStringLiteral("peak +kB"), 10)
               .arg(QStringLiteral("maxrss kB"), 10);
    int rc = 0;
    for (const QString& s : scenarios) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(app.applicationFilePath(), { s });
        p.waitForFinished(-1);
        const QStringList f = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
        if (p.exitCode() != 0 || f.size() < 7) {
            out << s << QStringLiteral(" failed\n");
            rc = 1;
            continue;
        }
        out << QStringLiteral("%1 %2 %3 %4 %5\n")
                   .arg(f.at(0), -16)
                   .arg(f.at(1), 6)
                   .arg(f.at(2), 10)
                   .arg(f.at(3), 10)
                   .arg(f.at(4), 10);
        out.flush();
    }
    return rc;
}
