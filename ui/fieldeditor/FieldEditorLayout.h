#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

// The rules of the field editor that need no widget: the per-field defaults a
// binding writes, the sizes an editor type takes, the clamps of the current-field
// sizes, the "@@" item lists and the placement of the rows. Pure functions.

enum class TDesignMode { Automatic = 0, Manual = 1 };
enum class TDesignStile { Vertical = 0, Horizontal = 1, VerticalOnly = 2, HorizontalOnly = 3 };
enum class TTypeEdit {
    ft_Edit = 0,
    ft_ComboBox = 1,
    ft_ListBox = 2,
    ft_RadioGroup = 3,
    ft_Graphic = 4,
    ft_Memo = 5,
    ft_RichText = 6,
    ft_Boolean = 7,
    ft_Text = 8,
};

// The type of a data-set field.
enum class FieldType {
    String,
    SmallInt,
    Integer,
    Word,
    Boolean,
    Float,
    Currency,
    BCD,
    Date,
    Time,
    DateTime,
    Bytes,
    VarBytes,
    AutoInc,
    Blob,
    Memo,
    Graphic,
    FmtMemo,
    WideString,
    Other, // any type outside the list: shown as a plain edit
};

// One field of a data set, as a data source describes it.
struct FieldInfo
{
    QString name;
    FieldType type = FieldType::String;
    QString displayLabel;
    int displayWidth = 20; // characters
    bool visible = true;
    bool readOnly = false;
    Qt::Alignment alignment = Qt::AlignLeft; // of the values, in a grid and in the editors
};

namespace FieldEditorLayout {

// Blob, memo, graphic and formatted memo: shown by their button, not an editor.
bool isBlobLike(FieldType type);

// The settings a binding gives one field: one entry of each settings list.
struct FieldSettings
{
    QString name; // lower case
    bool fieldVisible = true; // CampVizibil
    bool buttonVisible = false; // ButonVizibil
    bool password = false; // CampParola
    bool fixList = false; // ListaFixa
    bool readOnly = false; // NumaiCitire
    QString buttonName; // NumeButon
    int buttonWidth = 40; // LungimeButon
    QString title; // TitluCamp
    QString items = QStringLiteral(" "); // ItemsCamp, each item followed by "@@"
    TTypeEdit type = TTypeEdit::ft_Edit; // TipCamp
    int width = 0; // XCamp
    int height = 0; // YCamp
};
FieldSettings defaults(const FieldInfo& field, int maxFieldHor, int maxFieldVer);

// Width and height a type change gives the current field (`displayWidth` in
// characters, `widthButton` the field's button width).
QSize sizeForType(TTypeEdit type, int displayWidth, int widthButton, int maxFieldHor, int maxFieldVer);

// The stored value of a current-field size written as `value`: cut so the row
// stays within its budget, never below 0.
int clampWidthButton(int value, int widthField, int maxFieldHor);
int clampWidthField(int value, int widthButton, int maxFieldHor);
int clampHeightField(int value, int maxFieldVer);

// "a@@b@@c@@" gives a, b and c; a remainder without its "@@" is no item.
QStringList splitItems(const QString& entry);
QString joinItems(const QStringList& items);

// What the placement needs of one field.
struct RowInput
{
    bool fieldVisible = true;
    bool buttonVisible = false;
    int width = 0; // XCamp
    int height = 0; // YCamp
    int buttonWidth = 40; // LungimeButon
    int titleWidth = 0; // the title's own width for its caption and font
};

// Where one field's controls go; empty rectangles for controls it does not get.
struct RowGeometry
{
    bool hasControls = false;
    QRect title;
    QRect editor;
    QRect button;
};

struct Placement
{
    QList<RowGeometry> rows;
    QSize extent; // the right and bottom edges reached
};

inline constexpr int TitleHeight = 13;
inline constexpr int ButtonHeight = 21;

// Places the rows in the flow of `stile` inside a panel of `panel` size.
Placement place(const QList<RowInput>& rows, TDesignStile stile, QSize panel);

} // namespace FieldEditorLayout
