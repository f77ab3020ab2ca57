#pragma once

#include <QWidget>

// The child of window of type T with the object name given; a test that cannot find it stops at
// once instead of crashing on a null pointer.
template <typename T> T* child(const QWidget& window, const char* name) {
    auto* found = window.findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}
