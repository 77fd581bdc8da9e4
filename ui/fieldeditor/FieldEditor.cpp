/*
 * Builds a scrollable panel with one row per field of a FieldDataSource: a title, an editor and a
 * button. Each field's settings are held as text in parallel string lists, where index i of every
 * list is the i-th field. setDataSource fills these lists from defaults. setField picks the
 * current field, matched without case, and the Cf setters rewrite its entries; while refresh is
 * on, they also update or rebuild the widgets. RefreshField recreates every row, relayout places
 * the rows through place(), and showValues copies the source's current row into the editors. The
 * m_showing flag keeps the change signals that this raises from being written back through
 * writeValue.
 */
#include "FieldEditor.h"

#include "FieldDataSource.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace FieldEditorLayout;

namespace {

// Flags are stored as these words. flag() compares exactly with "true", so any other text reads as
// false, including the empty string that value() gives past a list's end.
const QString True = QStringLiteral("true");
const QString False = QStringLiteral("false");

QString text(bool on) { return on ? True : False; }

// Used only for memo and rich-text editors. The horizontal bar appears as needed for Horizontal or
// Both and is never shown otherwise; verticalPolicy does the same for Vertical or Both.
Qt::ScrollBarPolicy horizontalPolicy(FieldEditor::ScrollStyle s)
{
    return s == FieldEditor::ScrollStyle::Horizontal || s == FieldEditor::ScrollStyle::Both ? Qt::ScrollBarAsNeeded
                                                                                            : Qt::ScrollBarAlwaysOff;
}

Qt::ScrollBarPolicy verticalPolicy(FieldEditor::ScrollStyle s)
{
    return s == FieldEditor::ScrollStyle::Vertical || s == FieldEditor::ScrollStyle::Both ? Qt::ScrollBarAsNeeded
                                                                                          : Qt::ScrollBarAlwaysOff;
}

} // namespace

FieldEditor::FieldEditor(QWidget* parent)
    : QScrollArea(parent)
{
    // m_content is the parent of every row widget. Because it is not resizable, it keeps the
    // extent that relayout gives it, and the area scrolls over that extent. Titles start in the
    // panel's own font.
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("FieldEditorContent"));
    setWidget(m_content);
    setWidgetResizable(false);
    m_titleFont = font();
}

FieldEditor::~FieldEditor() = default;

// ------------------------------------------------------------------ binding

void FieldEditor::setDataSource(FieldDataSource* source)
{
    // The old source's connections are cut first, so that a stale data set can no longer call
    // showValues.
    if (m_source) {
        disconnect(m_source, nullptr, this, nullptr);
    }
    // The old rows and all lists are emptied before the switch, so no editor stays bound to a
    // field of the previous source.
    DeleteField();
    m_source = source;
    for (QStringList& l : m_lists) {
        l.clear();
    }
    m_cfItems.clear();
    if (m_source) {
        connect(m_source, &FieldDataSource::currentChanged, this, &FieldEditor::showValues);
        connect(m_source, &QAbstractItemModel::modelReset, this, &FieldEditor::showValues);
        // Only a change that includes the alignment role realigns the editors. Changes to values
        // arrive through currentChanged instead.
        connect(m_source, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles.contains(Qt::TextAlignmentRole)) {
                    applyAlignments();
                }
            });
        buildFields();
    }
    // The current field name survives only if the new source has a field by that name. Otherwise
    // it is cleared, and the Cf setters stop writing entries.
    if (currentIndex() < 0) {
        m_field.clear();
    }
    // Rows are rebuilt only while refresh is on; until then the panel stays empty.
    if (m_cfRefresh) {
        RefreshField();
    }
}

void FieldEditor::buildFields()
{
    for (const FieldInfo& f : m_source->fields()) {
        // Every list gains exactly one entry per field, in the source's field order, which keeps
        // the lists aligned by index.
        const FieldSettings s = defaults(f, m_maxFieldHor, m_maxFieldVer);
        m_lists[Campuri] << s.name;
        m_lists[CampVizibil] << text(s.fieldVisible);
        m_lists[ButonVizibil] << text(s.buttonVisible);
        m_lists[CampParola] << text(s.password);
        m_lists[ListaFixa] << text(s.fixList);
        m_lists[NumaiCitire] << text(s.readOnly);
        m_lists[NumeButon] << s.buttonName;
        m_lists[LungimeButon] << QString::number(s.buttonWidth);
        m_lists[TitluCamp] << s.title;
        m_lists[ItemsCamp] << s.items;
        // The editor type is stored as its integer value and read back through number().
        m_lists[TipCamp] << QString::number(int(s.type));
        m_lists[XCamp] << QString::number(s.width);
        m_lists[YCamp] << QString::number(s.height);
    }
}

