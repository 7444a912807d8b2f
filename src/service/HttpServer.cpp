#include "HttpServer.h"

#include "ServiceLog.h"
#include "TlsStream.h"

#include <boost/asio/read.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <openssl/ssl.h>

#include <array>
#include <optional>

namespace orbek::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The read buffer's ceiling: a whole header and body fit; the parser's
// own limits refuse anything larger first.
constexpr std::size_t BufferLimit = HttpBounds::HeaderBytes + HttpBounds::BodyBytes + 1024;
// An idle connection holds this much and no more until its next request
// starts; ten thousand of them hold a few megabytes.
constexpr std::size_t IdleReadBytes = 512;

using PlainStream = beast::tcp_stream;

// A TLS connection's first record, the ClientHello, is read into the
// session's own buffer before OpenSSL's state (some tens of KiB while it
// shakes hands) is made for it: a peer that never finishes a hello costs a
// few hundred bytes. A record holds at most 16 KiB.
constexpr std::size_t RecordHeaderBytes = 5;
constexpr std::size_t RecordBytes = 16 * 1024;
constexpr unsigned char HandshakeRecord = 0x16;

// One connection. Reads a request whole (within its bounds), hands it to
// the exchange, writes the reply, and waits for the next one.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>>, public Yielding
{
    static constexpr bool IsTls = std::is_same_v<Stream, TlsStream>;

public:
    Session(OrderExchange &exchange, std::shared_ptr<void> slot, std::shared_ptr<ConnectionRoll> roll,
            QHostAddress peer, tcp::socket socket, std::shared_ptr<asio::ssl::context> tls = {})
        : m_raw(std::in_place, std::move(socket)), m_buffer(BufferLimit), m_exchange(exchange), m_slot(std::move(slot)),
          m_roll(std::move(roll)), m_tls(std::move(tls)), m_peer(std::move(peer))
    {}

    ~Session() { leaveRoll(); }

    void start()
    {
        enterRoll(ConnectionRoll::Starting);
        if constexpr (IsTls) {
            // From the first byte of the hello to the handshake's end.
            m_handshakeDeadline = std::chrono::steady_clock::now() + HttpBounds::HandshakeTime;
            m_raw->expires_at(m_handshakeDeadline);
            readHello();
        } else {
            m_stream.emplace(std::move(*m_raw));
            m_raw.reset();
            readRequest(true);
        }
    }

    void cutOff() override
    {
        leaveRoll();
        close();
    }

private:
    void enterRoll(ConnectionRoll::Tier tier)
    {
        leaveRoll();
        m_entry = m_roll->enter(tier, this->weak_from_this());
    }

    void leaveRoll()
    {
        if (m_entry)
            m_roll->leave(*m_entry);
        m_entry.reset();
        if (m_midRequest)
            m_roll->endMidRequest(*m_midRequest);
        m_midRequest.reset();
    }

    // TLS state held for a request not yet whole: counted against the
    // bound, as the newest (see ConnectionRoll).
    void beginMidRequest()
    {
        if (IsTls && !m_midRequest)
            m_midRequest = m_roll->beginMidRequest(this->weak_from_this());
    }

    void readHello()
    {
        asio::async_read(*m_raw, asio::buffer(m_record),
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec)
                                 return self->close();
                             const std::size_t length = (std::size_t(self->m_record[3]) << 8) | self->m_record[4];
                             // Anything but a handshake record of TLS's framing is not a client of ours.
                             if (self->m_record[0] != HandshakeRecord || self->m_record[1] != 3 || length == 0
                                 || length > RecordBytes)
                                 return self->close();
                             self->m_buffer.commit(asio::buffer_copy(self->m_buffer.prepare(RecordHeaderBytes),
                                                                     asio::buffer(self->m_record)));
                             asio::async_read(*self->m_raw, self->m_buffer.prepare(length),
                                              [self](beast::error_code rest, std::size_t n) {
                                                  if (rest)
                                                      return self->close();
                                                  self->m_buffer.commit(n);
                                                  self->handshake();
                                              });
                         });
    }

    void handshake()
    {
        if constexpr (IsTls) {
            std::string hello(static_cast<const char *>(m_buffer.data().data()), m_buffer.size());
            m_buffer.clear();
            m_buffer.shrink_to_fit();
            tcp::socket socket = m_raw->release_socket();
            m_raw.reset();
            m_stream.emplace(std::move(socket), m_tls->native_handle(), std::move(hello));
            m_stream->expires_at(m_handshakeDeadline);
            beginMidRequest();
            m_stream->async_handshake([self = this->shared_from_this()](beast::error_code ec) {
                if (ec)
                    return self->close();
                self->readRequest(true);
            });
        }
    }

