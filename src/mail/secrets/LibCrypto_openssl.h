#pragma once

#include <QLibrary>
#include <QString>

#include <openssl/opensslv.h>

namespace orbek {

// OpenSSL's libcrypto of the version built against, loaded on first use
// rather than linked: the one Qt's TLS already loads. False (and why in
// `error`) when it cannot be loaded.
inline bool LoadLibCrypto(QLibrary &library, QString &error)
{
    library.setFileNameAndVersion(QStringLiteral("crypto"), OPENSSL_VERSION_MAJOR);
    if (!library.load()) {
        error = library.errorString();
        return false;
    }
    return true;
}

// One function of it by name; the first that is missing is named in
// `error`, which then stays as it is.
template <typename Function>
void ResolveLibCrypto(QLibrary &library, const char *name, Function &function, QString &error)
{
    function = reinterpret_cast<Function>(library.resolve(name));
    if (!function && error.isEmpty())
        error = QStringLiteral("%1 içinde %2 yok").arg(library.fileName(), QLatin1String(name));
}

} // namespace orbek
