/*
 * Builds and runs a modal dialog that edits a translation table one row at a time: a grid lists
 * the row ids, a memo shows the selected row's lines, and a column of labels names each memo line
 * by language. Data goes from m_table into the cached m_rows in reload, then into the memo in
 * showRow. It goes back through post, which writes the memo to the table only when it was edited,
 * and runs before a row change, export, add and save. m_showing marks changes made by the code
 * itself, so filling the grid or memo neither counts as an edit nor triggers a row switch. Saving
 * stores the language index and both alignment flags, copies them into the translator and globals,
 * then calls the apply callback.
 */
#include "TranslationEditor.h"

#include "DialogStyle.h"
#include "Globals.h"
#include "SettingKeys.h"
#include "SettingsStore.h"
#include "Translation.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBlock>
#include <QVBoxLayout>

TranslationEditor::TranslationEditor(Translator& translator, RuntimeGlobals& globals, SettingsStore& settings,
    std::function<void()> applyLanguage, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_translator(translator)
    , m_globals(globals)
    , m_settings(settings)
    , m_applyLanguage(std::move(applyLanguage))
    , m_table(translator.connectionName())
{
    setObjectName(QStringLiteral("Translate"));
    setWindowTitle(QStringLiteral("Personalizare limbă"));
    setModal(true);
    setFixedSize(694, 540);
    DialogStyle::applyWindowBackground(this);

    m_memo = new QPlainTextEdit;
    m_memo->setObjectName(QStringLiteral("DBMemo1"));
    m_memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_memo->setAccessibleName(QStringLiteral("Texts"));
    m_memo->setProperty("translationNameId", QStringLiteral("ID0525"));
    QFont memoFont(QStringLiteral("Tahoma"));
    memoFont.setPixelSize(13);
    m_memo->setFont(memoFont);
    // setPlainText in showRow also emits textChanged; m_showing is set there, so only typing by
    // the user marks the memo as edited.
    connect(m_memo, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_showing) {
            m_edited = true;
        }
    });

    // One label per memo line, the language names, in the memo's line pitch.
    auto* labels = new QWidget;
    auto* labelColumn = new QVBoxLayout(labels);
    labelColumn->setSpacing(0);
    const int pitch = QFontMetrics(memoFont).lineSpacing();
    // The top margin equals the memo's frame plus document margin, and each label is one line
    // pitch high, so label k sits level with memo line k.
    labelColumn->setContentsMargins(0, m_memo->frameWidth() + int(m_memo->document()->documentMargin()), 0, 0);
    for (int k = 0; k < LabelCount; ++k) {
        // These numbered captions stay until fillLabels finds a language name for the line.
        m_labels[k] = new QLabel(QStringLiteral("%1. :").arg(k + 1));
        m_labels[k]->setObjectName(QStringLiteral("LB%1").arg(k + 1));
        m_labels[k]->setFont(memoFont);
        m_labels[k]->setFixedHeight(pitch);
        m_labels[k]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        labelColumn->addWidget(m_labels[k]);
    }
    labelColumn->addStretch(1);
    labels->setFixedWidth(130);

    m_grid = new QTableWidget(0, 1);
    m_grid->setObjectName(QStringLiteral("DBGrid1"));
    m_grid->setHorizontalHeaderLabels({ QStringLiteral("ID") });
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->setFixedWidth(120);
    m_grid->setAccessibleName(QStringLiteral("ID"));
    // The handler's int is the new current row. Moves made by reload or showRow are ignored
    // through m_showing, and re-selecting the shown row does nothing; a move by the user posts the
    // memo and then shows the new row.
    connect(m_grid, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (!m_showing && row != m_current) {
            post();
            showRow(row);
        }
    });

    const char* actionTexts[3] = { "Importa", "Exporta", "Adauga" };
    for (int i = 0; i < 3; ++i) {
        m_actions[i] = new QAction(QString::fromLatin1(actionTexts[i]), m_memo);
        m_actions[i]->setObjectName(QStringLiteral("Action%1").arg(i + 1));
        m_memo->addAction(m_actions[i]);
    }
    // The three actions belong to the memo and form its right-click menu.
    m_memo->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(m_actions[0], &QAction::triggered, this, &TranslationEditor::Importa);
    connect(m_actions[1], &QAction::triggered, this, &TranslationEditor::Exporta);
    connect(m_actions[2], &QAction::triggered, this, &TranslationEditor::Adauga);

    m_languageLabel = new QLabel(QStringLiteral("Selectie limbă"));
    m_languageLabel->setObjectName(QStringLiteral("Label1"));
    m_languages = new QComboBox;
    m_languages->setObjectName(QStringLiteral("ComboBox1"));
    m_languageLabel->setBuddy(m_languages);
    m_rightAlignment = new QCheckBox(QStringLiteral("Aliniere text la dreapta"));
    m_rightAlignment->setObjectName(QStringLiteral("CheckBox1"));
    m_forceRightToLeft = new QCheckBox(QStringLiteral("Fortează scrierea de la dreapta la stănga"));
    m_forceRightToLeft->setObjectName(QStringLiteral("CheckBox2"));

    m_save = new QPushButton(QStringLiteral("Salvează"));
    m_save->setObjectName(QStringLiteral("AdvSmoothButton1"));
    m_cancel = new QPushButton(QStringLiteral("Renunţă"));
    m_cancel->setObjectName(QStringLiteral("AdvSmoothButton2"));
    for (QPushButton* b : { m_save, m_cancel }) {
        b->setAutoDefault(false);
        b->setMinimumSize(110, 30);
        DialogStyle::applyButtonStyle(b);
    }
    // A lambda is used because AdvSmoothButton1Click returns a bool, which a click ignores.
    connect(m_save, &QPushButton::clicked, this, [this] { AdvSmoothButton1Click(); });
    connect(m_cancel, &QPushButton::clicked, this, &TranslationEditor::AdvSmoothButton2Click);

    auto* editing = new QHBoxLayout;
    editing->addWidget(labels);
    editing->addWidget(m_memo, 1);
    editing->addWidget(m_grid);

    auto* choice = new QGridLayout;
    choice->addWidget(m_languageLabel, 0, 0);
    choice->addWidget(m_languages, 1, 0);
    choice->addWidget(m_rightAlignment, 0, 1);
    choice->addWidget(m_forceRightToLeft, 1, 1);
    choice->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(editing, 1);
    layout->addLayout(choice);
    layout->addLayout(buttons);
}

