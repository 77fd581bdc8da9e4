/*
 * Builds the restart dialog over a RestartSchedule and keeps its controls and the schedule's live
 * plan in step. Every control's change handler writes straight into the plan, but only while
 * m_showing is false, so showPlan can copy the plan into the controls (from the constructor or on
 * the schedule's planLoaded signal) without echoing back. m_discard is set on each showing and on
 * cancel, and is cleared only around a save; done() reads it after closing. applyEnablingRule
 * enables the delay, days and slots only while the active box is checked.
 */
#include "RestartDialog.h"

#include "DialogStyle.h"
#include "RestartSchedule.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

RestartDialog::RestartDialog(RestartSchedule& schedule, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_schedule(schedule)
{
    setObjectName(QStringLiteral("RestartApp"));
    setWindowTitle(QStringLiteral("Restartare aplicatie"));
    setModal(true);
    DialogStyle::applyWindowBackground(this);

    m_title = new QLabel(QStringLiteral("Programare restartare aplicaţie"));
    m_title->setObjectName(QStringLiteral("Label1"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);

    m_active = new QCheckBox(QStringLiteral("Restartare aplicatie activa"));
    m_active->setObjectName(QStringLiteral("Restart_activ"));
    m_delay = new QSpinBox;
    m_delay->setObjectName(QStringLiteral("Restart_time"));
    m_delay->setRange(RestartPlan::MinDelay, RestartPlan::MaxDelay);
    m_delay->setSingleStep(5);
    m_delay->setValue(30);
    m_delay->setSuffix(QStringLiteral(" s"));
    m_delay->setAccessibleName(QStringLiteral("Restart delay"));
    m_delay->setProperty("translationNameId", QStringLiteral("ID0111"));
    m_lock = new QCheckBox(QStringLiteral("Blocare calculator"));
    m_lock->setObjectName(QStringLiteral("calculator_lock"));

    auto* top = new QHBoxLayout;
    top->addWidget(m_active);
    top->addWidget(m_delay);
    top->addStretch(1);
    top->addWidget(m_lock);

    const char* dayNames[7] = { "Luni", "Marţi", "Miercuri", "Joi", "Vineri", "Sâmbata", "Duminică" };
    // Index 0 of every list is the empty entry, so a list's index equals the stored slot value:
    // index k (1..24) shows RestartPlan::slotText(k), and 0 means no restart in that slot.
    QStringList hours{ QString() };
    for (int k = 1; k <= 24; ++k) {
        hours << RestartPlan::slotText(k);
    }
    auto* grid = new QGridLayout;
    for (int d = 0; d < 7; ++d) {
        m_days[d] = new QCheckBox(QString::fromUtf8(dayNames[d]));
        m_days[d]->setObjectName(QStringLiteral("Ziua%1").arg(d + 1));
        grid->addWidget(m_days[d], d, 0);
        // The day index is captured by value, so each box writes only its own entry of plan.days.
        connect(m_days[d], &QCheckBox::toggled, this, [this, d](bool on) {
            if (!m_showing) {
                m_schedule.plan.days[static_cast<size_t>(d)] = on;
            }
        });
        for (int s = 0; s < 4; ++s) {
            auto* list = new QComboBox;
            list->setObjectName(QStringLiteral("Restart%1%2").arg(d + 1).arg(s + 1));
            list->addItems(hours);
            grid->addWidget(list, d, s + 1);
            m_slots[d][s] = list;
            connect(list, &QComboBox::currentIndexChanged, this, [this, d, s](int index) {
                if (!m_showing) {
                    // When a list selects nothing it reports index -1, which is stored as 0, the
                    // empty entry.
                    m_schedule.plan.hours[static_cast<size_t>(d)][static_cast<size_t>(s)] = qMax(0, index);
                }
            });
        }
    }

    m_save = new QPushButton(QStringLiteral("Setează"));
    m_save->setObjectName(QStringLiteral("AdvSmoothButton1"));
    m_cancel = new QPushButton(QStringLiteral("Renunţă"));
    m_cancel->setObjectName(QStringLiteral("AdvSmoothButton2"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : { m_save, m_cancel }) {
        b->setAutoDefault(false);
        b->setMinimumSize(110, 30);
        DialogStyle::applyButtonStyle(b);
        buttons->addWidget(b);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addLayout(top);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    // With a fixed size constraint the dialog always takes its layout's size hint and cannot be
    // resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Called after the day boxes exist, since each name is built from a day box's caption;
    // showEvent calls it again.
    nameSlots();

    connect(m_active, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_showing) {
            m_schedule.plan.active = on;
        }
        // Runs whether or not the plan is being shown, so the enabled state follows the box in
        // both cases.
        applyEnablingRule();
    });
    connect(m_lock, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_showing) {
            m_schedule.plan.workstationLock = on;
        }
    });
    connect(m_delay, &QSpinBox::valueChanged, this, [this](int value) {
        if (!m_showing) {
            m_schedule.plan.delay = value;
        }
    });
    connect(m_save, &QPushButton::clicked, this, &RestartDialog::AdvSmoothButton1Click);
    connect(m_cancel, &QPushButton::clicked, this, &RestartDialog::AdvSmoothButton2Click);
    connect(&schedule, &RestartSchedule::planLoaded, this, &RestartDialog::showPlan);
    // Called last, once every handler is connected; m_showing keeps those handlers from writing
    // the plan back to itself.
    showPlan();
}

