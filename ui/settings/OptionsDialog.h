#pragma once

#include "Autostart.h"
#include "Globals.h"
#include "OptionsStore.h"
#include "RuntimeOptions.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <array>
#include <functional>
#include <vector>

class BuddyUpDown;
class FontColourDialog;
class QCheckBox;
class QColorDialog;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class SettingsStore;

// The options dialog ("Opţiuni", TOptiuni). Its controls are bound to the live
// RuntimeOptions: every change a user makes is written into the options at
// once, where the services read it, and the controls are refreshed from the
// options whenever the dialog is shown, loaded or reset. The row styles and
// column widths are only pending in the dialog until "Setează" puts them into
// RuntimeGlobals and stores everything; "Renunţă" (also Escape and the close
// box) puts every control and option back to what it showed when the dialog
// opened and then reloads the stored values (those whose key exists);
// "Iniţializare" puts fixed values on the visible page and stores nothing.
//
// The options are loaded by OptionsStore::Citeste before or after the dialog is
// built; the dialog does not load them itself at construction.
class OptionsDialog : public QDialog
{
    Q_OBJECT
public:
    OptionsDialog(RuntimeOptions& options, RuntimeGlobals& globals, SettingsStore& settings, const AppPaths& paths,
        QWidget* parent = nullptr, const QString& autostartFolder = Autostart::defaultFolder());
    ~OptionsDialog() override;

    // Commands.
    // "Setează": save and close; a value that cannot work (OptionsStore::refusal)
    // is named in a message instead, its field shown, and nothing is stored.
    void AdvSmoothButton1Click();
    void AdvSmoothButton2Click(); // "Renunţă": put back, reload and close
    void reject() override;
    void AdvSmoothButton3Click(); // "Iniţializare": reset the visible page
    void fontCommand(int set); // SpeedButton1..4 (and Label1/3/5/7): opens the font dialog
    void colourCommand(int set); // SpeedButton5..8 (and Label27..30): opens the colour dialog

    // Shows page "Culori" and takes the samples and widths from the globals and
    // every other control from the options (run on each show).
    void FormShow();
    // Puts the options into the controls; the enabling rules follow.
    void refreshFromOptions();

    // The dialogs of "Alte setari" and "Repornire aplicatie"; each button stays
    // disabled until its dialog is given, and then opens it window-modally.
    void setOtherSettingsDialog(QDialog* dialog);
    void setRestartDialog(QDialog* dialog);

    // Pending samples of the row styles, set 1..4.
    RuntimeGlobals::RowStyle sampleStyle(int set) const;
    void setSampleStyle(int set, const RuntimeGlobals::RowStyle& style);

    // The keys the last save could not store (see OptionsStore::save).
    QStringList lastSaveFailures() const { return m_lastFailures; }
    // The message of the last refused save; empty when the last save went ahead.
    QString lastRefusal() const { return m_lastRefusal; }
    QString autostartFolder() const { return m_autostartFolder; }

    // Controls, by their design numbers.
    QTabWidget* pager() const { return m_pager; }
    QWidget* page(OptionsStore::Page page) const;
    QLabel* sampleLabel(int set) const; // Label2, Label4, Label6, Label8
    QCheckBox* checkBox(int n) const; // CheckBox1..CheckBox16
    QLineEdit* ed(int n) const; // Ed1..Ed20
    QLineEdit* ed13d() const { return m_ed13d; } // the mail domain
    QLineEdit* edit(int n) const; // Edit1..Edit8 (column widths)
    BuddyUpDown* upDown(int n) const; // UpDown1..UpDown9
    QSpinBox* spinEdit1() const { return m_spinEdit1; }
    QComboBox* cb1() const { return m_cb1; }
    QPushButton* button(int n) const; // AdvSmoothButton1..5
    QToolButton* speedButton(int n) const; // SpeedButton1..8
    FontColourDialog* fontDialog() const { return m_fontDialog; }
    QColorDialog* colourDialog() const { return m_colourDialog; }

signals:
    // After a save: the row styles and column widths in the globals are new,
    // the record grid should repaint.
    void gridStyleChanged();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildCulori();
    QWidget* buildColoane();
    QWidget* buildDiverse();
    QWidget* buildVoiceMail();
    QWidget* buildNotificare();
    QLabel* label(const QString& name, const QString& text, const char* translationId, QWidget* parent);
    QCheckBox* makeCheckBox(int n, const QString& text, const char* translationId, QWidget* parent);
    QLineEdit* makeEd(int n, QWidget* parent, bool digitsOnly = false);

    // Each bound option keeps the value it showed at the last opening.
    template <typename T>
    void keepShown(T RuntimeOptions::*field);
    void takeShownValues();
    void bindText(QLineEdit* edit, QString RuntimeOptions::*field);
    void bindFlag(QCheckBox* box, bool RuntimeOptions::*field, std::function<void()> after = {});
    void applyEnablingRules();
    void nameFieldsByTheirLabels();
    // Shows the first value that cannot work; false when there is none.
    bool refuseUnusable();
    void sslRule();
    void showSample(int set);
    void showWidths();

    RuntimeOptions& m_options;
    RuntimeGlobals& m_globals;
    SettingsStore& m_settings;
    AppPaths m_paths;
    QString m_autostartFolder;

    QTabWidget* m_pager = nullptr;
    std::array<QWidget*, 5> m_pages{};
    std::array<QLabel*, 4> m_samples{};
    std::array<RuntimeGlobals::RowStyle, 4> m_sampleStyles;
    std::array<QCheckBox*, 17> m_checkBoxes{};
    std::array<QLineEdit*, 21> m_eds{};
    QLineEdit* m_ed13d = nullptr;
    std::array<QLineEdit*, 9> m_edits{};
    std::array<BuddyUpDown*, 10> m_upDowns{};
    QSpinBox* m_spinEdit1 = nullptr;
    QComboBox* m_cb1 = nullptr;
    std::array<QPushButton*, 6> m_buttons{};
    std::array<QToolButton*, 9> m_speedButtons{};
    std::array<QLabel*, 9> m_commandLabels{}; // Label1/3/5/7 then Label27..30, by speed button number
    FontColourDialog* m_fontDialog = nullptr;
    QColorDialog* m_colourDialog = nullptr;
    QPointer<QDialog> m_otherSettings;
    QPointer<QDialog> m_restart;

    std::vector<std::function<void()>> m_refreshers;
    struct ShownValue
    {
        std::function<void()> take;
        std::function<void()> putBack;
    };
    std::vector<ShownValue> m_shown;
    bool m_refreshing = false;
    int m_activeSet = 0;
    QStringList m_lastFailures;
    QString m_lastRefusal;
};
