/*
 * Builds the "Alte setări" dialog. It has eight sliders, each with a live value label, four spin
 * boxes, four check boxes with a digits-only field beside the fourth, a sound-card list and three
 * command buttons. On every show the device list is refilled and OtherSettingsStore::load fills
 * the controls; values() reads them all back into one OtherSettingsStore::Values record. The first
 * button stores through OtherSettingsStore::save and closes only when no key failed. The second
 * reloads the stored values and rejects, and the third puts reset values into the controls.
 * Controls sit in arrays indexed by their design numbers, starting at 1.
 */
#include "OtherSettingsDialog.h"

#include "DialogStyle.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "SettingsStore.h"
#include "SoundCards.h"
#include "Translation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <exception>

namespace {

// The dialog's fixed size; setFixedSize in the constructor stops the user from resizing it.
constexpr int ClientWidth = 693;
constexpr int ClientHeight = 547;

// Describes one slider. n is its design number and its index into m_trackBars and m_trackLabels,
// range comes from the store, format gets the value put in for %1, and pageStep is the step for
// page up and down.
struct TrackDef
{
    int n;
    const char* caption;
    const char* id; // nullptr: the caption is not translated
    OtherSettingsStore::Range range;
    const char* format;
    int pageStep;
};

// In the order they stand on the dialog.
const TrackDef Tracks[] = {
    { 1, "Căutare mesaj +", "ID0201", OtherSettingsStore::SearchRange, "%1 sec.", 1 },
    { 2, "Căutare mesaj -", "ID0202", OtherSettingsStore::SearchRange, "%1 sec.", 1 },
    { 7, "Divizor căutare", "ID0232", OtherSettingsStore::FactorRange, "%1", 1 },
    { 8, "Durată maximă cautare", nullptr, OtherSettingsStore::MaximDurationRange, "%1 sec.", 1 },
    { 3, "Întarziere notificare", "ID0203", OtherSettingsStore::NotificationDelayRange, "%1 sec.", 1 },
    { 4, "Perioadă notificare", "ID0204", OtherSettingsStore::NotificationTimeRange, "%1 min.", 30 },
    { 5, "Durată minimă înregistrare", "ID0205", OtherSettingsStore::MinimTimeRange, "%1 sec.", 1 },
    { 6, "Durată minimă convorbire", "ID0206", OtherSettingsStore::MinimTimeRange, "%1 sec.", 1 },
};

// Describes one spin box. n is its index into m_upDowns, and the title label is numbered n + 6, so
// the titles are Label7 to Label10.
struct UpDownDef
{
    int n;
    const char* caption;
    const char* id;
    OtherSettingsStore::Range range;
};

const UpDownDef UpDowns[] = {
    { 1, "Număr înregistrări monitor : ", "ID0207", OtherSettingsStore::MonitorRowsRange },
    { 2, "Mărime maximă fişier atasat (Mb): ", "ID0208", OtherSettingsStore::LimitRange },
    { 3, "Număr parţi atasate : ", "ID0209", OtherSettingsStore::LimitRange },
    { 4, "Număr încercări : ", "ID0210", OtherSettingsStore::LimitRange },
};

// The translationId property is set only when an id is given, so labels built with nullptr keep
// their text untranslated.
QLabel* makeLabel(const QString& name, const QString& text, const char* id, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    if (id) {
        l->setProperty("translationId", QString::fromLatin1(id));
    }
    return l;
}

} // namespace

