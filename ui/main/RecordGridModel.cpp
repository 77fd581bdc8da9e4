/*
 * Shows call records from an SQL table: the live monitor table on the main connection, or the
 * in-memory filter table. A load reads only the row ids of the view, in the view's order. Whole
 * rows are read a page at a time when data() asks for a cell, through cached(), which keeps a few
 * pages and lets the least recently used one go. Both load() and takeInChanges() go through
 * readRowIds(), which builds its query from source() and orderClause(). refresh(),
 * recordsChanged() and the single-shot timer space out updates, while setHeld() and setShown() put
 * reads off and note them in m_heldLoad and m_stale.
 */
#include "RecordGridModel.h"

#include "CallRecordTable.h"
#include "Clock.h"
#include "DbWrite.h"
#include "DialogStyle.h"
#include "EventTexts.h"
#include "Globals.h"
#include "RecordStore.h"
#include "RuntimeOptions.h"
#include "Translation.h"

#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <vector>

namespace {
// The design labels of C1..C8.
const char* const DesignTitles[RecordGridModel::VisibleColumns] = { "Data", "Ora", "Interior", "Numar format / CLIP",
    "Trunchi", "Durata conversatie", "Durata inregistrare", "Tip apel" };

// The order the filter gives its result.
const QString FilterOrder = QStringLiteral("C1, C2, C3");

// The grid icons are drawn wide, for a cell that they cover whole: a speaker
// with its sound for a voice recording, the same in green with a play mark for
// the recording being played, a page for any other file.
QIcon drawIcon(RecordGridModel::IconKind kind)
{
    // The pixmap is four times as wide as it is tall so the icon can cover the whole call-type
    // cell; every shape below is placed in this 96 by 24 space, with the figures drawn between x
    // 30 and 76.
    const QSize size(96, 24);
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const bool playing = kind == RecordGridModel::IconKind::Playing;
    // The data kind is a page with a folded corner and text lines at y 11, 15 and 19; it returns
    // early, so none of the speaker drawing applies to it.
    if (kind == RecordGridModel::IconKind::Data) {
        const QColor ink(0x55, 0x5F, 0x6B);
        QPolygonF page({ QPointF(38, 2), QPointF(54, 2), QPointF(60, 8), QPointF(60, 22), QPointF(38, 22) });
        p.setPen(QPen(ink, 1.5));
        p.setBrush(QColor(0xF4, 0xF4, 0xF0));
        p.drawPolygon(page);
        p.drawLine(QPointF(54, 2), QPointF(54, 8));
        p.drawLine(QPointF(54, 8), QPointF(60, 8));
        for (int y = 11; y <= 19; y += 4) {
            p.drawLine(QPointF(42, y), QPointF(56, y));
        }
        return QIcon(pm);
    }
    // Voice and Playing share the speaker shape and differ only in ink, green for the recording
    // being played.
    const QColor ink = playing ? QColor(0x1E, 0x8C, 0x2E) : QColor(0x1F, 0x4E, 0x9A);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRect(QRectF(30, 8, 6, 8));
    p.drawPolygon(QPolygonF({ QPointF(36, 8), QPointF(44, 3), QPointF(44, 21), QPointF(36, 16) }));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 2));
    // Three arcs of radius 5, 9 and 13 are centred on the speaker's mouth at (44, 12). Qt takes
    // angles in sixteenths of a degree, so a start of -45*16 with a span of 90*16 draws the
    // quarter facing right.
    for (int i = 0; i < 3; ++i) {
        const qreal r = 5 + 4 * i;
        p.drawArc(QRectF(44 - r, 12 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
    }
    // Only the playing icon adds a triangular play mark to the right of the sound arcs.
    if (playing) {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawPolygon(QPolygonF({ QPointF(64, 5), QPointF(76, 12), QPointF(64, 19) }));
    }
    return QIcon(pm);
}

// All three icons are drawn on the first call, whatever kind is asked for, and later calls return
// copies of these statics; None gives a null icon.
QIcon iconFor(RecordGridModel::IconKind kind)
{
    static const QIcon voice = drawIcon(RecordGridModel::IconKind::Voice);
    static const QIcon data = drawIcon(RecordGridModel::IconKind::Data);
    static const QIcon playing = drawIcon(RecordGridModel::IconKind::Playing);
    switch (kind) {
    case RecordGridModel::IconKind::Voice:
        return voice;
    case RecordGridModel::IconKind::Data:
        return data;
    case RecordGridModel::IconKind::Playing:
        return playing;
    case RecordGridModel::IconKind::None:
        break;
    }
    return {};
}
} // namespace

