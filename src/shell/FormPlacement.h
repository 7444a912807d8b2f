#pragma once

#include <QString>

class QWidget;

namespace orbek {

// Remembers where a window stood, in the program's settings file, section
// named after the window's class. Restores on show when the screen's pixel
// density is the one recorded with the placement and the title bar would lie
// on the screens (else the window is centred), saves when the window may close, or at destruction if that has
// not happened. Errors while reading or writing are thrown as AppException;
// the window calls these inside RunHandler so they reach the error report
// while the window still opens or closes.
class FormPlacement
{
public:
    FormPlacement(QWidget *window, QString section);

    void restore();        // on show
    void save();           // when the window may close
    void saveIfNotSaved(); // at destruction

    bool saved() const { return m_saved; }

    // Pixel density of the screen the window is on.
    static int currentPixelsPerInch(const QWidget *window);

private:
    void centre();

    QWidget *m_window;
    QString m_section;
    bool m_saved = false;
};

} // namespace orbek
