/*
 * Gives the dialogs their shared look. Button colours are changed through the palette, and a hover
 * filter object is attached once per button. The file also sets window backgrounds, makes the
 * three standard command buttons, provides helpers for fonts and header widths, and handles a
 * maximise request that falls back to filling the screen. Colours are written as BGR integers and
 * converted by fromBgr. The hover filter is found again by its object name, so styling a button a
 * second time reuses it.
 */
#include "DialogStyle.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QEvent>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Works on a copy of the button's palette and changes only the Button role, so all other roles are
// kept.
void setButtonColour(QAbstractButton* button, const QColor& colour)
{
    QPalette pal = button->palette();
    pal.setColor(QPalette::Button, colour);
    button->setPalette(pal);
}

// Lives as a child of its button, so it goes with it.
class HoverColour : public QObject
{
public:
    HoverColour(QAbstractButton* button, const QColor& normal)
        : QObject(button)
        , m_button(button)
        , m_normal(normal)
    {
        // applyButtonStyle looks for this name to find the button's existing filter instead of
        // adding a second one.
        setObjectName(QStringLiteral("DialogStyleHoverColour"));
    }

    void setNormal(const QColor& normal)
    {
        m_normal = normal;
        // The new colour is applied at once, and the hover colour is used if the mouse is already
        // over the button, so a change made during hover does not show the normal colour.
        setButtonColour(m_button, m_button->underMouse() ? DialogStyle::hoverColor() : m_normal);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_button) {
            if (event->type() == QEvent::Enter) {
                setButtonColour(m_button, DialogStyle::hoverColor());
            } else if (event->type() == QEvent::Leave) {
                setButtonColour(m_button, m_normal);
            }
        }
        // Returning false lets the button still receive its enter and leave events.
        return false;
    }

private:
    QAbstractButton* m_button;
    QColor m_normal;
};

} // namespace

namespace DialogStyle {

// The low byte is red, the next green and the third blue; anything above is dropped. For example,
// 0xE4A063 gives red 0x63, green 0xA0 and blue 0xE4.
QColor fromBgr(quint32 bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

QColor serverNormal() { return fromBgr(0xE4A063); }

QColor launcherNormal() { return fromBgr(0xE3B28D); }

QColor hoverColor() { return fromBgr(0x48A4FF); }

QColor skyBlue() { return fromBgr(0xF0CAA6); }

void applyButtonStyle(QAbstractButton* button, const QColor& normal)
{
    if (!button) {
        return;
    }
    button->setFocusPolicy(Qt::NoFocus);
    // Only direct children are searched, and dynamic_cast must confirm the type, so an unrelated
    // object with the same name is not reused.
    auto* child = button->findChild<QObject*>(QStringLiteral("DialogStyleHoverColour"), Qt::FindDirectChildrenOnly);
    if (auto* existing = dynamic_cast<HoverColour*>(child)) {
        existing->setNormal(normal);
        return;
    }
    auto* filter = new HoverColour(button, normal);
    button->installEventFilter(filter);
    // Calling setNormal after installing the filter paints the starting colour, already taking
    // account of a mouse that is over the button.
    filter->setNormal(normal);
}

QColor buttonColor(const QAbstractButton* button)
{
    return button ? button->palette().color(QPalette::Button) : QColor();
}

void applyWindowBackground(QWidget* window, const QColor& colour)
{
    if (!window) {
        return;
    }
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, colour);
    window->setPalette(pal);
    window->setAutoFillBackground(true);
}

QPushButton* commandButton(int n, QWidget* parent)
{
    static const char* const captions[] = { "Setează", "Renunţă", "Iniţializare" };
    static const char* const ids[] = { "ID0117", "ID0042", "ID0118" };
    // n is clamped to 1 to 3: 0 or less gives button 1, and 4 or more gives button 3.
    const int i = std::clamp(n, 1, 3) - 1;
    auto* b = new QPushButton(QString::fromUtf8(captions[i]), parent);
    b->setObjectName(QStringLiteral("AdvSmoothButton%1").arg(i + 1));
    b->setProperty("translationId", QString::fromLatin1(ids[i]));
    // With auto-default off, pressing Enter in the dialog does not trigger this button.
    b->setAutoDefault(false);
    applyButtonStyle(b);
    return b;
}

void fillScreenIfNotMaximised(QWidget* window)
{
    // Acts only on a visible window that is not minimised, whose state says maximised and that has
    // a screen; any other window is left untouched.
    if (!window || !window->isVisible() || window->isMinimized() || !window->isMaximized() || !window->screen()) {
        return;
    }
    const QRect area = window->screen()->availableGeometry();
    // A frame smaller than the available area in either dimension means the maximise was not
    // carried out, so the window takes that area itself.
    if (window->frameGeometry().width() < area.width() || window->frameGeometry().height() < area.height()) {
        window->setGeometry(area);
    }
}

QFont rowStyleFont(const RuntimeGlobals::RowStyle& style, int fallbackPointSize)
{
    QFont f(style.fontName);
    // A font size of 0 or less uses the fallback; if the fallback is also 0 or less, the size
    // QFont chose stays.
    const int size = style.fontSize > 0 ? style.fontSize : fallbackPointSize;
    if (size > 0) {
        f.setPointSize(size);
    }
    f.setBold(style.bold);
    f.setItalic(style.italic);
    return f;
}

int headerTitleWidth(const QHeaderView* header, int section)
{
    const QAbstractItemModel* model = header->model();
    if (!model) {
        return 0;
    }
    const QString title = model->headerData(section, header->orientation()).toString();
    // The header paints a section in its model's font where it gives one.
    const QVariant sectionFont = model->headerData(section, header->orientation(), Qt::FontRole);
    // resolve fills in every property the model's font leaves unset from the header's own font.
    QFont font = sectionFont.isValid() && sectionFont.canConvert<QFont>()
        ? sectionFont.value<QFont>().resolve(header->font())
        : header->font();
    // A header that highlights the sections of the selection has the style draw
    // their titles bold: the section must hold the bold title, selected or not.
    if (header->sectionsClickable() && header->highlightSections()) {
        font.setBold(true);
    }
    const QStyle* style = header->style();
    const int margin = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    // Example: a title 101.3 pixels wide with a margin of 4 needs ceil(101.3) + 8 = 110. A shown
    // sort indicator adds its mark size and one more margin.
    int needs = int(std::ceil(QFontMetricsF(font).horizontalAdvance(title))) + 2 * margin;
    if (header->isSortIndicatorShown()) {
        needs += style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + margin;
    }
    return needs;
}

void openMaximised(QWidget* window)
{
    window->setWindowState(window->windowState() | Qt::WindowMaximized);
    // The check runs MaximiseCheckMs later with the window as context, so it is dropped if the
    // window is destroyed first.
    QTimer::singleShot(MaximiseCheckMs, window, [window] { fillScreenIfNotMaximised(window); });
}

} // namespace DialogStyle