// The low byte is red in the stored $00BBGGRR form; for example 0x00A9EBFE gives red 0xFE, green
// 0xEB and blue 0xA9.
QColor RecordGridModel::fromBgr(int bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

RecordGridModel::RecordGridModel(
    const RuntimeGlobals& globals, const RuntimeOptions& options, const QString& mainConnection, QObject* parent)
    : QAbstractTableModel(parent)
    , m_globals(globals)
    , m_options(options)
    , m_mainConnection(mainConnection)
{
    // Single-shot so that at most one deferred refresh is pending; recordsChanged() starts it with
    // whatever is left of RefreshIntervalMs.
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &RecordGridModel::refreshTick);
}

// The model is flat, so only the invisible root has rows; the count is the number of row ids
// loaded, not the number of rows read so far.
int RecordGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rowIds.size()); }

int RecordGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

Qt::ItemFlags RecordGridModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QVariant RecordGridModel::data(const QModelIndex& index, int role) const
{
    // The column check matters here; a row past the end would also make cached() return null.
    if (!index.isValid() || index.row() >= m_rowIds.size() || index.column() >= ColumnCount) {
        return {};
    }
    // The first cell asked for in a page makes cached() query all PageRows rows of that page at
    // once.
    const CallRecord* row = cached(index.row());
    if (!row) {
        return {};
    }
    const CallRecord& r = *row;
    const int column = index.column();
    const bool hasRecording = !r.C9.isEmpty();
    // C10 picks row style 0 to 3; any other text, empty included, gives -1, which turns type
    // styling off for that row.
    const int type = r.C10 == QLatin1String("0") ? 0
        : r.C10 == QLatin1String("1")            ? 1
        : r.C10 == QLatin1String("2")            ? 2
        : r.C10 == QLatin1String("3")            ? 3
                                                 : -1;
    const bool typeStyled = m_options.ColorsDisplay && type >= 0;

    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        // Columns map by position onto CallRecord::columns(), so column i shows the field with the
        // i-th name.
        return r.value(CallRecord::columns().at(column)).toString();
    }
    case Qt::TextAlignmentRole:
        // Fields C1 to C7 follow "Right alignment"; the call type stays right-aligned.
        return column == ColCallType ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                     : QVariant(int(Translator::textAlignment(m_globals.RightAlignment)));
    case Qt::BackgroundRole:
        if (typeStyled) {
            return fromBgr(m_globals.RowStyles[type].backgroundColor);
        }
        if (m_options.ColorsDisplay) {
            return {}; // another type keeps the grid's own colours
        }
        // Stripes count rows from 1, so row 0 is record 1 and takes the odd colour. They apply
        // only while "Colors display" is off.
        return (index.row() + 1) % 2 == 1 ? oddRowColour() : evenRowColour();
    case Qt::ForegroundRole:
        if (typeStyled) {
            return rowFontColour(type);
        }
        return {};
    case Qt::FontRole:
        if (typeStyled) {
            return rowFont(type);
        }
        return {};
    case IconKindRole:
    case Qt::DecorationRole: {
        IconKind kind = IconKind::None;
        // Only the call-type cell of a row with a recording id in C9 gets an icon. When C11 is
        // false it is a data file; otherwise it is Playing when C9 equals m_playingId, else Voice.
        if (column == ColCallType && hasRecording) {
            kind = !r.C11                                         ? IconKind::Data
                : (!m_playingId.isEmpty() && r.C9 == m_playingId) ? IconKind::Playing
                                                                  : IconKind::Voice;
        }
        if (role == IconKindRole) {
            return QVariant::fromValue(int(kind));
        }
        // None gives an empty QVariant, so the view draws no decoration.
        return kind == IconKind::None ? QVariant() : QVariant(iconFor(kind));
    }
    case RecordIdRole:
        return r.C9;
    default:
        return {};
    }
}

