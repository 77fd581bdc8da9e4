#include "CallRecordTable.h"
#include "Clock.h"
#include "Database.h"
#include "EventLog.h"
#include "Globals.h"
#include "RecordGridModel.h"
#include "RecordGridView.h"
#include "RecordStore.h"
#include "RuntimeOptions.h"
#include "TestSupport.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace {
CallRecord row(int n, const QString& date, const QString& time, const QString& ext, const QString& number,
    const QString& type, const QString& recording = {}, bool voice = true)
{
    CallRecord r;
    r.C1 = date;
    r.C2 = time;
    r.C3 = ext;
    r.C4 = number;
    r.C5 = QStringLiteral("T1");
    r.C6 = QStringLiteral("00:00:10");
    r.C7 = recording.isEmpty() ? QString() : QStringLiteral("00:00:09");
    r.C8 = QStringLiteral("Intrare");
    r.C9 = recording;
    r.C10 = type;
    r.C11 = voice;
    r.C12 = recording.isEmpty() ? QString() : QStringLiteral(".wav");
    r.CNP = QStringLiteral("2026010100000000000000%1").arg(n, 3, 10, QLatin1Char('0'));
    return r;
}

// Four calls, stored in creation order: the sort cases read their CNP numbers.
QList<CallRecord> fourCalls()
{
    return {
        row(1, "2026-01-01", "10:00:00", "201", "0740", "1"),
        row(2, "2026-01-01", "09:00:00", "202", "0720", "2"),
        row(3, "2026-01-02", "08:00:00", "201", "0730", "0"),
        row(4, "2026-01-02", "11:00:00", "203", "0710", "3"),
    };
}
} // namespace

class TestRecordGrid : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { EventLog::instance().setEcho(false); }
    void init();
    void cleanup();
    void sortSequences_data();
    void sortSequences();
    void cellStyles();
    void icons();
    void monitorAfterFilterDropsTheResult();
    void refreshMovesToTheNewestRow();
    void refreshTakesInNewRows();
    void trimAndAppendAreRowChanges();
    void offScreenGridTakesInNoWrites_data();
    void offScreenGridTakesInNoWrites();
    void writesRefreshAtABoundedRate();
    void largeViewReadsItsRowsByPage_data();
    void largeViewReadsItsRowsByPage();
    void heldViewReadsNothing();
    void viewShowsOnlyTheGridColumns();
    void columnTitlesFollowTheLanguage();

private:
    void fill(const QList<CallRecord>& rows, bool temp = false);
    // The current rows' CNP numbers as "1234".
    QString order() const;

    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<RecordStore> m_store;
    RuntimeGlobals m_globals;
    std::unique_ptr<RuntimeOptions> m_opts;
    std::unique_ptr<RecordGridModel> m_model;
};

void TestRecordGrid::init()
{
    m_folder = std::make_unique<TempProgramFolder>();
    QVERIFY(Database::open(Database::MainConnection, m_folder->mainDatabase(), Database::OpenMode::OpenExisting)
                .isOpen());
    m_store = std::make_unique<RecordStore>(m_folder->paths());
    m_store->ensureRecordsTable();
    QVERIFY(RecordStore::openMemory());
    m_globals = RuntimeGlobals();
    m_opts = std::make_unique<RuntimeOptions>();
    m_model = std::make_unique<RecordGridModel>(m_globals, *m_opts, QString::fromLatin1(Database::MainConnection));
}

void TestRecordGrid::cleanup()
{
    m_model.reset();
    m_store.reset();
    RecordStore::tempTable().drop();
    Database::close(Database::MainConnection);
    m_folder.reset();
}

void TestRecordGrid::fill(const QList<CallRecord>& rows, bool temp)
{
    const CallRecordTable table = temp ? RecordStore::tempTable() : m_store->records();
    table.create();
    for (const CallRecord& r : rows) {
        table.append(r);
    }
}

QString TestRecordGrid::order() const
{
    QString out;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        out += m_model->record(i).CNP.right(1);
    }
    return out;
}

