#pragma once
// Reads the stand-in's state from JSON: a whole fixture file, or a patch of some of its keys.

#include "SessionState.h"
#include "session_global.h"

#include <QJsonObject>
#include <QString>

struct SESSION_EXPORT SessionFixture
{
    // Replaces the state with the file's; on failure the state is left as it was.
    static bool load(const QString& path, SessionState& state, QString& error);
    // Sets the keys present in json; the key "user" patches the logged-in account.
    // All or nothing: on failure the state is left as it was.
    static bool apply(const QJsonObject& json, SessionState& state, QString& error);
    // What a test outside the process may want to check; no passwords.
    static QJsonObject summary(const SessionState& state);
};
