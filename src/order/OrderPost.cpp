/*
 * Makes the order's idempotency key and keeps it in OrderKey until the entries or reference number
 * differ from those remembered.
 */
#include "OrderPost.h"

#include <QRandomGenerator>

#include <array>

namespace orbek {

namespace {

bool sameEntries(const OrderEntries &a, const OrderEntries &b)
{
    // A field added to OrderEntries must be compared here too, or changing it would keep the old
    // key.
    return a.programs == b.programs && a.name == b.name && a.landline == b.landline && a.mobile == b.mobile
           && a.fax == b.fax && a.email == b.email;
}

} // namespace

QByteArray NewIdempotencyKey()
{
    std::array<quint32, 4> bits{};
    QRandomGenerator::system()->fillRange(bits.data(), bits.size());
    const QByteArray raw(reinterpret_cast<const char *>(bits.data()), qsizetype(sizeof(bits)));
    // 16 bytes encode to 24 characters, less two "=" signs.
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

const QByteArray &OrderKey::keyFor(const OrderEntries &entries, const QString &referenceNumber)
{
    if (m_key.isEmpty() || !sameEntries(entries, m_entries) || referenceNumber != m_referenceNumber) {
        m_key = NewIdempotencyKey();
        m_entries = entries;
        m_referenceNumber = referenceNumber;
    }
    return m_key;
}

} // namespace orbek