QVariant RecordGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    if (role == Qt::DisplayRole) {
        // A translated title wins when it exists and is not empty; otherwise the design label is
        // shown.
        if (section < m_titles.size() && !m_titles.at(section).isEmpty()) {
            return m_titles.at(section);
        }
        return QString::fromUtf8(DesignTitles[section]);
    }
    if (role == Qt::TextAlignmentRole) {
        const auto alignment
            = Translator::gridTitleAlignment(CallRecord::columns().at(section), m_globals.RightAlignment);
        // When the translator gives no alignment, the empty QVariant leaves the view's default.
        return alignment ? QVariant(int(*alignment)) : QVariant();
    }
    if (role == Qt::FontRole) {
        QFont f(QStringLiteral("Tahoma"));
        f.setBold(true);
        return f;
    }
    return {};
}

void RecordGridModel::showMonitor(const QString& extension, bool dropFilter, bool toLastRow)
{
    if (dropFilter) {
        // A failure to drop the filter table is caught here so that the monitor is still shown.
        try {
            if (RecordStore::openMemory()) {
                const CallRecordTable temp = RecordStore::tempTable();
                if (temp.exists()) {
                    temp.drop();
                }
            }
        } catch (const std::exception&) {
            // reported by the table; the monitor is shown all the same
        }
    }
    // The same monitor again (a change of user with the same extension, the
    // automatic login) takes in what changed instead of reading it all again.
    const bool same
        = m_loaded && !m_held && m_view == View::Monitor && m_extension == extension && isDefaultMonitorOrder();
    // The check above must read the old view, extension and order before these lines overwrite
    // them; the order always goes back to CNP ascending.
    m_view = View::Monitor;
    m_extension = extension;
    m_orderKey = QStringLiteral("CNP");
    m_descending = false;
    // When takeInChanges() fails (the read failed or rows changed places), this falls through to a
    // full load.
    if (same && takeInChanges()) {
        m_stale = false;
        if (toLastRow && !m_rowIds.isEmpty()) {
            emit moveToRowRequested(int(m_rowIds.size()) - 1);
        }
        return;
    }
    load(toLastRow);
}

void RecordGridModel::showFilter()
{
    // A filter result is always read whole with a reset, never merged into what was shown.
    m_view = View::Filter;
    m_orderKey = FilterOrder;
    m_descending = false;
    load(true);
}

void RecordGridModel::sortByColumn(int column)
{
    if (column < 0 || column >= ColumnCount) {
        return;
    }
    // The date column sorts by CNP, which is the monitor's default key. So the first click on it
    // in a fresh monitor (CNP ascending) already gives CNP descending, and the next click
    // ascending again.
    const QString key = column == ColDate ? QStringLiteral("CNP") : CallRecord::columns().at(column);
    // A second click on the key that is sorted ascending turns it round;
    // any other click sorts ascending.
    m_descending = (m_orderKey == key && !m_descending);
    m_orderKey = key;
    // Any sort reads the view again with a reset and moves to the last row.
    load(true);
}

void RecordGridModel::refresh()
{
    // A pending timer is stopped because this refresh covers the writes it was waiting for.
    m_refreshTimer.stop();
    if (!m_shown) {
        // Off the screen, nothing is read; setShown(true) calls refresh() later.
        m_stale = true;
        return;
    }
    // The time is taken before the hold check, so recordsChanged() spaces its refreshes from this
    // call even when the read is held.
    m_lastRefreshTick = Clock::instance().tickMs();
    if (m_held) {
        // The request is kept and carried out by setHeld(false), moving to the last row.
        m_heldLoad = true;
        m_heldToLastRow = true;
        return;
    }
    m_stale = false;
    // A view never loaded, a failed read or rows that changed places all fall back to a full load.
    if (!m_loaded || !takeInChanges()) {
        load(true);
        return;
    }
    if (!m_rowIds.isEmpty()) {
        emit moveToRowRequested(int(m_rowIds.size()) - 1);
    }
}

void RecordGridModel::setShown(bool shown)
{
    if (shown == m_shown) {
        return;
    }
    m_shown = shown;
    if (!shown) {
        // A refresh still to come is owed to the grid when it is back.
        m_stale = m_stale || m_refreshTimer.isActive();
        m_refreshTimer.stop();
    } else if (m_stale) {
        refresh();
    }
}

