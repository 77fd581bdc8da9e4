#pragma once

#include "FieldEditorLayout.h"

#include <QFont>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>

#include <optional>

class FieldDataSource;
class QAbstractButton;
class QLabel;
class QPushButton;

// A record-editor panel (TFieldEditor): bound to a data source, it gives every
// field of the data set a title, an editor chosen from the field's type and its
// settings, and an optional button that asks the host to edit the value. The
// per-field settings are 13 parallel lists, one entry per field; a host selects
// one field by name (Field) and changes its settings through the current-field
// properties (Cf_*). Editors show the source's current row and write what the
// operator changes into it; a change made by the program never writes back.
// A password field is always masked. GUI thread only.
class FieldEditor : public QScrollArea
{
    Q_OBJECT
public:
    // Scroll bars of memo and rich-text editors.
    enum class ScrollStyle { None, Horizontal, Vertical, Both };

    explicit FieldEditor(QWidget* parent = nullptr);
    ~FieldEditor() override;

    // Binding: deletes the rows, builds the settings lists from the data set's
    // fields and rebuilds the rows when Cf_Refresh is on.
    FieldDataSource* DataSource() const { return m_source; }
    void setDataSource(FieldDataSource* source);

    TDesignMode DesignMode() const { return m_designMode; }
    void setDesignMode(TDesignMode mode);
    TDesignStile DesignStile() const { return m_designStile; }
    void setDesignStile(TDesignStile stile);
    int MaxFieldHor() const { return m_maxFieldHor; }
    void setMaxFieldHor(int value) { m_maxFieldHor = value; }
    int MaxFieldVer() const { return m_maxFieldVer; }
    void setMaxFieldVer(int value) { m_maxFieldVer = value; }
    // The mask character of password edits; writing the null character stores "*".
    QChar PasswordChar() const { return m_passwordChar; }
    void setPasswordChar(QChar c);
    ScrollStyle ScrollBarField() const { return m_scrollBarField; }
    void setScrollBarField(ScrollStyle style);
    Qt::Alignment TitleAlign() const { return m_titleAlign; }
    void setTitleAlign(Qt::Alignment align);
    QFont TitleFont() const { return m_titleFont; }
    void setTitleFont(const QFont& font);

    // The current field: selecting one loads the Cf_* properties from its entries.
    QString Field() const { return m_field; }
    void setField(const QString& name);

    // Current-field properties. Writing one stores it and, when the current
    // field is one of Campuri, updates its list entry and the live controls.
    QStringList Cf_Items() const { return m_cfItems; }
    void setCf_Items(const QStringList& items);
    QString Cf_NameButton() const { return m_cfNameButton; }
    void setCf_NameButton(const QString& text);
    QString Cf_TitleField() const { return m_cfTitleField; }
    void setCf_TitleField(const QString& text);
    bool Cf_PasswordField() const { return m_cfPasswordField; }
    void setCf_PasswordField(bool on);
    bool Cf_ReadOnly() const { return m_cfReadOnly; }
    void setCf_ReadOnly(bool on);
    bool Cf_FixList() const { return m_cfFixList; }
    void setCf_FixList(bool on);
    TTypeEdit Cf_TypeEdit() const { return m_cfTypeEdit; }
    void setCf_TypeEdit(TTypeEdit type);
    bool Cf_VisibleButton() const { return m_cfVisibleButton; }
    void setCf_VisibleButton(bool on);
    bool Cf_VisibleField() const { return m_cfVisibleField; }
    void setCf_VisibleField(bool on);
    int Cf_WidthButton() const { return m_cfWidthButton; }
    void setCf_WidthButton(int width);
    int Cf_WidthField() const { return m_cfWidthField; }
    void setCf_WidthField(int width);
    int Cf_HeightField() const { return m_cfHeightField; }
    void setCf_HeightField(int height);
    // The rebuild switch: writing true rebuilds the rows.
    bool Cf_Refresh() const { return m_cfRefresh; }
    void setCf_Refresh(bool on);

