#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace orbek {

// One reply of an SMTP server: its code and the text of each line after
// the code and the separator.
struct SmtpReply
{
    int code = 0;
    QStringList lines;

    // The lines, each followed by CR LF: what the user is shown.
    QString text() const;
};

// Cuts the bytes a server sends into replies (RFC 5321 section 4.2). Holds
// at most one line beyond the reply being read plus what was appended last,
// whatever the server sends. Strict: a line without three digits and a
// blank or "-" after them, a line longer than MaxLineLength, more than
// MaxLines lines, or a line whose code differs from the first line's makes
// the reply malformed.
class SmtpReplyReader
{
public:
    enum class Result { NeedMore, Complete, Malformed };

    static constexpr int MaxLineLength = 16384;
    static constexpr int MaxLines = 100;

    // Adds bytes as they came from the server.
    void append(const QByteArray &bytes) { m_buffer += bytes; }

    // Takes the next reply out of what has arrived. NeedMore: the reply is
    // not complete yet (keep what was read so far and append more);
    // Malformed: error() says why, and the reader must not be used on.
    Result next(SmtpReply &reply);
    QString error() const { return m_error; }

    // Bytes received but not yet taken into a reply.
    qsizetype pendingBytes() const { return m_buffer.size(); }
    // Forgets everything, as at a new connection.
    void clear();

private:
    Result malformed(const QString &why);

    QByteArray m_buffer;
    SmtpReply m_partial;
    QString m_error;
};

} // namespace orbek
