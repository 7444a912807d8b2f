#include "OnceOnlyBody.h"

#include <cstring>

namespace orbek {

OnceOnlyBody::OnceOnlyBody(QByteArrayView data) : m_data(data)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 OnceOnlyBody::bytesAvailable() const
{
    return m_data.size() - m_read + QIODevice::bytesAvailable();
}

qint64 OnceOnlyBody::readData(char *to, qint64 most)
{
    const qint64 n = qMax<qint64>(0, qMin(most, qint64(m_data.size()) - m_read));
    if (n > 0)
        std::memcpy(to, m_data.data() + m_read, size_t(n));
    m_read += n;
    return n;
}

} // namespace orbek
