/*
 * Edits the runtime options and the grid's row styles and column widths in a fixed-size tabbed
 * dialog, working directly on the RuntimeOptions it is given. Each bind helper records the option
 * through keepShown so a cancel can put it back, connects the control's change signal so the
 * option is written as soon as it changes, and registers a refresher that copies the option back
 * into the control. refreshFromOptions runs all refreshers with m_refreshing set, so the CTI combo
 * box and the SSL rule ignore the signals it causes. Row styles and column widths stay in dialog
 * copies and reach RuntimeGlobals only on OK, which then saves through OptionsStore. Cancel puts
 * back the shown values and rereads the stored ones.
 */
#include "OptionsDialog.h"

#include "BuddyUpDown.h"
#include "DialogStyle.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "FontColourDialog.h"
#include "Translation.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTabBar>

#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include <exception>
#include <memory>

namespace {

// The width may grow in showEvent to fit the tabs; the height never changes.
constexpr int ClientWidth = 437;
constexpr int ClientHeight = 446;
// Leaves 446 - 388 = 58 px below the pager, in which the command buttons sit at y = 402.
constexpr int PagerHeight = 388;

// Packs a colour with red in the low byte and blue in the high byte. For example, pure red
// (255,0,0) gives 255 and pure blue (0,0,255) gives 16711680.
int toBgr(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

QFont fontOf(const RuntimeGlobals::RowStyle& style) { return DialogStyle::rowStyleFont(style, 11); }

// The edit of a checked field (Ed1, Ed2, Ed10, Ed16, Ed20).
int edOf(OptionsStore::Field field)
{
    // Maps each refusable field to the number of its line edit in m_eds, so refuseUnusable can
    // focus it. The trailing return is reached only for a value outside the listed enumerators.
    switch (field) {
    case OptionsStore::Field::PortVM:
        return 1;
    case OptionsStore::Field::PortRavik:
        return 2;
    case OptionsStore::Field::StartClear:
        return 10;
    case OptionsStore::Field::MailPort:
        return 16;
    case OptionsStore::Field::SMSPort:
        return 20;
    }
    return 1;
}

} // namespace

OptionsDialog::OptionsDialog(RuntimeOptions& options, RuntimeGlobals& globals, SettingsStore& settings,
    const AppPaths& paths, QWidget* parent, const QString& autostartFolder)
    : QDialog(parent,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint)
    , m_options(options)
    , m_globals(globals)
    , m_settings(settings)
    , m_paths(paths)
    , m_autostartFolder(autostartFolder)
{
    // The object name and translationId are how LanguageApplier finds this dialog and its title.
    setObjectName(QStringLiteral("Optiuni"));
    setWindowTitle(QStringLiteral("Opţiuni"));
    setProperty("translationId", QStringLiteral("ID0052"));
    setFixedSize(ClientWidth, ClientHeight);
    DialogStyle::applyWindowBackground(this);

    // Works on copies of the four row styles; RuntimeGlobals changes only when OK is pressed.
    for (int i = 0; i < 4; ++i) {
        m_sampleStyles[i] = m_globals.RowStyles[i];
    }

    m_pager = new QTabWidget(this);
    m_pager->setObjectName(QStringLiteral("AdvSmoothTabPager1"));
    m_pager->setGeometry(0, 0, ClientWidth, PagerHeight);
    m_pager->setTabPosition(QTabWidget::North);
    // Tabs are movable, so tab order can differ from the Page enum; lookups go through m_pages
    // instead.
    m_pager->setMovable(true);
    m_pager->setFocusPolicy(Qt::NoFocus);
    m_pager->tabBar()->setFocusPolicy(Qt::NoFocus);
    m_pager->tabBar()->setExpanding(false);
    m_pager->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { min-width: 80px; }"));

    struct PageDef
    {
        OptionsStore::Page page;
        QWidget* (OptionsDialog::*build)();
        const char* caption;
        const char* id;
    };
    const PageDef pages[] = {
        { OptionsStore::Page::Culori, &OptionsDialog::buildCulori, "Culori", "ID0081" },
        { OptionsStore::Page::Coloane, &OptionsDialog::buildColoane, "Coloane", "ID0082" },
        { OptionsStore::Page::Diverse, &OptionsDialog::buildDiverse, "Diverse", "ID0083" },
        { OptionsStore::Page::VoiceMail, &OptionsDialog::buildVoiceMail, "Voice Mail", "ID0084" },
        { OptionsStore::Page::Notificare, &OptionsDialog::buildNotificare, "Notificare", "ID0168" },
    };
    int number = 1;
    for (const PageDef& def : pages) {
        // Each page comes from its member-function builder, which also creates that page's
        // controls and bindings. The build order is therefore the order in which refreshers and
        // shown values are registered.
        QWidget* w = (this->*def.build)();
        // Names follow array order: the Culori page is page1 and the Notificare page is page5.
        w->setObjectName(QStringLiteral("page%1").arg(number++));
        w->setProperty("translationId", QString::fromLatin1(def.id));
        // m_pages is indexed by the Page enum value, so FormShow, refuseUnusable and reset find a
        // page whatever its tab position.
        m_pages[int(def.page)] = w;
        m_pager->addTab(w, QString::fromUtf8(def.caption));
    }

    for (int n = 1; n <= 3; ++n) {
        QPushButton* b = DialogStyle::commandButton(n, this);
        // For n = 1, 2, 3 this gives x = 8, 150 and 292: each button is 136 px wide with a 6 px
        // gap, at y = 402. Buttons 4 and 5 were already made by buildDiverse.
        b->setGeometry(8 + (n - 1) * 142, PagerHeight + 14, 136, 30);
        m_buttons[n] = b;
    }
    connect(m_buttons[1], &QPushButton::clicked, this, &OptionsDialog::AdvSmoothButton1Click);
    connect(m_buttons[2], &QPushButton::clicked, this, &OptionsDialog::AdvSmoothButton2Click);
    connect(m_buttons[3], &QPushButton::clicked, this, &OptionsDialog::AdvSmoothButton3Click);

    m_fontDialog = new FontColourDialog(this);
    // Both choosers are shared by all four sets; m_activeSet, set by fontCommand or colourCommand,
    // tells which set the answer belongs to.
    connect(m_fontDialog, &QDialog::accepted, this, [this] {
        if (m_activeSet < 1 || m_activeSet > 4) {
            return;
        }
        const QFont f = m_fontDialog->currentFont();
        RuntimeGlobals::RowStyle style = m_sampleStyles[m_activeSet - 1];
        style.fontName = f.family();
        // A font sized in pixels reports a point size of -1, so the set's previous size is kept
        // rather than storing -1.
        if (f.pointSize() > 0) {
            style.fontSize = f.pointSize();
        }
        style.bold = f.bold();
        style.italic = f.italic();
        // Only the font colour is taken from this dialog; the background comes from the separate
        // colour chooser.
        style.fontColor = toBgr(m_fontDialog->currentColour());
        setSampleStyle(m_activeSet, style);
    });
    m_colourDialog = new QColorDialog(this);
    m_colourDialog->setObjectName(QStringLiteral("cd"));
    m_colourDialog->setOption(QColorDialog::DontUseNativeDialog);
    connect(m_colourDialog, &QColorDialog::colorSelected, this, [this](const QColor& colour) {
        // colorSelected comes only from an accepted pick; an invalid colour or an unset
        // m_activeSet leaves the samples as they are.
        if (m_activeSet < 1 || m_activeSet > 4 || !colour.isValid()) {
            return;
        }
        RuntimeGlobals::RowStyle style = m_sampleStyles[m_activeSet - 1];
        style.backgroundColor = toBgr(colour);
        setSampleStyle(m_activeSet, style);
    });

    for (int set = 1; set <= 4; ++set) {
        // Fills the samples and width fields for the first show; showEvent repeats this on every
        // later show.
        showSample(set);
    }
    showWidths();
    refreshFromOptions();
    // Must follow refreshFromOptions: the snapshot records the options as the controls now show
    // them.
    takeShownValues();
    // Runs last, once all five pages exist.
    nameFieldsByTheirLabels();
}

void OptionsDialog::nameFieldsByTheirLabels()
{
    // A label on the left of a grid row names the field on its right (the first
    // one where the row holds several), for a screen reader as for a person.
    for (QWidget* page : m_pages) {
        // Only pages laid out with a QGridLayout are examined; each of the five builders creates
        // one.
        auto* grid = qobject_cast<QGridLayout*>(page ? page->layout() : nullptr);
        if (!grid) {
            continue;
        }
        for (int row = 0; row < grid->rowCount(); ++row) {
            QLayoutItem* left = grid->itemAtPosition(row, 0);
            QLayoutItem* right = grid->itemAtPosition(row, 1);
            auto* label = left ? qobject_cast<QLabel*>(left->widget()) : nullptr;
            // Skips rows with no label in column 0, labels that already have a buddy, and items
            // spanning both columns (the same item at both positions, as with the spin box row on
            // the Diverse page). On the Culori page column 0 holds a tool button, so no row there
            // qualifies.
            if (!label || label->buddy() || !right || right == left) {
                continue;
            }
            QWidget* field = right->widget();
            // When column 1 holds a nested layout, its first widget is taken: ed13 in the
            // user@domain row, ed9 in the wait row, ed16 in the port row.
            if (!field && right->layout() && right->layout()->count() > 0) {
                field = right->layout()->itemAt(0)->widget();
            }
            // Only text-entry fields get a buddy; a check box in column 1 would be left alone.
            if (qobject_cast<QLineEdit*>(field) || qobject_cast<QComboBox*>(field)
                || qobject_cast<QAbstractSpinBox*>(field)) {
                label->setBuddy(field);
            }
        }
    }
}

OptionsDialog::~OptionsDialog() = default;

QLabel* OptionsDialog::label(const QString& name, const QString& text, const char* translationId, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    // A null id gives no translationId, so the text stays the same in every language, as with the
    // "@" label.
    if (translationId) {
        l->setProperty("translationId", QString::fromLatin1(translationId));
    }
    return l;
}

QCheckBox* OptionsDialog::makeCheckBox(int n, const QString& text, const char* translationId, QWidget* parent)
{
    auto* box = new QCheckBox(text, parent);
    // The object name number matches the index in m_checkBoxes; applyEnablingRules and checkBox(n)
    // rely on these numbers.
    box->setObjectName(QStringLiteral("CheckBox%1").arg(n));
    box->setProperty("translationId", QString::fromLatin1(translationId));
    m_checkBoxes[n] = box;
    return box;
}

QLineEdit* OptionsDialog::makeEd(int n, QWidget* parent, bool digitsOnly)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QStringLiteral("Ed%1").arg(n));
    if (digitsOnly) {
        // The pattern also accepts an empty string, so an empty port can reach the option; whether
        // it is usable is decided by OptionsStore::refusal on OK.
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    }
    m_eds[n] = e;
    return e;
}

