#pragma once

#include <QIcon>
#include <QImage>

namespace orbek::AppIcon {

// The program's picture, drawn in code: a blue tile with a letter and a
// circular update arrow, on a transparent background.
QImage render(int size);

// Window icon in the sizes the desktop asks for; drawn once per application.
QIcon icon();

} // namespace orbek::AppIcon