// An empty outputDevices lister falls back to SoundCards::outputDeviceNames. The window flags
// leave out the minimise and maximise hints, so only the title, system menu and close box show.
OtherSettingsDialog::OtherSettingsDialog(
    SettingsStore& settings, RuntimeGlobals& globals, QWidget* parent, DeviceLister outputDevices)
    : QDialog(parent,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint)
    , m_settings(settings)
    , m_globals(globals)
    , m_outputDevices(outputDevices ? std::move(outputDevices) : DeviceLister(&SoundCards::outputDeviceNames))
{
    setObjectName(QStringLiteral("AlteSetari"));
    setWindowTitle(QStringLiteral("Alte setări"));
    setProperty("translationId", QStringLiteral("ID0200"));
    setFixedSize(ClientWidth, ClientHeight);
    DialogStyle::applyWindowBackground(this);

    auto* outer = new QVBoxLayout(this);
    auto* tracks = new QGridLayout;
    tracks->setHorizontalSpacing(24);
    int index = 0;
    for (const TrackDef& def : Tracks) {
        auto* box = new QVBoxLayout;
        box->setSpacing(2);
        // The titles keep their form names: Label1..Label6 for track bars 1..6,
        // Label11 for the divisor; the longest search's title had none.
        const int labelNumber = def.n <= 6 ? def.n : (def.n == 7 ? 11 : 12);
        QLabel* title
            = makeLabel(QStringLiteral("Label%1").arg(labelNumber), QString::fromUtf8(def.caption), def.id, this);
        auto* slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(QStringLiteral("AdvTrackBar%1").arg(def.n));
        slider->setRange(def.range.min, def.range.max);
        slider->setSingleStep(1);
        slider->setPageStep(def.pageStep);
        title->setBuddy(slider);
        QLabel* value = makeLabel(QStringLiteral("LabelValue%1").arg(def.n), QString(), nullptr, this);
        value->setAlignment(Qt::AlignCenter);
        const QString format = QString::fromLatin1(def.format);
        connect(slider, &QSlider::valueChanged, value, [value, format](int v) { value->setText(format.arg(v)); });
        value->setText(format.arg(slider->value()));
        m_trackBars[def.n] = slider;
        m_trackLabels[def.n] = value;
        box->addWidget(title);
        box->addWidget(slider);
        box->addWidget(value);
        // Sliders fill the grid column by column, four rows deep: index 4 (track bar 3) lands in
        // row 0, column 1, and index 7 (track bar 6) in row 3, column 1.
        tracks->addLayout(box, index % 4, index / 4);
        ++index;
    }
    outer->addLayout(tracks);

    auto* lower = new QGridLayout;
    int row = 0;
    for (const UpDownDef& def : UpDowns) {
        QLabel* title
            = makeLabel(QStringLiteral("Label%1").arg(def.n + 6), QString::fromUtf8(def.caption), def.id, this);
        auto* spin = new QSpinBox(this);
        spin->setObjectName(QStringLiteral("UpDown%1").arg(def.n));
        spin->setRange(def.range.min, def.range.max);
        spin->setSingleStep(1);
        title->setBuddy(spin);
        m_upDowns[def.n] = spin;
        lower->addWidget(title, row, 0, Qt::AlignRight);
        lower->addWidget(spin, row++, 1);
    }

    // The check boxes go in column 2 beside the spin boxes, from row 0 down. Captions with a null
    // id are not translated.
    const struct
    {
        int n;
        const char* caption;
        const char* id;
    } boxes[] = {
        { 1, "Înregistrări multiple", "ID0211" },
        { 2, "Apeluri transferate", "ID0231" },
        { 3, "WAV record duration", nullptr },
        { 4, "Monitorizare înregistrare", nullptr },
    };
    row = 0;
    for (const auto& def : boxes) {
        auto* box = new QCheckBox(QString::fromUtf8(def.caption), this);
        box->setObjectName(QStringLiteral("CheckBox%1").arg(def.n));
        if (def.id) {
            box->setProperty("translationId", QString::fromLatin1(def.id));
        }
        m_checkBoxes[def.n] = box;
        // Check box 4 gets Edit5 beside it. The validator takes only digits and also accepts empty
        // text.
        if (def.n == 4) {
            m_edit5 = new QLineEdit(this);
            m_edit5->setObjectName(QStringLiteral("Edit5"));
            m_edit5->setValidator(
                new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_edit5));
            m_edit5->setMaximumWidth(80);
            auto* cti = new QHBoxLayout;
            cti->addWidget(box);
            cti->addWidget(m_edit5);
            cti->addStretch();
            lower->addLayout(cti, row++, 2);
        } else {
            lower->addWidget(box, row++, 2);
        }
    }
    // The sound-card list takes the row below the last spin box and check box (row 4) and spans
    // columns 1 and 2.
    QLabel* speakersLabel = makeLabel(QStringLiteral("LabelSpeakers"), QStringLiteral("Placa sunet"), nullptr, this);
    m_speakers = new QComboBox(this);
    m_speakers->setObjectName(QStringLiteral("Speakers"));
    m_speakers->setEditable(false);
    speakersLabel->setBuddy(m_speakers);
    lower->addWidget(speakersLabel, row, 0, Qt::AlignRight);
    lower->addWidget(m_speakers, row, 1, 1, 2);
    lower->setColumnStretch(2, 1);
    outer->addLayout(lower);
    outer->addStretch(1);

    auto* buttons = new QHBoxLayout;
    // Buttons 1 and 2 sit on the left and button 3 on the right, with a stretch between them.
    for (int n = 1; n <= 3; ++n) {
        m_buttons[n] = DialogStyle::commandButton(n, this);
        m_buttons[n]->setMinimumSize(136, 30);
    }
    buttons->addWidget(m_buttons[1]);
    buttons->addWidget(m_buttons[2]);
    buttons->addStretch(1);
    buttons->addWidget(m_buttons[3]);
    outer->addLayout(buttons);
    connect(m_buttons[1], &QPushButton::clicked, this, &OtherSettingsDialog::AdvSmoothButton1Click);
    connect(m_buttons[2], &QPushButton::clicked, this, &OtherSettingsDialog::AdvSmoothButton2Click);
    connect(m_buttons[3], &QPushButton::clicked, this, &OtherSettingsDialog::AdvSmoothButton3Click);
}

