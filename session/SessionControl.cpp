/*
 * Serves the session's control socket. listen binds a local server that only the owning user can
 * open, accept turns away peers of any other user, and serve splits each connection's bytes into
 * newline-ended JSON requests. Each request goes to handle, and one compact JSON reply line is
 * written back. handle reads or patches the session state, or forwards to emitSignal, which finds
 * a signal of Session by name, converts the JSON arguments with toVariant to the parameter types
 * and calls emitNow. A state change that moves the login, and any emission without a reference
 * parameter, is queued on the session's event loop so the reply is written first.
 */
#include "SessionControl.h"

#include "Session.h"
#include "SessionFixture.h"
#include "TaskJson.h"

#include <QFile>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaMethod>
#include <QRect>
#include <QVariant>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include <glog/logging.h>

namespace {

// A longer line is refused: a whole task list fits many times over.
const qint64 maxRequestBytes = qint64(16) << 20;

// Every error reply has this shape, so a client tells success from failure by the ok member alone.
QJsonObject failure(const QString& error)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

bool peerIsSameUser(QLocalSocket* socket)
{
    // Asks the kernel, through SO_PEERCRED, for the credentials of the process at the other end;
    // when that call fails the peer is refused.
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    // Compared with the effective user id, so a peer running as any other user is turned away even
    // if it could open the socket file.
    return cred.uid == geteuid();
}

// Converts one JSON argument to the QVariant a signal parameter of the given type needs, writing a
// short reason to error on a mismatch. A trailing & is dropped first, so a QRect& parameter is
// filled like a plain QRect; any type not listed here is refused.
bool toVariant(const QByteArray& type, const QJsonValue& json, QVariant& out, QString& error)
{
    const QByteArray plain = type.endsWith('&') ? type.chopped(1) : type;
    if (plain == "QString") {
        // A missing argument is allowed for text and becomes an empty string; any other kind of
        // value is refused.
        if (!json.isString() && !json.isUndefined())
            return error = QStringLiteral("expected text"), false;
        out = json.toString();
    } else if (plain == "QByteArray") {
        if (!json.isString() && !json.isUndefined())
            return error = QStringLiteral("expected text"), false;
        out = json.toString().toUtf8();
    } else if (plain == "bool") {
        if (!json.isBool())
            return error = QStringLiteral("expected true or false"), false;
        out = json.toBool();
    } else if (plain == "int" || plain == "qlonglong") {
        // Whole numbers arrive as JSON doubles: 3 passes and 3.5 fails the trunc test. An int must
        // also lie in INT_MIN to INT_MAX, and every whole number below the 9.0e15 bound is exact
        // in a double.
        const double d = json.toDouble();
        if (!json.isDouble() || std::trunc(d) != d || std::abs(d) > 9.0e15
            || (plain == "int" && (d < INT_MIN || d > INT_MAX)))
            return error = QStringLiteral("expected a whole number"), false;
        out = plain == "int" ? QVariant(int(d)) : QVariant(qlonglong(d));
    } else if (plain == "float") {
        if (!json.isDouble())
            return error = QStringLiteral("expected a number"), false;
        out = QVariant::fromValue(float(json.toDouble()));
    } else if (plain == "QRect") {
        // toArray of a missing value is empty, so an omitted rectangle becomes a null QRect. A
        // value that is present must be an array of exactly four numbers, such as [0, 0, 800,
        // 600].
        const QJsonArray a = json.toArray();
        if (!json.isUndefined() && (!json.isArray() || a.size() != 4))
            return error = QStringLiteral("expected [x, y, width, height]"), false;
        out = a.isEmpty() ? QRect() : QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
    } else if (plain == "QVector<taskMessage>") {
        QVector<taskMessage> tasks;
        // TaskJson writes its own message into error; only a value that is not an array at all
        // gets the generic one.
        if (!json.isArray() || !TaskJson::tasksFromJson(json.toArray(), tasks, error)) {
            if (!json.isArray())
                error = QStringLiteral("expected an array of tasks");
            return false;
        }
        out = QVariant::fromValue(tasks);
    } else {
        error = QStringLiteral("arguments of type %1 are not supported").arg(QString::fromLatin1(type));
        return false;
    }
    return true;
}

// Turns a filled-in reference argument back into JSON for the reply. A QRect becomes [x, y, width,
// height], the same form toVariant reads; a task list goes through TaskJson, and anything else
// through Qt's generic conversion.
QJsonValue toJson(const QVariant& v)
{
    if (v.userType() == QMetaType::QRect) {
        const QRect r = v.toRect();
        return QJsonArray{r.x(), r.y(), r.width(), r.height()};
    }
    if (v.canConvert<QVector<taskMessage>>())
        return TaskJson::tasksToJson(v.value<QVector<taskMessage>>());
    return QJsonValue::fromVariant(v);
}

} // namespace

