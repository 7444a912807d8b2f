#pragma once

#include <QColor>
#include <QFont>

class QApplication;

namespace orbek {

// Fonts and colours shared by the program's windows.
namespace UiLook {

// Segoe UI at a pixel size (sizes are design pixels at 96 dpi), falling back
// to similar sans-serif faces where Segoe UI is not installed.
QFont segoe(int pixelSize, bool bold = false);

// RGB(217, 0, 0): the red of required marks, the reference number and alerts.
QColor alertRed();

// One program-wide look for editors and buttons: flat borders, Segoe UI
// 12 px in editors. Applied once to the application at start-up.
void applyEditorStyle(QApplication &app);

} // namespace UiLook
} // namespace orbek