// A lister that throws is logged through ID0592, and the list then holds only the default speaker.
// DefaultSpeaker is always added last. Index -1 leaves nothing selected until setValues picks an
// entry.
void OtherSettingsDialog::fillSpeakers()
{
    m_speakers->clear();
    try {
        m_speakers->addItems(m_outputDevices());
    } catch (const std::exception& e) {
        EventLog::instance().Evenimente(EventTexts::text("ID0592").arg(QString::fromUtf8(e.what())));
    }
    m_speakers->addItem(QString::fromLatin1(OtherSettingsStore::DefaultSpeaker));
    m_speakers->setCurrentIndex(-1);
}

// The device list must be filled before setValues, because the selection is found by searching its
// items. The failures of any earlier save are cleared.
void OtherSettingsDialog::FormShow()
{
    fillSpeakers();
    setValues(OtherSettingsStore::load(m_settings, m_globals));
    m_lastFailures.clear();
}

// FormShow runs on every show, so edits left unsaved when the dialog was last hidden are replaced
// by the stored values.
void OtherSettingsDialog::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

// Covers every control except the sound-card list. QSlider and QSpinBox clamp a stored value that
// lies outside their range.
void OtherSettingsDialog::setControls(const OtherSettingsStore::Values& v)
{
    m_trackBars[1]->setValue(v.SearchP);
    m_trackBars[2]->setValue(v.SearchM);
    m_trackBars[3]->setValue(v.NotificationDelay);
    m_trackBars[4]->setValue(v.NotificationTime);
    m_trackBars[5]->setValue(v.MinimRecordingTime);
    m_trackBars[6]->setValue(v.MinimConversationTime);
    m_trackBars[7]->setValue(v.SearchFactor);
    m_trackBars[8]->setValue(v.MaximDurationSearch);
    m_upDowns[1]->setValue(v.MonitorRows);
    m_upDowns[2]->setValue(v.MaximAttachmentSize);
    m_upDowns[3]->setValue(v.MaximAttachmentParts);
    m_upDowns[4]->setValue(v.NumberOfRetrys);
    m_checkBoxes[1]->setChecked(v.MultipleRecords);
    m_checkBoxes[2]->setChecked(v.MultipleCalls);
    m_checkBoxes[3]->setChecked(v.WAVFileDuration);
    m_checkBoxes[4]->setChecked(v.MonitorCTI);
    m_edit5->setText(v.StartRecording);
}