// k counts from 1: LB(1) is m_labels[0] and LB(25) is m_labels[24]; LB(0) or LB(26) gives nullptr.
QLabel* TranslationEditor::LB(int k) const { return k >= 1 && k <= LabelCount ? m_labels[k - 1] : nullptr; }

QAction* TranslationEditor::Action(int n) const { return n >= 1 && n <= 3 ? m_actions[n - 1] : nullptr; }

void TranslationEditor::showEvent(QShowEvent* event)
{
    // The check boxes are reset from the translator at each showing, so ticks left by a cancelled
    // session are not kept.
    m_rightAlignment->setChecked(m_translator.RightAlignment);
    m_forceRightToLeft->setChecked(m_translator.ForceRightToLeft);
    reload();
    QDialog::showEvent(event);
}

// The grid is filled while m_showing is set so its currentCellChanged handler stays idle. Language
// names come from row ID0000, or an empty list when no row has that id, and the labels come from
// the first row. Clamping example: with 5 rows, reload(7) shows row 4; with no rows, qBound(0, 7,
// -1) gives 0, and showRow(0) then clears the memo.
void TranslationEditor::reload(int row)
{
    m_rows = m_table.rows();
    m_showing = true;
    m_grid->setRowCount(int(m_rows.size()));
    for (int i = 0; i < m_rows.size(); ++i) {
        m_grid->setItem(i, 0, new QTableWidgetItem(m_rows.at(i).id));
    }
    m_showing = false;
    QStringList names;
    for (const TranslationTable::Row& r : std::as_const(m_rows)) {
        if (r.id == QLatin1String("ID0000")) {
            names = r.lines;
            break;
        }
    }
    fillLanguages(names);
    fillLabels(m_rows.isEmpty() ? QStringList() : m_rows.first().lines);
    showRow(qBound(0, row, int(m_rows.size()) - 1));
}

