#include "CredentialStore.h"

#include "SecretWipe.h"

#include <QStringDecoder>

#include <windows.h>

#include <wincred.h>

#include <string>

namespace orbek {

// Entries are generic credentials named "<service>/<key>" (for the mail
// password "orbek-mail/<mailbox>@<host>"), kept for this user on this
// computer only (CRED_PERSIST_LOCAL_MACHINE: not carried to other computers
// with a roaming profile). The secret is stored as its UTF-8 bytes, the form
// the program uses for passwords everywhere else (password file, cipher);
// an entry typed into Credential Manager by hand (UTF-16) is therefore not
// read as the same password and must be stored with
// "orbek --store-mail-password".
//
// Credential Manager answers at once: there is no wait to time out or to
// cancel, so timeoutMs is not used.

namespace {

std::wstring targetName(const QString &service, const QString &key)
{
    return (service + QLatin1Char('/') + key).toStdWString();
}

CredentialAnswer failure(DWORD error)
{
    CredentialAnswer answer;
    switch (error) {
    case ERROR_NOT_FOUND: answer.result = CredentialAnswer::NotFound; break;
    case ERROR_ACCESS_DENIED: answer.result = CredentialAnswer::AccessDenied; break;
    // A session without a profile (a service, some remote logons) has no
    // credential set to keep entries in.
    case ERROR_NO_SUCH_LOGON_SESSION: answer.result = CredentialAnswer::NoStore; break;
    default:
        answer.result = CredentialAnswer::Failed;
        answer.detail = qt_error_string(int(error));
        break;
    }
    return answer;
}

// The stored secret as text; the blob is wiped before it is given back.
CredentialAnswer secretOf(CREDENTIALW *credential)
{
    QByteArray bytes(reinterpret_cast<const char *>(credential->CredentialBlob),
                     qsizetype(credential->CredentialBlobSize));
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);

    CredentialAnswer answer;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    answer.secret = utf8.decode(bytes);
    const bool badText = utf8.hasError();
    WipeSecret(bytes);
    answer.result = badText ? CredentialAnswer::Failed : CredentialAnswer::Done;
    if (badText) {
        answer.secret.clear();
        answer.detail = QStringLiteral("kayıtlı parola UTF-8 metin değil");
    }
    return answer;
}

} // namespace

QString CredentialStoreName()
{
    return QStringLiteral("Windows Kimlik Bilgileri Yöneticisi");
}

CredentialAnswer ReadCredential(const QString &service, const QString &key, int)
{
    const std::wstring target = targetName(service, key);
    CREDENTIALW *credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential))
        return failure(GetLastError());
    return secretOf(credential);
}

CredentialAnswer WriteCredential(const QString &service, const QString &key, const QString &secret, int)
{
    std::wstring target = targetName(service, key);
    std::wstring user = key.toStdWString();
    QByteArray blob = secret.toUtf8();
    CREDENTIALW credential = {};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.CredentialBlobSize = DWORD(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    const bool written = CredWriteW(&credential, 0);
    const DWORD error = written ? ERROR_SUCCESS : GetLastError();
    WipeSecret(blob);
    if (!written)
        return failure(error);
    CredentialAnswer answer;
    answer.result = CredentialAnswer::Done;
    return answer;
}

void CancelCredentialWait()
{
    // Nothing is ever waited for: see above.
}

} // namespace orbek
