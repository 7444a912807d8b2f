#pragma once

#include "OrderExchange.h"
#include "ServiceConfig.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <list>
#include <memory>

namespace orbek::service {

// The bounds a peer is held to.
struct HttpBounds
{
    static constexpr std::chrono::seconds RequestTime{10}; // from its first byte to its last
    static constexpr std::chrono::seconds IdleTime{30};    // keep-alive, between requests
    static constexpr std::chrono::seconds HandshakeTime{10};
    static constexpr std::chrono::seconds WriteTime{10};
    static constexpr std::uint32_t HeaderBytes = 8 * 1024;
    static constexpr std::uint64_t BodyBytes = 16 * 1024;
    // TLS connections holding OpenSSL's state without a whole request: in
    // the handshake once the ClientHello is in, or in a request. Each holds
    // some 17 KiB past the handshake, up to some 60 KiB when it stalls
    // within the handshake or within a record and has sent most of a
    // request; 2048 of them stay well within the service's 256 MB.
    static constexpr std::size_t TlsMidRequest = 2048;
};

// A connection the server may close to make room for a new one.
class Yielding
{
public:
    virtual void cutOff() = 0;

protected:
    ~Yielding() = default;
};

// The connections that may give way at MaxConnections, those that have
// done least first: still in the TLS handshake or in their first request,
// the oldest first; then those waiting between requests. One whose request
// is being answered is never here.
//
// Apart from that, the TLS connections mid-request (see
// HttpBounds::TlsMidRequest): beyond their bound the one that has been at
// it longest gives way to the newcomer. A normal order sends its request in
// the round trip after the handshake, so it is among the newest, never the
// one cut.
class ConnectionRoll
{
public:
    enum Tier { Starting, Between };
    using Place = std::list<std::weak_ptr<Yielding>>::iterator;
    struct Entry
    {
        Tier tier;
        Place place;
    };

    Entry enter(Tier tier, std::weak_ptr<Yielding> who);
    void leave(const Entry &entry);
    bool empty() const { return m_tiers[Starting].empty() && m_tiers[Between].empty(); }
    // Closes the one that has done least; false when none may give way.
    bool cutOne();
    // Called when one enters: the server may take new connections again.
    std::function<void()> onEntry;

    Place beginMidRequest(std::weak_ptr<Yielding> who);
    void endMidRequest(Place place);
    void setMidRequestLimit(std::size_t limit) { m_midRequestLimit = limit; }
    std::size_t midRequestLimit() const { return m_midRequestLimit; }
    // Called when one mid-request was closed to make room.
    std::function<void()> onMidRequestCut;

private:
    std::list<std::weak_ptr<Yielding>> m_tiers[2];
    std::list<std::weak_ptr<Yielding>> m_midRequest; // the oldest first
    std::size_t m_midRequestLimit = HttpBounds::TlsMidRequest;
};

// The listening socket and its connections, plain HTTP or TLS. At
// MaxConnections open connections a new one is still taken, and the one
// that has done least gives way (see ConnectionRoll); only when every
// connection is being answered do new ones wait in the kernel's listen
// backlog until one of ours ends.
class HttpServer
{
public:
    // Binds and, with TLS, reads the certificate and key. Throws
    // ConfigError naming the key at fault.
    HttpServer(boost::asio::io_context &io, const ServiceConfig &config, OrderExchange &exchange);

    void start();
    void stop();
    boost::asio::ip::tcp::endpoint localEndpoint() const;
    // SIGHUP: the certificate and key are read again; new connections take
    // them, and on failure the ones before are kept (and it is logged).
    void reloadTls();

    // A connection's hold on one of the MaxConnections places.
    void released();
    // How many TLS connections may be mid-request (HttpBounds::TlsMidRequest).
    void setTlsMidRequestLimit(std::size_t limit) { m_roll->setMidRequestLimit(limit); }

private:
    void accept();
    void acceptLater();
    void makeRoom();
    std::shared_ptr<boost::asio::ssl::context> makeTlsContext() const;

    boost::asio::io_context &m_io;
    ServiceConfig m_config;
    OrderExchange &m_exchange;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::steady_timer m_retry;
    std::shared_ptr<boost::asio::ssl::context> m_tls;        // null: plain HTTP
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // connections outliving the server see it gone
    std::shared_ptr<ConnectionRoll> m_roll = std::make_shared<ConnectionRoll>(); // sessions may outlive us
    std::chrono::steady_clock::time_point m_lastCut;                             // for one log line a burst
    std::chrono::steady_clock::time_point m_lastMidRequestCut;
    int m_open = 0;
    bool m_accepting = false;
    bool m_stopped = false;
};

} // namespace orbek::service
