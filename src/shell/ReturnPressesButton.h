#pragma once

class QPushButton;

namespace orbek {

// Return or Enter on a focused button presses it, as on the desktop the
// program comes from, while the button stays an ordinary one: it never
// becomes the window's default button, so Return in an edit field still
// presses nothing. (Qt presses a focused button on Return only when it is
// an auto-default one, and an auto-default button in a dialog turns into
// the default button while it has the focus.)
void PressOnReturn(QPushButton *button);

} // namespace orbek