void RecordGridModel::recordsChanged()
{
    if (!m_shown) {
        m_stale = true;
        return;
    }
    // While the timer runs, more writes add nothing; the single refresh to come reads them all.
    if (m_refreshTimer.isActive()) {
        return; // the refresh to come takes this write in too
    }
    // With no refresh yet (-1), the whole interval counts as passed, so the first write refreshes
    // at once. For example, a last refresh 100 ms ago with an interval of 250 starts the timer for
    // 150 ms. A negative difference also refreshes at once.
    const qint64 since = m_lastRefreshTick < 0 ? RefreshIntervalMs : Clock::instance().tickMs() - m_lastRefreshTick;
    if (since >= RefreshIntervalMs || since < 0) {
        refresh();
    } else {
        m_refreshTimer.start(int(RefreshIntervalMs - since));
    }
}

void RecordGridModel::refreshTick()
{
    m_refreshTimer.stop();
    // In the filter view the deferred tick does nothing, since writes to the monitor table do not
    // change the filter result.
    if (m_view == View::Monitor) {
        refresh();
    }
}

void RecordGridModel::setHeld(bool held)
{
    if (held == m_held) {
        return;
    }
    m_held = held;
    if (held) {
        // Holding clears any earlier request, so releasing loads only what was asked for during
        // this hold.
        m_heldLoad = false;
        m_heldToLastRow = false;
        return;
    }
    if (m_heldLoad) {
        // Releasing does at most one load, moving to the last row if any held request asked for
        // it.
        load(m_heldToLastRow);
    }
}

bool RecordGridModel::isDefaultMonitorOrder() const
{
    // Incremental merging in showMonitor() is allowed only in this order; any other order reads
    // the view anew.
    return m_view == View::Monitor && m_orderKey == QLatin1String("CNP") && !m_descending;
}

QString RecordGridModel::orderClause() const
{
    // Keys come from the column list only; the tie-break keeps equal keys in stored order.
    const QString dir = m_descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
    // The filter order is always ascending, whatever m_descending says.
    if (m_orderKey == FilterOrder) {
        return QStringLiteral(" ORDER BY C1, C2, C3, rowid");
    }
    // A key not in the column list falls back to CNP ascending, so only a known column name ever
    // enters the SQL text. For example, C2 descending gives " ORDER BY C2 DESC, rowid".
    if (!CallRecord::isColumn(m_orderKey)) {
        return QStringLiteral(" ORDER BY CNP ASC, rowid");
    }
    return QStringLiteral(" ORDER BY ") + m_orderKey + dir + QStringLiteral(", rowid");
}

RecordGridModel::Source RecordGridModel::source() const
{
    Source src;
    // The monitor binds the extension as a value rather than putting it in the SQL text; an empty
    // extension shows every row.
    if (m_view == View::Monitor) {
        src.connection = m_mainConnection;
        src.table = QString::fromLatin1(RecordStore::RecordsTable);
        if (!m_extension.isEmpty()) {
            src.where = QStringLiteral(" WHERE C3 = ?");
            src.values << m_extension;
        }
    } else {
        // The in-memory database is opened before the filter table is asked for; an absent table
        // leaves src.table empty, and callers then read nothing.
        RecordStore::openMemory();
        const CallRecordTable temp = RecordStore::tempTable();
        src.connection = temp.connectionName();
        if (temp.exists()) {
            src.table = temp.table(); // else no filter result yet
        }
    }
    return src;
}

namespace {
QString viewOperation(RecordGridModel::View view)
{
    // The operation text that a failed query reports depends on the view it was reading.
    return EventTexts::text(view == RecordGridModel::View::Monitor ? "ID0622" : "ID0791");
}

// Runs `sql` with `values` on `connection` (forward only); throws DbError.
QSqlQuery runQuery(const QString& connection, const QString& sql, const QVariantList& values, const QString& operation)
{
    // The second argument keeps database() from opening the connection; forward-only is enough
    // because each result is walked once.
    QSqlQuery q(QSqlDatabase::database(connection, false));
    q.setForwardOnly(true);
    DbWrite::prepare(q, sql, operation);
    for (const QVariant& v : values) {
        q.addBindValue(v);
    }
    DbWrite::exec(q, operation);
    return q;
}

// Double quotes make the table name an SQL identifier.
QString quotedTable(const QString& table) { return QLatin1Char('"') + table + QLatin1Char('"'); }

// The row ids of a view, to ask whether one is among them: one sorted block of
// 8 bytes a row. A hash set of a large view is thousands of small pieces, made
// and let go at every refresh, among which the heap grows as the view grows.
class RowIdSet
{
public:
    // The ids are copied and sorted once, so each contains() is a binary search over one
    // contiguous block.
    explicit RowIdSet(const QList<qint64>& ids)
        : m_ids(ids.cbegin(), ids.cend())
    {
        std::sort(m_ids.begin(), m_ids.end());
    }
    bool contains(qint64 id) const { return std::binary_search(m_ids.cbegin(), m_ids.cend(), id); }

private:
    std::vector<qint64> m_ids;
};
} // namespace

