#pragma once

#include "Globals.h"

#include <QColor>
#include <QFont>
#include <QtGlobal>

class QAbstractButton;
class QHeaderView;
class QPushButton;
class QString;
class QWidget;

// The look shared by the server's dialogs: buttons that are no tab stops and
// change colour while the mouse is over them, and the sky-blue window background.
// Design colours are written as $00BBGGRR (blue, green, red bytes); fromBgr() converts them.
namespace DialogStyle {

QColor fromBgr(quint32 bgr);

QColor serverNormal(); // $E4A063, buttons of the server program's dialogs
QColor launcherNormal(); // $E3B28D, buttons of the launcher
QColor hoverColor(); // $48A4FF, any dialog button under the mouse
QColor skyBlue(); // window background of the dialogs

// Takes the button out of the tab order and colours it `normal`, `hoverColor()`
// while the mouse is over it. Calling it again only changes the normal colour.
void applyButtonStyle(QAbstractButton* button, const QColor& normal = serverNormal());

// The colour the button shows at the moment.
QColor buttonColor(const QAbstractButton* button);

void applyWindowBackground(QWidget* window, const QColor& colour = skyBlue());

// The commands at the foot of a settings dialog, by number: 1 "Setează", 2
// "Renunţă", 3 "Iniţializare", named AdvSmoothButton1..3, with their translation
// ids, not the default button, styled as above.
QPushButton* commandButton(int n, QWidget* parent);

// For a window asked to maximise a moment ago: where nothing honoured the request
// (no window manager), the shown window takes its screen's available area itself.
void fillScreenIfNotMaximised(QWidget* window);

// The font of a row style: its name, size (`fallbackPointSize` where it has
// none; 0 keeps the font's default), bold and italic.
QFont rowStyleFont(const RuntimeGlobals::RowStyle& style, int fallbackPointSize = 0);

// The width the section `section` of `header` needs to show its model's title
// whole: the title in the font the header draws it in (the model's font for the
// section, else the header's; bold where the header highlights the sections of
// the selection), rounded up (the style elides a title that passes its room by
// a fraction of a pixel), the style's margins and the sort mark where shown.
int headerTitleWidth(const QHeaderView* header, int section);

// How long a request to maximise may take before the window fills the screen itself.
inline constexpr int MaximiseCheckMs = 300;

// Asks the window to open maximised; where nothing honours that within
// MaximiseCheckMs (no window manager), it fills its screen's available area itself.
void openMaximised(QWidget* window);

} // namespace DialogStyle
