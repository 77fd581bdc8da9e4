#pragma once

#include "CallRecord.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>

struct RuntimeGlobals;
struct RuntimeOptions;

// The rows of the record grid: the live monitor over table `Records` of the main
// database, or the multi-day filter result in the in-memory table `Temp`.
//
// Columns are the eight shown ones, C1 ("Data") to C8 ("Tip apel"); the hidden
// fields (recording id, type, voice flag, extension, record id) are read through
// record(). Cell styles are data: background, foreground and font by
// the row's call type (C10) and the row styles of the globals when "Colors
// display" is on (read live from the options), zebra rows otherwise; the "Tip
// apel" (C8) cell of a row with a recording carries an icon (IconKindRole). The
// selection colours are constants the view paints with.
//
// The model reads only what the grid shows: a load reads the row ids of the view
// in its order (8 bytes a row), and the rows themselves are read a page at a time
// when the grid asks for them, a few pages kept. A year's filter result thus costs
// little more than `Temp` itself. refresh() takes in the rows added since the last
// read when the view's order allows it (rowsInserted, the grid keeps its state),
// and reads the row ids again otherwise; recordsChanged() refreshes at most every
// RefreshIntervalMs however many writes come.
//
// Sorting follows the title-click rules: the date column sorts by CNP, and a
// second click on the same key turns an ascending order into a descending one.
// Every value reaching SQL is bound and ORDER BY comes from the column list.
// A failed query leaves the model empty and writes one event-log line. GUI thread.
class RecordGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum class View { Monitor, Filter };
    enum class IconKind { None, Voice, Data, Playing };
    enum Roles { IconKindRole = Qt::UserRole + 1, RecordIdRole };
    enum Column { ColDate = 0, ColTime, ColExtension, ColNumber, ColTrunk, ColTalk, ColRecording, ColCallType };
    static constexpr int VisibleColumns = 8;
    static constexpr int ColumnCount = VisibleColumns;

    // Selected cell: fill $A9EBFE, navy text, bold.
    static QColor selectionBackground() { return QColor(0xFE, 0xEB, 0xA9); }
    static QColor selectionForeground() { return QColor(0x00, 0x00, 0x80); }
    // Zebra rows by record number (1-based): odd $EDDAC9, even $F5EBE2.
    static QColor oddRowColour() { return QColor(0xC9, 0xDA, 0xED); }
    static QColor evenRowColour() { return QColor(0xE2, 0xEB, 0xF5); }
    // A $00BBGGRR colour value as stored in the settings.
    static QColor fromBgr(int bgr);

    // Rows read at once when the grid asks for one that is not at hand, and pages kept.
    static constexpr int PageRows = 128;
    static constexpr int KeptPages = 8;
    // The shortest time between two refreshes that follow writes.
    static constexpr int RefreshIntervalMs = 250;

    RecordGridModel(const RuntimeGlobals& globals, const RuntimeOptions& options, const QString& mainConnection,
        QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The monitor over `Records`, limited to C3 = `extension` when it is not
    // empty, in creation order (CNP ascending). `dropFilter` deletes the filter
    // result first (the "Monitor" command does; a change of user does not).
    // `toLastRow` asks the view to move to the newest row.
    void showMonitor(const QString& extension, bool dropFilter, bool toLastRow = true);
    // The filter result in `Temp` ordered by date, time and extension; the view
    // moves to its last row. An absent `Temp` shows no rows.
    void showFilter();
    // A click on the title of `column`.
    void sortByColumn(int column);
    // Brings the current view up to date with its table and moves to the last row
    // (a write to `Records` while the monitor is shown): rows added at the end of
    // the view's order are inserted, changed rows are read again when shown, and
    // anything else (rows gone, a new row inside the order) reads the view again.
    void refresh();
    // A write to `Records`: refresh() now when the last one lies RefreshIntervalMs
    // back, else once when that time is up (refreshTick()).
    void recordsChanged();
    // The deferred refresh of recordsChanged() (a timer handler).
    void refreshTick();
    bool refreshPending() const { return m_refreshTimer.isActive(); }

    // While held, the view's requests are kept and nothing is read (the start-up,
    // before the tables exist and the services listen); releasing reads the last
    // view asked for, once.
    void setHeld(bool held);
    bool isHeld() const { return m_held; }

    View view() const { return m_view; }
    QString extension() const { return m_extension; }
    // The current ORDER BY key ("CNP", "C2" ... or "C1, C2, C3") and direction.
    QString orderKey() const { return m_orderKey; }
    bool descending() const { return m_descending; }

    // The record shown in `row` (an empty record outside the rows or when it is gone).
    CallRecord record(int row) const;
    // Every row of the current view in its order, read from its query (not from
    // the pages at hand); empty on a failed read (logged).
    QList<CallRecord> rows() const;
    // The row of the record with recording id `id`; -1 when none.
    int rowOfRecording(const QString& id) const;

    // The recording being played (its icon changes); empty for none.
    void setPlayingRecordId(const QString& id);
    QString playingRecordId() const { return m_playingId; }

    // Translated column titles for C1..C8; empty entries keep the design labels.
    void setColumnTitles(const QStringList& titles);
    // Row styles or "Colors display" changed: every cell repaints.
    void stylesChanged();

    // The display width in characters of a visible column (settings "Field1".."Field8").
    int columnWidthChars(int column) const;

signals:
    // The view moves its current row to `row` (the newest after a reload).
    void moveToRowRequested(int row);

private:
    void load(bool toLastRow);
    // Appends the rows added since the last read when they all sort after the
    // current last row; false when the view must be read again.
    bool takeInNewRows();
    // After takeInNewRows(): the pages at hand are dropped and the grid draws again.
    void shownRowsChanged(bool toLastRow);
    QString orderClause() const;
    // The table, connection and WHERE part of the current view; empty table when
    // there is nothing to read (no filter result).
    struct Source
    {
        QString connection;
        QString table;
        QString where; // " WHERE C3 = ?" or empty
        QVariantList values;
    };
    Source source() const;
    bool isDefaultMonitorOrder() const;
    const CallRecord* cached(int row) const;
    void dropPages();

    const RuntimeGlobals& m_globals;
    const RuntimeOptions& m_options;
    QString m_mainConnection;
    View m_view = View::Monitor;
    QString m_extension;
    QString m_orderKey = QStringLiteral("CNP");
    bool m_descending = false;
    // The view's rows by rowid, in the view's order; their sum and the largest
    // rowid of the table when they were read, to tell new rows from changed ones.
    QList<qint64> m_rowIds;
    qint64 m_rowIdSum = 0;
    qint64 m_maxRowId = 0;
    bool m_loaded = false;
    bool m_held = false;
    bool m_heldLoad = false; // a request came while held
    bool m_heldToLastRow = false;
    mutable QHash<int, QList<CallRecord>> m_pages;
    mutable QList<int> m_pageUse; // most recently used last
    QTimer m_refreshTimer;
    qint64 m_lastRefreshTick = -1;
    QString m_playingId;
    QStringList m_titles;
};