template <typename T>
void OptionsDialog::keepShown(T RuntimeOptions::*field)
{
    // The snapshot sits in a shared_ptr so both lambdas share one slot: take copies the option
    // into it and putBack copies it back. The value copied here is overwritten by the first
    // takeShownValues.
    auto shown = std::make_shared<T>(m_options.*field);
    m_shown.push_back(
        { [this, field, shown] { *shown = m_options.*field; }, [this, field, shown] { m_options.*field = *shown; } });
}

void OptionsDialog::takeShownValues()
{
    // Called at the end of the constructor and on every show, so a cancel restores what the dialog
    // showed when it last opened.
    for (const ShownValue& v : m_shown) {
        v.take();
    }
}

void OptionsDialog::bindText(QLineEdit* edit, QString RuntimeOptions::*field)
{
    keepShown(field);
    // Every text change, typed or set by code, is written through at once; there is no pending
    // state to commit.
    connect(edit, &QLineEdit::textChanged, this, [this, field](const QString& text) { m_options.*field = text; });
    m_refreshers.push_back([this, edit, field] {
        // Compared first so an unchanged text is not set again, which would move the cursor and
        // emit textChanged once more.
        if (edit->text() != m_options.*field) {
            edit->setText(m_options.*field);
        }
    });
}

void OptionsDialog::bindFlag(QCheckBox* box, bool RuntimeOptions::*field, std::function<void()> after)
{
    keepShown(field);
    // The after callback runs on every toggle, including those a refresh causes; sslRule returns
    // early for those.
    connect(box, &QCheckBox::toggled, this, [this, field, after](bool on) {
        m_options.*field = on;
        if (after) {
            after();
        }
    });
    // setChecked emits toggled only when the state actually changes.
    m_refreshers.push_back([this, box, field] { box->setChecked(m_options.*field); });
}

