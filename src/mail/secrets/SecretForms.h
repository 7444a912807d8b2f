#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace orbek {

// Every form in which a secret left the program: the password or token
// itself, its base64 as a login line carries it, the percent-encoding of
// a form field. A server or token service that echoes what it was sent
// (in a refusal, a greeting, an error description) must not make the
// program show or print the secret: cut() removes each form from such a
// text before anyone sees it. The forms are secrets themselves, wiped
// when dropped.
class SecretForms
{
public:
    SecretForms() = default;
    SecretForms(const SecretForms &) = delete;
    SecretForms &operator=(const SecretForms &) = delete;
    ~SecretForms() { clear(); }

    // The secret as text, and its UTF-8 in base64 and percent-encoded.
    void addSecret(const QString &secret);
    // Bytes as they were sent (a whole login line, or its payload); a view,
    // so that no copy of them is left unwiped on the way in.
    void addSent(QByteArrayView sent);
    // Wipes every form kept.
    void clear();
    bool isEmpty() const { return m_forms.isEmpty(); }

    // `text` with each form replaced by hiddenText().
    QString cut(const QString &text) const;

    static QString hiddenText(); // "(gizli)"

private:
    void add(QByteArrayView form);
    QList<QString> m_forms;
};

// A server's text for a terminal: control characters (ESC, BEL, CR, the C1
// controls that some terminals obey, DEL) shown as "\x1B" and the like, so
// that nothing a server sends moves the cursor, sets a title or hides the
// lines before it; invisible format characters (the right-to-left override
// U+202E, the isolates U+2066 to U+2069, the zero-width space U+200B, the
// tags beyond U+E0000) as "\u202E" or "\U000E0041", so that none of them
// reorders or hides what is printed. Line feeds and tabs stay.
QString VisibleControls(const QString &text);

// A server's text for a box: each control character and each invisible
// format character (as above) a blank.
QString BlankedControls(const QString &text);

} // namespace orbek
