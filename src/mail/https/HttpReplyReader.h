#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

namespace orbek {

// Reads one HTTP/1.1 reply from the bytes a connection delivers, within
// bounds that hold whatever the peer sends:
// - interim answers (1xx: 100 Continue, 102 Processing, 103 Early Hints)
//   are passed over to the final one, as RFC 9110 section 15.2 asks; their
//   headers and the final one's share one budget (MaxHeaderBytes);
// - the body is kept up to maxBodyBytes, in a room set aside at the start,
//   so that it is never moved (it may hold a token) and is wiped with the
//   reader;
// - what waits to be parsed (a header, a chunk's size line) is never more
//   than MaxPendingBytes.
// The parsing itself is Boost.Beast's.
class HttpReplyReader
{
public:
    enum class State {
        Reading,         // more is needed
        Done,            // the final reply is whole
        HeadersTooLarge, // the headers (interim ones included) went beyond the budget
        BodyTooLarge,    // the body went beyond maxBodyBytes, or announced that it would
        Malformed,       // not an HTTP/1.1 reply, or it ended too early (problem() says how)
    };

    explicit HttpReplyReader(qint64 maxBodyBytes);
    ~HttpReplyReader();
    HttpReplyReader(const HttpReplyReader &) = delete;
    HttpReplyReader &operator=(const HttpReplyReader &) = delete;

    // Takes the next bytes of the connection. Once the state is not
    // Reading, further bytes are ignored.
    State feed(const char *data, qsizetype size);
    // The connection has ended: a body that runs to the end is complete
    // then; one cut short is kept as it came when the headers were whole.
    State finish();

    State state() const { return m_state; }
    // True once the final reply's headers are whole.
    bool headersComplete() const { return m_status != 0; }
    int status() const { return m_status; }
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return m_headers; }
    // The body as far as it came; the reader keeps no copy after this.
    QByteArray takeBody();
    // Why the reply is Malformed (English, the parser's words).
    QString problem() const { return m_problem; }

    static constexpr qsizetype MaxHeaderBytes = 64 * 1024;
    static constexpr qsizetype MaxPendingBytes = MaxHeaderBytes + 8 * 1024;

private:
    struct Parser;
    void startParser();
    void parsePending();
    State fail(State state, const QString &problem = QString());

    std::unique_ptr<Parser> m_parser;
    const qint64 m_maxBodyBytes;
    QByteArray m_pending; // received, not yet parsed
    QByteArray m_body;    // sized to its bound at the start; m_bodyLength of it is the body
    qsizetype m_bodyLength = 0;
    qsizetype m_headerBytesLeft = MaxHeaderBytes;
    qsizetype m_parsedByThisParser = 0;
    State m_state = State::Reading;
    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QString m_problem;
};

} // namespace orbek