void TestRecordGrid::sortSequences_data()
{
    QTest::addColumn<bool>("filter");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QString>("expected");
    using L = QList<int>;
    const int date = RecordGridModel::ColDate, time = RecordGridModel::ColTime,
              number = RecordGridModel::ColNumber, ext = RecordGridModel::ColExtension;
    QTest::newRow("monitor starts oldest first") << false << "" << L {} << "1234";
    QTest::newRow("monitor date: newest first") << false << "" << L { date } << "4321";
    QTest::newRow("monitor date twice: oldest first") << false << "" << L { date, date } << "1234";
    QTest::newRow("time: ascending") << false << "" << L { time } << "3214";
    QTest::newRow("time twice: descending") << false << "" << L { time, time } << "4123";
    QTest::newRow("time thrice: ascending") << false << "" << L { time, time, time } << "3214";
    QTest::newRow("time then date: ascending") << false << "" << L { time, date } << "1234";
    QTest::newRow("number") << false << "" << L { number } << "4231";
    QTest::newRow("extension, equal keys in stored order") << false << "" << L { ext } << "1324";
    QTest::newRow("201 only") << false << "201" << L {} << "13";
    QTest::newRow("201 date") << false << "201" << L { date } << "31";
    QTest::newRow("201 number") << false << "201" << L { number } << "31";
    QTest::newRow("201 time twice") << false << "201" << L { time, time } << "13";
    QTest::newRow("201 extension descending, equal keys in stored order") << false << "201" << L { ext, ext } << "13";
    QTest::newRow("quote never widens") << false << "201' OR '1'='1" << L { date } << "";
    QTest::newRow("filter starts by date, time, extension") << true << "" << L {} << "2134";
    QTest::newRow("filter date: ascending first") << true << "" << L { date } << "1234";
    QTest::newRow("filter date twice") << true << "" << L { date, date } << "4321";
    QTest::newRow("filter number") << true << "" << L { number } << "4231";
}

// Title clicks follow the toggle rules; a user with an extension sees only its
// rows through every sort.
void TestRecordGrid::sortSequences()
{
    QFETCH(bool, filter);
    QFETCH(QString, extension);
    QFETCH(QList<int>, clicks);
    QFETCH(QString, expected);
    fill(fourCalls());
    if (filter) {
        QList<CallRecord> scrambled = fourCalls();
        std::swap(scrambled[0], scrambled[3]);
        fill(scrambled, true);
        m_model->showFilter();
    } else {
        m_model->showMonitor(extension, false);
    }
    for (int column : clicks) {
        m_model->sortByColumn(column);
    }
    QCOMPARE(order(), expected);
    if (!extension.isEmpty()) {
        for (int i = 0; i < m_model->rowCount(); ++i) {
            QCOMPARE(m_model->record(i).C3, extension);
        }
    }
}

// With colours on a row takes the fill, font and text colour of its call type
// (another type keeps the grid's own); with colours off rows alternate.
void TestRecordGrid::cellStyles()
{
    QList<CallRecord> rows = fourCalls();
    rows << row(5, "2026-01-03", "12:00:00", "201", "0700", "7");
    fill(rows);
    m_globals.RowStyles[2] = { "Courier New", 14, 0x0000FF, true, true, 0x00FF00 };
    m_opts->ColorsDisplay = true;
    m_model->showMonitor({}, false);
    auto cell = [&](int r, int c, int role) { return m_model->data(m_model->index(r, c), role); };

    QCOMPARE(cell(1, 4, Qt::BackgroundRole).value<QColor>(), QColor(0, 0xFF, 0)); // $00FF00 is green
    QCOMPARE(cell(1, 4, Qt::ForegroundRole).value<QColor>(), QColor(0xFF, 0, 0)); // $0000FF is red
    const QFont f = cell(1, 0, Qt::FontRole).value<QFont>();
    QCOMPARE(f.family(), QStringLiteral("Courier New"));
    QCOMPARE(f.pointSize(), 14);
    QVERIFY(f.bold() && f.italic());
    QCOMPARE(cell(0, 0, Qt::BackgroundRole).value<QColor>(), RecordGridModel::fromBgr(m_globals.RowStyles[1].backgroundColor));
    QVERIFY(!cell(4, 0, Qt::BackgroundRole).isValid()); // type "7"
    QVERIFY(!cell(4, 0, Qt::FontRole).isValid());

    // Colours are read live: switched off, the same rows are zebra whatever their type.
    m_opts->ColorsDisplay = false;
    for (int r = 0; r < 5; ++r) {
        QCOMPARE(cell(r, 2, Qt::BackgroundRole).value<QColor>(),
            r % 2 == 0 ? QColor(0xC9, 0xDA, 0xED) : QColor(0xE2, 0xEB, 0xF5));
        QVERIFY(!cell(r, 2, Qt::FontRole).isValid());
    }
    QCOMPARE(RecordGridModel::selectionBackground(), QColor(0xFE, 0xEB, 0xA9));
    QCOMPARE(RecordGridModel::selectionForeground(), QColor(0, 0, 0x80));
    QCOMPARE(cell(0, RecordGridModel::ColCallType, Qt::TextAlignmentRole).toInt() & Qt::AlignRight, int(Qt::AlignRight));
}

