/*
 * Sets the Fusion style with the program's window, button and highlight colours, plus a dark grey
 * for disabled text. contrastRatio computes the WCAG contrast of two colours, as a ratio of 1 to
 * 21, by which such colour pairs can be checked.
 */
#include "AppStyle.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <cmath>

// Each sRGB channel is linearised, the channels are weighted into a luminance, and the lighter
// luminance plus 0.05 is divided by the darker plus 0.05. For example, black on white gives
// 1.05/0.05 = 21, and two equal colours give 1.
double contrastRatio(const QColor& a, const QColor& b)
{
    // WCAG 2 relative luminance of sRGB colours.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void applyAppStyle(QApplication& app)
{
    QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"));
    // When Fusion cannot be created, neither the style nor the palette is changed.
    if (!style) {
        return;
    }
    app.setStyle(style);
    // Starting from Fusion's standard palette means every role not set below keeps Fusion's value.
    QPalette p = style->standardPalette();
    p.setColor(QPalette::Window, QColor(0xDC, 0xEA, 0xFA));
    p.setColor(QPalette::Button, QColor(0x63, 0xA0, 0xE4));
    p.setColor(QPalette::Highlight, QColor(0xFF, 0xA4, 0x48));
    // Disabled captions stay readable on the dialogs' sky blue: at least 4.5:1.
    for (const QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText }) {
        p.setColor(QPalette::Disabled, role, DisabledText);
    }
    app.setPalette(p);
}