void TranslationEditor::showRow(int row)
{
    m_showing = true;
    // Any row outside m_rows, including the 0 passed for an empty table, leaves no current row,
    // and the memo is then empty and read-only.
    m_current = row >= 0 && row < m_rows.size() ? row : -1;
    m_memo->setPlainText(m_current >= 0 ? m_rows.at(m_current).lines.join(QLatin1Char('\n')) : QString());
    m_memo->setReadOnly(m_current < 0);
    m_edited = false;
    if (m_current >= 0) {
        // setCurrentCell runs under m_showing, so the grid handler does not post or show the row a
        // second time.
        m_grid->setCurrentCell(m_current, 0);
    }
    m_showing = false;
}

bool TranslationEditor::post()
{
    if (m_current < 0 || !m_edited) {
        return true;
    }
    // Splitting on '\n' keeps line k of the memo as the text for language k, with empty lines kept
    // as empty entries.
    const QStringList lines = m_memo->toPlainText().split(QLatin1Char('\n'));
    if (!m_table.setLines(m_rows.at(m_current).id, lines)) {
        return false;
    }
    // The cache is updated only after the table accepted the lines; on failure m_edited stays
    // true, so the edit is still pending.
    m_rows[m_current].lines = lines;
    m_edited = false;
    return true;
}

void TranslationEditor::fillLanguages(const QStringList& names)
{
    m_languages->clear();
    m_languages->addItems(names);
    // The stored index is used only when it falls within the names; otherwise no language is
    // selected.
    m_languages->setCurrentIndex(m_translator.LanguageIndex < names.size() ? m_translator.LanguageIndex : -1);
}

void TranslationEditor::fillLabels(const QStringList& lines)
{
    for (int k = 0; k < LabelCount; ++k) {
        m_labels[k]->setText(
            k < lines.size() ? lines.at(k) + QStringLiteral(" :") : QStringLiteral("%1. :").arg(k + 1));
    }
}

void TranslationEditor::Importa()
{
    bool refused = true;
    const QList<TranslationTable::Row> rows
        = TranslationTable::parseClipboard(QApplication::clipboard()->text(), &refused);
    // refused starts true, so the import stops unless parseClipboard clears it.
    if (refused) {
        return;
    }
    // The memo's pending edit belongs to the table being replaced: it goes with it.
    m_edited = false;
    if (m_table.importRows(rows)) {
        reload();
    }
}

void TranslationEditor::Adauga()
{
    bool refused = true;
    const QList<TranslationTable::Row> rows
        = TranslationTable::parseClipboard(QApplication::clipboard()->text(), &refused);
    // The memo is posted before languages are added, so the reload that follows does not lose the
    // edit.
    if (refused || !post()) {
        return;
    }
    // The current row is saved because reload(current) must show the same row again after the
    // table is re-read.
    const int current = m_current;
    if (m_table.addLanguages(rows) >= 0) {
        reload(current);
    }
}

void TranslationEditor::Exporta()
{
    // Posting first makes the exported text include the edit still in the memo.
    if (!post()) {
        return;
    }
    QApplication::clipboard()->setText(m_table.exportText());
}

bool TranslationEditor::AdvSmoothButton1Click()
{
    if (!post()) {
        return false;
    }
    m_translator.open();
    // With no language selected the index in force stays: -1 would blank every caption.
    const int index = m_languages->currentIndex() >= 0 ? m_languages->currentIndex() : m_translator.LanguageIndex;
    const bool right = m_rightAlignment->isChecked();
    const bool reverse = m_forceRightToLeft->isChecked();
    // The three settings are written in order, and the first failure stops the rest; globals and
    // translator then stay unchanged and the dialog stays open.
    if (!m_settings.SetParam_Integer(QString(SettingKeys::Language), index)
        || !m_settings.SetParam_Boolean(QString(SettingKeys::RightAlignment), right)
        || !m_settings.SetParam_Boolean(QString(SettingKeys::ForceRightToLeft), reverse)) {
        return false;
    }
    // Translator and globals get the same three values, so both hold the saved choice before the
    // callback applies it.
    m_globals.LanguageIndex = m_translator.LanguageIndex = index;
    m_globals.RightAlignment = m_translator.RightAlignment = right;
    m_globals.ForceRightToLeft = m_translator.ForceRightToLeft = reverse;
    if (m_applyLanguage) {
        m_applyLanguage();
    }
    accept();
    return true;
}

void TranslationEditor::AdvSmoothButton2Click()
{
    // Clearing m_edited discards the memo's edit; cancelling posts nothing to the table.
    m_edited = false;
    reject();
}