// Only "Tip apel" carries an icon, and only on a row with a recording: voice,
// playing, or data for a file that is not a voice recording.
void TestRecordGrid::icons()
{
    fill({ row(1, "2026-01-01", "10:00:00", "201", "1", "1"),
        row(2, "2026-01-01", "10:00:01", "201", "2", "1", "2026010110000100000001", true),
        row(3, "2026-01-01", "10:00:02", "201", "3", "1", "2026010110000200000002", true),
        row(4, "2026-01-01", "10:00:03", "201", "4", "0", "2026010110000300000003", false) });
    m_model->showMonitor({}, false);
    m_model->setPlayingRecordId("2026010110000200000002");
    using K = RecordGridModel::IconKind;
    const K expected[] = { K::None, K::Voice, K::Playing, K::Data };
    const int c8 = RecordGridModel::ColCallType;
    for (int r = 0; r < 4; ++r) {
        const QModelIndex i = m_model->index(r, c8);
        QCOMPARE(K(i.data(RecordGridModel::IconKindRole).toInt()), expected[r]);
        QCOMPARE(i.data(Qt::DecorationRole).isValid(), expected[r] != K::None);
        QCOMPARE(i.data().toString(), QStringLiteral("Intrare")); // the stored text stays readable
        QCOMPARE(K(m_model->index(r, 3).data(RecordGridModel::IconKindRole).toInt()), K::None);
    }
    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    m_model->setPlayingRecordId({});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(K(m_model->index(2, c8).data(RecordGridModel::IconKindRole).toInt()), K::Voice);
}

void TestRecordGrid::monitorAfterFilterDropsTheResult()
{
    fill(fourCalls());
    fill({ row(9, "2025-12-31", "23:00:00", "209", "0", "1") }, true);
    m_model->showFilter();
    QCOMPARE(order(), QStringLiteral("9"));
    // A change of user reloads the monitor and keeps the filter result.
    m_model->showMonitor({}, false);
    QVERIFY(RecordStore::tempTable().exists());
    m_model->showFilter();
    m_model->showMonitor({}, true);
    QVERIFY(!RecordStore::tempTable().exists());
    QCOMPARE(m_model->view(), RecordGridModel::View::Monitor);
    m_model->sortByColumn(RecordGridModel::ColDate);
    QCOMPARE(order(), QStringLiteral("4321"));
    // "Filtrare" without a result shows no rows and fails nothing.
    m_model->showFilter();
    QCOMPARE(m_model->rowCount(), 0);
}

void TestRecordGrid::refreshMovesToTheNewestRow()
{
    fill(fourCalls());
    m_model->showMonitor("201", false);
    m_model->sortByColumn(RecordGridModel::ColDate); // newest first
    QSignalSpy move(m_model.get(), &RecordGridModel::moveToRowRequested);
    m_store->records().append(row(5, "2026-01-03", "12:00:00", "201", "0700", "1"));
    m_store->records().append(row(6, "2026-01-03", "12:00:01", "202", "0700", "1"));
    m_model->refresh();
    QCOMPARE(order(), QStringLiteral("531")); // the order and the user's restriction stay
    QCOMPARE(move.count(), 1);
    QCOMPARE(move.at(0).at(0).toInt(), 2);
}

