#pragma once

#include <QIcon>
#include <QImage>

namespace orbek::AppIcon {

// The program's picture, drawn in code: a blue tile with a letter and a
// circular update arrow, on a transparent background.
QImage render(int size);

// The window icon. Each size is drawn when it is asked for, at exactly that
// size: drawing every size up front, and keeping them, cost start-up time
// and a third of a megabyte for sizes the desktop never shows.
QIcon icon();

// The sizes the icon offers to a window system that asks for a list (X11
// sends each of them to the window manager). No 256: the large pictures of
// a desktop come from the installed icon files.
QList<QSize> offeredSizes();

} // namespace orbek::AppIcon
