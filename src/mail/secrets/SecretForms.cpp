#include "SecretForms.h"

#include "SecretWipe.h"

#include <QUrl>

namespace orbek {

QString SecretForms::hiddenText()
{
    return QStringLiteral("(gizli)");
}

// Compared as it comes and turned into text only when kept: a form that
// equals one already kept (a percent-encoding that encodes nothing) must
// not leave an unwiped copy behind.
void SecretForms::add(QByteArrayView form)
{
    if (form.isEmpty())
        return;
    const QLatin1String asText(form.data(), form.size());
    for (const QString &kept : m_forms) {
        if (kept == asText)
            return;
    }
    m_forms.append(QString(asText));
}

void SecretForms::addSecret(const QString &secret)
{
    if (secret.isEmpty())
        return;
    // A copy of its own, which clear() can wipe without touching the
    // caller's.
    if (!m_forms.contains(secret))
        m_forms.append(QString(secret.constData(), secret.size()));
    QByteArray utf8 = secret.toUtf8();
    QByteArray base64 = utf8.toBase64();
    QByteArray percent = QUrl::toPercentEncoding(secret);
    add(base64);
    add(percent);
    WipeSecret(utf8);
    WipeSecret(base64);
    WipeSecret(percent);
}

void SecretForms::addSent(QByteArrayView sent)
{
    add(sent);
}

void SecretForms::clear()
{
    for (QString &form : m_forms)
        WipeSecret(form);
    m_forms.clear();
}

// One pass from the left, the longest form that starts at each place
// first: a secret inside its own longer form is not left half, and the
// hidden text put in is never searched again.
QString SecretForms::cut(const QString &text) const
{
    if (m_forms.isEmpty() || text.isEmpty())
        return text;
    QString shown;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype matched = 0;
        for (const QString &form : m_forms) {
            if (form.size() > matched && QStringView(text).mid(i).startsWith(form))
                matched = form.size();
        }
        if (matched > 0) {
            shown += hiddenText();
            i += matched;
        } else {
            shown += text.at(i++);
        }
    }
    return shown;
}

QString VisibleControls(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (QChar c : text) {
        const bool keep = c == QLatin1Char('\n') || c == QLatin1Char('\t');
        if (!keep && c.category() == QChar::Other_Control)
            shown +=
                QStringLiteral("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

} // namespace orbek
