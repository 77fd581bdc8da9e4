/*
 * Tells whether a header title shows whole by letting the style draw it twice onto images of one
 * size, once in the given section width and once in one far wider, then comparing the pixels. Any
 * elision or clipping in the narrow drawing makes the two differ.
 */
#include "HeaderTitles.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeaderV2>

namespace {

QImage drawTitle(const QStyle* style, const QFont& font, const QString& title, int width, QSize image, bool on)
{
    QStyleOptionHeaderV2 opt;
    opt.state = QStyle::State_Enabled | QStyle::State_Raised | QStyle::State_Horizontal;
    if (on) {
        opt.state |= QStyle::State_On;
    }
    opt.direction = Qt::LeftToRight;
    opt.orientation = Qt::Horizontal;
    opt.position = QStyleOptionHeader::Middle;
    opt.fontMetrics = QFontMetrics(font);
    opt.palette.setColor(QPalette::ButtonText, Qt::black);
    opt.text = title;
    // Left-aligned, a title starts at the same place in both drawings.
    opt.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    opt.textElideMode = Qt::ElideRight;
    opt.rect = QRect(0, 0, width, image.height());

    QImage out(image, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.setFont(font);
    painter.setClipRect(opt.rect);
    // The style narrows the rect to the room inside its margins, and elision happens against that.
    opt.rect = style->subElementRect(QStyle::SE_HeaderLabel, &opt, nullptr);
    style->drawControl(QStyle::CE_HeaderLabel, &opt, &painter, nullptr);
    return out;
}

} // namespace

bool headerShowsTitleWhole(const QStyle* style, const QFont& font, const QString& title, int width, bool highlighted)
{
    const QFontMetrics metrics(font);
    // Width 80 and a title 50 wide give 80 + 150 + 100 = 330, more room than the title can need.
    const int ample = width + 3 * metrics.horizontalAdvance(title) + 100;
    const QSize image(ample, 2 * metrics.height() + 8);
    return drawTitle(style, font, title, width, image, highlighted)
        == drawTitle(style, font, title, ample, image, highlighted);
}
