#include "ApplicationTitle.h"

namespace orbek {

namespace {
QString &titleStore()
{
    static QString title;
    return title;
}
} // namespace

QString DefaultApplicationTitle()
{
    return QStringLiteral("ZEV Güncelleme Sipariş");
}

QString ApplicationTitle()
{
    return titleStore();
}

// Kept apart from QCoreApplication::applicationName on purpose: that name
// feeds Qt's own paths and, on X11, would be appended to window captions.
void SetApplicationTitle(const QString &title)
{
    titleStore() = title;
}

} // namespace orbek