QWidget* OptionsDialog::buildCulori()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    struct SetDef
    {
        const char* fontLabel;
        const char* fontId;
        const char* sample;
        const char* sampleId;
    };
    const SetDef sets[] = {
        { "Tip Font Tabele", "ID0089", "Mesagerie", "ID0085" },
        { "Tip Font Apel Intrare", "ID0091", "Intrare", "ID0086" },
        { "Tip Font Apel Ieşire", "ID0092", "Ieşire", "ID0087" },
        { "Tip Font Apel", "ID0093", "Intern", "ID0088" },
    };
    for (int set = 1; set <= 4; ++set) {
        const SetDef& def = sets[set - 1];
        // Each set takes three grid rows: the commands, the sample, and a 4 px spacer. Set 4
        // starts at row 9, so the check box below goes on row 12.
        const int row = (set - 1) * 3;

        auto* fontButton = new QToolButton(page);
        fontButton->setObjectName(QStringLiteral("SpeedButton%1").arg(set));
        fontButton->setText(QStringLiteral(">"));
        fontButton->setFocusPolicy(Qt::NoFocus);
        m_speedButtons[set] = fontButton;
        connect(fontButton, &QToolButton::clicked, this, [this, set] { fontCommand(set); });
        QLabel* fontLabel
            = label(QStringLiteral("Label%1").arg(2 * set - 1), QString::fromUtf8(def.fontLabel), def.fontId, page);
        // The filter makes a left click on the label act like its ">" button; see eventFilter.
        fontLabel->installEventFilter(this);
        m_commandLabels[set] = fontLabel;

        auto* colourButton = new QToolButton(page);
        colourButton->setObjectName(QStringLiteral("SpeedButton%1").arg(set + 4));
        colourButton->setText(QStringLiteral(">"));
        colourButton->setFocusPolicy(Qt::NoFocus);
        // Background buttons are SpeedButton5 to 8, stored at set + 4 like their labels in
        // m_commandLabels.
        m_speedButtons[set + 4] = colourButton;
        connect(colourButton, &QToolButton::clicked, this, [this, set] { colourCommand(set); });
        QLabel* colourLabel
            = label(QStringLiteral("Label%1").arg(26 + set), QStringLiteral("Culoare Fundal"), "ID0090", page);
        colourLabel->installEventFilter(this);
        m_commandLabels[set + 4] = colourLabel;

        QLabel* sample
            = label(QStringLiteral("Label%1").arg(2 * set), QString::fromUtf8(def.sample), def.sampleId, page);
        sample->setAlignment(Qt::AlignCenter);
        sample->setAutoFillBackground(true);
        sample->setFrameShape(QFrame::Box);
        sample->setMinimumHeight(28);
        // m_samples is zero-based, while the buttons and labels are indexed from 1.
        m_samples[set - 1] = sample;

        grid->addWidget(fontButton, row, 0);
        grid->addWidget(fontLabel, row, 1);
        grid->addWidget(colourButton, row, 2);
        grid->addWidget(colourLabel, row, 3);
        grid->addWidget(sample, row + 1, 0, 1, 4);
        grid->setRowMinimumHeight(row + 2, 4);
    }
    QCheckBox* colours = makeCheckBox(7, QStringLiteral("Afişare culori"), "ID0094", page);
    grid->addWidget(colours, 12, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(13, 1);
    bindFlag(colours, &RuntimeOptions::ColorsDisplay);
    return page;
}

QWidget* OptionsDialog::buildColoane()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setVerticalSpacing(4);
    struct FieldDef
    {
        const char* labelName;
        const char* text;
        const char* id;
    };
    const FieldDef fields[] = {
        { "Label19", "Data : ", "ID0029" },
        { "Label20", "Ora : ", "ID0030" },
        { "Label21", "Interior : ", "ID0031" },
        { "Label22", "Numar format / CLIP : ", "ID0032" },
        { "Label23", "Trunchi :", "ID0033" },
        { "Label32", "Durata conversatie :", "ID0034" },
        { "Label24", "Durata inregistrare :", "ID0035" },
        { "Label9", "Tip mesaj :", "ID0036" },
    };
    for (int i = 1; i <= 8; ++i) {
        const FieldDef& def = fields[i - 1];
        QLabel* l = label(QString::fromLatin1(def.labelName), QString::fromUtf8(def.text), def.id, page);
        auto* e = new QLineEdit(page);
        e->setObjectName(QStringLiteral("Edit%1").arg(i));
        // Typing is blocked; the value is put in by code such as showWidths and the reset command.
        e->setReadOnly(true);
        e->setFixedWidth(40);
        // Column widths are not bound to RuntimeOptions: OK reads them from m_upDowns and
        // showWidths fills them from m_globals.
        m_edits[i] = e;
        auto* ud = new BuddyUpDown(e, OptionsStore::FieldWidthMin, OptionsStore::FieldWidthMax, page);
        ud->setObjectName(QStringLiteral("UpDown%1").arg(i));
        m_upDowns[i] = ud;
        grid->addWidget(l, i - 1, 0, Qt::AlignRight);
        grid->addWidget(e, i - 1, 1);
        grid->addWidget(ud, i - 1, 2);
    }
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(8, 1);
    return page;
}

