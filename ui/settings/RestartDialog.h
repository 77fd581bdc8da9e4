#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class RestartSchedule;

// The restart dialog (form RestartApp): the weekly restart plan and the
// workstation lock. Its controls edit the schedule's live plan as they change,
// so the minute check acts on what is shown; closing without saving loads the
// stored plan again. The schedule's planLoaded() brings the controls up to date.
class RestartDialog : public QDialog
{
    Q_OBJECT
public:
    explicit RestartDialog(RestartSchedule& schedule, QWidget* parent = nullptr);

    QCheckBox* Restart_activ() const { return m_active; }
    QCheckBox* calculator_lock() const { return m_lock; }
    QSpinBox* Restart_time() const { return m_delay; }
    QCheckBox* Ziua(int day) const; // 1..7
    QComboBox* Restart(int day, int slot) const; // day 1..7, slot 1..4
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }

    // Save ("Setează"): stores the plan and closes; on a failed write stays open.
    void AdvSmoothButton1Click();
    // Cancel ("Renunţă"): closes, throwing the edits away.
    void AdvSmoothButton2Click();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void showPlan();
    void nameSlots();
    void applyEnablingRule();

    RestartSchedule& m_schedule;
    QLabel* m_title = nullptr;
    QCheckBox* m_active = nullptr;
    QCheckBox* m_lock = nullptr;
    QSpinBox* m_delay = nullptr;
    QCheckBox* m_days[7] = {};
    QComboBox* m_slots[7][4] = {};
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_discard = true; // RestartDiscard
    bool m_showing = false; // controls being set from the plan
};
