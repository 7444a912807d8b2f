#include "SecretWipe.h"

namespace orbek {

void WipeSecret(QByteArray &bytes)
{
    if (!bytes.isEmpty()) {
        // volatile: the stores must not be dropped as dead writes.
        volatile char *p = bytes.data();
        for (qsizetype i = 0; i < bytes.size(); ++i)
            p[i] = 0;
    }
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