QWidget* OptionsDialog::buildDiverse()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setVerticalSpacing(3);

    m_spinEdit1 = new QSpinBox(page);
    m_spinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    m_spinEdit1->setRange(OptionsStore::DelayOpenMin, OptionsStore::DelayOpenMax);
    if (auto* inner = m_spinEdit1->findChild<QLineEdit*>()) {
        // Caps typed input at three characters; the spin box range still bounds the value.
        inner->setMaxLength(3);
    }
    keepShown(&RuntimeOptions::DelayOpen);
    connect(m_spinEdit1, &QSpinBox::valueChanged, this, [this](int v) { m_options.DelayOpen = v; });
    m_refreshers.push_back([this] { m_spinEdit1->setValue(m_options.DelayOpen); });

    QCheckBox* c1 = makeCheckBox(1, QStringLiteral("Pornire automată"), "ID0095", page);
    QCheckBox* c2 = makeCheckBox(2, QStringLiteral("Înregistrare apeluri intrare"), "ID0096", page);
    QCheckBox* c3 = makeCheckBox(3, QStringLiteral("Înregistare apeluri ieşire"), "ID0097", page);
    QCheckBox* c4 = makeCheckBox(4, QStringLiteral("Înregistrare apeluri interne"), "ID0098", page);
    QCheckBox* c5 = makeCheckBox(5, QStringLiteral("Închide aplicaţia cu parolă"), "ID0099", page);
    QCheckBox* c6 = makeCheckBox(6, QStringLiteral("Închide aplicaţia in \"Tray Icons\""), "ID0100", page);
    QCheckBox* c10 = makeCheckBox(10, QStringLiteral("Pornire aplicaţie in \"Tray Icons\""), "ID0101", page);
    bindFlag(c1, &RuntimeOptions::AutomaticOpen);
    bindFlag(c2, &RuntimeOptions::IncomingCall);
    bindFlag(c3, &RuntimeOptions::OutgoingCall);
    bindFlag(c4, &RuntimeOptions::InternCall);
    bindFlag(c5, &RuntimeOptions::CloseWithPassword);
    bindFlag(c6, &RuntimeOptions::CloseInTray);
    bindFlag(c10, &RuntimeOptions::StartInTray);

    QLineEdit* ed1 = makeEd(1, page, true);
    QLineEdit* ed2 = makeEd(2, page, true);
    QLineEdit* ed3 = makeEd(3, page);
    bindText(ed1, &RuntimeOptions::PortVM);
    bindText(ed2, &RuntimeOptions::PortRavik);
    bindText(ed3, &RuntimeOptions::RavikIpAddress);

    m_cb1 = new QComboBox(page);
    m_cb1->setObjectName(QStringLiteral("Cb1"));
    m_cb1->setEditable(false);
    keepShown(&RuntimeOptions::CtiLineIndex);
    connect(m_cb1, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Clearing and filling the list during a refresh changes the index by itself; this guard
        // keeps those changes out of CtiLineIndex.
        if (!m_refreshing) {
            m_options.CtiLineIndex = index;
        }
    });
    m_refreshers.push_back([this] {
        QStringList items;
        for (int i = 0; i < m_cb1->count(); ++i) {
            items << m_cb1->itemText(i);
        }
        // The list is rebuilt only when its items differ, so an unchanged list keeps its
        // selection.
        if (items != m_options.CtiLines) {
            m_cb1->clear();
            m_cb1->addItems(m_options.CtiLines);
        }
        // A list that is filled selects its first item by itself; the line in
        // force may be none.
        const int index = m_options.CtiLineIndex < m_options.CtiLines.size() ? m_options.CtiLineIndex : -1;
        m_cb1->setCurrentIndex(index);
    });

    for (int n = 4; n <= 5; ++n) {
        auto* b = new QPushButton(page);
        b->setObjectName(QStringLiteral("AdvSmoothButton%1").arg(n));
        b->setText(n == 4 ? QStringLiteral("Alte setari") : QStringLiteral("Repornire aplicatie"));
        b->setProperty("translationId", n == 4 ? QStringLiteral("ID0200") : QStringLiteral("ID0212"));
        b->setAutoDefault(false);
        b->setMinimumHeight(28);
        // Stays disabled until setOtherSettingsDialog or setRestartDialog supplies a dialog.
        b->setEnabled(false);
        DialogStyle::applyButtonStyle(b);
        m_buttons[n] = b;
    }
    connect(m_buttons[4], &QPushButton::clicked, this, [this] {
        // open() shows the dialog without blocking, so this handler returns at once.
        if (m_otherSettings) {
            m_otherSettings->open();
        }
    });
    connect(m_buttons[5], &QPushButton::clicked, this, [this] {
        if (m_restart) {
            m_restart->open();
        }
    });

    int row = 0;
    auto* autoRow = new QHBoxLayout;
    autoRow->addWidget(m_spinEdit1);
    autoRow->addWidget(c1);
    autoRow->addStretch();
    // The spin box and the auto-start box share row 0, which spans both columns.
    grid->addLayout(autoRow, row++, 0, 1, 2);
    for (QCheckBox* c : { c2, c3, c4, c5, c6, c10 }) {
        grid->addWidget(c, row++, 0, 1, 2);
    }
    grid->addWidget(
        label(QStringLiteral("Label35"), QStringLiteral("Port conectare Voice Mail"), "ID0102", page), row, 0);
    grid->addWidget(ed1, row++, 1);
    grid->addWidget(label(QStringLiteral("Label10"), QStringLiteral("Port conectare Ravik"), "ID0103", page), row, 0);
    grid->addWidget(ed2, row++, 1);
    grid->addWidget(
        label(QStringLiteral("Label11"), QStringLiteral("Adresă IP conectare Ravik"), "ID0104", page), row, 0);
    grid->addWidget(ed3, row++, 1);
    grid->addWidget(label(QStringLiteral("Label82"), QStringLiteral("Denumire linie CTI"), "ID0105", page), row, 0);
    grid->addWidget(m_cb1, row++, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_buttons[4]);
    buttons->addWidget(m_buttons[5]);
    grid->addLayout(buttons, row++, 0, 1, 2);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);
    return page;
}

