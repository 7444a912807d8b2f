#pragma once

#include "OrderText.h"

#include <QByteArray>
#include <QString>

namespace orbek {

// The order as the maker's order service takes it: the window's entries
// and the reference number's text, as they are typed and shown, under the
// key that tells the service a request asked again from a new order.
struct OrderPost
{
    OrderEntries entries;
    QString referenceNumber;   // as ReferenceNumberText writes it
    QByteArray idempotencyKey; // NewIdempotencyKey(); empty: the road makes one for this send
    bool test = false;         // --send-test: a test order, not a customer's
};

// 128 random bits from the system's generator, base64url without padding
// (22 characters): no two orders' keys alike, and none to be guessed.
QByteArray NewIdempotencyKey();

// The key of the order an order window holds: made when the customer
// first sends these entries, the same while they stay as they were, a new
// one once any entry (or the reference number) differs. A request asked
// again after a lost answer then settles the same order, and a changed
// order is never taken for the one before it.
class OrderKey
{
public:
    const QByteArray &keyFor(const OrderEntries &entries, const QString &referenceNumber);

private:
    OrderEntries m_entries;
    QString m_referenceNumber;
    QByteArray m_key;
};

} // namespace orbek