void OtherSettingsDialog::setValues(const OtherSettingsStore::Values& v)
{
    setControls(v);
    // A stored device that is not present now selects nothing.
    m_speakers->setCurrentIndex(v.SoundCard.isEmpty() ? -1 : m_speakers->findText(v.SoundCard, Qt::MatchExactly));
}

OtherSettingsStore::Values OtherSettingsDialog::values() const
{
    OtherSettingsStore::Values v;
    v.SearchP = m_trackBars[1]->value();
    v.SearchM = m_trackBars[2]->value();
    v.NotificationDelay = m_trackBars[3]->value();
    v.NotificationTime = m_trackBars[4]->value();
    v.MinimRecordingTime = m_trackBars[5]->value();
    v.MinimConversationTime = m_trackBars[6]->value();
    v.SearchFactor = m_trackBars[7]->value();
    v.MaximDurationSearch = m_trackBars[8]->value();
    v.MonitorRows = m_upDowns[1]->value();
    v.MaximAttachmentSize = m_upDowns[2]->value();
    v.MaximAttachmentParts = m_upDowns[3]->value();
    v.NumberOfRetrys = m_upDowns[4]->value();
    v.MultipleRecords = m_checkBoxes[1]->isChecked();
    v.MultipleCalls = m_checkBoxes[2]->isChecked();
    v.WAVFileDuration = m_checkBoxes[3]->isChecked();
    v.MonitorCTI = m_checkBoxes[4]->isChecked();
    v.StartRecording = m_edit5->text();
    // With no selection the sound card is stored as an empty string, which setValues turns back
    // into no selection.
    v.SoundCard = m_speakers->currentIndex() >= 0 ? m_speakers->currentText() : QString();
    return v;
}

// interpretText makes a half-typed spin box value count before values() reads it.
void OtherSettingsDialog::AdvSmoothButton1Click()
{
    // Typed values that a spin box has not taken yet count as typed.
    for (int n = 1; n <= 4; ++n) {
        m_upDowns[n]->interpretText();
    }
    // save returns the keys it could not store. With any failures the message opens non-modally
    // and the dialog stays open. WA_DeleteOnClose frees the box when it closes.
    m_lastFailures = OtherSettingsStore::save(values(), m_settings, m_globals);
    if (!m_lastFailures.isEmpty()) {
        // The globals follow what is stored; the operator sees what was not.
        auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
            Translator::activeText("ID0428") + QLatin1Char('\n') + m_lastFailures.join(QLatin1Char('\n')),
            QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    accept();
}

// Controls and the WAV duration flag in the globals go back to the stored values before the dialog
// is rejected. The sound-card selection is left as it was.
void OtherSettingsDialog::AdvSmoothButton2Click()
{
    const OtherSettingsStore::Values stored = OtherSettingsStore::load(m_settings, m_globals);
    setControls(stored);
    m_globals.WAVFileDuration = stored.WAVFileDuration;
    reject();
}

// resetValues receives the current control values, and whatever it returns is shown through
// setValues, sound card included.
void OtherSettingsDialog::AdvSmoothButton3Click() { setValues(OtherSettingsStore::resetValues(values())); }

// Each accessor returns nullptr for a number outside its design range, for example trackBar(0) or
// trackBar(9).
QSlider* OtherSettingsDialog::trackBar(int n) const { return n >= 1 && n <= 8 ? m_trackBars[n] : nullptr; }

QLabel* OtherSettingsDialog::trackLabel(int n) const { return n >= 1 && n <= 8 ? m_trackLabels[n] : nullptr; }

QSpinBox* OtherSettingsDialog::upDown(int n) const { return n >= 1 && n <= 4 ? m_upDowns[n] : nullptr; }

QCheckBox* OtherSettingsDialog::checkBox(int n) const { return n >= 1 && n <= 4 ? m_checkBoxes[n] : nullptr; }

QPushButton* OtherSettingsDialog::button(int n) const { return n >= 1 && n <= 3 ? m_buttons[n] : nullptr; }
