#pragma once
// The control channel of the account session stand-in: a local socket that takes one JSON
// request a line from processes of the same user and answers each with one JSON line.
//   {"op":"ping"}
//   {"op":"set","state":{...fixture keys...}}         set state; a change of who is logged in
//                                                     shows the main window or the login form
//   {"op":"state"}                                    what the stand-in holds now
//   {"op":"emit","signal":"name","args":[...]}         emit a signal with these arguments
// Every reply goes before any signal that its request emits, so a receiver that opens a box
// waiting for the user does not hold the reply.

#include "session_global.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVector>

class QLocalServer;
class QMetaMethod;
class QVariant;
class QLocalSocket;
class Session;

class SESSION_EXPORT SessionControl final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SessionControl)

public:
    SessionControl(Session* session, QObject* parent);
    ~SessionControl() override;

    bool listen(const QString& path, QString& error);
    void close();
    QString path() const;

    // One request, one reply; also what the socket serves.
    QJsonObject handle(const QJsonObject& request);
    // Emits the named signal of the session with arguments converted from JSON, once control is
    // back in the event loop. A signal whose receivers fill in a reference (not the task list) is
    // emitted at once instead, and its references come back in out as the receivers left them.
    bool emitSignal(const QString& name, const QJsonArray& args, QJsonArray& out, QString& error);

private:
    // Emits signal with values converted for its parameters; the receivers may change them.
    static bool emitNow(Session* session, const QMetaMethod& signal, QVector<QVariant>& values);
    void accept();
    void serve(QLocalSocket* socket);

    Session* m_session = nullptr;
    QLocalServer* m_server = nullptr;
};
