#pragma once

#include "AppException.h"

#include <QByteArray>
#include <QString>

namespace orbek {

// The protection checks on the files that hold or lead to a password, each
// made the way the system itself protects files: owner and mode bits on
// POSIX systems (PrivateFile_posix.cpp), owner and access list on Windows
// (PrivateFile_windows.cpp, deciding through AccessList.h).

// A file refused or not read. The message (Turkish) is whole: it starts
// with the caller's `about` and ends with its `note`.
class PrivateFileError : public AppException
{
public:
    using AppException::AppException;
};

// The first line of the password file at `path`, without its line end,
// checked on the opened file so that the file checked is the file read: a
// regular file, at most Settings::MaxFileBytes, that nobody but this user
// (and on Windows the administrators and the system) may read or change.
// Reading stops once the line is known to be longer than any password.
// Throws PrivateFileError. The caller wipes the result.
QByteArray ReadPrivateFileFirstLine(const QString &path, const QString &about, const QString &note);

// The whole of the file at `path`, held to the same rule as the password
// file above, checked on the opened file, and at most `maxBytes` long: a
// larger one is refused by its size before it is read, and reading stops
// once it is known to be larger. Read into room reserved up front, so that
// no copy is left behind in freed memory. For a secret kept in a file of
// its own (a service account's key). Throws PrivateFileError. The caller
// wipes the result.
QByteArray ReadPrivateFile(const QString &path, qsizetype maxBytes, const QString &about, const QString &note);

// A file read whole through the one handle its checks were made on.
struct CheckedFile
{
    QByteArray bytes;
    // Only the system's administrators can change or replace the file and
    // every folder above it: root on POSIX systems; Administrators, SYSTEM
    // and TrustedInstaller on Windows.
    bool onlySystemCanWrite = false;
};

// Reads the regular file at `path` (at most Settings::MaxFileBytes) whole.
// Links in `path` are resolved first; then each folder from the root down
// and the file are opened without following links, and kept open, so that
// what is checked (type, size, owner, rights: from the handles) is what is
// read, whatever is renamed or relinked meanwhile. Throws
// PrivateFileError.
CheckedFile ReadCheckedFile(const QString &path, const QString &about, const QString &note);

// Who those are, as a Turkish genitive for messages ("root'un").
QString SystemWritersName();

// A bound for messages: "1 MiB", "64 KiB", or bytes when neither fits.
QString FileSizeLimitText(qint64 bytes);

// For the readers above: appends a chunk of the file to `line` and tells
// whether to stop, because the line end has come (it is cut off there) or
// the line is already longer than any password.
bool AppendToFirstLine(QByteArray &line, const char *chunk, qsizetype size);

} // namespace orbek
