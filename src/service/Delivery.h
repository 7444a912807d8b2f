#pragma once

#include "MailAccount.h"
#include "MailMessage.h"
#include "Metrics.h"
#include "Spool.h"

#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace orbek::service {

// How long an order is tried and how often: first again after 30 s, then
// each wait twice the last, at most an hour apart, for five days from
// pending_since (Postfix's maximal_queue_lifetime).
struct RetryPlan
{
    std::int64_t firstWaitMs = 30 * 1000;
    static constexpr std::int64_t MaxWaitMs = 3600 * 1000;
    static constexpr std::int64_t LifetimeMs = 5LL * 24 * 3600 * 1000;

    // After the `attempts`-th attempt (this one counted) failed at `nowMs`:
    // when to try again, the last time at the end of the five days; none
    // once they are over.
    std::optional<std::int64_t> nextAttemptAt(int attempts, std::int64_t nowMs, std::int64_t pendingSince) const;
};

// The mail of a spooled order: the one the order window would send for the
// same entries (MakerMail, OrderMail, OrderText), dated the day it was
// received, with a Message-ID made from the order's id and the spool's
// token, so that every attempt carries the same one. A test order's
// Subject is marked as --send-test marks its mail.
MailMessage DeliveryMail(const SpooledOrder &order, const MailAccount &account, const QString &spoolToken);

// The account's [MailAccount] with its secret, for the worker. The secret
// comes from the systemd credentials in `credentialsDirectory`
// (mail-password, service-account-key) where they are, else from the
// sources orbek knows. Throws MailAccountError.
MailAccount LoadDeliveryAccount(const QString &configFile, const QString &credentialsDirectory);

class DeliveryWorker;

// The worker that delivers the spool's pending orders to the maker, oldest
// first, by the account's roads in SendVia's order. The roads are Qt
// Network's and wait in nested event loops, so the worker has a thread and
// an event loop of its own; the intake never waits for it.
class Delivery
{
public:
    // Takes the spool (its own connection) and the account, whose secrets
    // go into the roads and are dropped from it.
    Delivery(std::unique_ptr<Spool> spool, MailAccount account, Metrics &metrics, RetryPlan plan);
    ~Delivery(); // stop()

    // Makes the roads and starts delivering. Throws MailAccountError when
    // the account's roads cannot be made.
    void start();
    // New orders are in the spool. Safe from any thread.
    void wake();
    // Ends a delivery under way (its attempt is not recorded: the order is
    // due again at the next start) and the thread, and waits for both.
    void stop();

private:
    QThread m_thread;
    DeliveryWorker *m_worker = nullptr;
    std::atomic<bool> m_stopping{false};
};

} // namespace orbek::service
