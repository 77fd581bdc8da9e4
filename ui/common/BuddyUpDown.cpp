/*
 * Makes an up-down pair of arrow buttons for a line edit. A click calls stepBy, which reads the
 * current number from the edit through position(), clamps the step into range and writes it
 * through setPosition. setPosition updates the edit and emits positionChanged only on a real
 * change. m_position holds the last value set, which serves as the fallback while the edit holds
 * no number.
 */
#include "BuddyUpDown.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

BuddyUpDown::BuddyUpDown(QLineEdit* buddy, int minimum, int maximum, QWidget* parent)
    : QWidget(parent)
    , m_buddy(buddy)
    , m_up(new QToolButton(this))
    , m_down(new QToolButton(this))
    , m_minimum(minimum)
    , m_maximum(qMax(minimum, maximum))
    , m_position(minimum)
{
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : { m_up, m_down }) {
        // NoFocus keeps keyboard focus in the edit, and auto-repeat keeps stepping while a button
        // is held down.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
        b->setFixedSize(17, 11);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_up);
    layout->addWidget(m_down);
    connect(m_up, &QToolButton::clicked, this, [this] { stepBy(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { stepBy(-1); });
}

int BuddyUpDown::position() const
{
    bool ok = false;
    const int typed = m_buddy ? m_buddy->text().trimmed().toInt(&ok) : 0;
    // A typed number outside the range is clamped: "150" with a range of 0 to 100 reads as 100.
    // Text that does not parse falls back to m_position.
    return ok ? qBound(m_minimum, typed, m_maximum) : m_position;
}

void BuddyUpDown::setPosition(int position)
{
    position = qBound(m_minimum, position, m_maximum);
    if (position == m_position) {
        return;
    }
    m_position = position;
    if (m_buddy) {
        m_buddy->setText(QString::number(position));
    }
    emit positionChanged(position);
}

void BuddyUpDown::stepBy(int steps)
{
    const int from = position();
    const int to = qBound(m_minimum, from + steps, m_maximum);
    // Example: the range is 0 to 100, m_position is 100 and the edit shows "150". position() reads
    // 100, and +1 is clamped to 100, which equals m_position. setPosition would return early, so
    // the edit is rewritten to "100" here, with no signal.
    if (to == m_position && m_buddy && m_buddy->text() != QString::number(to)) {
        // The edit shows another number than the position it already has.
        m_buddy->setText(QString::number(to));
        return;
    }
    setPosition(to);
}
