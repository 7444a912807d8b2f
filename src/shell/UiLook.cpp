#include "UiLook.h"

#include <QApplication>
#include <QFrame>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <QWindow>

namespace orbek::UiLook {

QFont segoe(int pixelSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QColor alertRed()
{
    return QColor(217, 0, 0);
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

void centreOnScreen(QWidget *window, QScreen *screen)
{
    if (!screen)
        return;
    // move() places the frame, so the frame is what is centred.
    window->winId();
    const QWindow *handle = window->windowHandle();
    const QMargins margins = handle ? handle->frameMargins() : QMargins();
    QRect frame(QPoint(0, 0), window->size().grownBy(margins));
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

void applyEditorStyle(QApplication &app)
{
    // Editors: flat one-pixel border, regular 12 px text. Buttons keep the
    // platform's native look; their fonts are set by each window.
    app.setStyleSheet(QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit {"
                                     "  border: 1px solid palette(mid);"
                                     "  background: palette(base);"
                                     "  padding: 1px;"
                                     "  font-family: 'Segoe UI', 'Noto Sans', 'DejaVu Sans', sans-serif;"
                                     "  font-size: 12px;"
                                     "  font-weight: normal;"
                                     "}"
                                     "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus {"
                                     "  border: 1px solid palette(highlight);"
                                     "}"
                                     "QLineEdit:disabled, QPlainTextEdit:disabled {"
                                     "  background: palette(window);"
                                     "}"));
}

BottomBand addBottomBand(QWidget *form, int bevelHeight, int panelHeight)
{
    const int width = form->width();
    const int height = form->height();

    auto *bevel = new QFrame(form);
    bevel->setObjectName(QStringLiteral("BevelFormAlt"));
    bevel->setGeometry(0, height - panelHeight - bevelHeight, width, bevelHeight);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);

    auto *panel = new QWidget(form);
    panel->setObjectName(QStringLiteral("PanelAlt"));
    panel->setGeometry(0, height - panelHeight, width, panelHeight);
    panel->setFocusPolicy(Qt::NoFocus);
    return {bevel, panel};
}

} // namespace orbek::UiLook
