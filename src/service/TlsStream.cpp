#include "TlsStream.h"

#include <boost/asio/ssl/error.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/socket.h>

namespace orbek::service {

namespace asio = boost::asio;

// OpenSSL's side of the socket: what was received before the stream was
// made comes first, then the descriptor itself. "Try again" is said only
// when the socket had nothing (EAGAIN): the socket's reactor is edge
// triggered, so a wait begun while the socket still holds data would wait
// for the next data to come.
struct TlsStreamBio
{
    static TlsStream &stream(BIO *bio) { return *static_cast<TlsStream *>(BIO_get_data(bio)); }

    static int read(BIO *bio, char *out, int size)
    {
        BIO_clear_retry_flags(bio);
        if (size <= 0)
            return 0;
        TlsStream &s = stream(bio);
        if (s.m_receivedTaken < s.m_received.size()) {
            const std::size_t n = std::min(std::size_t(size), s.m_received.size() - s.m_receivedTaken);
            std::memcpy(out, s.m_received.data() + s.m_receivedTaken, n);
            s.m_receivedTaken += n;
            if (s.m_receivedTaken == s.m_received.size()) {
                std::string().swap(s.m_received);
                s.m_receivedTaken = 0;
            }
            return int(n);
        }
        for (;;) {
            const ssize_t n = ::recv(s.m_socket.native_handle(), out, std::size_t(size), 0);
            if (n >= 0)
                return int(n);
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                BIO_set_retry_read(bio);
            else
                s.m_lastErrno = errno;
            return -1;
        }
    }

    static int write(BIO *bio, const char *data, int size)
    {
        BIO_clear_retry_flags(bio);
        if (size <= 0)
            return 0;
        TlsStream &s = stream(bio);
        for (;;) {
            const ssize_t n = ::send(s.m_socket.native_handle(), data, std::size_t(size), MSG_NOSIGNAL);
            if (n >= 0)
                return int(n);
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                BIO_set_retry_write(bio);
            else
                s.m_lastErrno = errno;
            return -1;
        }
    }

    static long control(BIO *bio, int command, long, void *)
    {
        switch (command) {
        case BIO_CTRL_FLUSH: // every write goes straight to the socket
            return 1;
        case BIO_CTRL_PENDING: return long(stream(bio).m_received.size() - stream(bio).m_receivedTaken);
        default: return 0;
        }
    }

    static int create(BIO *bio)
    {
        BIO_set_init(bio, 1);
        return 1;
    }

    static BIO_METHOD *method()
    {
        static BIO_METHOD *const kind = [] {
            BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orbek TLS socket");
            if (!m || !BIO_meth_set_read(m, read) || !BIO_meth_set_write(m, write) || !BIO_meth_set_ctrl(m, control)
                || !BIO_meth_set_create(m, create))
                throw std::bad_alloc();
            return m;
        }();
        return kind;
    }
};

TlsStream::TlsStream(asio::ip::tcp::socket socket, SSL_CTX *context, std::string received)
    : m_socket(std::move(socket)), m_deadline(m_socket.get_executor()), m_received(std::move(received)),
      m_alive(std::make_shared<char>())
{
    // OpenSSL calls recv and send itself, and must hear EAGAIN, not wait;
    // a socket that cannot be made so is closed, and fails at once.
    error_code ec;
    m_socket.non_blocking(true, ec);
    if (ec)
        m_socket.close(ec);
    m_ssl = SSL_new(context);
    BIO *bio = m_ssl ? BIO_new(TlsStreamBio::method()) : nullptr;
    if (!bio) {
        SSL_free(m_ssl);
        throw std::bad_alloc();
    }
    BIO_set_data(bio, this);
    SSL_set_bio(m_ssl, bio, bio); // the SSL owns it
    // A write may end after a record (the rest is written by the next
    // call), and a write tried again after WANT_WRITE may come from another
    // place: Beast's write loop relies on both. With AUTO_RETRY a
    // WANT_READ always means the socket had nothing (see TlsStreamBio), not
    // that a record other than data was read.
    SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS
                            | SSL_MODE_AUTO_RETRY);
    SSL_set_accept_state(m_ssl);
}

TlsStream::~TlsStream()
{
    SSL_free(m_ssl);
}

void TlsStream::expires_after(std::chrono::steady_clock::duration duration)
{
    arm(std::chrono::steady_clock::now() + duration);
}

void TlsStream::expires_at(std::chrono::steady_clock::time_point when)
{
    arm(when);
}

void TlsStream::expires_never()
{
    ++m_deadlineArmed;
    m_deadline.cancel();
}

void TlsStream::arm(std::chrono::steady_clock::time_point when)
{
    const unsigned armed = ++m_deadlineArmed;
    m_deadline.expires_at(when); // cancels the wait before
    m_deadline.async_wait([this, armed, alive = std::weak_ptr<char>(m_alive)](error_code ec) {
        // A deadline moved after it passed, but before this ran, is the new one's.
        if (ec || !alive.lock() || armed != m_deadlineArmed)
            return;
        m_timedOut = true;
        error_code ignored;
        m_socket.close(ignored);
    });
}

void TlsStream::close()
{
    expires_never();
    error_code ignored;
    m_socket.close(ignored);
}

TlsStream::error_code TlsStream::waitFailed(error_code ec) const
{
    return m_timedOut ? error_code(asio::error::timed_out) : ec;
}

TlsStream::Outcome TlsStream::attempt(Step step, void *data, std::size_t size)
{
    if (m_timedOut)
        return {Outcome::Done, 0, asio::error::timed_out};
    if (!m_socket.is_open())
        return {Outcome::Done, 0, asio::error::bad_descriptor};
    ERR_clear_error(); // the queue is the thread's: what it holds must be this call's
    m_lastErrno = 0;
    int result = 0;
    std::size_t bytes = 0;
    switch (step) {
    case Step::Handshake: result = SSL_do_handshake(m_ssl); break;
    case Step::Read:
        if (size == 0)
            return {};
        result = SSL_read_ex(m_ssl, data, size, &bytes);
        break;
    case Step::Write:
        if (size == 0)
            return {};
        result = SSL_write_ex(m_ssl, data, size, &bytes);
        break;
    case Step::Shutdown:
        // 0: our close_notify is out; the second call waits for the peer's.
        result = SSL_shutdown(m_ssl);
        if (result == 0)
            result = SSL_shutdown(m_ssl);
        if (result == 0)
            return {};
        break;
    }
    if (result > 0)
        return {Outcome::Done, bytes, {}};
    const int why = SSL_get_error(m_ssl, result);
    Outcome o;
    switch (why) {
    case SSL_ERROR_WANT_READ: o.kind = Outcome::WantRead; return o;
    case SSL_ERROR_WANT_WRITE: o.kind = Outcome::WantWrite; return o;
    case SSL_ERROR_ZERO_RETURN: // the peer's close_notify
        o.ec = asio::error::eof;
        break;
    case SSL_ERROR_SYSCALL:
        o.ec = m_lastErrno ? error_code(m_lastErrno, asio::error::get_system_category())
                           : error_code(asio::ssl::error::stream_truncated);
        break;
    default: {
        const unsigned long error = ERR_peek_last_error();
        // An empty queue must still end the step in an error, not in 0 bytes read.
        if (error == 0)
            o.ec = asio::ssl::error::unspecified_system_error;
        else if (ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            o.ec = asio::ssl::error::stream_truncated;
        else
            o.ec = error_code(int(error), asio::error::get_ssl_category());
        break;
    }
    }
    ERR_clear_error();
    return o;
}

} // namespace orbek::service
