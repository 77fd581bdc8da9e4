#pragma once

#include "Globals.h"

#include <QCoreApplication>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

// What the benchmarks share: memory and CPU readings of this process, timing
// statistics, a scratch program folder, test audio, and running each scenario of
// a benchmark in a fresh child process with its result printed as a table row.
namespace BenchSupport {

// A "<key>: <n> kB" field of /proc/self/status (VmRSS, VmHWM, ...), or -1.
qint64 statusKb(const char* key);
// The same field of process `pid`, or -1 (gone, or no such field).
qint64 statusKb(qint64 pid, const char* key);
// The process id of a child of this process whose command is `name`, or -1.
qint64 childPid(const QString& name);

// Resets the peak resident set (VmHWM) to the current size through
// /proc/self/clear_refs; false where the kernel does not allow it.
bool resetPeak();

// User + system CPU time this process has used so far, in milliseconds.
double cpuMs();

// The largest resident set this process ever had (getrusage), in kB.
qint64 maxRssKb();

// Growth of the peak resident set from construction on: the peak is reset to
// the current size when constructed, so growthKb() is what the work done since
// added on top of what the process already held.
class PeakMemory
{
public:
    PeakMemory();

    // True when the peak could be reset; without that there is no growth to report.
    bool wasReset() const { return m_reset; }
    // VmHWM now minus VmRSS at construction; -1 when the peak was not reset.
    qint64 growthKb() const;

private:
    bool m_reset = false;
    qint64 m_baseKb = -1;
};

// Upper median (the middle of the sorted values, the higher of the two middles
// for an even count); -1 for no values.
double median(QList<double> values);

struct Summary
{
    double mean = -1;
    double median = -1;
    double max = -1;
};

// Mean, median (as median()) and largest of the values; all -1 for no values.
Summary summarize(const QList<double>& values);

// Writes a mono 16-bit 8 kHz PCM WAV with `dataBytes` bytes of sample data
// (a fixed pattern, written in pieces so large files need little memory).
bool writeWav(const QString& path, qint64 dataBytes);

// A throw-away program folder (data and temp folders made) with the main
// database open; the connection is closed again on destruction.
class ScratchProgram
{
public:
    ScratchProgram();
    ~ScratchProgram();
    ScratchProgram(const ScratchProgram&) = delete;
    ScratchProgram& operator=(const ScratchProgram&) = delete;

    // False when the main database could not be opened (the reason went to stderr).
    bool isOpen() const { return m_main.isOpen(); }
    const AppPaths& paths() const { return m_paths; }
    // A path inside the scratch folder, for the benchmark's own files.
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    AppPaths m_paths;
    QSqlDatabase m_main;
};

struct Column
{
    QString heading;
    int width; // as QString::arg: negative pads on the right (left-aligned)
};

// A result table on stdout: every field padded to its column's width and the
// fields joined by `separator`; each line is flushed at once.
class ResultTable
{
public:
    explicit ResultTable(QList<Column> columns, QString separator = QStringLiteral(" "));

    qsizetype columnCount() const { return m_columns.size(); }
    void printHeader() const;
    // Prints the first columnCount() fields; `fields` must hold at least that many.
    void printRow(const QStringList& fields) const;
    void printLine(const QString& text) const;

private:
    QList<Column> m_columns;
    QString m_separator;
};

// The main of a scenario benchmark. With an argument, runs that one scenario in
// this process through `runOne` and returns its exit code. Without, starts this
// program once per scenario (so no run inherits another's memory or caches),
// reads the child's one result line of space-separated fields and prints it as a
// row of `table`. A child that fails or prints fewer than `fieldCount` fields is
// listed as "<scenario> failed" and makes the exit code 1.
int scenarioMain(const QCoreApplication& app, const QStringList& scenarios,
    const std::function<int(const QString&)>& runOne, const ResultTable& table, int fieldCount);

// A program built beside this benchmark (the server, another benchmark).
QString binary(const QString& name);

// Runs benchmark `program` (beside this one) with `args` and returns the fields of
// the result line it prints; empty when it fails or does not end within 10 minutes.
QStringList runChild(const QString& program, const QStringList& args);

} // namespace BenchSupport
