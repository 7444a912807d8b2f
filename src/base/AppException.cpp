/*
 * Picks an exception's text: AppException's own QString as it stands, other what() texts decoded
 * as local 8-bit.
 */
#include "AppException.h"

namespace orbek {

QString ExceptionMessage(const std::exception &e)
{
    if (auto *own = dynamic_cast<const AppException *>(&e))
        return own->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace orbek
