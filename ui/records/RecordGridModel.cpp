/*
 * Table model over CallRecord rows read by SQL, either from the main connection's "Records" table,
 * optionally limited to one C3 value (the monitor view), or from the in-memory "Temp" table (the
 * filter view). showMonitor, showFilter, sortByColumn and refresh set the view and the order key,
 * then call load, which replaces every row in one model reset and may ask the view to move to the
 * last row. data() takes alignment, colours and fonts from the runtime settings according to each
 * row's call type C10. The call-type cell's icon comes from C9, C11 and the playing recording id,
 * which setPlayingRecordId keeps up to date by repainting only the cells it affects.
 */
#include "RecordGridModel.h"

#include "CallRecordTable.h"
#include "DbWrite.h"
#include "Globals.h"
#include "RecordStore.h"
#include "RuntimeOptions.h"
#include "Translation.h"

#include <QFont>
#include <QIcon>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QPainter>
#include <QPixmap>

namespace {
// The design labels of C1..C8.
const char* const DesignTitles[RecordGridModel::VisibleColumns] = { "Data", "Ora", "Interior",
    "Numar format / CLIP", "Trunchi", "Durata conversatie", "Durata inregistrare", "Tip apel" };

// The order the filter gives its result.
const QString FilterOrder = QStringLiteral("C1, C2, C3");

// The grid icons are drawn wide, for a cell that they cover whole: a speaker
// with its sound for a voice recording, the same in green with a play mark for
// the recording being played, a page for any other file.
QIcon drawIcon(RecordGridModel::IconKind kind)
{
    // Coordinates below are pixels of this 96 by 24 pixmap.
    const QSize size(96, 24);
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const bool playing = kind == RecordGridModel::IconKind::Playing;
    // A page outline with a folded top-right corner and three text lines at y 11, 15 and 19.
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
    const QColor ink = playing ? QColor(0x1E, 0x8C, 0x2E) : QColor(0x1F, 0x4E, 0x9A);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRect(QRectF(30, 8, 6, 8));
    p.drawPolygon(QPolygonF({ QPointF(36, 8), QPointF(44, 3), QPointF(44, 21), QPointF(36, 16) }));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 2));
    // Three arcs of radius 5, 9 and 13 around (44, 12), each spanning -45 to 45 degrees in Qt's
    // 1/16-degree units.
    for (int i = 0; i < 3; ++i) {
        const qreal r = 5 + 4 * i;
        p.drawArc(QRectF(44 - r, 12 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
    }
    // A triangle to the right of the speaker marks the row being played.
    if (playing) {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawPolygon(QPolygonF({ QPointF(64, 5), QPointF(76, 12), QPointF(64, 19) }));
    }
    return QIcon(pm);
}

QIcon iconFor(RecordGridModel::IconKind kind)
{
    // Function-local statics: each icon is drawn once, on first use, and then shared.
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

QColor RecordGridModel::fromBgr(int bgr)
{
    // Red sits in the low byte, then green, then blue: e.g. 0x0000FF gives QColor(255, 0, 0).
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

RecordGridModel::RecordGridModel(
    const RuntimeGlobals& globals, const RuntimeOptions& options, const QString& mainConnection, QObject* parent)
    : QAbstractTableModel(parent)
    , m_globals(globals)
    , m_options(options)
    , m_mainConnection(mainConnection)
{
}

int RecordGridModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: no index has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RecordGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

Qt::ItemFlags RecordGridModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QVariant RecordGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= ColumnCount) {
        return {};
    }
    const CallRecord& r = m_rows.at(index.row());
    const int column = index.column();
    const bool hasRecording = !r.C9.isEmpty();
    // C10 is compared as text; "0" to "3" index RowStyles, and anything else gives -1 and no
    // style.
    const int type = r.C10 == QLatin1String("0") ? 0
        : r.C10 == QLatin1String("1")            ? 1
        : r.C10 == QLatin1String("2")            ? 2
        : r.C10 == QLatin1String("3")            ? 3
                                                 : -1;
    const bool typeStyled = m_options.ColorsDisplay && type >= 0;

    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        // The text is the record's field named by the column list at this position.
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
        // With colours on but an unknown type, the grid's own colours apply.
        if (m_options.ColorsDisplay) {
            return {}; // another type keeps the grid's own colours
        }
        // Banded rows: row 0 counts as odd (0 + 1 = 1) and gets oddRowColour.
        return (index.row() + 1) % 2 == 1 ? oddRowColour() : evenRowColour();
    case Qt::ForegroundRole:
        if (typeStyled) {
            return fromBgr(m_globals.RowStyles[type].fontColor);
        }
        return {};
    case Qt::FontRole:
        if (typeStyled) {
            const RuntimeGlobals::RowStyle& s = m_globals.RowStyles[type];
            QFont f(s.fontName);
            // A size of 0 or less keeps the font's default size.
            if (s.fontSize > 0) {
                f.setPointSize(s.fontSize);
            }
            f.setBold(s.bold);
            f.setItalic(s.italic);
            return f;
        }
        return {};
    case IconKindRole:
    case Qt::DecorationRole: {
        IconKind kind = IconKind::None;
        // Only the call-type cell of a row with a recording id gets an icon; a false C11 marks a
        // document rather than a voice recording.
        if (column == ColCallType && hasRecording) {
            kind = !r.C11 ? IconKind::Data
                : (!m_playingId.isEmpty() && r.C9 == m_playingId) ? IconKind::Playing
                                                                   : IconKind::Voice;
        }
        // IconKindRole gives the kind as an int; DecorationRole gives the drawn icon.
        if (role == IconKindRole) {
            return QVariant::fromValue(int(kind));
        }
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
    // Vertical headers and out-of-range sections fall back to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    if (role == Qt::DisplayRole) {
        // A title set through setColumnTitles wins when present and non-empty; otherwise the
        // design label shows.
        if (section < m_titles.size() && !m_titles.at(section).isEmpty()) {
            return m_titles.at(section);
        }
        return QString::fromUtf8(DesignTitles[section]);
    }
    if (role == Qt::TextAlignmentRole) {
        const auto alignment = Translator::gridTitleAlignment(CallRecord::columns().at(section), m_globals.RightAlignment);
        // Without a configured alignment the header keeps its default.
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
    // Dropping the temp table leaves a later filter view with no result to show.
    if (dropFilter) {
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
    m_view = View::Monitor;
    m_extension = extension;
    // The monitor always opens sorted ascending on the CNP key.
    m_orderKey = QStringLiteral("CNP");
    m_descending = false;
    load(toLastRow);
}

void RecordGridModel::showFilter()
{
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
    // The date column sorts on the CNP key rather than on its own field.
    const QString key = column == ColDate ? QStringLiteral("CNP") : CallRecord::columns().at(column);
    // A second click on the key that is sorted ascending turns it round;
    // any other click sorts ascending.
    m_descending = (m_orderKey == key && !m_descending);
    // E.g. clicking one column three times sorts it ascending, descending, then ascending again.
    m_orderKey = key;
    load(true);
}

void RecordGridModel::refresh()
{
    load(true);
}

QString RecordGridModel::orderClause() const
{
    // Keys come from the column list only; the tie-break keeps equal keys in stored order.
    const QString dir = m_descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
    // FilterOrder is no single column, so it is matched before the column check; it is always
    // ascending.
    if (m_orderKey == FilterOrder) {
        return QStringLiteral(" ORDER BY C1, C2, C3, rowid");
    }
    // The key is spliced into the SQL, so anything outside the column list falls back to the
    // default order.
    if (!CallRecord::isColumn(m_orderKey)) {
        return QStringLiteral(" ORDER BY CNP ASC, rowid");
    }
    // E.g. key C5 descending gives " ORDER BY C5 DESC, rowid".
    return QStringLiteral(" ORDER BY ") + m_orderKey + dir + QStringLiteral(", rowid");
}

void RecordGridModel::load(bool toLastRow)
{
    QList<CallRecord> rows;
    // The operation name labels the database error reports.
    const QString operation
        = m_view == View::Monitor ? QStringLiteral("Record view") : QStringLiteral("Record view (filter)");
    try {
        QSqlDatabase db;
        QString sql;
        if (m_view == View::Monitor) {
            // The connection is fetched without opening it; a closed one yields an empty grid
            // through the isOpen check below.
            db = QSqlDatabase::database(m_mainConnection, false);
            sql = QStringLiteral("SELECT rowid, * FROM \"Records\"");
            if (!m_extension.isEmpty()) {
                sql += QStringLiteral(" WHERE C3 = ?");
            }
        } else {
            // The result is not checked here; whether the temp table exists and is open decides
            // what is read.
            RecordStore::openMemory();
            const CallRecordTable temp = RecordStore::tempTable();
            db = temp.database();
            if (!temp.exists()) {
                sql.clear(); // no filter result yet
            } else {
                sql = QStringLiteral("SELECT rowid, * FROM \"Temp\"");
            }
        }
        if (!sql.isEmpty() && db.isOpen()) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            DbWrite::prepare(q, sql + orderClause(), operation);
            // A value is bound only when the WHERE placeholder was added.
            if (m_view == View::Monitor && !m_extension.isEmpty()) {
                q.addBindValue(m_extension);
            }
            DbWrite::exec(q, operation);
            while (q.next()) {
                rows << CallRecord::fromSqlRecord(q.record());
            }
        }
    } catch (const DbError& e) {
        DbWrite::report(e.operation(), e.message());
        rows.clear();
    }
    // The reset runs even when nothing was read, so the view always matches the latest load.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (toLastRow && !m_rows.isEmpty()) {
        // The view is only asked to move; the model itself selects nothing.
        emit moveToRowRequested(int(m_rows.size()) - 1);
    }
}

int RecordGridModel::rowOfRecording(const QString& id) const
{
    if (id.isEmpty()) {
        return -1;
    }
    // A linear search; the first row with that id wins.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).C9 == id) {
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
    // The old row is found before the id changes and the new one after; a recording not among the
    // loaded rows repaints nothing.
    const int before = rowOfRecording(m_playingId);
    m_playingId = id;
    const int after = rowOfRecording(m_playingId);
    for (int row : { before, after }) {
        if (row >= 0) {
            const QModelIndex cell = index(row, ColCallType);
            emit dataChanged(cell, cell, { Qt::DecorationRole, IconKindRole });
        }
    }
}

void RecordGridModel::setColumnTitles(const QStringList& titles)
{
    m_titles = titles;
    // Only the visible columns' headers are refreshed.
    emit headerDataChanged(Qt::Horizontal, 0, VisibleColumns - 1);
}

void RecordGridModel::stylesChanged()
{
    if (!m_rows.isEmpty()) {
        // Every cell in every role is repainted, then all headers.
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, ColumnCount - 1));
    }
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

int RecordGridModel::columnWidthChars(int column) const
{
    // Visible columns take their width from FieldWidths; any other column gives 0.
    return column >= 0 && column < VisibleColumns ? m_globals.FieldWidths[column] : 0;
}
