#pragma once

#include "CallRecord.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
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
// little more than `Temp` itself. refresh() reads the row ids again and tells the
// grid only what changed: rows gone (a trim) are removed, rows added are
// inserted where the order puts them, and of the rows kept only those whose
// values changed are announced, so the grid keeps its state and draws only what
// moved; a view whose rows changed places is read anew (a reset).
// recordsChanged() refreshes at most every RefreshIntervalMs however many writes
// come, and not at all while the grid is off the screen (setShown): the refresh
// it missed comes once when the grid is back.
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
    // (a write to `Records` while the monitor is shown): rows gone are removed,
    // rows added inserted, kept rows whose values changed announced; rows that
    // changed places make it read the view again. Off the screen, only noted.
    void refresh();
    // A write to `Records`: refresh() now when the last one lies RefreshIntervalMs
    // back, else once when that time is up (refreshTick()); while the grid is off
    // the screen, only noted.
    void recordsChanged();
    // The deferred refresh of recordsChanged() (a timer handler).
    void refreshTick();
    bool refreshPending() const { return m_refreshTimer.isActive(); }

    // While held, the view's requests are kept and nothing is read (the start-up,
    // before the tables exist and the services listen); releasing reads the last
    // view asked for, once.
    void setHeld(bool held);
    bool isHeld() const { return m_held; }

    // Whether the grid is on the screen (the view says; true until it says
    // otherwise). Writes reach a grid off the screen only as one refresh when it
    // is shown again.
    void setShown(bool shown);
    bool isShown() const { return m_shown; }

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
    // The font and its colour of row style `set` (0 to 3: call types "0" to "3").
    QFont rowFont(int set) const;
    QColor rowFontColour(int set) const;
    // Row styles or "Colors display" changed: every cell repaints.
    void stylesChanged();

    // The display width in characters of a visible column (settings "Field1".."Field8").
    int columnWidthChars(int column) const;

signals:
    // The view moves its current row to `row` (the newest after a reload).
    void moveToRowRequested(int row);

private:
    void load(bool toLastRow);
    // Reads the view's row ids again and applies the difference as removed and
    // inserted rows, then announces the kept rows whose values changed; false,
    // with nothing changed, when rows changed places (the view must be read again).
    bool takeInChanges();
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
    // The view's row ids in its order; throws DbError.
    QList<qint64> readRowIds() const;

    const RuntimeGlobals& m_globals;
    const RuntimeOptions& m_options;
    QString m_mainConnection;
    View m_view = View::Monitor;
    QString m_extension;
    QString m_orderKey = QStringLiteral("CNP");
    bool m_descending = false;
    // The view's rows by rowid, in the view's order.
    QList<qint64> m_rowIds;
    bool m_loaded = false;
    bool m_held = false;
    bool m_shown = true;
    bool m_stale = false; // a write came while the grid was off the screen
    bool m_heldLoad = false; // a request came while held
    bool m_heldToLastRow = false;
    mutable QHash<int, QList<CallRecord>> m_pages;
    mutable QList<int> m_pageUse; // most recently used last
    // A page was let go since the row ids were last read: a row the grid drew
    // may no longer be at hand to compare.
    mutable bool m_pageDropped = false;
    QTimer m_refreshTimer;
    qint64 m_lastRefreshTick = -1;
    QString m_playingId;
    QStringList m_titles;
};
