#pragma once
// The control channel of the account session stand-in: a local socket that takes one JSON
// request a line from processes of the same user and answers each with one JSON line.
//   {"op":"ping"}
//   {"op":"set","state":{...fixture keys...}}         set state
//   {"op":"state"}                                    what the stand-in holds now
//   {"op":"emit","signal":"name","args":[...]}         emit a signal with these arguments

#include "session_global.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

class QLocalServer;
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
    // Emits the named signal of the session with arguments converted from JSON. Arguments that
    // are references come back in out, as the receivers left them.
    bool emitSignal(const QString& name, const QJsonArray& args, QJsonArray& out, QString& error);

private:
    void accept();
    void serve(QLocalSocket* socket);

    Session* m_session = nullptr;
    QLocalServer* m_server = nullptr;
};
