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

namespace {

// Calls `each` with every code point of `text`, a pair of surrogates as
// one (the tags, U+E0000 and on, are format characters too); a lone
// surrogate is passed as it is.
template <typename Each>
void forEachCodePoint(const QString &text, Each each)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            each(QChar::surrogateToUcs4(c, text.at(i + 1)), QStringView(text).mid(i, 2));
            ++i;
        } else {
            each(char32_t(c.unicode()), QStringView(text).mid(i, 1));
        }
    }
}

bool unseen(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

} // namespace

QString VisibleControls(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    forEachCodePoint(text, [&shown](char32_t c, QStringView asWritten) {
        const bool keep = c == U'\n' || c == U'\t';
        if (keep || !unseen(c))
            shown += asWritten;
        else if (QChar::category(c) == QChar::Other_Control)
            shown += QStringLiteral("\\x") + QString::number(uint(c), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else if (c <= 0xffff)
            shown += QStringLiteral("\\u") + QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0'));
        else
            shown += QStringLiteral("\\U") + QString::number(uint(c), 16).toUpper().rightJustified(8, QLatin1Char('0'));
    });
    return shown;
}

QString BlankedControls(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    forEachCodePoint(text, [&shown](char32_t c, QStringView asWritten) {
        if (unseen(c))
            shown += QLatin1Char(' ');
        else
            shown += asWritten;
    });
    return shown;
}

} // namespace orbek
