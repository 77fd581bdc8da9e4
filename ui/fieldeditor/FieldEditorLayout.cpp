/*
 * Holds the size and placement rules of the field editor. defaults picks a field's editor type and
 * size from its data type. The clamp and size helpers keep a field, its button and the margins
 * within the horizontal limit h and the vertical limit v. splitItems and joinItems pack an item
 * list into one string entry. place walks the rows in order with a running cursor and the furthest
 * right and bottom edges reached, then moves the cursor for the next row according to the design
 * style.
 */
#include "FieldEditorLayout.h"

#include <algorithm>

namespace FieldEditorLayout {

namespace {

    // Ends every item of an items entry. joinItems writes it and splitItems reads it.
    const QString Separator = QStringLiteral("@@");

    // `value`, or `cut` when `over` holds; never below 0.
    int cutWhen(bool over, int value, int cut) { return std::max(0, over ? cut : value); }

} // namespace

bool isBlobLike(FieldType type)
{
    return type == FieldType::Blob || type == FieldType::Memo || type == FieldType::Graphic
        || type == FieldType::FmtMemo;
}

FieldSettings defaults(const FieldInfo& field, int h, int v)
{
    FieldSettings s;
    s.name = field.name.toLower();
    const bool blob = isBlobLike(field.type);
    s.fieldVisible = field.visible && !blob;
    s.buttonVisible = field.visible && blob;
    s.readOnly = field.readOnly;
    s.buttonName = blob ? QStringLiteral("Memo") : QStringLiteral("Edit");
    s.buttonWidth = 40;
    s.title = field.displayLabel;
    const int w = field.displayWidth * 6;
    switch (field.type) {
    case FieldType::Blob:
    case FieldType::Graphic:
        s.type = TTypeEdit::ft_Graphic;
        s.width = cutWhen(150 > h, 105, h - 45);
        s.height = cutWhen(v < 123, 105, v - 18);
        break;
    case FieldType::Memo:
    case FieldType::FmtMemo:
        s.type = field.type == FieldType::Memo ? TTypeEdit::ft_Memo : TTypeEdit::ft_RichText;
        s.width = cutWhen(v < 203, 185, v - 18);
        s.height = cutWhen(141 > h, 96, h - 45);
        break;
    default:
        s.type = field.type == FieldType::Boolean ? TTypeEdit::ft_Boolean : TTypeEdit::ft_Edit;
        // Example: displayWidth 10 gives w = 60. With h = 200 the check 105 > 200 fails and the
        // width is 60. With h = 80 it holds and the width is 80 - 45 = 35.
        s.width = cutWhen(w + 45 > h, w, h - 45);
        s.height = 21;
        break;
    }
    return s;
}

QSize sizeForType(TTypeEdit type, int displayWidth, int wb, int h, int v)
{
    const int w = displayWidth * 6;
    switch (type) {
    case TTypeEdit::ft_ListBox:
        return { cutWhen(wb + 117 > h, 121, h - wb - 5), cutWhen(v < 139, 112, v - 18) };
    case TTypeEdit::ft_RadioGroup:
        return { cutWhen(wb + 110 > h, 185, h - wb - 5), cutWhen(v < 203, 105, v - 18) };
    case TTypeEdit::ft_Graphic:
        return { cutWhen(wb + 110 > h, 105, h - wb - 5), cutWhen(v < 123, 105, v - 18) };
    case TTypeEdit::ft_Memo:
    case TTypeEdit::ft_RichText:
        return { cutWhen(wb + 101 > h, 185, h - wb - 5), cutWhen(v < 203, 96, v - 18) };
    case TTypeEdit::ft_Edit:
    case TTypeEdit::ft_ComboBox:
    case TTypeEdit::ft_Boolean:
    case TTypeEdit::ft_Text:
        break;
    }
    // Example: an edit with displayWidth 30 has w = 180. With wb 40 and h 200, 225 > 200, so the
    // width becomes 200 - 40 - 5 = 155.
    return { cutWhen(w + 5 + wb > h, w, h - wb - 5), 21 };
}

int clampWidthButton(int value, int widthField, int h)
{
    // Example: value 40, field width 180 and h 200 give 225 > 200, so the button gets 15.
    return cutWhen(value + widthField + 5 > h, value, h - widthField - 5);
}

int clampWidthField(int value, int widthButton, int h)
{
    return cutWhen(value + widthButton + 5 > h, value, h - widthButton - 5);
}

int clampHeightField(int value, int v) { return cutWhen(value + 18 > v, value, v - 18); }

// Only text followed by a separator becomes an item: "a@@b@@" gives a and b, "a@@b" gives only a,
// and an empty entry gives an empty list.
QStringList splitItems(const QString& entry)
{
    QStringList items;
    QString rest = entry;
    for (int at = rest.indexOf(Separator); at >= 0; at = rest.indexOf(Separator)) {
        items << rest.left(at);
        rest.remove(0, at + Separator.size());
    }
    return items;
}

QString joinItems(const QStringList& items)
{
    QString entry;
    for (const QString& item : items) {
        entry += item + Separator;
    }
    return entry;
}

Placement place(const QList<RowInput>& rows, TDesignStile stile, QSize panel)
{
    Placement out;
    int x = 10;
    int y = 10;
    int right = 10;
    int bottom = 10;
    for (int i = 0; i < rows.size(); ++i) {
        const RowInput& r = rows.at(i);
        RowGeometry g;
        const int fx = x;
        const int fy = y;
        // A row with no visible control keeps an empty geometry but still takes part in moving the
        // cursor for the next row.
        if (r.fieldVisible || r.buttonVisible) {
            g.hasControls = true;
            int titleWidth = r.titleWidth;
            // The title is widened to the editor, or to the button when there is no editor, so it
            // never ends short of the control under it.
            if (r.fieldVisible && r.width > titleWidth) {
                titleWidth = r.width;
            } else if (!r.fieldVisible && r.buttonWidth > titleWidth) {
                titleWidth = r.buttonWidth;
            }
            g.title = QRect(x, y, titleWidth, TitleHeight);
            y += TitleHeight + 5;
            const int top = y;
            if (r.fieldVisible) {
                g.editor = QRect(x, top, r.width, r.height);
                bottom = std::max(bottom, top + r.height + 10);
                y = top + r.height + 10;
                // With a button, x moves past the editor so the button sits at its right on the
                // same top line.
                x += r.buttonVisible ? r.width + 5 : titleWidth + 5;
            }
            right = std::max(right, g.title.left() + titleWidth + 10);
            if (r.buttonVisible) {
                g.button = QRect(x, top, r.buttonWidth, ButtonHeight);
                x += g.title.left() + titleWidth > x + r.buttonWidth ? 10 + titleWidth : 10 + r.buttonWidth;
                if (!r.fieldVisible) {
                    // A button-only row has no editor to move y down, so the button's height is
                    // added here.
                    y += ButtonHeight + 10;
                }
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            } else {
                x += 5;
            }
        }
        out.rows << g;
        // The last row has no next row to measure.
        if (i + 1 == rows.size()) {
            break;
        }
        const RowInput& next = rows.at(i + 1);
        switch (stile) {
        case TDesignStile::Vertical: {
            const int h = next.fieldVisible ? next.height : 21;
            // Example: with y = 100, a next height of 21 and a panel height of 150, 150 > 159
            // fails, so the next row starts a new column at x = right, y = 10.
            if (panel.height() > y + 38 + h) {
                x = fx;
            } else {
                x = right;
                y = 10;
            }
            break;
        }
        case TDesignStile::Horizontal: {
            const int w = (next.fieldVisible ? next.width : 0) + (next.buttonVisible ? next.buttonWidth + 5 : 0);
            if (panel.width() > x + 20 + w) {
                y = fy;
            } else {
                y = bottom;
                x = 10;
            }
            break;
        }
        case TDesignStile::VerticalOnly:
            x = fx;
            break;
        case TDesignStile::HorizontalOnly:
            y = fy;
            break;
        }
    }
    // The extent is the furthest right and bottom edges reached, margins included.
    out.extent = QSize(right, bottom);
    return out;
}

} // namespace FieldEditorLayout
