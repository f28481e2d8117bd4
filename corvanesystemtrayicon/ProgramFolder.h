#pragma once
// The folder the program runs from, where its own files (corvane.ini, QR.png, Maxscript/) lie.

#include <QString>

class ProgramFolder final
{
public:
    // Without a trailing separator.
    static QString path();
    // For tests that lay out a program folder of their own; empty puts the program's back.
    static void setPathForTests(const QString& path);
};