// A refresh tells the grid only what changed: rows added are inserted where the
// order puts them, rows gone are removed, and of the kept rows only those whose
// values changed are announced; the model is never reset for that.
void TestRecordGrid::refreshTakesInNewRows()
{
    fill(fourCalls());
    m_model->showMonitor({}, false);
    QCOMPARE(m_model->record(1).C4, QStringLiteral("0720")); // a page is at hand
    QSignalSpy reset(m_model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(m_model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(m_model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy move(m_model.get(), &RecordGridModel::moveToRowRequested);

    m_store->records().append(row(5, "2026-01-03", "12:00:00", "201", "0700", "1"));
    m_store->records().append(row(6, "2026-01-03", "12:00:01", "202", "0701", "1"));
    CallRecord tied = m_store->records().findFirst("CNP", row(2, "", "", "", "", "").CNP).value();
    tied.C9 = QStringLiteral("2026010109000000000002");
    m_store->records().update(tied);
    m_model->refresh();
    QCOMPARE(reset.count(), 0);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 4);
    QCOMPARE(inserted.at(0).at(2).toInt(), 5);
    // Only the row that changed is drawn again.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 1);
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>().row(), 1);
    QCOMPARE(order(), QStringLiteral("123456"));
    QCOMPARE(m_model->record(1).C9, tied.C9); // not the copy read before
    QCOMPARE(move.last().at(0).toInt(), 5);

    // A row written with an older key is inserted where the order puts it.
    m_store->records().append(row(0, "2025-12-31", "12:00:00", "201", "0702", "1"));
    m_model->refresh();
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(inserted.at(1).at(1).toInt(), 0);
    QCOMPARE(inserted.at(1).at(2).toInt(), 0);
    QCOMPARE(order(), QStringLiteral("0123456"));

    // Rows gone are removed, never shown from memory.
    QSqlQuery del(QSqlDatabase::database(Database::MainConnection));
    QVERIFY(del.exec("DELETE FROM \"Records\" WHERE CNP LIKE '%000' OR CNP LIKE '%003'"));
    m_model->refresh();
    QCOMPARE(removed.count(), 2);
    QCOMPARE(order(), QStringLiteral("12456"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(reset.count(), 0);

    // The same monitor asked for again (a new login with the same extension)
    // takes in what is new.
    m_store->records().append(row(7, "2026-01-04", "12:00:00", "201", "0703", "1"));
    m_model->showMonitor({}, false);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(order(), QStringLiteral("124567"));
    m_model->showMonitor("201", false); // another extension is another view
    QCOMPARE(reset.count(), 1);
    QCOMPARE(order(), QStringLiteral("157"));
}

// A trim of the monitor while calls come in: the oldest rows leave the top and
// the new ones join at the end in one refresh, as row changes; the grid stays on
// the newest row and draws none of the rows it kept again.
void TestRecordGrid::trimAndAppendAreRowChanges()
{
    QList<CallRecord> six;
    for (int n = 1; n <= 6; ++n) {
        six << row(n, "2026-01-01", QStringLiteral("10:00:0%1").arg(n), "201", "07", "1");
    }
    fill(six);
    RecordGridView view(m_model.get());
    m_model->showMonitor({}, false);
    for (int r = 0; r < m_model->rowCount(); ++r) {
        m_model->record(r); // the grid has drawn every row
    }
    QCOMPARE(view.currentRow(), 5);
    QSignalSpy reset(m_model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(m_model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(m_model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);

    for (int n = 7; n <= 9; ++n) {
        m_store->records().append(row(n, "2026-01-01", QStringLiteral("10:00:0%1").arg(n), "201", "07", "1"));
    }
    QCOMPARE(m_store->PackTable(5), 4);
    m_model->refresh();
    QCOMPARE(reset.count(), 0);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(1).toInt(), 0);
    QCOMPARE(removed.at(0).at(2).toInt(), 3);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 2);
    QCOMPARE(inserted.at(0).at(2).toInt(), 4);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(order(), QStringLiteral("56789"));
    QCOMPARE(view.currentRow(), 4);

    // Rows that changed places (a new sort key under another order) read the view anew.
    m_model->sortByColumn(RecordGridModel::ColTime);
    QCOMPARE(reset.count(), 1);
    CallRecord moved = m_store->records().findFirst("CNP", row(9, "", "", "", "", "").CNP).value();
    moved.C2 = QStringLiteral("09:00:00");
    m_store->records().update(moved);
    m_model->refresh();
    QCOMPARE(reset.count(), 2);
    QCOMPARE(order(), QStringLiteral("95678"));
}

void TestRecordGrid::offScreenGridTakesInNoWrites_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("grid hidden") << QStringLiteral("hidden");
    QTest::newRow("window minimised") << QStringLiteral("minimised");
    QTest::newRow("window hidden") << QStringLiteral("window hidden");
}

// A grid off the screen reads nothing however many writes come; back on the
// screen it takes them in at once, in one refresh, and moves to the newest row.
void TestRecordGrid::offScreenGridTakesInNoWrites()
{
    QFETCH(QString, how);
    // The clock stands still: after a refresh every write waits for the interval.
    FakeClock clock;
    Clock::setInstance(&clock);
    const auto restore = qScopeGuard([] { Clock::setInstance(nullptr); });
    fill(fourCalls());
    QWidget window;
    auto* view = new RecordGridView(m_model.get(), &window);
    m_model->showMonitor({}, false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(view->currentRow(), 3);

    auto away = [&] {
        if (how == QLatin1String("hidden")) {
            view->hide();
        } else if (how == QLatin1String("minimised")) {
            window.showMinimized();
        } else {
            window.hide();
        }
        QTRY_VERIFY(!view->isVisible() || window.isMinimized());
        QCoreApplication::processEvents(); // the window system's echo of the change
    };
    auto back = [&] {
        if (how == QLatin1String("hidden")) {
            view->show();
        } else {
            window.showNormal();
        }
        QCoreApplication::processEvents();
    };
    auto write = [&](int n) {
        m_store->records().append(row(n, "2026-01-05", "12:00:00", "201", "07", "1"));
        m_model->recordsChanged();
    };
    // A write whose refresh still waits for the interval when the grid goes.
    m_model->recordsChanged();
    write(5);
    QVERIFY(m_model->refreshPending());
    QSignalSpy inserted(m_model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(m_model.get(), &QAbstractItemModel::modelReset);
    away();
    for (int n = 6; n <= 8; ++n) {
        write(n);
    }
    QTest::qWait(RecordGridModel::RefreshIntervalMs * 2);
    QCOMPARE(m_model->rowCount(), 4);
    QCOMPARE(inserted.count() + reset.count(), 0);

    back();
    QTRY_COMPARE(m_model->rowCount(), 8);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(view->currentRow(), 7);
    QCOMPARE(order(), QStringLiteral("12345678"));

    // Only a refresh that was still to come when the grid went.
    write(9);
    QVERIFY(m_model->refreshPending());
    away();
    QTest::qWait(RecordGridModel::RefreshIntervalMs * 2);
    QCOMPARE(m_model->rowCount(), 8);
    back();
    QTRY_COMPARE(m_model->rowCount(), 9);
    QCOMPARE(view->currentRow(), 8);
}

// However many writes come, the monitor is refreshed at once for the first and
// then at most once per interval, with everything written by then.
void TestRecordGrid::writesRefreshAtABoundedRate()
{
    FakeClock clock;
    Clock::setInstance(&clock);
    const auto restore = qScopeGuard([] { Clock::setInstance(nullptr); });
    fill(fourCalls());
    m_model->showMonitor({}, false);
    QSignalSpy move(m_model.get(), &RecordGridModel::moveToRowRequested);

    for (int n = 5; n < 105; ++n) {
        m_store->records().append(row(n, "2026-01-05", "12:00:00", "201", "07", "1"));
        m_model->recordsChanged();
        clock.advanceMs(2);
    }
    QCOMPARE(move.count(), 1); // the first write, at once
    QCOMPARE(m_model->rowCount(), 5);
    QVERIFY(m_model->refreshPending());
    clock.advanceMs(RecordGridModel::RefreshIntervalMs);
    m_model->refreshTick();
    QCOMPARE(move.count(), 2);
    QCOMPARE(m_model->rowCount(), 104);
    QVERIFY(!m_model->refreshPending());
    // A write after a quiet interval is shown at once again.
    clock.advanceMs(RecordGridModel::RefreshIntervalMs);
    m_store->records().append(row(105, "2026-01-06", "12:00:00", "201", "07", "1"));
    m_model->recordsChanged();
    QCOMPARE(m_model->rowCount(), 105);
    QCOMPARE(move.count(), 3);
    // The timer itself does the deferred refresh.
    m_store->records().append(row(106, "2026-01-06", "12:00:01", "201", "07", "1"));
    m_model->recordsChanged();
    QVERIFY(m_model->refreshPending());
    QTRY_COMPARE(m_model->rowCount(), 106);
}

void TestRecordGrid::largeViewReadsItsRowsByPage_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("twice");
    QTest::newRow("filter order") << -1 << false;
    QTest::newRow("number ascending") << int(RecordGridModel::ColNumber) << false;
    QTest::newRow("time descending") << int(RecordGridModel::ColTime) << true;
}

// A result of many pages: every row the grid asks for, in any order and after
// pages were let go, is the row of the view's order; the export sees every row.
void TestRecordGrid::largeViewReadsItsRowsByPage()
{
    QFETCH(int, column);
    QFETCH(bool, twice);
    const int count = RecordGridModel::PageRows * (RecordGridModel::KeptPages + 3) + 7;
    const CallRecordTable temp = RecordStore::tempTable();
    temp.create();
    for (int i = 0; i < count; ++i) {
        // Days, times and numbers out of step with the stored order.
        const int k = (i * 7919) % count;
        temp.append(row(i, QStringLiteral("2026-02-%1").arg(1 + k % 28, 2, 10, QLatin1Char('0')),
            QTime(0, 0).addSecs((k * 37) % 86400).toString("hh:mm:ss"), "201", QString::number(k * 13 % 1000), "1"));
    }
    m_model->showFilter();
    if (column >= 0) {
        m_model->sortByColumn(column);
        if (twice) {
            m_model->sortByColumn(column);
        }
    }
    QCOMPARE(m_model->rowCount(), count);
    const QList<CallRecord> all = m_model->rows();
    QCOMPARE(all.size(), count);
    auto key = [&](const CallRecord& r) {
        return column < 0 ? r.C1 + r.C2 + r.C3 : r.value(CallRecord::columns().at(column)).toString();
    };
    for (int i = 1; i < count; ++i) {
        QVERIFY(twice ? key(all.at(i - 1)) >= key(all.at(i)) : key(all.at(i - 1)) <= key(all.at(i)));
    }
    // From the end backwards, then a stride across every page.
    for (int i = count - 1; i >= 0; i -= 97) {
        QCOMPARE(m_model->record(i).CNP, all.at(i).CNP);
        QCOMPARE(m_model->index(i, RecordGridModel::ColNumber).data().toString(), all.at(i).C4);
    }
    for (int i = 0; i < count; i += 61) {
        QCOMPARE(m_model->record(i).CNP, all.at(i).CNP);
    }
    const int middle = count / 2;
    QCOMPARE(m_model->rowOfRecording(QString()), -1);
    QCOMPARE(m_model->record(count), CallRecord());
    QCOMPARE(m_model->record(middle).rowId, all.at(middle).rowId);
}

// Held (the start-up before the tables exist), the view reads nothing and says
// nothing; released, it reads the last view asked for, once.
void TestRecordGrid::heldViewReadsNothing()
{
    QSqlQuery drop(QSqlDatabase::database(Database::MainConnection));
    QVERIFY(drop.exec("DROP TABLE \"Records\""));
    EventLog::instance().clear();
    QSignalSpy reset(m_model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy move(m_model.get(), &RecordGridModel::moveToRowRequested);
    m_model->setHeld(true);
    m_model->showMonitor({}, false, false);
    m_model->showMonitor("201", false, true);
    m_model->refresh();
    QCOMPARE(m_model->rowCount(), 0);
    QCOMPARE(reset.count(), 0);
    QVERIFY(EventLog::instance().lines().isEmpty());

    m_store->ensureRecordsTable();
    fill(fourCalls());
    m_model->setHeld(false);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(order(), QStringLiteral("13"));
    QCOMPARE(move.count(), 1);
    QCOMPARE(move.at(0).at(0).toInt(), 1);
    QVERIFY(EventLog::instance().lines().isEmpty());
}

void TestRecordGrid::viewShowsOnlyTheGridColumns()
{
    fill(fourCalls());
    m_globals.FieldWidths[3] = 40;
    RecordGridView view(m_model.get());
    m_model->showMonitor({}, false);
    QStringList titles;
    for (int c = 0; c < m_model->columnCount(); ++c) {
        QVERIFY(!view.isColumnHidden(c));
        titles << m_model->headerData(c, Qt::Horizontal).toString();
    }
    QCOMPARE(titles,
        QStringList({ "Data", "Ora", "Interior", "Numar format / CLIP", "Trunchi", "Durata conversatie",
            "Durata inregistrare", "Tip apel" }));
    QVERIFY(view.columnWidth(3) > view.columnWidth(1) * 3);
    QCOMPARE(view.currentRow(), 3); // on the newest row
    // A title click sorts through the header.
    emit view.horizontalHeader()->sectionClicked(RecordGridModel::ColDate);
    QCOMPARE(order(), QStringLiteral("4321"));
    QCOMPARE(view.currentRow(), 3);
}

void TestRecordGrid::columnTitlesFollowTheLanguage()
{
    m_model->setColumnTitles({ "Date", "Time", "", "Number" });
    QCOMPARE(m_model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Date"));
    QCOMPARE(m_model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Interior")); // no translation
    QCOMPARE(m_model->headerData(7, Qt::Horizontal).toString(), QStringLiteral("Tip apel"));
}

QTEST_MAIN(TestRecordGrid)
#include "tst_recordgrid.moc"
