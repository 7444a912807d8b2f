#pragma once

#include "Metrics.h"
#include "RequestChecks.h"
#include "SpoolWriter.h"

#include <boost/asio/any_io_executor.hpp>

#include <QSet>

#include <functional>
#include <string>

namespace orbek::service {

// A request as the HTTP layer read it, whole and within its bounds.
struct ExchangeRequest
{
    std::string method;
    std::string target;
    std::string contentType;
    std::string idempotencyKey;
    bool hasIdempotencyKey = false;
    std::string forwardedFor;
    std::string body;
    QHostAddress peer;
};

struct ExchangeReply
{
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    int retryAfter = 0;      // seconds; 0: no Retry-After
    std::string allow;       // 405's Allow
    bool orderReply = false; // carries the keys' retention
};

// The replies of the exchange. Runs on the network's thread (the executor
// given): the keys being written are known there alone, so no lock guards
// them. Replies that wait on the spool come back through the executor.
class OrderExchange
{
public:
    using Respond = std::function<void(ExchangeReply)>;

    OrderExchange(boost::asio::any_io_executor executor, SpoolWriter &writer, Metrics &metrics, Subnets trusted);

    void handle(ExchangeRequest request, Respond respond);
    // A reply the HTTP layer makes itself (413, 431), in the same form.
    ExchangeReply refusal(int status, Refusal why);
    Metrics &metrics() { return m_metrics; }

private:
    void postOrder(ExchangeRequest request, Respond respond);
    void finishOrder(const QByteArray &key, const QString &client, const AcceptOutcome &outcome, Respond respond);
    void health(Respond respond);
    void metrics(const ExchangeRequest &request, Respond respond);

    boost::asio::any_io_executor m_executor;
    SpoolWriter &m_writer;
    Metrics &m_metrics;
    Subnets m_trusted;
    QSet<QByteArray> m_writing; // keys whose first request is still being written
};

// {"error": code, "message": text, ...extra}
std::string ErrorBody(const QString &code, const QString &message);

} // namespace orbek::service
