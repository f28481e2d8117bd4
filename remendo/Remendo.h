#pragma once

#include "remendo_global.h"

#include <QString>

#include <memory>

// Installs the plug-in's start-up script into every 3ds Max the registry lists and reports,
// as a compact JSON array, which installations it found and whether each copy succeeded.
class REMENDO_EXPORT Remendo
{
public:
    static Remendo& instance();

    virtual ~Remendo();
    Remendo(const Remendo&) = default;
    Remendo& operator=(const Remendo&) = default;

    // Never fails as a whole: a failed installation shows as "result": false.
    virtual void fixCorvane(QString& report);

private:
    Remendo();

    struct Context;
    std::shared_ptr<Context> d;
};