// ------------------------------------------------------------------ plain properties

void FieldEditor::setDesignMode(TDesignMode mode)
{
    // Controls always live inside the panel; the mode is kept for the hosts that read it.
    DeleteField();
    m_designMode = mode;
    // Rebuilds whether or not refresh is on, unlike the Cf setters.
    RefreshField();
}

void FieldEditor::setDesignStile(TDesignStile stile)
{
    m_designStile = stile;
    if (m_cfRefresh) {
        RefreshField();
    }
}

void FieldEditor::setPasswordChar(QChar c)
{
    // A null character falls back to '*'. Only line edits already in password mode are restyled;
    // others pick up the character when they are next masked.
    m_passwordChar = c.isNull() ? QLatin1Char('*') : c;
    for (const Row& row : std::as_const(m_rows)) {
        if (auto* edit = qobject_cast<QLineEdit*>(row.editor); edit && edit->echoMode() == QLineEdit::Password) {
            applyPasswordMask(edit);
        }
    }
}

void FieldEditor::setScrollBarField(ScrollStyle style)
{
    m_scrollBarField = style;
    // The policies are reapplied only when the current field is a memo or rich text.
    // applyScrollBars ignores every other kind of editor in any case.
    if (m_cfTypeEdit == TTypeEdit::ft_Memo || m_cfTypeEdit == TTypeEdit::ft_RichText) {
        for (const Row& row : std::as_const(m_rows)) {
            applyScrollBars(row.editor);
        }
    }
}

void FieldEditor::setTitleAlign(Qt::Alignment align)
{
    m_titleAlign = align;
    for (const Row& row : std::as_const(m_rows)) {
        if (row.title) {
            row.title->setAlignment(align);
        }
    }
}

void FieldEditor::setTitleFont(const QFont& font)
{
    m_titleFont = font;
    for (const Row& row : std::as_const(m_rows)) {
        if (row.title) {
            row.title->setFont(font);
        }
    }
    // A new font changes the titles' size hints, and relayout feeds those hints into place().
    relayout();
}

// ------------------------------------------------------------------ the current field