QWidget* OptionsDialog::buildVoiceMail()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setVerticalSpacing(3);
    int row = 0;
    // Places a pair on the current row and moves to the next row.
    auto addRow = [&](QWidget* left, QWidget* right) {
        grid->addWidget(left, row, 0);
        grid->addWidget(right, row++, 1);
    };

    QLineEdit* ed4 = makeEd(4, page, true);
    QLineEdit* ed5 = makeEd(5, page);
    QLineEdit* ed6 = makeEd(6, page, true);
    QLineEdit* ed7 = makeEd(7, page, true);
    QLineEdit* ed8 = makeEd(8, page, true);
    bindText(ed4, &RuntimeOptions::VoiceMailAccess);
    bindText(ed5, &RuntimeOptions::AdministratorMailbox);
    bindText(ed6, &RuntimeOptions::AdministratorMenu);
    bindText(ed7, &RuntimeOptions::MaintenaceMenu);
    bindText(ed8, &RuntimeOptions::DeleteMessages);
    addRow(label(QStringLiteral("Label12"), QStringLiteral("Cod acces sistem Voice Mail"), "ID0106", page), ed4);
    addRow(label(QStringLiteral("Label13"), QStringLiteral("Număr casuţă vocală Administrator "), "ID0107", page), ed5);
    addRow(label(QStringLiteral("Label14"), QStringLiteral("Cod acces meniu Administrator "), "ID0108", page), ed6);
    addRow(label(QStringLiteral("Label15"), QStringLiteral("Cod acces meniu Administrare"), "ID0109", page), ed7);
    addRow(label(QStringLiteral("Label16"), QStringLiteral("Cod ştergere mesaje"), "ID0110", page), ed8);

    // The wait is kept within its range: only an acceptable number reaches the option.
    QLineEdit* ed9 = makeEd(9, page);
    // The validator lets intermediate text, such as an empty field or a number still being typed,
    // stay in the edit. hasAcceptableInput is false for such text, so DelayDelete keeps its last
    // valid value.
    ed9->setValidator(new QIntValidator(OptionsStore::DelayDeleteMin, OptionsStore::DelayDeleteMax, ed9));
    auto* upDown9 = new BuddyUpDown(ed9, OptionsStore::DelayDeleteMin, OptionsStore::DelayDeleteMax, page);
    upDown9->setObjectName(QStringLiteral("UpDown9"));
    m_upDowns[9] = upDown9;
    keepShown(&RuntimeOptions::DelayDelete);
    connect(ed9, &QLineEdit::textChanged, this, [this, ed9](const QString& text) {
        if (ed9->hasAcceptableInput()) {
            m_options.DelayDelete = text.toInt();
        }
    });
    m_refreshers.push_back([this, ed9, upDown9] {
        // When the up-down ends on a position other than the option's, or the text is not an
        // acceptable number, the edit is rewritten from the option.
        upDown9->setPosition(m_options.DelayDelete);
        if (upDown9->position() != m_options.DelayDelete || !ed9->hasAcceptableInput()) {
            ed9->setText(QString::number(m_options.DelayDelete));
        }
    });
    auto* waitRow = new QHBoxLayout;
    waitRow->setSpacing(0);
    waitRow->addWidget(ed9);
    waitRow->addWidget(upDown9);
    grid->addWidget(
        label(QStringLiteral("Label17"), QStringLiteral("Durată aşteptare (sec.)"), "ID0111", page), row, 0);
    grid->addLayout(waitRow, row++, 1);

    QCheckBox* c8 = makeCheckBox(8, QStringLiteral("Ştergere automată a mesajelor"), "ID0112", page);
    grid->addWidget(c8, row++, 0, 1, 2);
    QLineEdit* ed10 = makeEd(10, page);
    addRow(label(QStringLiteral("Label18"), QStringLiteral("Pornire la ora"), "ID0113", page), ed10);
    QCheckBox* c9 = makeCheckBox(9, QStringLiteral("Autentificare receptionare mesaje"), "ID0114", page);
    grid->addWidget(c9, row++, 0, 1, 2);
    QLineEdit* ed11 = makeEd(11, page);
    QLineEdit* ed12 = makeEd(12, page);
    ed12->setEchoMode(QLineEdit::Password);
    addRow(label(QStringLiteral("Label25"), QStringLiteral("Utilizator"), "ID0115", page), ed11);
    addRow(label(QStringLiteral("Label26"), QStringLiteral("Parolă"), "ID0116", page), ed12);

    // Toggling these boxes re-evaluates which fields are enabled: ed10 follows box 8, and ed11 and
    // ed12 follow box 9.
    bindFlag(c8, &RuntimeOptions::AutomaticDelete, [this] { applyEnablingRules(); });
    bindText(ed10, &RuntimeOptions::StartClear);
    bindFlag(c9, &RuntimeOptions::Authentification, [this] { applyEnablingRules(); });
    bindText(ed11, &RuntimeOptions::UserVMText);
    bindText(ed12, &RuntimeOptions::PasswordVMText);

    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);
    return page;
}

