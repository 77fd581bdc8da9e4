#pragma once

#include <QColor>

class QApplication;

// The text colour of disabled captions.
inline const QColor DisabledText{ 0x4A, 0x4A, 0x4A };

// The contrast ratio of two colours as WCAG defines it (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);

// The fixed look of the program: Fusion with the program's palette. When the
// style cannot be had the default look stays.
void applyAppStyle(QApplication& app);
