#pragma once

#include <QColor>
#include <QFont>

class QApplication;
class QFrame;
class QScreen;
class QWidget;

namespace orbek {

// Fonts and colours shared by the program's windows.
namespace UiLook {

// Segoe UI at a pixel size (sizes are design pixels at 96 dpi), falling back
// to similar sans-serif faces where Segoe UI is not installed.
QFont segoe(int pixelSize, bool bold = false);

// RGB(217, 0, 0): the red of required marks, the reference number and alerts.
QColor alertRed();

// Sets the colour of a widget's text through its palette (WindowText), so
// that a style sheet set later on the application does not override it.
void setTextColour(QWidget *widget, const QColor &colour);

// Moves a top-level window so that its frame (title bar and borders
// included) is centred on the screen's available geometry. Creates the
// native window first so that its frame margins are known. Does nothing
// when there is no screen.
void centreOnScreen(QWidget *window, QScreen *screen);

// One program-wide look for editors and buttons: flat borders, Segoe UI
// 12 px in editors. Applied once to the application at start-up.
void applyEditorStyle(QApplication &app);

// The bottom band of a window: a sunken line (`BevelFormAlt`) directly
// above a borderless panel (`PanelAlt`) that holds the window's buttons.
struct BottomBand
{
    QFrame *bevel;
    QWidget *panel;
};
BottomBand addBottomBand(QWidget *form, int bevelHeight, int panelHeight);

} // namespace UiLook
} // namespace orbek
