#pragma once
// A named child a test cannot go on without: a missing one stops the test program with its name
// instead of crashing on a null pointer further on.

#include <QObject>
#include <QString>
#include <QWidget>

namespace lookup {

template <typename T = QWidget>
T* child(const QObject* parent, const QString& name)
{
    T* found = parent->findChild<T*>(name);
    if (!found)
        qFatal("no child %s", qPrintable(name));
    return found;
}

} // namespace lookup
