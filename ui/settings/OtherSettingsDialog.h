#pragma once

#include "Globals.h"
#include "OtherSettingsStore.h"

#include <QDialog>
#include <QStringList>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class SettingsStore;

// The other-settings dialog ("Alte setări", TAlteSetari): the matching,
// notification and recording values of OtherSettingsStore::Values, one control
// each. Every showing fills the sound-card list and loads the controls from the
// store; "Setează" stores them and puts them into the run-time globals at once
// (a failed write is shown and the dialog stays open); "Renunţă" reloads the
// controls from the store; "Iniţializare" puts the reset values in and stores
// nothing. GUI thread only.
class OtherSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    // `outputDevices` lists the names of the audio output devices.
    using DeviceLister = std::function<QStringList()>;
    OtherSettingsDialog(
        SettingsStore& settings, RuntimeGlobals& globals, QWidget* parent = nullptr, DeviceLister outputDevices = {});

    // Commands.
    void FormShow(); // fills the sound-card list and loads every control
    void AdvSmoothButton1Click(); // "Setează"
    void AdvSmoothButton2Click(); // "Renunţă"
    void AdvSmoothButton3Click(); // "Iniţializare"

    // The controls as values, and back.
    OtherSettingsStore::Values values() const;
    void setValues(const OtherSettingsStore::Values& values);

    // The keys the last save could not store; empty after a good save.
    QStringList lastSaveFailures() const { return m_lastFailures; }

    // Controls, by their design numbers.
    QSlider* trackBar(int n) const; // AdvTrackBar1..8
    QLabel* trackLabel(int n) const; // the value shown below track bar n
    QSpinBox* upDown(int n) const; // UpDown1..4
    QCheckBox* checkBox(int n) const; // CheckBox1..4
    QLineEdit* edit5() const { return m_edit5; }
    QComboBox* speakers() const { return m_speakers; }
    QPushButton* button(int n) const; // AdvSmoothButton1..3

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillSpeakers();
    // The controls other than the sound-card list.
    void setControls(const OtherSettingsStore::Values& values);

    SettingsStore& m_settings;
    RuntimeGlobals& m_globals;
    DeviceLister m_outputDevices;
    std::array<QSlider*, 9> m_trackBars{};
    std::array<QLabel*, 9> m_trackLabels{};
    std::array<QSpinBox*, 5> m_upDowns{};
    std::array<QCheckBox*, 5> m_checkBoxes{};
    QLineEdit* m_edit5 = nullptr;
    QComboBox* m_speakers = nullptr;
    std::array<QPushButton*, 4> m_buttons{};
    QStringList m_lastFailures;
};
