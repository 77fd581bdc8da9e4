/*
 * A read-only table view over RecordGridModel. Its item delegate recolours and bolds the selected
 * cell and draws the call-type column's icon stretched over that cell. Header clicks go to the
 * model, and the model's row requests come back as a move of the current cell. Column widths and
 * row height are worked out from the current font. After the first show, the show, hide and
 * window-state events of the top-level window all lead to tellShown(), which tells the model
 * whether the grid can be seen.
 */
#include "RecordGridView.h"

#include "RecordGridModel.h"

#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {
// Selection colours and bold text on the selected cell; the "Tip apel" icon
// stretched over its cell, covering the text.
class RecordGridDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Takes the decoration off the call-type column so the base paint draws no small icon there;
    // paint() draws that icon itself over the whole cell.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() == RecordGridModel::ColCallType) {
            option->features &= ~QStyleOptionViewItem::HasDecoration;
            option->icon = QIcon();
        }
        if (option->state & QStyle::State_Selected) {
            option->palette.setColor(QPalette::Highlight, RecordGridModel::selectionBackground());
            option->palette.setColor(QPalette::HighlightedText, RecordGridModel::selectionForeground());
            option->font.setBold(true);
        }
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The base paint draws the background, the selection and any text first. On the call-type
        // column, the fill and the picture are then painted on top and cover the text.
        QStyledItemDelegate::paint(painter, option, index);
        if (index.column() != RecordGridModel::ColCallType) {
            return;
        }
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        if (!icon.isNull()) {
            const QRect cell = option.rect.adjusted(1, 1, -1, -1);
            painter->fillRect(cell,
                option.state & QStyle::State_Selected ? RecordGridModel::selectionBackground()
                                                      : index.data(Qt::BackgroundRole).value<QColor>());
            // Over the whole cell, the picture kept in proportion.
            const QSize drawn = icon.actualSize(QSize(96, 24)).scaled(cell.size(), Qt::KeepAspectRatio);
            // Example: a 96 x 24 icon in a 60 x 20 cell, which is 58 x 18 after the 1-pixel inset,
            // is scaled to about 58 x 14 and centred vertically.
            QRect target(QPoint(0, 0), drawn);
            target.moveCenter(cell.center());
            painter->drawPixmap(target, icon.pixmap(QSize(96, 24)));
        }
    }
};
} // namespace

RecordGridView::RecordGridView(RecordGridModel* model, QWidget* parent)
    : QTableView(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("DBGrid1"));
    setModel(model);
    // The delegate is parented to the view, so it lives as long as the grid does.
    setItemDelegate(new RecordGridDelegate(this));
    setFont(QFont(QStringLiteral("Tahoma")));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // View sorting stays off; a title click is only forwarded to the model's sortByColumn(), which
    // reorders the rows itself.
    setSortingEnabled(false);
    setShowGrid(true);
    setWordWrap(false);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(false);
    // Row height is the font's line height plus 6 pixels; applyRowFont() repeats this after it
    // changes the font.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_model->sortByColumn(column);
    });
    connect(m_model, &RecordGridModel::moveToRowRequested, this, &RecordGridView::moveToRow);
    applyColumnWidths();
}

void RecordGridView::applyColumnWidths()
{
    // One character counts as the advance of the digit '0', and each column gets 8 extra pixels.
    // For example, 12 characters at 7 pixels give 92 pixels. A column for which the model gives 0
    // or less keeps its current width.
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    for (int c = 0; c < RecordGridModel::VisibleColumns; ++c) {
        const int chars = m_model->columnWidthChars(c);
        if (chars > 0) {
            setColumnWidth(c, chars * digit + 8);
        }
    }
}

void RecordGridView::applyRowFont()
{
    // Row style 0 is applied to the whole grid. The text colour goes through the palette, and the
    // row height and column widths are worked out again because both depend on the font metrics.
    setFont(m_model->rowFont(0));
    QPalette colours = palette();
    colours.setColor(QPalette::Text, m_model->rowFontColour(0));
    setPalette(colours);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    applyColumnWidths();
}

int RecordGridView::currentRow() const
{
    return currentIndex().isValid() ? currentIndex().row() : -1;
}

void RecordGridView::moveToRow(int row)
{
    // Keeps the current column when there is one, otherwise uses column 0. A row outside the model
    // gives an invalid index and is ignored.
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    const QModelIndex target = m_model->index(row, column);
    if (target.isValid()) {
        setCurrentIndex(target);
        scrollTo(target);
    }
}

void RecordGridView::showEvent(QShowEvent* event)
{
    QTableView::showEvent(event);
    m_everShown = true;
    // The filter follows the current top-level window and moves to the new one when the grid has
    // been reparented, so that minimising that window is noticed.
    if (window() != m_window) {
        if (m_window) {
            m_window->removeEventFilter(this);
        }
        m_window = window();
        m_window->installEventFilter(this);
    }
    tellShown();
}

void RecordGridView::hideEvent(QHideEvent* event)
{
    QTableView::hideEvent(event);
    tellShown();
}

bool RecordGridView::eventFilter(QObject* watched, QEvent* event)
{
    // Reacts only to state changes of the followed window and never consumes the event.
    if (watched == m_window && event->type() == QEvent::WindowStateChange) {
        tellShown();
    }
    return QTableView::eventFilter(watched, event);
}

void RecordGridView::tellShown()
{
    // A grid never shown (a window built for a test, or not yet on the screen)
    // leaves the model as it is.
    if (m_everShown) {
        // Counts as shown only while the grid is visible and its window is not minimised.
        m_model->setShown(isVisible() && !window()->isMinimized());
    }
}
