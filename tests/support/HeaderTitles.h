#pragma once

#include <QFont>
#include <QString>

class QStyle;

// Whether `style` shows `title` whole in a horizontal header section `width`
// pixels wide, drawn as a header draws it: in `font`, elided to the room inside
// the section's margins and clipped to the section, and in the state of a
// section that holds the selection of a header highlighting it where
// `highlighted` (the style, not the caller, decides what that changes). The
// title is drawn there and in a section wide enough for any title; it shows
// whole when the two drawings are the same.
bool headerShowsTitleWhole(const QStyle* style, const QFont& font, const QString& title, int width, bool highlighted);