int FieldEditor::currentIndex() const
{
    // -1 when there is no field name or the name matches no field; otherwise the index of the
    // first case-insensitive match.
    if (m_field.isEmpty()) {
        return -1;
    }
    const QStringList& names = m_lists[Campuri];
    for (int i = 0; i < names.size(); ++i) {
        if (names.at(i).compare(m_field, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

// QStringList::value gives an empty string past the end, so an index out of range reads as false
// here and as 0 in number().
bool FieldEditor::flag(List which, int index) const { return m_lists[which].value(index) == True; }

int FieldEditor::number(List which, int index) const { return m_lists[which].value(index).toInt(); }

void FieldEditor::setEntry(List which, int index, const QString& value)
{
    QStringList& l = m_lists[which];
    // Pads the list with empty entries so that `index` exists. For example, setting index 3 of a
    // one-entry list appends three empty strings and then writes the fourth entry.
    while (l.size() <= index) {
        l << QString();
    }
    l[index] = value;
}

void FieldEditor::setField(const QString& name)
{
    m_field = name;
    const int i = currentIndex();
    // An unknown name resets the cached settings to fixed values: button "Edit" 40 wide, no size,
    // a plain edit, no items. The setters then return early because the index is -1.
    if (i < 0) {
        m_cfNameButton = QStringLiteral("Edit");
        m_cfPasswordField = false;
        m_cfReadOnly = false;
        m_cfVisibleButton = true;
        m_cfVisibleField = true;
        m_cfWidthButton = 40;
        m_cfWidthField = 0;
        m_cfHeightField = 0;
        m_cfTypeEdit = TTypeEdit::ft_Edit;
        m_cfItems.clear();
        return;
    }
    m_cfNameButton = m_lists[NumeButon].value(i);
    m_cfPasswordField = flag(CampParola, i);
    m_cfReadOnly = flag(NumaiCitire, i);
    m_cfFixList = flag(ListaFixa, i);
    m_cfVisibleButton = flag(ButonVizibil, i);
    m_cfVisibleField = flag(CampVizibil, i);
    m_cfWidthButton = number(LungimeButon, i);
    // The stored number is clamped to the range 0..ft_Text, so text out of range still names a
    // valid type; for example, "99" gives ft_Text.
    m_cfTypeEdit = TTypeEdit(std::clamp(number(TipCamp, i), 0, int(TTypeEdit::ft_Text)));
    m_cfHeightField = number(YCamp, i);
    m_cfWidthField = number(XCamp, i);
    m_cfTitleField = m_lists[TitluCamp].value(i);
    m_cfItems = splitItems(m_lists[ItemsCamp].value(i));
}

void FieldEditor::setCf_Items(const QStringList& items)
{
    // The cache is updated even without a current field. The stored entry and the widget change
    // only when a field is current.
    m_cfItems = items;
    const int i = currentIndex();
    if (i < 0) {
        return;
    }
    setEntry(ItemsCamp, i, joinItems(items));
    // No widget is touched while refresh is off; the stored entry is used at the next rebuild.
    QWidget* editor = m_cfRefresh ? editorOf(m_lists[Campuri].value(i)) : nullptr;
    if (!editor) {
        return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(editor); combo && m_cfTypeEdit == TTypeEdit::ft_ComboBox) {
        m_showing = true; // new items are no choice of the operator
        combo->clear();
        combo->addItems(items);
        m_showing = false;
        // Puts the row's value back into the refilled combo.
        showValues();
    } else if (auto* list = qobject_cast<QListWidget*>(editor); list && m_cfTypeEdit == TTypeEdit::ft_ListBox) {
        list->clear();
        list->addItems(items);
        showValues();
    } else if (m_cfTypeEdit == TTypeEdit::ft_RadioGroup) {
        // Radio buttons are created only in createEditor, so new items need a full rebuild.
        RefreshField();
    }
}

void FieldEditor::setCf_NameButton(const QString& caption)
{
    m_cfNameButton = caption;
    const int i = currentIndex();
    if (i < 0) {
        return;
    }
    setEntry(NumeButon, i, caption);
    // Null when the row has no visible button or when no rows exist.
    if (QPushButton* b = buttonOf(m_lists[Campuri].value(i))) {
        b->setText(caption);
    }
}

void FieldEditor::setCf_TitleField(const QString& title)
{
    m_cfTitleField = title;
    const int i = currentIndex();
    if (i < 0) {
        return;
    }
    setEntry(TitluCamp, i, title);
    if (QLabel* l = titleOf(m_lists[Campuri].value(i))) {
        l->setText(title);
    }
}

void FieldEditor::setCf_PasswordField(bool on)
{
    m_cfPasswordField = on;
    const int i = currentIndex();
    if (i < 0) {
        return;
    }
    setEntry(CampParola, i, text(on));
    // The echo mode is set live only for plain edits. Other types keep the stored flag, and
    // createEditor reads it at the next rebuild.
    if (!m_cfRefresh || m_cfTypeEdit != TTypeEdit::ft_Edit) {
        return;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(editorOf(m_lists[Campuri].value(i)))) {
        edit->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
        applyPasswordMask(edit);
    }
}

void FieldEditor::setCf_ReadOnly(bool on)
{
    m_cfReadOnly = on;
    const int i = currentIndex();
    if (i < 0) {
        return;
    }
    setEntry(NumaiCitire, i, text(on));
    // Types that come after ft_RichText in the enum are left alone until the next rebuild.
    if (!m_cfRefresh || int(m_cfTypeEdit) > int(TTypeEdit::ft_RichText)) {
        return;
    }
    QWidget* editor = editorOf(m_lists[Campuri].value(i));
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        edit->setReadOnly(on);
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor)) {
        memo->setReadOnly(on);
    } else if (auto* rich = qobject_cast<QTextEdit*>(editor)) {
        rich->setReadOnly(on);
    } else if (editor) {
        editor->setEnabled(!on);
    }
}

void FieldEditor::setCf_FixList(bool on)
{
    m_cfFixList = on;
    const int i = currentIndex();
    if (i < 0) {
        return;
    }
    setEntry(ListaFixa, i, text(on));
    if (m_cfRefresh && m_cfTypeEdit == TTypeEdit::ft_ComboBox) {
        if (auto* combo = qobject_cast<QComboBox*>(editorOf(m_lists[Campuri].value(i)))) {
            // A fixed list is not editable. showValues runs again because editable and fixed
            // combos show the value in different ways.
            combo->setEditable(!on);
            showValues();
        }
    }
}

void FieldEditor::setCf_TypeEdit(TTypeEdit type)
{
    m_cfTypeEdit = type;
    const int i = currentIndex();
    if (i < 0) {
        return;
    }
    // Changing the type also recomputes the stored width and height with sizeForType, from the
    // field's display width and the button width. The caches are then reloaded from the stored
    // text.
    setEntry(TipCamp, i, QString::number(int(type)));
    const QSize size
        = sizeForType(type, displayWidthOf(m_lists[Campuri].value(i)), m_cfWidthButton, m_maxFieldHor, m_maxFieldVer);
    setEntry(XCamp, i, QString::number(size.width()));
    setEntry(YCamp, i, QString::number(size.height()));
    m_cfWidthField = number(XCamp, i);
    m_cfHeightField = number(YCamp, i);
    if (m_cfRefresh) {
        RefreshField();
    }
}

void FieldEditor::setCf_VisibleButton(bool on)
{
    m_cfVisibleButton = on;
    const int i = currentIndex();
    if (i < 0) {
        return;
    }
    setEntry(ButonVizibil, i, text(on));
    if (m_cfRefresh) {
        RefreshField();
    }
}

void FieldEditor::setCf_VisibleField(bool on)
{
    m_cfVisibleField = on;
    const int i = currentIndex();
    if (i < 0) {
        return;
    }
    setEntry(CampVizibil, i, text(on));
    if (m_cfRefresh) {
        RefreshField();
    }
}

void FieldEditor::setCf_WidthButton(int width)
{
    m_cfWidthButton = width;
    const int i = currentIndex();
    if (i < 0) {
        return;
    }
    // The width is clamped only when a field is current; without one, the raw width stays cached.
    m_cfWidthButton = clampWidthButton(width, m_cfWidthField, m_maxFieldHor);
    setEntry(LungimeButon, i, QString::number(m_cfWidthButton));
    if (m_cfRefresh) {
        RefreshField();
    }
}

void FieldEditor::setCf_WidthField(int width)
{
    m_cfWidthField = width;
    const int i = currentIndex();
    if (i < 0) {
        return;
    }
    m_cfWidthField = clampWidthField(width, m_cfWidthButton, m_maxFieldHor);
    setEntry(XCamp, i, QString::number(m_cfWidthField));
    if (m_cfRefresh) {
        RefreshField();
    }
}

void FieldEditor::setCf_HeightField(int height)
{
    m_cfHeightField = height;
    const int i = currentIndex();
    if (i < 0) {
        return;
    }
    m_cfHeightField = clampHeightField(height, m_maxFieldVer);
    setEntry(YCamp, i, QString::number(m_cfHeightField));
    if (m_cfRefresh) {
        RefreshField();
    }
}

void FieldEditor::setCf_Refresh(bool on)
{
    // Turning refresh on rebuilds the rows at once. Turning it off leaves the existing rows as
    // they are.
    m_cfRefresh = on;
    if (on) {
        RefreshField();
    }
}

// ------------------------------------------------------------------ rows

void FieldEditor::DeleteField()
{
    // Deleting a child removes it from m_content, so nothing is deleted twice. Absent parts are
    // null, and deleting null does nothing.
    for (const Row& row : std::as_const(m_rows)) {
        delete row.title;
        delete row.editor;
        delete row.button;
    }
    m_rows.clear();
}

// A linear, case-insensitive search over the source's fields, made on each call. nullopt when
// there is no source or no match.
std::optional<FieldInfo> FieldEditor::infoOf(const QString& name) const
{
    if (m_source) {
        for (const FieldInfo& f : m_source->fields()) {
            if (f.name.compare(name, Qt::CaseInsensitive) == 0) {
                return f;
            }
        }
    }
    return std::nullopt;
}

int FieldEditor::displayWidthOf(const QString& name) const
{
    const std::optional<FieldInfo> f = infoOf(name);
    return f ? f->displayWidth : 0;
}

FieldType FieldEditor::typeOf(const QString& name) const
{
    const std::optional<FieldInfo> f = infoOf(name);
    return f ? f->type : FieldType::Other;
}

void FieldEditor::applyPasswordMask(QWidget* editor) const
{
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (!edit) {
        return;
    }
    // Masked whatever the mask character; the character only chooses the look.
    if (edit->echoMode() == QLineEdit::Password && !m_passwordChar.isNull()) {
        edit->setStyleSheet(
            QStringLiteral("QLineEdit { lineedit-password-character: %1; }").arg(m_passwordChar.unicode()));
    } else {
        // Clearing the whole style sheet also removes a password style left over from an earlier
        // masked state.
        edit->setStyleSheet(QString());
    }
}

void FieldEditor::applyScrollBars(QWidget* editor) const
{
    if (auto* area = qobject_cast<QAbstractScrollArea*>(editor);
        area && (qobject_cast<QPlainTextEdit*>(editor) || qobject_cast<QTextEdit*>(editor))) {
        area->setHorizontalScrollBarPolicy(horizontalPolicy(m_scrollBarField));
        area->setVerticalScrollBarPolicy(verticalPolicy(m_scrollBarField));
    }
}

// Everything is read from the lists at index i, not from the cached Cf members, so any row can be
// built whatever field is current.
QWidget* FieldEditor::createEditor(int i)
{
    const QString name = m_lists[Campuri].value(i);
    const QString title = m_lists[TitluCamp].value(i);
    const bool readOnly = flag(NumaiCitire, i);
    const QStringList items = splitItems(m_lists[ItemsCamp].value(i));
    QWidget* editor = nullptr;
    // The same clamp as in setField, so a damaged entry still gives one of the cases below.
    switch (TTypeEdit(std::clamp(number(TipCamp, i), 0, int(TTypeEdit::ft_Text)))) {
    case TTypeEdit::ft_Edit: {
        auto* edit = new QLineEdit(m_content);
        edit->setReadOnly(readOnly);
        if (flag(CampParola, i)) {
            edit->setEchoMode(QLineEdit::Password);
            applyPasswordMask(edit);
        }
        // Any change but the editor's own refresh is the operator's (typed, pasted,
        // or set by an assistive technology).
        connect(edit, &QLineEdit::textChanged, this, [this, name](const QString& t) { writeValue(name, t); });
        editor = edit;
        break;
    }
    case TTypeEdit::ft_ComboBox: {
        auto* combo = new QComboBox(m_content);
        combo->setEditable(!flag(ListaFixa, i));
        // An editable combo also writes every keystroke through its line edit, connected below.
        combo->addItems(items);
        combo->setEnabled(!readOnly);
        // Only the operator's choice writes: showing a row never does.
        connect(
            combo, &QComboBox::activated, this, [this, name, combo](int) { writeValue(name, combo->currentText()); });
        if (combo->lineEdit()) {
            connect(combo->lineEdit(), &QLineEdit::textChanged, this,
                [this, name](const QString& t) { writeValue(name, t); });
        }
        editor = combo;
        break;
    }
    case TTypeEdit::ft_ListBox: {
        auto* list = new QListWidget(m_content);
        list->addItems(items);
        list->setEnabled(!readOnly);
        connect(list, &QListWidget::itemClicked, this,
            [this, name](QListWidgetItem* item) { writeValue(name, item->text()); });
        editor = list;
        break;
    }
    case TTypeEdit::ft_RadioGroup: {
        // The group shows the field's title, with one radio per item; the button group makes them
        // exclusive and reports clicks.
        auto* group = new QGroupBox(title, m_content);
        auto* column = new QVBoxLayout(group);
        auto* buttons = new QButtonGroup(group);
        for (const QString& item : items) {
            auto* radio = new QRadioButton(item, group);
            buttons->addButton(radio);
            column->addWidget(radio);
        }
        group->setEnabled(!readOnly);
        connect(buttons, &QButtonGroup::buttonClicked, this,
            [this, name](QAbstractButton* b) { writeValue(name, b->text()); });
        editor = group;
        break;
    }
    case TTypeEdit::ft_Graphic: {
        auto* image = new QLabel(m_content);
        image->setScaledContents(true);
        image->setFrameShape(QFrame::Box);
        editor = image;
        break;
    }
    case TTypeEdit::ft_Memo: {
        auto* memo = new QPlainTextEdit(m_content);
        memo->setTabChangesFocus(false);
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        memo->setReadOnly(readOnly);
        connect(memo, &QPlainTextEdit::textChanged, this, [this, name, memo] {
            // setPlainText in showValues also raises textChanged; this check keeps that refresh
            // from being written back.
            if (!m_showing) {
                writeValue(name, memo->toPlainText());
            }
        });
        editor = memo;
        break;
    }
    case TTypeEdit::ft_RichText: {
        auto* rich = new QTextEdit(m_content);
        rich->setTabChangesFocus(false);
        rich->setLineWrapMode(QTextEdit::NoWrap);
        rich->setReadOnly(readOnly);
        connect(rich, &QTextEdit::textChanged, this, [this, name, rich] {
            if (!m_showing) {
                writeValue(name, rich->toPlainText());
            }
        });
        editor = rich;
        break;
    }
    case TTypeEdit::ft_Boolean: {
        auto* box = new QCheckBox(title, m_content);
        box->setEnabled(!readOnly);
        // clicked fires only on the user's action, not on setChecked, so showing a row never
        // writes a value.
        connect(box, &QCheckBox::clicked, this, [this, name](bool on) { writeValue(name, on); });
        editor = box;
        break;
    }
    case TTypeEdit::ft_Text:
        editor = new QLabel(m_content);
        break;
    }
    applyScrollBars(editor);
    // Title, editor and button get the field name followed by "titlu", "camp" and "buton".
    // ButtonClick recovers the field name by cutting at "buton".
    editor->setObjectName(name + QStringLiteral("camp"));
    editor->setToolTip(title);
    return editor;
}

void FieldEditor::RefreshField()
{
    DeleteField();
    const QStringList& names = m_lists[Campuri];
    for (int i = 0; i < names.size(); ++i) {
        Row row;
        row.name = names.at(i);
        // A row with neither part visible still gets a Row with null widgets, so m_rows index i
        // stays equal to list index i. relayout relies on this.
        const bool field = flag(CampVizibil, i);
        const bool button = flag(ButonVizibil, i);
        if (field || button) {
            row.title = new QLabel(m_lists[TitluCamp].value(i), m_content);
            row.title->setObjectName(row.name + QStringLiteral("titlu"));
            row.title->setAlignment(m_titleAlign);
            row.title->setFont(m_titleFont);
            if (field) {
                row.editor = createEditor(i);
                row.title->setBuddy(row.editor);
            }
            if (button) {
                row.button = new QPushButton(m_lists[NumeButon].value(i), m_content);
                row.button->setObjectName(row.name + QStringLiteral("buton"));
                row.button->setCursor(Qt::PointingHandCursor);
                row.button->setToolTip(m_lists[TitluCamp].value(i));
                QPushButton* b = row.button;
                connect(b, &QPushButton::clicked, this, [this, b] { ButtonClick(b); });
            }
        }
        m_rows << row;
    }
    relayout();
    // Values are loaded before the widgets are shown.
    showValues();
    for (const Row& row : std::as_const(m_rows)) {
        for (QWidget* w : { static_cast<QWidget*>(row.title), row.editor, static_cast<QWidget*>(row.button) }) {
            if (w) {
                // Widgets created under an already visible parent stay hidden until show() is
                // called.
                w->show();
            }
        }
    }
}

void FieldEditor::relayout()
{
    QList<RowInput> inputs;
    for (int i = 0; i < m_rows.size(); ++i) {
        RowInput in;
        in.fieldVisible = flag(CampVizibil, i);
        in.buttonVisible = flag(ButonVizibil, i);
        // Uses the row index as the list index, which RefreshField's one-Row-per-field rule keeps
        // valid.
        in.width = number(XCamp, i);
        in.height = number(YCamp, i);
        in.buttonWidth = number(LungimeButon, i);
        if (QLabel* t = m_rows.at(i).title) {
            in.titleWidth = t->sizeHint().width();
        }
        inputs << in;
    }
    // place returns one geometry per input, in the same order, and the total extent that sizes the
    // content widget.
    const Placement p = place(inputs, m_designStile, size());
    for (int i = 0; i < m_rows.size(); ++i) {
        const Row& row = m_rows.at(i);
        const RowGeometry& g = p.rows.at(i);
        if (row.title) {
            row.title->setGeometry(g.title);
        }
        if (row.editor) {
            QRect r = g.editor;
            if (qobject_cast<QCheckBox*>(row.editor)) {
                r.setWidth(15); // a check box keeps its fixed width
            }
            row.editor->setGeometry(r);
        }
        if (row.button) {
            row.button->setGeometry(g.button);
        }
    }
    m_content->resize(p.extent);
}

void FieldEditor::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // The flowing styles place their columns or rows by the panel's size.
    if (m_designStile == TDesignStile::Vertical || m_designStile == TDesignStile::Horizontal) {
        relayout();
    }
}

void FieldEditor::applyAlignments()
{
    // The values' alignment of the field: edits and data labels follow it.
    for (const Row& row : std::as_const(m_rows)) {
        const std::optional<FieldInfo> f = infoOf(row.name);
        // Falls back to left alignment when the field is unknown; vertical centring is always
        // added.
        const Qt::Alignment alignment = (f ? f->alignment : Qt::AlignLeft) | Qt::AlignVCenter;
        if (auto* edit = qobject_cast<QLineEdit*>(row.editor)) {
            edit->setAlignment(alignment);
        } else if (auto* label = qobject_cast<QLabel*>(row.editor)) {
            label->setAlignment(alignment);
        }
    }
}

void FieldEditor::showValues()
{
    if (!m_source) {
        return;
    }
    applyAlignments();
    // The flag is held for the whole pass, so every setText, setChecked or selection change below
    // is ignored by writeValue.
    m_showing = true;
    for (const Row& row : std::as_const(m_rows)) {
        if (!row.editor) {
            continue;
        }
        const QVariant value = m_source->fieldValue(row.name);
        // An editor that already shows the value is left alone, so typing keeps its cursor.
        if (auto* edit = qobject_cast<QLineEdit*>(row.editor)) {
            if (edit->text() != value.toString()) {
                edit->setText(value.toString());
            }
        } else if (auto* combo = qobject_cast<QComboBox*>(row.editor)) {
            // findText gives -1 when the value is not among the items.
            const int at = combo->findText(value.toString(), Qt::MatchExactly);
            if (combo->isEditable()) {
                // An editable combo still shows a value outside its list, because the edit text is
                // set after the index.
                combo->setCurrentIndex(at);
                combo->setEditText(value.toString());
            } else {
                // A value outside the list selects nothing, so nothing of another row stays shown.
                combo->setCurrentIndex(at);
            }
        } else if (auto* list = qobject_cast<QListWidget*>(row.editor)) {
            const auto found = list->findItems(value.toString(), Qt::MatchExactly);
            list->setCurrentItem(found.isEmpty() ? nullptr : found.first());
        } else if (auto* group = qobject_cast<QGroupBox*>(row.editor)) {
            const auto radios = group->findChildren<QRadioButton*>();
            if (auto* buttons = group->findChild<QButtonGroup*>()) {
                // An exclusive group will not uncheck its checked button. Lifting exclusivity lets
                // a value outside the items leave every radio unchecked.
                buttons->setExclusive(false);
                for (QRadioButton* r : radios) {
                    r->setChecked(r->text() == value.toString());
                }
                buttons->setExclusive(true);
            }
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(row.editor)) {
            if (memo->toPlainText() != value.toString()) {
                memo->setPlainText(value.toString());
            }
        } else if (auto* rich = qobject_cast<QTextEdit*>(row.editor)) {
            if (rich->toPlainText() != value.toString()) {
                rich->setPlainText(value.toString());
            }
        } else if (auto* box = qobject_cast<QCheckBox*>(row.editor)) {
            box->setChecked(value.toBool());
        } else if (auto* label = qobject_cast<QLabel*>(row.editor)) {
            // Picture fields load their bytes as an image. Data that does not load gives a null
            // pixmap, which clears the label.
            if (typeOf(row.name) == FieldType::Blob || typeOf(row.name) == FieldType::Graphic) {
                QPixmap picture;
                picture.loadFromData(value.toByteArray());
                label->setPixmap(picture);
            } else {
                label->setText(value.toString());
            }
        }
    }
    m_showing = false;
}

void FieldEditor::writeValue(const QString& name, const QVariant& value)
{
    // Writes are dropped while values are being shown and when there is no source. The result of
    // setFieldValue is not checked.
    if (m_showing || !m_source) {
        return;
    }
    m_source->setFieldValue(name, value);
}

QLabel* FieldEditor::titleOf(const QString& name) const
{
    for (const Row& row : m_rows) {
        // An exact match, unlike currentIndex. Callers pass the list's own entry, so the case
        // matches.
        if (row.name == name) {
            return row.title;
        }
    }
    return nullptr;
}

QWidget* FieldEditor::editorOf(const QString& name) const
{
    for (const Row& row : m_rows) {
        if (row.name == name) {
            return row.editor;
        }
    }
    return nullptr;
}

QPushButton* FieldEditor::buttonOf(const QString& name) const
{
    for (const Row& row : m_rows) {
        if (row.name == name) {
            return row.button;
        }
    }
    return nullptr;
}

// ------------------------------------------------------------------ events

void FieldEditor::ButtonClick(QAbstractButton* sender)
{
    if (!sender || !m_source || m_source->fields().isEmpty()) {
        return;
    }
    const QString objectName = sender->objectName();
    // The field name is the text before the first "buton"; for example, "Notesbuton" gives
    // "Notes".
    const int at = objectName.indexOf(QStringLiteral("buton"));
    const QString name = at >= 0 ? objectName.left(at) : objectName;
    FieldDataSource* source = m_source;
    switch (typeOf(name)) {
    case FieldType::Memo:
        emit OnMemo(sender, source, name);
        break;
    case FieldType::FmtMemo:
        emit OnRichText(sender, source, name);
        break;
    case FieldType::Date:
        emit OnDate(sender, source, name);
        break;
    case FieldType::Time:
        emit OnTime(sender, source, name);
        break;
    // A date-time field asks for the date first, then the time.
    case FieldType::DateTime:
        emit OnDate(sender, source, name);
        emit OnTime(sender, source, name);
        break;
    case FieldType::Blob:
    case FieldType::Graphic:
        emit OnGraphic(sender, source, name);
        break;
    case FieldType::String:
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::Boolean:
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::BCD:
    case FieldType::Bytes:
    case FieldType::AutoInc:
    case FieldType::WideString:
        emit OnEdit(sender, source, name);
        break;
    // These types have no handler, so the click does nothing.
    case FieldType::VarBytes:
    case FieldType::Other:
        break;
    }
}

void FieldEditor::DoDate(QAbstractButton* sender, FieldDataSource* source, const QString& nameField)
{
    // Each Do method raises its signal directly, without the type dispatch of ButtonClick.
    emit OnDate(sender, source, nameField);
}

void FieldEditor::DoEdit(QAbstractButton* sender, FieldDataSource* source, const QString& nameField)
{
    emit OnEdit(sender, source, nameField);
}

void FieldEditor::DoGraphic(QAbstractButton* sender, FieldDataSource* source, const QString& nameField)
{
    emit OnGraphic(sender, source, nameField);
}

void FieldEditor::DoMemo(QAbstractButton* sender, FieldDataSource* source, const QString& nameField)
{
    emit OnMemo(sender, source, nameField);
}

void FieldEditor::DoRichText(QAbstractButton* sender, FieldDataSource* source, const QString& nameField)
{
    emit OnRichText(sender, source, nameField);
}

void FieldEditor::DoTime(QAbstractButton* sender, FieldDataSource* source, const QString& nameField)
{
    emit OnTime(sender, source, nameField);
}
