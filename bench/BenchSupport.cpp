/*
 * Reads this process's memory and CPU figures from /proc and getrusage, summarizes timing lists,
 * writes test WAV files, sets up a throw-away program folder and prints result tables.
 * scenarioMain ties these together: with no argument it starts its own binary once per scenario
 * and turns each child's single stdout line into a table row, while a child started with a
 * scenario name does the work through runOne. PeakMemory must be built just before the measured
 * work, because it resets the peak and takes its baseline at that moment.
 */
#include "BenchSupport.h"

#include "Database.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <sys/resource.h>

namespace BenchSupport {

qint64 statusKb(const char* key) { return statusKb(-1, key); }

// The key is matched together with its colon, so a key is never taken for a longer key that starts
// the same way. For example, "VmRSS:   5120 kB" yields 5120, the first space-separated word after
// the prefix.
qint64 statusKb(qint64 pid, const char* key)
{
    QFile f(pid < 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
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

qint64 childPid(const QString& name)
{
    // Each thread lists the children it started.
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (!children.open(QIODevice::ReadOnly)) {
            continue;
        }
        // simplified() joins ids separated by spaces and newlines. An empty list leaves one empty
        // id, which isEmpty rejects before any comm file is opened.
        for (const QByteArray& id : children.readAll().simplified().split(' ')) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(id)));
            if (!id.isEmpty() && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name.toUtf8()) {
                return id.toLongLong();
            }
        }
    }
    return -1;
}

bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// Seconds and microseconds are added up separately: user 1 s 500000 µs plus system 0 s 250000 µs
// gives 1000 + 750 = 1750 ms.
double cpuMs()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
}

qint64 maxRssKb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<qint64>(ru.ru_maxrss);
}

// m_reset is declared before m_baseKb, so the peak is reset before VmRSS is read, and the baseline
// equals the freshly reset peak.
PeakMemory::PeakMemory()
    : m_reset(resetPeak())
    , m_baseKb(statusKb("VmRSS"))
{
}

qint64 PeakMemory::growthKb() const { return m_reset ? statusKb("VmHWM") - m_baseKb : -1; }

// Sorts its own copy, so the caller's list keeps its order. For {4, 1, 3, 2}, sorted index 4/2 = 2
// gives 3.
double median(QList<double> values)
{
    if (values.isEmpty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

Summary summarize(const QList<double>& values)
{
    Summary s;
    if (values.isEmpty()) {
        return s;
    }
    s.mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
    s.median = median(values);
    s.max = *std::max_element(values.begin(), values.end());
    return s;
}

bool writeWav(const QString& path, qint64 dataBytes)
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
    // Fields are little-endian, as WAV requires. The RIFF size counts the 36 header bytes that
    // follow it plus the data. The byte rate of 16000 is 8000 samples of 2 bytes, and a block
    // align of 2 is one 16-bit mono sample.
    const QByteArray header = "RIFF" + le32(quint32(36 + dataBytes)) + "WAVEfmt " + le32(16) + le16(1) + le16(1)
        + le32(8000) + le32(16000) + le16(2) + le16(16) + "data" + le32(quint32(dataBytes));
    if (f.write(header) != header.size()) {
        return false;
    }
    QByteArray chunk(64 * 1024, 0);
    for (int i = 0; i < chunk.size(); ++i) {
        chunk[i] = char((i * 37) % 251);
    }
    // The last piece is cut to what remains: 999,956 bytes give 15 full pieces of 65,536 bytes and
    // one of 16,916.
    for (qint64 left = dataBytes; left > 0; left -= chunk.size()) {
        if (f.write(chunk.constData(), std::min<qint64>(left, chunk.size())) < 0) {
            return false;
        }
    }
    return true;
}

// m_dir is declared before m_paths, so the temporary folder already exists when its path seeds the
// program paths.
ScratchProgram::ScratchProgram()
    : m_paths(AppPaths::fromProgramFolder(m_dir.path()))
{
    QDir().mkpath(m_paths.DataPath);
    QDir().mkpath(m_paths.TempPath);
    QString error;
    m_main = Database::open(QString::fromLatin1(Database::MainConnection), m_paths.mainDatabaseFile(),
        Database::OpenMode::CreateIfMissing, &error);
    if (!m_main.isOpen()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
    }
}

// The handle is dropped first, so this object no longer holds the connection when the named main
// connection is closed.
ScratchProgram::~ScratchProgram()
{
    m_main = QSqlDatabase();
    Database::close(QString::fromLatin1(Database::MainConnection));
}

ResultTable::ResultTable(QList<Column> columns, QString separator)
    : m_columns(std::move(columns))
    , m_separator(std::move(separator))
{
}

void ResultTable::printHeader() const
{
    QStringList headings;
    for (const Column& c : m_columns) {
        headings << c.heading;
    }
    printRow(headings);
}

void ResultTable::printRow(const QStringList& fields) const
{
    QString line;
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        if (i > 0) {
            line += m_separator;
        }
        line += QStringLiteral("%1").arg(fields.at(i), m_columns.at(i).width);
    }
    printLine(line);
}

void ResultTable::printLine(const QString& text) const
{
    // Each line is flushed at once, so rows appear immediately even when stdout is a pipe read by
    // a parent run.
    QTextStream out(stdout);
    out << text << '\n';
    out.flush();
}

int scenarioMain(const QCoreApplication& app, const QStringList& scenarios,
    const std::function<int(const QString&)>& runOne, const ResultTable& table, int fieldCount)
{
    const QStringList args = app.arguments();
    if (args.size() > 1) {
        return runOne(args.at(1));
    }
    table.printHeader();
    int rc = 0;
    for (const QString& s : scenarios) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The child's stderr goes straight through, while its stdout is kept for parsing; the wait
        // has no time limit.
        p.start(app.applicationFilePath(), { s });
        p.waitForFinished(-1);
        // Empty output still splits into one empty field, so it fails the count whenever
        // fieldCount is above 1.
        const QStringList f = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || f.size() < fieldCount) {
            table.printLine(s + QStringLiteral(" failed"));
            rc = 1;
            continue;
        }
        table.printRow(f);
    }
    return rc;
}

QString binary(const QString& name) { return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name; }

QStringList runChild(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(binary(program), args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace BenchSupport