QWidget* OptionsDialog::buildNotificare()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setVerticalSpacing(2);
    int row = 0;

    QCheckBox* c11 = makeCheckBox(11, QStringLiteral("Notificare pe e-mail"), "ID0169", page);
    grid->addWidget(c11, row++, 0, 1, 2);
    QLineEdit* ed13 = makeEd(13, page);
    m_ed13d = new QLineEdit(page);
    m_ed13d->setObjectName(QStringLiteral("Ed13d"));
    auto* userRow = new QHBoxLayout;
    userRow->addWidget(ed13);
    userRow->addWidget(label(QStringLiteral("LabelAt"), QStringLiteral("@"), nullptr, page));
    userRow->addWidget(m_ed13d);
    grid->addWidget(label(QStringLiteral("Label31"), QStringLiteral("Nume utilizator"), "ID0171", page), row, 0);
    grid->addLayout(userRow, row++, 1);
    QLineEdit* ed14 = makeEd(14, page);
    ed14->setEchoMode(QLineEdit::Password);
    grid->addWidget(label(QStringLiteral("Label33"), QStringLiteral("Parola"), "ID0172", page), row, 0);
    grid->addWidget(ed14, row++, 1);
    QLineEdit* ed15 = makeEd(15, page);
    grid->addWidget(label(QStringLiteral("Label34"), QStringLiteral("Server SMTP"), "ID0173", page), row, 0);
    grid->addWidget(ed15, row++, 1);
    QLineEdit* ed16 = makeEd(16, page);
    QCheckBox* c15 = makeCheckBox(15, QStringLiteral("SSL"), "ID0177", page);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(ed16);
    portRow->addWidget(c15);
    grid->addWidget(label(QStringLiteral("Label38"), QStringLiteral("Port"), "ID0174", page), row, 0);
    grid->addLayout(portRow, row++, 1);
    QCheckBox* c14 = makeCheckBox(14, QStringLiteral("Ataseaza fisier mesaj"), "ID0178", page);
    QCheckBox* c16 = makeCheckBox(16, QStringLiteral("Format HTML"), "ID0179", page);
    auto* mailBoxes = new QHBoxLayout;
    mailBoxes->addWidget(c14);
    mailBoxes->addWidget(c16);
    mailBoxes->addStretch();
    grid->addLayout(mailBoxes, row++, 0, 1, 2);

    QCheckBox* c12 = makeCheckBox(12, QStringLiteral("Notificare pe SMS"), "ID0170", page);
    grid->addWidget(c12, row++, 0, 1, 2);
    QLineEdit* ed17 = makeEd(17, page);
    QLineEdit* ed18 = makeEd(18, page);
    ed18->setEchoMode(QLineEdit::Password);
    QLineEdit* ed19 = makeEd(19, page);
    QLineEdit* ed20 = makeEd(20, page);
    grid->addWidget(label(QStringLiteral("Label39"), QStringLiteral("Nume utilizator"), "ID0171", page), row, 0);
    grid->addWidget(ed17, row++, 1);
    grid->addWidget(label(QStringLiteral("Label40"), QStringLiteral("Parola"), "ID0172", page), row, 0);
    grid->addWidget(ed18, row++, 1);
    grid->addWidget(label(QStringLiteral("Label42"), QStringLiteral("Adresa IP Server SMS"), "ID0175", page), row, 0);
    grid->addWidget(ed19, row++, 1);
    grid->addWidget(label(QStringLiteral("Label41"), QStringLiteral("Port Server SMS"), "ID0176", page), row, 0);
    grid->addWidget(ed20, row++, 1);
    QCheckBox* c13 = makeCheckBox(13, QStringLiteral("Autentificare"), "ID0180", page);
    grid->addWidget(c13, row++, 0, 1, 2);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);

    // The e-mail box enables or disables ed13 to ed16, the domain field and boxes 14 to 16 through
    // applyEnablingRules.
    bindFlag(c11, &RuntimeOptions::MailNotification, [this] { applyEnablingRules(); });
    bindText(ed13, &RuntimeOptions::MailUser);
    bindText(m_ed13d, &RuntimeOptions::MailDomain);
    bindText(ed14, &RuntimeOptions::MailPassword);
    bindText(ed15, &RuntimeOptions::MailServer);
    // The port is refreshed after the SSL box, so a loaded port wins over the rule.
    bindFlag(c15, &RuntimeOptions::MailSSL, [this] { sslRule(); });
    bindText(ed16, &RuntimeOptions::MailPort);
    bindFlag(c14, &RuntimeOptions::MailAttachment);
    bindFlag(c16, &RuntimeOptions::MailFormat);
    // The SMS box controls ed17 to ed20 and box 13 the same way.
    bindFlag(c12, &RuntimeOptions::SMSNotification, [this] { applyEnablingRules(); });
    bindText(ed17, &RuntimeOptions::SMSUser);
    bindText(ed18, &RuntimeOptions::SMSPassword);
    bindText(ed19, &RuntimeOptions::SMSServer);
    bindText(ed20, &RuntimeOptions::SMSPort);
    bindFlag(c13, &RuntimeOptions::SMSAuthentification);
    return page;
}

