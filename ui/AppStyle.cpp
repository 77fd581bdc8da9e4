/*
 * Switches the application to the Fusion style with custom window, button and highlight colours;
 * if Fusion cannot be created, style and palette stay unchanged.
 */
#include "AppStyle.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

void applyAppStyle(QApplication& app)
{
    QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!style) {
        return;
    }
    app.setStyle(style);
    QPalette p = style->standardPalette();
    p.setColor(QPalette::Window, QColor(0xDC, 0xEA, 0xFA));
    p.setColor(QPalette::Button, QColor(0x63, 0xA0, 0xE4));
    p.setColor(QPalette::Highlight, QColor(0xFF, 0xA4, 0x48));
    app.setPalette(p);
}