private:
    // tcp_stream and TlsStream keep their deadlines alike.
    void expiresAfter(std::chrono::steady_clock::duration duration)
    {
        if (m_stream)
            m_stream->expires_after(duration);
        else
            m_raw->expires_after(duration);
    }

    void expiresNever()
    {
        if (m_stream)
            m_stream->expires_never();
        else
            m_raw->expires_never();
    }

    tcp::socket &socket() { return m_stream ? m_stream->socket() : m_raw->socket(); }

    // The first request, or one already begun in the buffer, has its 10 s;
    // between requests the connection may idle for 30 s, holding no more
    // than a small read.
    void readRequest(bool first)
    {
        m_parser.emplace();
        m_parser->header_limit(HttpBounds::HeaderBytes);
        m_parser->body_limit(HttpBounds::BodyBytes);
        if (first || m_buffer.size() > 0) {
            beginMidRequest();
            expiresAfter(HttpBounds::RequestTime);
            return readWhole();
        }
        m_buffer.shrink_to_fit();
        enterRoll(ConnectionRoll::Between);
        expiresAfter(HttpBounds::IdleTime);
        m_stream->async_read_some(m_buffer.prepare(IdleReadBytes),
                                  [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                                      if (ec)
                                          return self->close();
                                      self->m_buffer.commit(n);
                                      self->beginMidRequest();
                                      self->expiresAfter(HttpBounds::RequestTime);
                                      self->readWhole();
                                  });
    }

    void readWhole()
    {
        http::async_read(*m_stream, m_buffer, *m_parser,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec)
    {
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
            return refuse(431, Refusal::HeaderTooLarge);
        if (ec == http::error::body_limit)
            return refuse(413, Refusal::BodyTooLarge);
        if (ec.category() == beast::error_code(http::error::end_of_stream).category()
            && ec != http::error::end_of_stream && ec != http::error::partial_message)
            return refuse(400, Refusal::BadRequest);
        if (ec)
            return close(); // gone, timed out or broken: nobody to answer
        leaveRoll();        // being answered: it has earned its place
        expiresNever();     // the spool's time is not the peer's
        http::request<http::string_body> request = m_parser->release();
        m_parser.reset();
        const bool keepAlive = request.keep_alive();
        m_exchange.handle(toExchange(request), [self = this->shared_from_this(), keepAlive](ExchangeReply reply) {
            self->write(reply, keepAlive);
        });
    }

    ExchangeRequest toExchange(http::request<http::string_body> &request) const
    {
        ExchangeRequest r;
        r.method = std::string(request.method_string());
        r.target = std::string(request.target());
        r.contentType = std::string(request[http::field::content_type]);
        // Two keys are as bad as a malformed one: which would count?
        const auto keys = request.count("Idempotency-Key");
        r.hasIdempotencyKey = keys > 0;
        r.idempotencyKey = keys == 1 ? std::string(request["Idempotency-Key"]) : std::string();
        for (auto range = request.equal_range("X-Forwarded-For"); range.first != range.second; ++range.first)
            r.forwardedFor += (r.forwardedFor.empty() ? "" : ",") + std::string(range.first->value());
        r.body = std::move(request.body());
        r.peer = m_peer;
        return r;
    }

    // 400, 413 and 431 end the connection: what follows in the stream
    // cannot be told apart from the rest of the refused request.
    void refuse(int status, Refusal why)
    {
        leaveRoll();
        write(m_exchange.refusal(status, why), false);
    }

    void write(const ExchangeReply &reply, bool keepAlive)
    {
        m_response.emplace(static_cast<http::status>(reply.status), 11);
        m_response->set(http::field::content_type, reply.contentType);
        m_response->set(http::field::cache_control, "no-store");
        if (reply.retryAfter > 0)
            m_response->set(http::field::retry_after, std::to_string(reply.retryAfter));
        if (!reply.allow.empty())
            m_response->set(http::field::allow, reply.allow);
        if (reply.orderReply) // how long a key is remembered, in seconds
            m_response->set("Idempotency-Key-Retention", std::to_string(KeyRetentionMs / 1000));
        m_response->body() = reply.body;
        m_response->keep_alive(keepAlive);
        m_response->prepare_payload();
        expiresAfter(HttpBounds::WriteTime);
        http::async_write(*m_stream, *m_response,
                          [self = this->shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
                              self->m_response.reset();
                              if (ec)
                                  return self->close();
                              if (!keepAlive)
                                  return self->lingerClose();
                              self->readRequest(false);
                          });
    }

    void close()
    {
        beast::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        if (m_stream)
            m_stream->close();
        else
            m_raw->close();
    }

    // Closing with the refused request's rest unread would reset the
    // connection, and the peer could lose the reply before reading it: the
    // rest is read and dropped for a short while first.
    void lingerClose()
    {
        if constexpr (IsTls) {
            expiresAfter(std::chrono::seconds(2));
            m_stream->async_shutdown([self = this->shared_from_this()](beast::error_code) { self->close(); });
        } else {
            beast::error_code ignored;
            socket().shutdown(tcp::socket::shutdown_send, ignored);
            expiresAfter(std::chrono::seconds(2));
            drain();
        }
    }

    void drain()
    {
        m_buffer.clear();
        m_stream->async_read_some(m_buffer.prepare(IdleReadBytes),
                                  [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                      if (ec)
                                          return self->close();
                                      self->drain();
                                  });
    }

    std::optional<beast::tcp_stream> m_raw; // until the stream is made
    std::optional<Stream> m_stream;         // with TLS, once the ClientHello is in
    std::chrono::steady_clock::time_point m_handshakeDeadline;
    std::array<unsigned char, RecordHeaderBytes> m_record{};
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::optional<http::response<http::string_body>> m_response;
    OrderExchange &m_exchange;
    std::shared_ptr<void> m_slot;
    std::shared_ptr<ConnectionRoll> m_roll;
    std::optional<ConnectionRoll::Entry> m_entry;
    std::optional<ConnectionRoll::Place> m_midRequest;
    std::shared_ptr<asio::ssl::context> m_tls;
    QHostAddress m_peer;
};