SessionControl::SessionControl(Session* session, QObject* parent) : QObject(parent), m_session(session) {}

SessionControl::~SessionControl()
{
    if (m_server)
        m_server->close();
}

// Binds the server at path, replacing any server this object had. Returns false with a reason in
// error when another process already answers there or listening fails.
bool SessionControl::listen(const QString& path, QString& error)
{
    if (m_server)
        m_server->close();
    delete m_server;
    m_server = new QLocalServer(this);
    // UserAccessOption limits the socket to the owning user; the chmod below also sets the file to
    // owner read and write.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a run that ended badly is taken over; a live one is not.
    {
        // A connection within 200 ms means a process is serving that path, so it is left alone.
        // Otherwise the file is taken as left over and removed, because listen fails on a path
        // that still exists.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(200)) {
            error = QStringLiteral("%1 is in use by another process").arg(path);
            return false;
        }
    }
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        error = m_server->errorString();
        return false;
    }
    ::chmod(QFile::encodeName(m_server->fullServerName()).constData(), S_IRUSR | S_IWUSR);
    // Connected only after a successful listen, on a server made fresh by this call, so each
    // connection reaches accept once.
    connect(m_server, &QLocalServer::newConnection, this, &SessionControl::accept);
    return true;
}

void SessionControl::close()
{
    if (m_server)
        m_server->close();
}

QString SessionControl::path() const
{
    return m_server ? m_server->fullServerName() : QString();
}

void SessionControl::accept()
{
    // Drains every pending connection, since one newConnection signal can stand for several.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Connected before the user check, so the socket is deleted once its peer goes away,
        // whichever branch it takes.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
        // Served at once as well: bytes may already sit in the buffer before readyRead is
        // connected, and they would otherwise wait for more data to arrive.
        serve(socket);
    }
}

// Answers each complete line in arrival order, so a client may send several requests at once and
// read the replies in the same order.
void SessionControl::serve(QLocalSocket* socket)
{
    while (socket->canReadLine()) {
        // readLine stops at maxRequestBytes (16 << 20, that is 16 MiB). A line that reaches the
        // limit without its newline has no '\n' at the end and closes the connection after one
        // error reply.
        const QByteArray raw = socket->readLine(maxRequestBytes);
        if (!raw.endsWith('\n')) {
            socket->write(QJsonDocument(failure(QStringLiteral("request too long"))).toJson(QJsonDocument::Compact) + '\n');
            socket->disconnectFromServer();
            return;
        }
        // Trimmed so a CRLF ending or stray spaces do not break parsing; blank lines get no reply.
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
        QJsonObject reply;
        if (parseError.error != QJsonParseError::NoError || !doc.isObject())
            reply = failure(QStringLiteral("a request is one JSON object on one line"));
        else
            reply = handle(doc.object());
        socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
        socket->flush();
    }
    // A partial line still waiting for its newline is cut off once it passes the limit, rather
    // than buffered further.
    if (socket->bytesAvailable() > maxRequestBytes) {
        socket->write(QJsonDocument(failure(QStringLiteral("request too long"))).toJson(QJsonDocument::Compact) + '\n');
        socket->disconnectFromServer();
    }
}

