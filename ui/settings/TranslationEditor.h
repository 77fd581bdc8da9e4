#pragma once

#include "TranslationTable.h"

#include <QDialog>
#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
struct RuntimeGlobals;
class SettingsStore;
class Translator;

// The translation editor (form Translate): the language of the interface, right
// alignment and forced right-to-left, and the texts of table `Translate`, edited
// one row at a time in a memo beside the language names. Import, add and export
// go through the clipboard as TAB-separated text (TranslationTable). Saving
// stores the choice, puts it into force and applies the language to every
// window through `applyLanguage`.
class TranslationEditor : public QDialog
{
    Q_OBJECT
public:
    static constexpr int LabelCount = 25;

    TranslationEditor(Translator& translator, RuntimeGlobals& globals, SettingsStore& settings,
        std::function<void()> applyLanguage, QWidget* parent = nullptr);

    QTableWidget* DBGrid1() const { return m_grid; }
    QPlainTextEdit* DBMemo1() const { return m_memo; }
    QComboBox* ComboBox1() const { return m_languages; }
    QCheckBox* CheckBox1() const { return m_rightAlignment; }
    QCheckBox* CheckBox2() const { return m_forceRightToLeft; }
    QLabel* LB(int k) const; // 1..25
    QAction* Action(int n) const; // 1 import, 2 export, 3 add
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }

    // The commands; each refuses clipboard text whose first line has no id.
    void Importa();
    void Exporta();
    void Adauga();
    // Save: false (the dialog stays open) when a step failed.
    bool AdvSmoothButton1Click();
    void AdvSmoothButton2Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Reads the table again and shows `row` (clamped) in the memo.
    void reload(int row = 0);
    void showRow(int row);
    // Writes the memo into its row when it was edited; false on a failure.
    bool post();
    void fillLanguages(const QStringList& names);
    void fillLabels(const QStringList& lines);

    Translator& m_translator;
    RuntimeGlobals& m_globals;
    SettingsStore& m_settings;
    std::function<void()> m_applyLanguage;
    TranslationTable m_table;
    QList<TranslationTable::Row> m_rows;
    int m_current = -1;

    QTableWidget* m_grid = nullptr;
    QPlainTextEdit* m_memo = nullptr;
    QLabel* m_labels[LabelCount] = {};
    QAction* m_actions[3] = {};
    QLabel* m_languageLabel = nullptr;
    QComboBox* m_languages = nullptr;
    QCheckBox* m_rightAlignment = nullptr;
    QCheckBox* m_forceRightToLeft = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_showing = false;
    bool m_edited = false; // the memo holds an edit not yet posted
};
