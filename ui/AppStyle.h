#pragma once

class QApplication;

// The fixed look of the program: Fusion with the program's palette. When the
// style cannot be had the default look stays.
void applyAppStyle(QApplication& app);