void RecordGridModel::load(bool toLastRow)
{
    if (m_held) {
        // Nothing is read yet: the view is read once when released.
        m_heldLoad = true;
        m_heldToLastRow = m_heldToLastRow || toLastRow;
        return;
    }
    QList<qint64> ids;
    try {
        ids = readRowIds();
    } catch (const DbError& e) {
        DbWrite::report(e.operation(), e.message());
        ids.clear();
    }
    // A reset is needed because every row position may change. Pages are dropped inside it because
    // they are keyed by position.
    beginResetModel();
    m_rowIds = std::move(ids);
    m_loaded = true;
    m_stale = false;
    dropPages();
    endResetModel();
    if (toLastRow && !m_rowIds.isEmpty()) {
        emit moveToRowRequested(int(m_rowIds.size()) - 1);
    }
}

QList<qint64> RecordGridModel::readRowIds() const
{
    QList<qint64> ids;
    const Source src = source();
    // No filter table or a closed database gives no rows without running a query, and it is not an
    // error.
    if (src.table.isEmpty() || !QSqlDatabase::database(src.connection, false).isOpen()) {
        return ids;
    }
    QSqlQuery q = runQuery(src.connection,
        QStringLiteral("SELECT rowid FROM ") + quotedTable(src.table) + src.where + orderClause(), src.values,
        viewOperation(m_view));
    while (q.next()) {
        ids.append(q.value(0).toLongLong());
    }
    return ids;
}