// Days are numbered from 1; any other value gives nullptr, as Restart does for a day or slot out
// of range.
QCheckBox* RestartDialog::Ziua(int day) const { return day >= 1 && day <= 7 ? m_days[day - 1] : nullptr; }

QComboBox* RestartDialog::Restart(int day, int slot) const
{
    return day >= 1 && day <= 7 && slot >= 1 && slot <= 4 ? m_slots[day - 1][slot - 1] : nullptr;
}

void RestartDialog::showPlan()
{
    // While this is true, every control's change handler skips its write to the plan.
    m_showing = true;
    const RestartPlan& plan = m_schedule.plan;
    for (int d = 0; d < 7; ++d) {
        m_days[d]->setChecked(plan.days[static_cast<size_t>(d)]);
        for (int s = 0; s < 4; ++s) {
            const int index = plan.hours[static_cast<size_t>(d)][static_cast<size_t>(s)];
            // A stored index outside the list selects nothing: the slot counts as empty.
            m_slots[d][s]->setCurrentIndex(index >= 0 && index <= 24 ? index : -1);
        }
    }
    m_lock->setChecked(plan.workstationLock);
    m_active->setChecked(plan.active);
    m_delay->setValue(plan.delay);
    m_showing = false;
    // Called explicitly because toggled fires only on a change: if the active box already matched
    // the plan, its handler would not run.
    applyEnablingRule();
}

void RestartDialog::applyEnablingRule()
{
    const bool on = m_active->isChecked();
    m_delay->setEnabled(on);
    for (int d = 0; d < 7; ++d) {
        m_days[d]->setEnabled(on);
        for (int s = 0; s < 4; ++s) {
            m_slots[d][s]->setEnabled(on);
        }
    }
}

void RestartDialog::showEvent(QShowEvent* event)
{
    // Each showing starts out discarding, so closing by the title bar or Escape also reloads the
    // stored plan.
    m_discard = true;
    nameSlots();
    QDialog::showEvent(event);
}

void RestartDialog::nameSlots()
{
    // Each list is read as its day's caption and number, in the language in force.
    for (int d = 0; d < 7; ++d) {
        for (int s = 0; s < 4; ++s) {
            m_slots[d][s]->setAccessibleName(QStringLiteral("%1 %2").arg(m_days[d]->text()).arg(s + 1));
        }
    }
}

void RestartDialog::AdvSmoothButton1Click()
{
    // Cleared before saving so that accept(), which reaches done(), skips the reload; a failed
    // save sets it back.
    m_discard = false;
    if (!m_schedule.save()) {
        m_discard = true;
        return; // the dialog stays open; the keys written so far keep their values
    }
    accept();
}

void RestartDialog::AdvSmoothButton2Click()
{
    m_discard = true;
    reject();
}

void RestartDialog::done(int result)
{
    // The base class closes the dialog first; the schedule's StartApp runs only after that.
    QDialog::done(result);
    // Any way of closing but a successful save brings the stored plan back.
    if (m_discard) {
        m_schedule.StartApp();
    }
}
