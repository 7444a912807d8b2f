#pragma once

#include <QColor>
#include <QWidget>

namespace orbek {

// A caption band: opaque background, left-aligned text centred vertically,
// with a one-pixel shadow to the right and below the text.
class ShadowLabel : public QWidget
{
    Q_OBJECT
public:
    explicit ShadowLabel(const QString &text, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    void setBackground(const QColor &colour);
    void setTextColour(const QColor &colour);
    void setShadowColour(const QColor &colour);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void nameAfterText();

    QString m_text;
    QColor m_background = QColor(171, 171, 171);
    QColor m_textColour = Qt::white;
    QColor m_shadowColour = Qt::black;
};

} // namespace orbek
