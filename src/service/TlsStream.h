#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace orbek::service {

// TLS over the connection's own non-blocking socket: OpenSSL reads and
// writes the descriptor itself, and the stream waits for the socket only
// when OpenSSL says it must. Asio's ssl::stream keeps four buffers of a
// record each (some 68 KiB) for as long as the connection lives; here a
// connection between records holds OpenSSL's state and no more
// (SSL_MODE_RELEASE_BUFFERS gives its record buffers back).
//
// For Beast's http::async_read and async_write it is an AsyncReadStream and
// an AsyncWriteStream, with beast::tcp_stream's kind of deadline: when it
// passes, the socket is closed and what waits on it ends in timed_out. At
// most one read and one write at a time, as with any Asio stream.
class TlsStream
{
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    using error_code = boost::system::error_code;

    // `received`: what was read from the peer already (its ClientHello);
    // OpenSSL is given it before anything more is read from the socket.
    TlsStream(boost::asio::ip::tcp::socket socket, SSL_CTX *context, std::string received);
    ~TlsStream();
    TlsStream(const TlsStream &) = delete;
    TlsStream &operator=(const TlsStream &) = delete;

    executor_type get_executor() noexcept { return m_socket.get_executor(); }
    boost::asio::ip::tcp::socket &socket() { return m_socket; }
    SSL *native_handle() { return m_ssl; }

    void expires_after(std::chrono::steady_clock::duration duration);
    void expires_at(std::chrono::steady_clock::time_point when);
    void expires_never();
    // Without a close_notify: for a peer that is cut off or gone.
    void close();

    // Handler: void(error_code)
    template <class Handler>
    auto async_handshake(Handler &&handler)
    {
        return start<false>(Step::Handshake, nullptr, 0, nullptr, std::forward<Handler>(handler));
    }

    // Handler: void(error_code, std::size_t). Reads what one record holds
    // at most, into the first buffer that has room.
    template <class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers &buffers, Handler &&handler)
    {
        const boost::asio::mutable_buffer into = firstNonEmpty<boost::asio::mutable_buffer>(buffers);
        return start<true>(Step::Read, into.data(), into.size(), nullptr, std::forward<Handler>(handler));
    }

    // Handler: void(error_code, std::size_t). Writes one record at most;
    // pieces of a sequence (a reply's header and body) go into one.
    template <class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers &buffers, Handler &&handler)
    {
        const std::size_t size = std::min(boost::asio::buffer_size(buffers), RecordPayload);
        const boost::asio::const_buffer first = firstNonEmpty<boost::asio::const_buffer>(buffers);
        if (first.size() >= size)
            return start<true>(Step::Write, const_cast<void *>(first.data()), size, nullptr,
                               std::forward<Handler>(handler));
        std::unique_ptr<unsigned char[]> joined(new unsigned char[size]);
        boost::asio::buffer_copy(boost::asio::buffer(joined.get(), size), buffers);
        void *data = joined.get();
        return start<true>(Step::Write, data, size, std::move(joined), std::forward<Handler>(handler));
    }

    // Handler: void(error_code). Sends close_notify and waits for the
    // peer's (what it still sends meanwhile is dropped); bound it with the
    // deadline.
    template <class Handler>
    auto async_shutdown(Handler &&handler)
    {
        return start<false>(Step::Shutdown, nullptr, 0, nullptr, std::forward<Handler>(handler));
    }

private:
    friend struct TlsStreamBio;
    static constexpr std::size_t RecordPayload = 16 * 1024;

    // The first buffer of a sequence that holds a byte; empty when none does.
    template <class Buffer, class Buffers>
    static Buffer firstNonEmpty(const Buffers &buffers)
    {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            if (Buffer(*it).size() > 0)
                return *it;
        }
        return Buffer();
    }

    enum class Step { Handshake, Read, Write, Shutdown };
    struct Outcome
    {
        enum Kind { Done, WantRead, WantWrite } kind = Done;
        std::size_t bytes = 0;
        error_code ec;
    };

    // One call of OpenSSL's for the step, and what it asks for next.
    Outcome attempt(Step step, void *data, std::size_t size);
    // A wait on the socket that failed: timed_out when the deadline closed it.
    error_code waitFailed(error_code ec) const;
    void arm(std::chrono::steady_clock::time_point when);

    // The step, tried again each time the socket is ready for what
    // OpenSSL asked. A step done at its first try is completed through the
    // executor, never from within the call that began it.
    template <bool WithBytes>
    struct Op
    {
        Op(TlsStream &s, Step what, void *bytes, std::size_t length, std::unique_ptr<unsigned char[]> pieces)
            : stream(s), step(what), data(bytes), size(length), joined(std::move(pieces))
        {}

        TlsStream &stream;
        Step step;
        void *data;
        std::size_t size;
        std::unique_ptr<unsigned char[]> joined; // the bytes written, when pieces were put together
        enum class State { Starting, Waiting, Posted } state = State::Starting;
        Outcome result;

        template <class Self>
        void operator()(Self &self, error_code waited = {})
        {
            if (state == State::Posted)
                return finish(self, result);
            if (state == State::Waiting && waited)
                return finish(self, Outcome{Outcome::Done, 0, stream.waitFailed(waited)});
            Outcome o = stream.attempt(step, data, size);
            if (o.kind != Outcome::Done) {
                state = State::Waiting;
                return stream.m_socket.async_wait(o.kind == Outcome::WantRead
                                                      ? boost::asio::ip::tcp::socket::wait_read
                                                      : boost::asio::ip::tcp::socket::wait_write,
                                                  std::move(self));
            }
            if (state == State::Waiting)
                return finish(self, o);
            state = State::Posted;
            result = o;
            boost::asio::post(stream.get_executor(), std::move(self));
        }

        template <class Self>
        static void finish(Self &self, const Outcome &o)
        {
            if constexpr (WithBytes)
                self.complete(o.ec, o.bytes);
            else
                self.complete(o.ec);
        }
    };

    template <bool WithBytes, class Handler>
    auto start(Step step, void *data, std::size_t size, std::unique_ptr<unsigned char[]> joined, Handler &&handler)
    {
        using Signature = std::conditional_t<WithBytes, void(error_code, std::size_t), void(error_code)>;
        return boost::asio::async_compose<Handler, Signature>(Op<WithBytes>(*this, step, data, size, std::move(joined)),
                                                              handler, m_socket);
    }

    boost::asio::ip::tcp::socket m_socket;
    boost::asio::steady_timer m_deadline;
    SSL *m_ssl = nullptr;
    std::string m_received; // handed to OpenSSL first, then let go
    std::size_t m_receivedTaken = 0;
    int m_lastErrno = 0;           // of the socket's last failed call
    std::shared_ptr<char> m_alive; // a deadline's handler that outlives the stream sees it gone
    unsigned m_deadlineArmed = 0;  // which arming a deadline's handler belongs to
    bool m_timedOut = false;
};

} // namespace orbek::service
