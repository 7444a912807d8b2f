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

} // namespace orbek