bool RecordGridModel::takeInChanges()
{
    QList<qint64> ids;
    try {
        ids = readRowIds();
    } catch (const DbError& e) {
        DbWrite::report(e.operation(), e.message());
        // Returning false makes the caller read the view again with load().
        return false;
    }
    // The rows kept must keep their order among themselves; the rest is rows
    // removed and rows inserted.
    const RowIdSet now(ids);
    const RowIdSet before(m_rowIds);
    {
        // Walks the old ids. For each one still present, it skips new ids that were not there
        // before; the next new id must be that same id. Example: before [1,2,3], now [1,4,3]: 1
        // matches; 2 is gone; for 3, 4 is skipped and 3 matches, so the result is true. With now
        // [2,5,1], the first kept id 1 meets 2 and the result is false.
        qsizetype j = 0;
        for (const qint64 id : std::as_const(m_rowIds)) {
            if (!now.contains(id)) {
                continue;
            }
            while (j < ids.size() && !before.contains(ids.at(j))) {
                ++j;
            }
            if (j == ids.size() || ids.at(j) != id) {
                return false;
            }
            ++j;
        }
    }

    // What the grid may have drawn, to tell which kept rows changed.
    QHash<qint64, CallRecord> drawn;
    // Collected before dropPages() so that old values can still be compared with freshly read
    // ones; entries with rowId 0 are left out.
    for (auto page = m_pages.cbegin(); page != m_pages.cend(); ++page) {
        for (const CallRecord& r : page.value()) {
            if (r.rowId != 0) {
                drawn.insert(r.rowId, r);
            }
        }
    }
    // Taken before dropPages(), which resets m_pageDropped.
    const bool allAtHand = !m_pageDropped;
    // Pages go because row positions shift below; cached() reads the values again when they are
    // compared.
    dropPages();

    // Rows gone, from the last so the earlier places stay put.
    for (qsizetype i = m_rowIds.size(); i > 0;) {
        if (now.contains(m_rowIds.at(i - 1))) {
            --i;
            continue;
        }
        // Extends back over neighbouring removed rows so that each run is one removal. Example:
        // old [1,2,3,4] with 2 and 3 gone removes rows 1 to 2 in a single call.
        qsizetype first = i - 1;
        while (first > 0 && !now.contains(m_rowIds.at(first - 1))) {
            --first;
        }
        beginRemoveRows(QModelIndex(), int(first), int(i - 1));
        m_rowIds.remove(first, i - first);
        endRemoveRows();
        i = first;
    }
    // Rows added, where the order puts them.
    for (qsizetype j = 0; j < ids.size();) {
        if (before.contains(ids.at(j))) {
            ++j;
            continue;
        }
        // Removals are done and kept rows keep their order, so m_rowIds matches ids up to j.
        // Example: [1,4] with ids [1,5,6,4] inserts rows 1 to 2, giving [1,5,6,4].
        qsizetype last = j;
        while (last + 1 < ids.size() && !before.contains(ids.at(last + 1))) {
            ++last;
        }
        beginInsertRows(QModelIndex(), int(j), int(last));
        // Zeros are inserted as placeholders and overwritten with the new ids before
        // endInsertRows().
        m_rowIds.insert(j, last - j + 1, 0);
        for (qsizetype k = j; k <= last; ++k) {
            m_rowIds[k] = ids.at(k);
        }
        endInsertRows();
        j = last + 1;
    }

    // Kept rows whose values changed (a recording tied to a call) are announced,
    // neighbours together. A kept row not at hand cannot be compared: it was not
    // drawn since the last read unless a page was let go, and then it is announced.
    auto announce = [this](int first, int last) { emit dataChanged(index(first, 0), index(last, ColumnCount - 1)); };
    int runStart = -1;
    // The loop runs one past the end so that a run of changed rows reaching the last row is still
    // announced.
    for (int row = 0; row <= int(m_rowIds.size()); ++row) {
        bool changed = false;
        if (row < int(m_rowIds.size())) {
            const qint64 id = m_rowIds.at(row);
            const auto old = drawn.constFind(id);
            if (old != drawn.cend()) {
                const CallRecord* fresh = cached(row);
                // cached() reads the page again from the table; a row it cannot give counts as
                // changed.
                changed = !fresh || !(*fresh == *old);
            } else {
                // A new row is never announced here; its insertion already told the view.
                changed = !allAtHand && before.contains(id);
            }
        }
        if (changed && runStart < 0) {
            runStart = row;
        } else if (!changed && runStart >= 0) {
            announce(runStart, row - 1);
            runStart = -1;
        }
    }
    return true;
}

void RecordGridModel::dropPages()
{
    m_pages.clear();
    m_pageUse.clear();
    // No page left dates from an earlier read, so nothing drawn has been let go.
    m_pageDropped = false;
}

