#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace orbek {

// An INI file's keys, read from bytes already in memory: the account file
// is checked and read through one open handle (PrivateFile.h), so it is
// parsed from what was read, never opened again by name.
//
// The form is the one QSettings writes and reads: "[Section]" lines, then
// "key=value"; keys before any section are in [General]; blank lines and
// lines starting with ';' or '#' are skipped, and outside double quotes a
// ';' starts a comment. A value is trimmed; inside double quotes blanks
// are kept and the C escapes (\n, \r, \t, \", \\, \xHH, ...) are read as
// the characters they stand for. Names of sections and keys are the same
// in any case, as QSettings has them on Windows (so a maker's file means
// the same everywhere); a later key of the same name wins.
class IniText
{
public:
    struct Key
    {
        QString section;
        QString name;
        QString value;
    };

    // UTF-8 bytes; a line end is LF or CR LF.
    static IniText parse(const QByteArray &bytes);

    // The value of `name` in `section`.
    std::optional<QString> value(const QString &section, const QString &name) const;
    bool hasSection(const QString &section) const;
    const QList<Key> &keys() const { return m_keys; }

private:
    QList<Key> m_keys;
};

} // namespace orbek