QHostAddress peerOf(const tcp::socket &socket)
{
    beast::error_code ec;
    const tcp::endpoint endpoint = socket.remote_endpoint(ec);
    return ec ? QHostAddress() : QHostAddress(QString::fromStdString(endpoint.address().to_string()));
}

} // namespace

ConnectionRoll::Entry ConnectionRoll::enter(Tier tier, std::weak_ptr<Yielding> who)
{
    m_tiers[tier].push_back(std::move(who));
    Entry entry{tier, std::prev(m_tiers[tier].end())};
    if (onEntry)
        onEntry();
    return entry;
}

void ConnectionRoll::leave(const Entry &entry)
{
    m_tiers[entry.tier].erase(entry.place);
}

ConnectionRoll::Place ConnectionRoll::beginMidRequest(std::weak_ptr<Yielding> who)
{
    m_midRequest.push_back(std::move(who));
    const Place place = std::prev(m_midRequest.end());
    if (m_midRequest.size() > m_midRequestLimit) {
        // One already ending is passed over: it leaves by itself and frees nothing now.
        for (Place oldest = m_midRequest.begin(); oldest != place; ++oldest) {
            if (const std::shared_ptr<Yielding> holder = oldest->lock()) {
                holder->cutOff(); // leaves the list
                if (onMidRequestCut)
                    onMidRequestCut();
                break;
            }
        }
    }
    return place;
}

void ConnectionRoll::endMidRequest(Place place)
{
    m_midRequest.erase(place);
}

bool ConnectionRoll::cutOne()
{
    for (auto &tier : m_tiers) {
        while (!tier.empty()) {
            const std::shared_ptr<Yielding> who = tier.front().lock();
            if (!who) { // ending already: it leaves by itself
                tier.pop_front();
                continue;
            }
            who->cutOff(); // leaves the roll
            return true;
        }
    }
    return false;
}

HttpServer::HttpServer(asio::io_context &io, const ServiceConfig &config, OrderExchange &exchange)
    : m_io(io), m_config(config), m_exchange(exchange), m_acceptor(io), m_retry(io)
{
    // Accepting paused for want of a place goes on once someone may give way.
    m_roll->onEntry = [this, alive = std::weak_ptr<int>(m_alive)] {
        if (alive.lock() && !m_accepting && !m_stopped)
            accept();
    };
    m_roll->onMidRequestCut = [this, alive = std::weak_ptr<int>(m_alive)] {
        if (!alive.lock())
            return;
        m_exchange.metrics().countConnectionCut();
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastMidRequestCut > std::chrono::minutes(1)
            || m_lastMidRequestCut == std::chrono::steady_clock::time_point())
            LogLine(LogWarning, QStringLiteral("%1 TLS connections in their handshake or request: the ones at it "
                                               "longest are closed to make room for new ones")
                                    .arg(m_roll->midRequestLimit()));
        m_lastMidRequestCut = now;
    };
    if (config.usesTls())
        m_tls = makeTlsContext();
    const tcp::endpoint endpoint(asio::ip::make_address(config.listenHost.toStdString()), config.listenPort);
    beast::error_code ec;
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        m_acceptor.bind(endpoint, ec);
    if (!ec)
        m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw ConfigError(config.file, QStringLiteral("Listen"),
                          QStringLiteral("dinlenemiyor: %1").arg(QString::fromStdString(ec.message())));
}

