#pragma once

#include <QGuiApplication>
#include <QWidget>

#include <new>
#include <utility>

namespace orbek {

// Keeps every window made through CreateFormIfNeeded (and the start-up
// windows) until the program ends, then destroys those still alive, newest
// first. Stands in for the application object's ownership of its windows:
// top-level Qt widgets have no parent to do it.
class FormOwner
{
public:
    static void adopt(QWidget *form);
    static void destroyAll();
};

namespace detail {
// Hourglass for the time of a window's creation; afterwards always the
// default cursor, whatever was set before.
struct BusyCursor
{
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor()
    {
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    }
};
} // namespace detail

// Creates a window of class Form into `reference` if it is empty; an existing
// window is left alone (neither shown nor raised). The reference already
// holds the window while its constructor runs, so code inside the
// construction can reach it; if the construction throws, the reference is
// emptied again and the exception goes on to the caller.
template <typename Form, typename... Args>
void CreateFormIfNeeded(Form *&reference, Args &&...args)
{
    detail::BusyCursor busy;
    if (reference)
        return;
    void *storage = ::operator new(sizeof(Form));
    reference = static_cast<Form *>(storage);
    try {
        new (storage) Form(std::forward<Args>(args)...);
    } catch (...) {
        reference = nullptr;
        ::operator delete(storage);
        throw;
    }
    FormOwner::adopt(reference);
}

} // namespace orbek
