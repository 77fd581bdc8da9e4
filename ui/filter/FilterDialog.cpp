/*
 * Builds a fixed-size dialog of date and time edits, three text edits and six record-kind check
 * boxes, and moves a FilterCriteria into and out of them. The filter button accepts and the close
 * button rejects, so a caller reads criteria() once exec() returns Accepted. A non-empty user
 * extension is written into the extension edit and locks it on every path that sets values:
 * setUserExtension, reset, setCriteria and each showing.
 */
#include "FilterDialog.h"

#include "Clock.h"
#include "DialogStyle.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimeEdit>

namespace {
// A label linked to its edit as buddy; the layout that receives it takes it over.
QLabel* buddyLabel(const QString& text, QWidget* buddy)
{
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}
} // namespace

FilterDialog::FilterDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Filtru"));
    setWindowTitle(QStringLiteral("Filtrare"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // Each date drops down a month calendar, weeks from Monday with their numbers.
    auto calendar = [](const QString& name) {
        auto* d = new QDateEdit;
        d->setObjectName(name);
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setCalendarPopup(true);
        d->calendarWidget()->setFirstDayOfWeek(Qt::Monday);
        d->calendarWidget()->setVerticalHeaderFormat(QCalendarWidget::ISOWeekNumbers);
        return d;
    };
    // Each control gets a fixed object name, which findChild() can look up.
    m_from = calendar(QStringLiteral("calendar1"));
    m_to = calendar(QStringLiteral("Calendar2"));
    auto timeEdit = [](const QString& name) {
        auto* t = new QTimeEdit;
        t->setObjectName(name);
        t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        return t;
    };
    m_startTime = timeEdit(QStringLiteral("dt1"));
    m_endTime = timeEdit(QStringLiteral("dt2"));
    m_extension = new QLineEdit;
    m_extension->setObjectName(QStringLiteral("Edit1"));
    m_number = new QLineEdit;
    m_number->setObjectName(QStringLiteral("Edit2"));
    m_trunk = new QLineEdit;
    m_trunk->setObjectName(QStringLiteral("Edit3"));

    // The order runs from incoming at index 0 to data at index 5, matching the flags in
    // setCriteria() and criteria(); the boxes are named fcb1 to fcb6 by index.
    const char* const boxTexts[6]
        = { "Apeluri intrare", "Apeluri iesire", "Apeluri interne", "Mesaje", "Voce", "Date" };
    for (int i = 0; i < 6; ++i) {
        m_boxes[i] = new QCheckBox(QString::fromUtf8(boxTexts[i]));
        m_boxes[i]->setObjectName(QStringLiteral("fcb%1").arg(i + 1));
    }

    m_filter = new QPushButton(QStringLiteral("Filtrează"));
    m_filter->setObjectName(QStringLiteral("AdvSmoothButton1"));
    m_close = new QPushButton(QStringLiteral("Închide"));
    m_close->setObjectName(QStringLiteral("AdvSmoothButton2"));
    m_reset = new QPushButton;
    m_reset->setObjectName(QStringLiteral("AdvSmoothButton3"));
    m_reset->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    m_reset->setAccessibleName(QStringLiteral("Iniţializare"));
    m_reset->setToolTip(QStringLiteral("Iniţializare"));
    // autoDefault is off on all three buttons and only Filtrează is default, so Enter runs the
    // filter whichever button has focus.
    for (QPushButton* b : { m_filter, m_close, m_reset }) {
        DialogStyle::applyButtonStyle(b);
        b->setAutoDefault(false);
    }
    m_filter->setDefault(true);

    auto* grid = new QGridLayout;
    grid->addWidget(buddyLabel(QStringLiteral("De la data"), m_from), 0, 0);
    grid->addWidget(buddyLabel(QStringLiteral("La data"), m_to), 0, 1);
    grid->addWidget(m_from, 1, 0);
    grid->addWidget(m_to, 1, 1);
    grid->addWidget(buddyLabel(QStringLiteral("De la ora"), m_startTime), 2, 0);
    grid->addWidget(buddyLabel(QStringLiteral("La ora"), m_endTime), 2, 1);
    grid->addWidget(m_startTime, 3, 0);
    grid->addWidget(m_endTime, 3, 1);
    auto* edits = new QGridLayout;
    edits->addWidget(buddyLabel(QStringLiteral("Interior"), m_extension), 0, 0);
    edits->addWidget(m_extension, 0, 1);
    edits->addWidget(buddyLabel(QStringLiteral("Numar format / CLIP"), m_number), 1, 0);
    edits->addWidget(m_number, 1, 1);
    edits->addWidget(buddyLabel(QStringLiteral("Trunchi"), m_trunk), 2, 0);
    edits->addWidget(m_trunk, 2, 1);
    auto* boxes = new QGridLayout;
    for (int i = 0; i < 6; ++i) {
        // Two columns of three: i % 3 gives the row and i / 3 the column, so boxes 0 to 2 fill
        // column 0 and boxes 3 to 5 column 1.
        boxes->addWidget(m_boxes[i], i % 3, i / 3);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_reset);
    buttons->addStretch(1);
    buttons->addWidget(m_filter);
    buttons->addWidget(m_close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(edits);
    layout->addLayout(boxes);
    layout->addLayout(buttons);
    // The size is fixed at the layout's preferred size, so the dialog cannot be resized.
    setFixedSize(sizeHint());

    connect(m_filter, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_reset, &QPushButton::clicked, this, &FilterDialog::reset);
    // reset() runs last, once every control exists, so a new dialog opens with the defaults for
    // the current date.
    reset();
}

void FilterDialog::setUserExtension(const QString& extension)
{
    m_userExtension = extension;
    applyUserExtension();
}

void FilterDialog::applyUserExtension()
{
    // An empty user extension only unlocks the edit and leaves its text as it is.
    if (!m_userExtension.isEmpty()) {
        m_extension->setText(m_userExtension);
        m_extension->setEnabled(false);
    } else {
        m_extension->setEnabled(true);
    }
}

void FilterDialog::reset()
{
    // The date comes from the program's Clock. After setCriteria the extension edit is cleared, so
    // an unrestricted user gets an empty extension and a restricted one gets theirs back.
    FilterCriteria c = FilterCriteria::defaults(Clock::instance().now().date());
    setCriteria(c);
    m_extension->clear();
    applyUserExtension();
}

void FilterDialog::setCriteria(const FilterCriteria& c)
{
    m_from->setDate(c.from);
    m_to->setDate(c.to);
    m_startTime->setTime(c.startTime);
    m_endTime->setTime(c.endTime);
    m_extension->setText(c.extension);
    m_number->setText(c.number);
    m_trunk->setText(c.trunk);
    // Same order as the check-box texts in the constructor.
    const bool on[6] = { c.incoming, c.outgoing, c.internal, c.messages, c.voice, c.data };
    for (int i = 0; i < 6; ++i) {
        m_boxes[i]->setChecked(on[i]);
    }
    applyUserExtension();
}

FilterCriteria FilterDialog::criteria() const
{
    FilterCriteria c;
    c.from = m_from->date();
    c.to = m_to->date();
    c.startTime = m_startTime->time();
    c.endTime = m_endTime->time();
    // A restricted user's extension comes from the stored value rather than the edit, so the
    // result holds it whatever the edit's text is.
    c.extension = m_userExtension.isEmpty() ? m_extension->text() : m_userExtension;
    c.number = m_number->text();
    c.trunk = m_trunk->text();
    c.incoming = m_boxes[0]->isChecked();
    c.outgoing = m_boxes[1]->isChecked();
    c.internal = m_boxes[2]->isChecked();
    c.messages = m_boxes[3]->isChecked();
    c.voice = m_boxes[4]->isChecked();
    c.data = m_boxes[5]->isChecked();
    return c;
}

void FilterDialog::showEvent(QShowEvent* event)
{
    // The extension is applied again on each showing; focus goes to Filtrează after the base class
    // has shown the dialog.
    applyUserExtension();
    QDialog::showEvent(event);
    m_filter->setFocus();
}