void OptionsDialog::sslRule()
{
    // A refresh puts the loaded port in itself; the rule is for a change of the box.
    if (m_refreshing) {
        return;
    }
    // OptionsStore rewrites MailPort from the SSL state; the edit is then set so the shown port
    // matches, and its textChanged writes the same value back.
    OptionsStore::applySslPortRule(m_options);
    m_eds[16]->setText(m_options.MailPort);
}

void OptionsDialog::applyEnablingRules()
{
    // Enabling follows the boxes' checked state, which after a refresh equals the options.
    m_eds[10]->setEnabled(m_checkBoxes[8]->isChecked());
    const bool login = m_checkBoxes[9]->isChecked();
    m_eds[11]->setEnabled(login);
    m_eds[12]->setEnabled(login);
    const bool mail = m_checkBoxes[11]->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{ m_eds[13], m_ed13d, m_eds[14], m_eds[15], m_eds[16],
             m_checkBoxes[14], m_checkBoxes[15], m_checkBoxes[16] }) {
        w->setEnabled(mail);
    }
    const bool sms = m_checkBoxes[12]->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{ m_eds[17], m_eds[18], m_eds[19], m_eds[20], m_checkBoxes[13] }) {
        w->setEnabled(sms);
    }
}

void OptionsDialog::refreshFromOptions()
{
    // The flag covers the whole refresher run. The enabling rules then run once, on the final
    // states.
    m_refreshing = true;
    for (const auto& refresh : m_refreshers) {
        refresh();
    }
    m_refreshing = false;
    applyEnablingRules();
}

void OptionsDialog::showSample(int set)
{
    // No range check: set must be 1 to 4, as every caller passes.
    QLabel* sample = m_samples[set - 1];
    const RuntimeGlobals::RowStyle& style = m_sampleStyles[set - 1];
    sample->setFont(fontOf(style));
    QPalette pal = sample->palette();
    // Both colours are stored as packed integers and unpacked here for the palette.
    pal.setColor(QPalette::WindowText, DialogStyle::fromBgr(quint32(style.fontColor)));
    pal.setColor(QPalette::Window, DialogStyle::fromBgr(quint32(style.backgroundColor)));
    sample->setPalette(pal);
}

void OptionsDialog::showWidths()
{
    for (int i = 1; i <= 8; ++i) {
        // Column i shows FieldWidths[i - 1]; the up-down position and the text are set separately.
        m_upDowns[i]->setPosition(m_globals.FieldWidths[i - 1]);
        m_edits[i]->setText(QString::number(m_globals.FieldWidths[i - 1]));
    }
}

RuntimeGlobals::RowStyle OptionsDialog::sampleStyle(int set) const
{
    // An out-of-range set gives a default-constructed style.
    return set >= 1 && set <= 4 ? m_sampleStyles[set - 1] : RuntimeGlobals::RowStyle{};
}

void OptionsDialog::setSampleStyle(int set, const RuntimeGlobals::RowStyle& style)
{
    if (set < 1 || set > 4) {
        return;
    }
    m_sampleStyles[set - 1] = style;
    showSample(set);
}

void OptionsDialog::FormShow()
{
    // Every show starts on the Culori page, whichever tab was left open.
    m_pager->setCurrentWidget(m_pages[int(OptionsStore::Page::Culori)]);
    for (int set = 1; set <= 4; ++set) {
        // Reloading from RuntimeGlobals discards any sample changes left from an earlier opening.
        setSampleStyle(set, m_globals.RowStyles[set - 1]);
    }
    showWidths();
    refreshFromOptions();
}

void OptionsDialog::showEvent(QShowEvent* event)
{
    FormShow();
    // What a cancel puts back: the controls are the live values while the dialog is open.
    takeShownValues();
    // The row of page tabs fits whole in the language in force: the dialog
    // widens rather than scroll its tabs.
    const int width = std::max(ClientWidth, m_pager->tabBar()->sizeHint().width());
    if (width != this->width()) {
        setFixedSize(width, ClientHeight);
        m_pager->resize(width, PagerHeight);
    }
    QDialog::showEvent(event);
}

