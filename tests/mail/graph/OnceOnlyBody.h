#pragma once

#include <QByteArrayView>
#include <QIODevice>

namespace orbek {

// A request body that Qt can read once only (the tests' own QNetworkAccessManager
// requests to the services). Qt's HTTP/1.1 client (6.4)
// sends a request again when its connection closes before the reply
// begins, a POST too: with the body as a QByteArray a service was seen to
// get two copies of one order. From a sequential device, which cannot be
// rewound, it ends the exchange with ContentReSendError instead: where a
// second copy of an order is worse than an answer lost, that is the right
// end.
//
// It reads the caller's bytes in place (no copy of its own, and unbuffered,
// so QIODevice keeps none either): they must outlive the exchange, and the
// caller wipes them after.
class OnceOnlyBody : public QIODevice
{
public:
    explicit OnceOnlyBody(QByteArrayView data);
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    // Never rewinds: this is where Qt's second sending is refused.
    bool reset() override { return false; }

protected:
    qint64 readData(char *to, qint64 most) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArrayView m_data;
    qint64 m_read = 0;
};

} // namespace orbek