QJsonObject SessionControl::handle(const QJsonObject& request)
{
    // An op that is missing or not text reads as an empty string and gets the unknown-op reply.
    const QString op = request.value(QStringLiteral("op")).toString();
    if (op == QLatin1String("ping"))
        return {{QStringLiteral("ok"), true}};
    if (op == QLatin1String("state"))
        return {{QStringLiteral("ok"), true}, {QStringLiteral("state"), SessionFixture::summary(m_session->state())}};
    if (op == QLatin1String("set")) {
        QString error;
        if (!request.value(QStringLiteral("state")).isObject())
            return failure(QStringLiteral("set needs a state object"));
        // The login before the patch is kept so a change can be detected afterwards; a failed
        // patch returns before anything is queued.
        const QString before = m_session->state().loggedInAccount;
        if (!m_session->applyState(request.value(QStringLiteral("state")).toObject(), error))
            return failure(error);
        // Someone signed in or out elsewhere: the screen follows, after this reply.
        if (m_session->state().loggedInAccount != before)
            QMetaObject::invokeMethod(m_session, [session = m_session] { session->followLoginElsewhere(); },
                                      Qt::QueuedConnection);
        return {{QStringLiteral("ok"), true}};
    }
    if (op == QLatin1String("emit")) {
        QString error;
        QJsonArray out;
        // args may be left out, which counts as an empty array; anything present must be an array.
        const QJsonValue args = request.value(QStringLiteral("args"));
        if (!args.isUndefined() && !args.isArray())
            return failure(QStringLiteral("args is an array"));
        if (!emitSignal(request.value(QStringLiteral("signal")).toString(), args.toArray(), out, error))
            return failure(error);
        // out holds only references filled in by an immediate emission; for a queued one it is an
        // empty array.
        return {{QStringLiteral("ok"), true}, {QStringLiteral("args"), out}};
    }
    return failure(QStringLiteral("unknown op \"%1\"").arg(op));
}

bool SessionControl::emitSignal(const QString& name, const QJsonArray& args, QJsonArray& out, QString& error)
{
    const QMetaObject* meta = m_session->metaObject();
    QMetaMethod signal;
    // Starting at methodOffset limits the search to signals Session declares itself, so QObject's
    // destroyed or objectNameChanged cannot be emitted this way. The first signal with the name
    // wins, with no choice between overloads.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (m.methodType() == QMetaMethod::Signal && QString::fromLatin1(m.name()) == name) {
            signal = m;
            break;
        }
    }
    if (!signal.isValid()) {
        error = QStringLiteral("no signal %1").arg(name);
        return false;
    }
    const QList<QByteArray> types = signal.parameterTypes();
    // The task list may be left out: the stand-in's own list goes then.
    QJsonArray given = args;
    // For example, {"op":"emit","signal":"sglTaskAsset"} with no args sends the session's current
    // tasks as the one argument.
    if (name == QLatin1String("sglTaskAsset") && given.isEmpty())
        given.append(TaskJson::tasksToJson(m_session->state().tasks));
    if (given.size() != types.size()) {
        error = QStringLiteral("%1 takes %2 arguments, %3 given").arg(name).arg(types.size()).arg(given.size());
        return false;
    }
    QVector<QVariant> values(types.size());
    for (int i = 0; i < types.size(); ++i) {
        if (!toVariant(types[i], given[i], values[i], error)) {
            error = QStringLiteral("%1 argument %2: %3").arg(name).arg(i + 1).arg(error);
            return false;
        }
    }
    // A signal whose receivers answer through a reference (the main window's rectangle) is asked
    // at once, so the reply carries what they filled in. Every other one is emitted after the
    // reply has gone: a receiver may open a box that waits for the user.
    bool asks = false;
    for (const QByteArray& type : types)
        asks = asks || (type.endsWith('&') && type != "QVector<taskMessage>&");
    if (!asks) {
        // values is captured by copy, and the lambda is mutable so emitNow can take it as a
        // non-const reference. A failure here has no reply left to go into and is only logged.
        QMetaObject::invokeMethod(m_session, [session = m_session, signal, values]() mutable {
            if (!emitNow(session, signal, values))
                LOG(WARNING) << "Session control: " << signal.name().constData() << " could not be emitted";
        }, Qt::QueuedConnection);
        return true;
    }
    if (!emitNow(m_session, signal, values)) {
        error = QStringLiteral("%1 could not be emitted").arg(name);
        return false;
    }
    // For sglGetMainPageGeometry, out gets one [x, y, width, height] array; with several
    // references they follow in parameter order.
    for (int i = 0; i < types.size(); ++i)
        if (types[i].endsWith('&'))
            out.append(toJson(values[i]));
    return true;
}

bool SessionControl::emitNow(Session* session, const QMetaMethod& signal, QVector<QVariant>& values)
{
    const QList<QByteArray> types = signal.parameterTypes();
    // QMetaMethod::invoke takes at most ten arguments, so slots past the signal's own parameter
    // count stay empty.
    QGenericArgument a[10];
    for (int i = 0; i < types.size() && i < 10; ++i)
        a[i] = QGenericArgument(types[i].constData(), values[i].data());
    bool invoked = false;
    // Run inside emitOwn so the session counts this as one of its own emissions; DirectConnection
    // calls every receiver before invoke returns.
    session->emitOwn([&] {
        invoked = signal.invoke(session, Qt::DirectConnection, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
    });
    return invoked;
}