bool OptionsDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Only a left-button release on one of the eight command labels is consumed. Labels 1 to 4
    // open the font command for that set, and labels 5 to 8 open the colour command for set n - 4.
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        for (int n = 1; n <= 8; ++n) {
            if (watched == m_commandLabels[n]) {
                if (n <= 4) {
                    fontCommand(n);
                } else {
                    colourCommand(n - 4);
                }
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void OptionsDialog::fontCommand(int set)
{
    if (set < 1 || set > 4) {
        return;
    }
    // Remembered so the accepted handler knows which set to change; open() returns at once.
    m_activeSet = set;
    const RuntimeGlobals::RowStyle& style = m_sampleStyles[set - 1];
    m_fontDialog->setCurrentFont(fontOf(style));
    m_fontDialog->setCurrentColour(DialogStyle::fromBgr(quint32(style.fontColor)));
    m_fontDialog->open();
}

void OptionsDialog::colourCommand(int set)
{
    if (set < 1 || set > 4) {
        return;
    }
    m_activeSet = set;
    m_colourDialog->setCurrentColor(DialogStyle::fromBgr(quint32(m_sampleStyles[set - 1].backgroundColor)));
    m_colourDialog->open();
}

bool OptionsDialog::refuseUnusable()
{
    // Gives the first unusable field, or nothing when all fields can be saved.
    const std::optional<OptionsStore::Field> field = OptionsStore::refusal(m_options);
    if (!field) {
        m_lastRefusal.clear();
        return false;
    }
    m_lastRefusal = OptionsStore::refusalText(*field, Translator::active());
    // The field in sight and in focus, and the message over the dialog, which stays open.
    m_pager->setCurrentWidget(m_pages[int(OptionsStore::pageOf(*field))]);
    QLineEdit* edit = m_eds[edOf(*field)];
    edit->setFocus();
    edit->selectAll();
    // The box does not block and deletes itself when closed; the caller returns without accepting,
    // so the dialog stays open.
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), m_lastRefusal, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return true;
}

void OptionsDialog::AdvSmoothButton1Click()
{
    if (refuseUnusable()) {
        return;
    }
    // Styles and widths go to RuntimeGlobals and the signal is emitted before the save, so they
    // stay in force even if save throws. The dialog is accepted either way, and an exception goes
    // to the event log.
    try {
        for (int i = 0; i < 4; ++i) {
            m_globals.RowStyles[i] = m_sampleStyles[i];
        }
        for (int i = 1; i <= 8; ++i) {
            m_globals.FieldWidths[i - 1] = m_upDowns[i]->position();
        }
        emit gridStyleChanged();
        // Keeps what save returned for the caller.
        m_lastFailures = OptionsStore::save(m_options, m_globals, m_settings, m_paths, m_autostartFolder);
    } catch (const std::exception& e) {
        EventLog::instance().Evenimente(EventTexts::text("ID0052") + QStringLiteral(" - ") + EventTexts::text("ID0117")
            + QStringLiteral(" : ") + QString::fromUtf8(e.what()));
    }
    accept();
}

void OptionsDialog::AdvSmoothButton2Click() { reject(); }

void OptionsDialog::reject()
{
    // "Renunţă", Escape and the close box alike. Every control goes back to what
    // it showed when the dialog opened, also a value whose key was never stored
    // (a port typed and cancelled must not stay in force); then the stored
    // values are read as before.
    try {
        for (int set = 1; set <= 4; ++set) {
            // Samples and width texts go back to the globals, which only OK changes.
            setSampleStyle(set, m_globals.RowStyles[set - 1]);
        }
        for (int i = 1; i <= 8; ++i) {
            m_edits[i]->setText(QString::number(m_globals.FieldWidths[i - 1]));
        }
        // Put back before Citeste, so values present in the settings overwrite the shown ones,
        // while an option with no stored key keeps the value shown at opening.
        for (const ShownValue& v : m_shown) {
            v.putBack();
        }
        OptionsStore::Citeste(m_options, m_settings);
    } catch (const std::exception& e) {
        EventLog::instance().Evenimente(EventTexts::text("ID0052") + QStringLiteral(" - ") + EventTexts::text("ID0042")
            + QStringLiteral(" : ") + QString::fromUtf8(e.what()));
    }
    // Outside the try, so the controls show the restored options even after an exception.
    refreshFromOptions();
    QDialog::reject();
}

void OptionsDialog::AdvSmoothButton3Click()
{
    QWidget* current = m_pager->currentWidget();
    if (current == m_pages[int(OptionsStore::Page::Culori)]) {
        // The Culori page resets both the samples and its option, then refreshes below.
        const auto styles = OptionsStore::resetRowStyles();
        for (int set = 1; set <= 4; ++set) {
            setSampleStyle(set, styles[set - 1]);
        }
        OptionsStore::resetPage(OptionsStore::Page::Culori, m_options);
    } else if (current == m_pages[int(OptionsStore::Page::Coloane)]) {
        // Texts and positions come from two separate OptionsStore arrays. The widths are not
        // options, so this branch returns without a refresh.
        for (int i = 1; i <= 8; ++i) {
            m_edits[i]->setText(QString::number(OptionsStore::ResetColumnTexts[i - 1]));
        }
        for (int i = 1; i <= 8; ++i) {
            m_upDowns[i]->setPosition(OptionsStore::ResetColumnPositions[i - 1]);
        }
        return;
    } else {
        for (OptionsStore::Page p :
            { OptionsStore::Page::Diverse, OptionsStore::Page::VoiceMail, OptionsStore::Page::Notificare }) {
            // Otherwise only the page on the current tab is reset.
            if (current == m_pages[int(p)]) {
                OptionsStore::resetPage(p, m_options);
            }
        }
    }
    refreshFromOptions();
}

void OptionsDialog::setOtherSettingsDialog(QDialog* dialog)
{
    m_otherSettings = dialog;
    // Passing nullptr disables the button again.
    m_buttons[4]->setEnabled(dialog != nullptr);
}

void OptionsDialog::setRestartDialog(QDialog* dialog)
{
    m_restart = dialog;
    m_buttons[5]->setEnabled(dialog != nullptr);
}

QWidget* OptionsDialog::page(OptionsStore::Page page) const { return m_pages[int(page)]; }

QLabel* OptionsDialog::sampleLabel(int set) const { return set >= 1 && set <= 4 ? m_samples[set - 1] : nullptr; }

// Each accessor guards its own index range (check boxes 1 to 16, line edits 1 to 20, widths 1 to
// 8, up-downs 1 to 9, buttons 1 to 5, speed buttons 1 to 8) and gives null outside it.
QCheckBox* OptionsDialog::checkBox(int n) const { return n >= 1 && n <= 16 ? m_checkBoxes[n] : nullptr; }

QLineEdit* OptionsDialog::ed(int n) const { return n >= 1 && n <= 20 ? m_eds[n] : nullptr; }

QLineEdit* OptionsDialog::edit(int n) const { return n >= 1 && n <= 8 ? m_edits[n] : nullptr; }

BuddyUpDown* OptionsDialog::upDown(int n) const { return n >= 1 && n <= 9 ? m_upDowns[n] : nullptr; }

QPushButton* OptionsDialog::button(int n) const { return n >= 1 && n <= 5 ? m_buttons[n] : nullptr; }

QToolButton* OptionsDialog::speedButton(int n) const { return n >= 1 && n <= 8 ? m_speedButtons[n] : nullptr; }
