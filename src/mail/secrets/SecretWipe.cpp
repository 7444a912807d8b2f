#include "SecretWipe.h"

namespace orbek {

void WipeSecret(char *bytes, qsizetype count)
{
    // volatile: the stores must not be dropped as dead writes.
    volatile char *p = bytes;
    for (qsizetype i = 0; i < count; ++i)
        p[i] = 0;
}

void WipeSecret(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        WipeSecret(bytes.data(), bytes.size());
    bytes.clear();
}

void WipeSecret(QString &text)
{
    if (!text.isEmpty()) {
        // data() first detaches a shared copy: the other holders' text is
        // theirs to wipe, and a literal is never written to.
        volatile char16_t *p = reinterpret_cast<char16_t *>(text.data());
        for (qsizetype i = 0; i < text.size(); ++i)
            p[i] = 0;
    }
    text.clear();
}

} // namespace orbek
