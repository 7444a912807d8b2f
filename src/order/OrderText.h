#pragma once

#include <QString>
#include <QStringList>

namespace orbek {

// What the customer typed into the order window, as the controls hold it:
// not trimmed, not checked (the e-mail address has been checked before).
struct OrderEntries
{
    QString programs; // the programs to be updated; may span several lines
    QString name;     // name and surname
    QString landline; // the phone fields as the order reads them: twelve
    QString mobile;   //   characters, a blank for every position not
    QString fax;      //   filled in
    QString email;
};

// The order's eight lines, line breaks inside a value (CR LF, CR, LF, the
// editor's paragraph and line separators) turned into lines of their own,
// so a list of programs continues "Program =" on the lines that follow.
QStringList OrderLines(const OrderEntries &entries, const QString &refNoText);

// The order text: every line of OrderLines followed by CR LF, the last one
// included.
QString OrderText(const OrderEntries &entries, const QString &refNoText);

// The lines of a text as a memo holds them: a CR LF, a lone CR or LF, and
// the editor's own paragraph and line separators each end a line.
QStringList MemoLines(const QString &text);

} // namespace orbek
