#include "CreateFormIfNeeded.h"

#include <QList>
#include <QPointer>

namespace orbek {

namespace {
QList<QPointer<QWidget>> &ownedForms()
{
    static QList<QPointer<QWidget>> forms;
    return forms;
}
} // namespace

void FormOwner::adopt(QWidget *form)
{
    ownedForms().append(form);
}

void FormOwner::destroyAll()
{
    auto &forms = ownedForms();
    while (!forms.isEmpty()) {
        QPointer<QWidget> form = forms.takeLast();
        delete form.data(); // QPointer is null for windows already freed
    }
}

} // namespace orbek
