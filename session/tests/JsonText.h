#pragma once
// JSON written with single quotes, which read better in C++ literals.

#include <QByteArray>

inline QByteArray j(const char* text)
{
    return QByteArray(text).replace('\'', '"');
}