const CallRecord* RecordGridModel::cached(int row) const
{
    if (row < 0 || row >= m_rowIds.size()) {
        return nullptr;
    }
    // Example: row 300 with PageRows 128 falls in page 2, which covers rows 256 to 383 or up to
    // the row count, and the row sits at slot 44.
    const int page = row / PageRows;
    auto it = m_pages.find(page);
    if (it == m_pages.end()) {
        const int first = page * PageRows;
        const int last = std::min(int(m_rowIds.size()), first + PageRows);
        // Slots start as empty records, so a row deleted since the ids were read, or a failed
        // read, shows empty.
        QList<CallRecord> records(last - first);
        try {
            const Source src = source();
            if (!src.table.isEmpty()) {
                QStringList marks;
                QVariantList values;
                // Maps each rowid to its slot, since the IN query gives its rows in no stated
                // order.
                QHash<qint64, int> slot;
                for (int r = first; r < last; ++r) {
                    marks << QStringLiteral("?");
                    values << m_rowIds.at(r);
                    slot.insert(m_rowIds.at(r), r - first);
                }
                QSqlQuery q = runQuery(src.connection,
                    QStringLiteral("SELECT rowid, * FROM ") + quotedTable(src.table)
                        + QStringLiteral(" WHERE rowid IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')'),
                    values, viewOperation(m_view));
                while (q.next()) {
                    const CallRecord rec = CallRecord::fromSqlRecord(q.record());
                    const auto s = slot.constFind(rec.rowId);
                    if (s != slot.constEnd()) {
                        records[*s] = rec;
                    }
                }
            }
        } catch (const DbError& e) {
            // A row that cannot be read shows empty; the line says why.
            DbWrite::report(e.operation(), e.message());
        }
        // At KeptPages pages, the least recently used one is let go and noted for takeInChanges().
        if (m_pages.size() >= KeptPages && !m_pageUse.isEmpty()) {
            m_pages.remove(m_pageUse.takeFirst());
            m_pageDropped = true;
        }
        it = m_pages.insert(page, std::move(records));
        m_pageUse.append(page);
    } else if (m_pageUse.last() != page) {
        m_pageUse.removeOne(page);
        m_pageUse.append(page);
    }
    // The pointer points into m_pages; use it before the next cached() call, which may insert or
    // remove a page.
    return &it->at(row - page * PageRows);
}

CallRecord RecordGridModel::record(int row) const
{
    const CallRecord* r = cached(row);
    // Returns a copy, so the caller does not depend on the page staying at hand.
    return r ? *r : CallRecord();
}

QList<CallRecord> RecordGridModel::rows() const
{
    QList<CallRecord> out;
    // Nothing is read while held.
    if (m_held) {
        return out;
    }
    try {
        const Source src = source();
        if (!src.table.isEmpty()) {
            // One query reads the whole view in the grid's order, without the pages.
            QSqlQuery q = runQuery(src.connection,
                QStringLiteral("SELECT rowid, * FROM ") + quotedTable(src.table) + src.where + orderClause(),
                src.values, viewOperation(m_view));
            out << CallRecord::readAll(q);
        }
    } catch (const DbError& e) {
        DbWrite::report(e.operation(), e.message());
        out.clear();
    }
    return out;
}

int RecordGridModel::rowOfRecording(const QString& id) const
{
    if (id.isEmpty() || m_rowIds.isEmpty()) {
        return -1;
    }
    QList<qint64> matches;
    try {
        const Source src = source();
        if (src.table.isEmpty()) {
            return -1;
        }
        // The recording id is bound first because "C9 = ?" comes before the extension condition,
        // which is added only when the view has a WHERE part.
        QVariantList values{ id };
        values += src.values;
        QSqlQuery q = runQuery(src.connection,
            QStringLiteral("SELECT rowid FROM ") + quotedTable(src.table) + QStringLiteral(" WHERE C9 = ?")
                + (src.where.isEmpty() ? QString() : QStringLiteral(" AND C3 = ?")),
            values, viewOperation(m_view));
        while (q.next()) {
            matches << q.value(0).toLongLong();
        }
    } catch (const DbError& e) {
        DbWrite::report(e.operation(), e.message());
        return -1;
    }
    // Several rows may share the recording id; the first grid row holding any of them is returned.
    for (int i = 0; i < m_rowIds.size(); ++i) {
        if (matches.contains(m_rowIds.at(i))) {
            return i;
        }
    }
    return -1;
}

void RecordGridModel::setPlayingRecordId(const QString& id)
{
    if (id == m_playingId) {
        return;
    }
    m_playingId = id;
    // Only the icons of "Tip apel" change; the grid draws again what it shows.
    if (!m_rowIds.isEmpty()) {
        // Only the decoration and icon-kind roles of the call-type column are announced.
        emit dataChanged(
            index(0, ColCallType), index(int(m_rowIds.size()) - 1, ColCallType), { Qt::DecorationRole, IconKindRole });
    }
}

void RecordGridModel::setColumnTitles(const QStringList& titles)
{
    m_titles = titles;
    // Only the visible columns' titles change.
    emit headerDataChanged(Qt::Horizontal, 0, VisibleColumns - 1);
}

// `set` must be 0 to 3; data() calls it only for a known call type.
QFont RecordGridModel::rowFont(int set) const { return DialogStyle::rowStyleFont(m_globals.RowStyles[set]); }

QColor RecordGridModel::rowFontColour(int set) const { return fromBgr(m_globals.RowStyles[set].fontColor); }

void RecordGridModel::stylesChanged()
{
    if (!m_rowIds.isEmpty()) {
        // Styles come from the globals at each data() call, so announcing every cell and title is
        // enough to repaint.
        emit dataChanged(index(0, 0), index(int(m_rowIds.size()) - 1, ColumnCount - 1));
    }
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

int RecordGridModel::columnWidthChars(int column) const
{
    // A column outside the visible ones gives width 0.
    return column >= 0 && column < VisibleColumns ? m_globals.FieldWidths[column] : 0;
}
