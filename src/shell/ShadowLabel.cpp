#include "ShadowLabel.h"

#include <QPainter>

namespace orbek {

ShadowLabel::ShadowLabel(const QString &text, QWidget *parent) : QWidget(parent), m_text(text)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    nameAfterText();
}

void ShadowLabel::nameAfterText()
{
    // Painted text is invisible to a screen reader; the band is called by
    // what it reads, without the blanks that pad it.
    setAccessibleName(m_text.trimmed());
}

void ShadowLabel::setText(const QString &text)
{
    m_text = text;
    nameAfterText();
    update();
}

void ShadowLabel::setBackground(const QColor &colour)
{
    m_background = colour;
    update();
}

void ShadowLabel::setTextColour(const QColor &colour)
{
    m_textColour = colour;
    update();
}

void ShadowLabel::setShadowColour(const QColor &colour)
{
    m_shadowColour = colour;
    update();
}

void ShadowLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), m_background);
    p.setFont(font());
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    p.setPen(m_shadowColour);
    p.drawText(rect().translated(1, 1), flags, m_text);
    p.setPen(m_textColour);
    p.drawText(rect(), flags, m_text);
}

} // namespace orbek