std::shared_ptr<asio::ssl::context> HttpServer::makeTlsContext() const
{
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2
                         | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1
                         | asio::ssl::context::single_dh_use);
    // An idle TLS connection gives its record buffers back (about 34 KiB).
    SSL_CTX_set_mode(context->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    beast::error_code ec;
    context->use_certificate_chain_file(m_config.tlsCertificateFile.toStdString(), ec);
    if (ec)
        throw ConfigError(
            m_config.file, QStringLiteral("TlsCertificateFile"),
            QStringLiteral("%1 okunamadı: %2").arg(m_config.tlsCertificateFile, QString::fromStdString(ec.message())));
    context->use_private_key_file(m_config.tlsKeyFile.toStdString(), asio::ssl::context::pem, ec);
    if (!ec && SSL_CTX_check_private_key(context->native_handle()) != 1)
        ec = asio::error::invalid_argument;
    if (ec)
        throw ConfigError(m_config.file, QStringLiteral("TlsKeyFile"),
                          QStringLiteral("%1 okunamadı ya da sertifikaya uymuyor: %2")
                              .arg(m_config.tlsKeyFile, QString::fromStdString(ec.message())));
    return context;
}

void HttpServer::reloadTls()
{
    if (!m_tls)
        return;
    try {
        m_tls = makeTlsContext();
        LogLine(LogNotice, QStringLiteral("TLS certificate and key read again"));
    } catch (const ConfigError &e) {
        LogLine(LogError, QStringLiteral("TLS certificate kept: %1").arg(e.line()));
    }
}

tcp::endpoint HttpServer::localEndpoint() const
{
    return m_acceptor.local_endpoint();
}

void HttpServer::start()
{
    accept();
}

void HttpServer::stop()
{
    m_stopped = true;
    beast::error_code ignored;
    m_acceptor.close(ignored);
    m_retry.cancel();
}

void HttpServer::released()
{
    --m_open;
    if (!m_accepting && !m_stopped && (m_open < m_config.maxConnections || !m_roll->empty()))
        accept();
}

void HttpServer::accept()
{
    if (m_accepting)
        return;
    m_accepting = true;
    m_acceptor.async_accept(m_io, [this](beast::error_code ec, tcp::socket socket) {
        if (m_stopped)
            return;
        if (ec) {
            m_accepting = false;
            // Out of descriptors or memory: try again shortly, not in a loop.
            LogLine(LogWarning, QStringLiteral("accept: %1").arg(QString::fromStdString(ec.message())));
            return acceptLater();
        }
        ++m_open;
        // The slot gives the place back when the connection ends, if the
        // server is still there; it also keeps the TLS context the
        // connection was made with, whatever SIGHUP brings meanwhile.
        std::shared_ptr<void> slot(nullptr, [this, alive = std::weak_ptr<int>(m_alive), tls = m_tls](void *) {
            if (alive.lock())
                released();
        });
        const QHostAddress peer = peerOf(socket);
        if (m_tls)
            std::make_shared<Session<TlsStream>>(m_exchange, std::move(slot), m_roll, peer, std::move(socket), m_tls)
                ->start();
        else
            std::make_shared<Session<PlainStream>>(m_exchange, std::move(slot), m_roll, peer, std::move(socket))
                ->start();
        if (m_open > m_config.maxConnections)
            makeRoom();
        m_accepting = false;
        if (m_open < m_config.maxConnections || !m_roll->empty())
            accept();
    });
}

// The connection that has done least gives way to the new one, which is
// then itself the youngest in the roll. Places come back when the closed
// sessions end, right after.
void HttpServer::makeRoom()
{
    if (!m_roll->cutOne())
        return;
    m_exchange.metrics().countConnectionCut();
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastCut > std::chrono::minutes(1) || m_lastCut == std::chrono::steady_clock::time_point())
        LogLine(LogWarning, QStringLiteral("MaxConnections (%1) reached: the connections that have done least are "
                                           "closed to make room for new ones")
                                .arg(m_config.maxConnections));
    m_lastCut = now;
}

void HttpServer::acceptLater()
{
    m_retry.expires_after(std::chrono::milliseconds(100));
    m_retry.async_wait([this](beast::error_code ec) {
        if (!ec && !m_stopped && !m_accepting)
            accept();
    });
}

} // namespace orbek::service