    // The settings lists, one entry per field. Writing one replaces its contents
    // and rebuilds nothing.
    enum List {
        ButonVizibil,
        CampParola,
        CampVizibil,
        Campuri,
        LungimeButon,
        NumaiCitire,
        ListaFixa,
        NumeButon,
        TipCamp,
        XCamp,
        YCamp,
        TitluCamp,
        ItemsCamp,
        ListCount
    };
    QStringList list(List which) const { return m_lists[which]; }
    void setList(List which, const QStringList& entries) { m_lists[which] = entries; }

    // Frees every row's controls.
    void DeleteField();
    // Rebuilds every row from the lists.
    void RefreshField();

    // The controls of field `name` (lower case), or nullptr.
    QLabel* titleOf(const QString& name) const;
    QWidget* editorOf(const QString& name) const;
    QPushButton* buttonOf(const QString& name) const;

    // Raises the event of the field whose button was clicked.
    void ButtonClick(QAbstractButton* sender);
    void DoDate(QAbstractButton* sender, FieldDataSource* source, const QString& nameField);
    void DoEdit(QAbstractButton* sender, FieldDataSource* source, const QString& nameField);
    void DoGraphic(QAbstractButton* sender, FieldDataSource* source, const QString& nameField);
    void DoMemo(QAbstractButton* sender, FieldDataSource* source, const QString& nameField);
    void DoRichText(QAbstractButton* sender, FieldDataSource* source, const QString& nameField);
    void DoTime(QAbstractButton* sender, FieldDataSource* source, const QString& nameField);

signals:
    void OnDate(QAbstractButton* sender, FieldDataSource* source, const QString& nameField);
    void OnEdit(QAbstractButton* sender, FieldDataSource* source, const QString& nameField);
    void OnGraphic(QAbstractButton* sender, FieldDataSource* source, const QString& nameField);
    void OnMemo(QAbstractButton* sender, FieldDataSource* source, const QString& nameField);
    void OnRichText(QAbstractButton* sender, FieldDataSource* source, const QString& nameField);
    void OnTime(QAbstractButton* sender, FieldDataSource* source, const QString& nameField);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Row
    {
        QString name;
        QLabel* title = nullptr;
        QWidget* editor = nullptr;
        QPushButton* button = nullptr;
    };

    int currentIndex() const;
    bool flag(List which, int index) const;
    int number(List which, int index) const;
    void setEntry(List which, int index, const QString& value);
    std::optional<FieldInfo> infoOf(const QString& name) const;
    int displayWidthOf(const QString& name) const;
    FieldType typeOf(const QString& name) const;
    void buildFields();
    QWidget* createEditor(int index);
    void relayout();
    void applyAlignments();
    void showValues();
    void writeValue(const QString& name, const QVariant& value);
    void applyPasswordMask(QWidget* editor) const;
    void applyScrollBars(QWidget* editor) const;

    QPointer<FieldDataSource> m_source;
    QWidget* m_content = nullptr;
    QList<Row> m_rows;
    QStringList m_lists[ListCount];

    TDesignMode m_designMode = TDesignMode::Automatic;
    TDesignStile m_designStile = TDesignStile::VerticalOnly;
    QString m_field;
    int m_maxFieldHor = 200;
    int m_maxFieldVer = 200;
    QChar m_passwordChar;
    ScrollStyle m_scrollBarField = ScrollStyle::Both;
    Qt::Alignment m_titleAlign = Qt::AlignLeft;
    QFont m_titleFont;

    QStringList m_cfItems;
    QString m_cfNameButton;
    bool m_cfPasswordField = false;
    bool m_cfReadOnly = false;
    bool m_cfFixList = false;
    TTypeEdit m_cfTypeEdit = TTypeEdit::ft_Edit;
    bool m_cfVisibleButton = false;
    bool m_cfVisibleField = false;
    bool m_cfRefresh = true;
    int m_cfWidthButton = 0;
    int m_cfWidthField = 0;
    int m_cfHeightField = 0;
    QString m_cfTitleField;

    bool m_showing = false; // editors are being filled from the source
};
