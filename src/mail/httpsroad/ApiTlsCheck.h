#pragma once

#include "ProxySetting.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

namespace orbek {

// The account check's last step on an HTTPS road: a TLS connection to the
// service's host through the proxy its requests would take, shown as
// lines handed to `say` (the proxy, the protocol and cipher, the
// certificate). Returns the fault's text, empty when the connection was
// made. `toName` is the service's name in the dative ("Microsoft Graph'a"),
// `urlSetting` the account's key ("GraphUrl").
QString CheckApiTls(const QUrl &url, const ProxySetting &proxySetting, const QByteArray &caCertificates,
                    const QString &toName, const QString &urlSetting, const std::function<void(const QString &)> &say);

} // namespace orbek
