/*
 * Turns the bytes of a connection into one HTTP reply, pushed in through feed() and closed off by
 * finish(). Bytes gather in m_pending, parsePending() runs them through a Beast parser, and the
 * body lands directly in m_body, whose filled part m_bodyLength tracks. Each interim answer uses
 * up one parser, and the next starts with the header budget that is left. Once the state leaves
 * Reading it stays as it is.
 */
#include "HttpReplyReader.h"

#include "SecretWipe.h"

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstring>

namespace orbek {

namespace http = boost::beast::http;

struct HttpReplyReader::Parser
{
    http::response_parser<http::buffer_body> parser;
};

namespace {

bool isInterim(int status)
{
    return status >= 100 && status < 200;
}

} // namespace

HttpReplyReader::HttpReplyReader(qint64 maxBodyBytes) : m_maxBodyBytes(maxBodyBytes)
{
    // Both rooms whole from the start: appending never moves what they hold.
    m_pending.reserve(MaxPendingBytes);
    m_body.resize(qsizetype(maxBodyBytes), '\0');
    startParser();
}

HttpReplyReader::~HttpReplyReader()
{
    WipeSecret(m_pending);
    WipeSecret(m_body);
}

// Also runs after an interim answer, so the header limit comes from the remaining budget and the
// body buffer from the room still free.
void HttpReplyReader::startParser()
{
    m_parser = std::make_unique<Parser>();
    http::response_parser<http::buffer_body> &parser = m_parser->parser;
    parser.eager(true);
    parser.header_limit(std::uint32_t(m_headerBytesLeft));
    parser.body_limit(std::uint64_t(m_maxBodyBytes));
    parser.get().body().data = m_body.data() + m_bodyLength;
    parser.get().body().size = std::size_t(m_body.size() - m_bodyLength);
    m_parsedByThisParser = 0;
}

HttpReplyReader::State HttpReplyReader::fail(State state, const QString &problem)
{
    m_state = state;
    m_problem = problem;
    return m_state;
}

HttpReplyReader::State HttpReplyReader::feed(const char *data, qsizetype size)
{
    while (m_state == State::Reading && size > 0) {
        const qsizetype room = MaxPendingBytes - m_pending.size();
        // Still full after a parse: the parser is waiting for the end of something longer than the
        // room, in the headers or, after them, in the chunk framing.
        if (room == 0)
            return fail(headersComplete() ? State::BodyTooLarge : State::HeadersTooLarge);
        const qsizetype taken = qMin(room, size);
        m_pending.append(data, taken);
        data += taken;
        size -= taken;
        parsePending();
    }
    return m_state;
}

void HttpReplyReader::parsePending()
{
    qsizetype used = 0;
    while (m_state == State::Reading && used < m_pending.size()) {
        http::response_parser<http::buffer_body> &parser = m_parser->parser;
        boost::system::error_code error;
        const std::size_t parsed =
            parser.put(boost::asio::buffer(m_pending.constData() + used, std::size_t(m_pending.size() - used)), error);
        used += qsizetype(parsed);
        m_parsedByThisParser += qsizetype(parsed);
        // Beast lowers size to the room still free: with a bound of 65536 and 65000 free, 536
        // bytes are kept.
        m_bodyLength = m_body.size() - qsizetype(parser.get().body().size);
        if (error == http::error::header_limit) {
            fail(State::HeadersTooLarge);
            break;
        }
        if (error == http::error::body_limit || error == http::error::need_buffer) {
            fail(State::BodyTooLarge);
            break;
        }
        // need_more is no failure: the bytes not used wait in m_pending for the next feed().
        if (error && error != http::error::need_more) {
            fail(State::Malformed, QString::fromStdString(error.message()));
            break;
        }
        if (!parser.is_header_done())
            break;
        const int status = parser.get().result_int();
        if (status < 100) {
            fail(State::Malformed, QStringLiteral("status %1").arg(status));
            break;
        }
        if (isInterim(status)) {
            // 101 would hand the connection to another protocol: no answer
            // to a POST of ours.
            if (status == 101) {
                fail(State::Malformed, QStringLiteral("101 Switching Protocols"));
                break;
            }
            // Must come before startParser(), which reads the budget and zeroes the count: after a
            // 100-byte interim answer 65436 of 65536 bytes remain.
            m_headerBytesLeft -= m_parsedByThisParser;
            if (m_headerBytesLeft <= 0) {
                fail(State::HeadersTooLarge);
                break;
            }
            startParser();
            continue;
        }
        // A length announced beyond the bound is refused before any of the
        // body, wherever the network cut the bytes.
        if (parser.content_length() && *parser.content_length() > std::uint64_t(m_maxBodyBytes)) {
            fail(State::BodyTooLarge);
            break;
        }
        // Later passes, for the body, find m_status set and do not append the headers again.
        if (m_status == 0) {
            m_status = status;
            for (const auto &field : parser.get())
                m_headers.append({QByteArray(field.name_string().data(), qsizetype(field.name_string().size())),
                                  QByteArray(field.value().data(), qsizetype(field.value().size()))});
        }
        if (error == http::error::need_more)
            break;
        if (parser.is_done())
            m_state = State::Done;
        if (parsed == 0)
            break;
    }
    // What was parsed leaves the room; the bytes it vacates are zeroed.
    const qsizetype left = m_pending.size() - used;
    // With 1000 bytes held and 300 used, 700 move to the front; the ranges overlap, hence memmove.
    // The 300 behind them are zeroed before resize() cuts them off.
    std::memmove(m_pending.data(), m_pending.constData() + used, std::size_t(left));
    WipeSecret(m_pending.data() + left, used);
    m_pending.resize(left);
}

HttpReplyReader::State HttpReplyReader::finish()
{
    if (m_state != State::Reading)
        return m_state;
    // A body without a length runs to the end; any other one cut short is
    // kept as it came. Without the final headers there is no reply.
    if (m_parser->parser.got_some()) {
        // The error is dropped because headersComplete() alone decides below: 40 of 100 announced
        // body bytes still end as Done.
        boost::system::error_code error;
        m_parser->parser.put_eof(error);
    }
    if (headersComplete())
        m_state = State::Done;
    else
        fail(State::Malformed, QStringLiteral("the connection closed before the reply was whole"));
    return m_state;
}

// Call it when reading is over: the parser still points into the buffer given away. The destructor
// then finds m_body empty, so wiping falls to the caller.
QByteArray HttpReplyReader::takeBody()
{
    // Shrinking keeps the room where it is: nothing is copied.
    m_body.resize(m_bodyLength);
    QByteArray body;
    body.swap(m_body);
    m_bodyLength = 0;
    return body;
}

} // namespace orbek
