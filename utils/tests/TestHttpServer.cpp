/*
 * Answers HTTP/1.1 on a loopback port so tests can watch a client deal with servers that behave
 * and servers that do not. Each socket's bytes gather in pending_ until a whole head and the body
 * its Content-Length promises have arrived. The request is then recorded and requestRecorded is
 * emitted. After that, answer looks up the route by exact path, counts the hit and hands over to
 * serve, which writes head and body according to the route's behaviour. Every answer carries
 * Connection: close, so each request the client makes comes on a fresh connection. parseMultipart
 * splits a recorded form body into its parts.
 */
#include "TestHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

// Only the codes the routes here produce get their own phrase; any other code gets a generic word.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

void writeHead(QTcpSocket* socket, int status, const QList<QByteArray>& headers)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const QByteArray& header : headers)
        head += header + "\r\n";
    // Every head ends the connection and closes with the blank line; callers write the body after
    // it.
    head += "Connection: close\r\n\r\n";
    socket->write(head);
}

// Start and end (inclusive) of "bytes=a-" or "bytes=a-b"; false when there is no such header.
bool parseRange(const QByteArray& header, qint64 size, qint64& first, qint64& last)
{
    if (!header.startsWith("bytes="))
        return false;
    // With a size of 100, "bytes=10-" splits into "10" and an empty end, giving first 10 and last
    // 99, while "bytes=10-500" gives last min(500, 99) = 99. first is not checked here; serve
    // answers 416 when it lies past the end.
    const QList<QByteArray> ends = header.mid(6).split('-');
    first = ends.value(0).toLongLong();
    last = ends.value(1).isEmpty() ? size - 1 : std::min(ends.value(1).toLongLong(), size - 1);
    return true;
}

} // namespace

TestHttpServer::TestHttpServer(QObject* parent)
    : QObject(parent)
{
    // One newConnection signal may stand for several waiting sockets, so the loop drains them all.
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // Drops the half-read buffer, so pending_ never keeps a key for a socket that is
                // about to be deleted.
                pending_.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

TestHttpServer::~TestHttpServer()
{
    // Open connections close with the server; their handlers must not run into this object.
    const auto sockets = server_.findChildren<QTcpSocket*>();
    for (QTcpSocket* socket : sockets)
        disconnect(socket, nullptr, this, nullptr);
}

bool TestHttpServer::listen()
{
    // Port 0 lets the system pick a free port; port() and url() mean something only after this
    // returns true.
    return server_.listen(QHostAddress::LocalHost, 0);
}

QUrl TestHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void TestHttpServer::setRoute(const QByteArray& path, const Route& route)
{
    routes_.insert(path, route);
}

QVector<TestHttpServer::Request> TestHttpServer::requestsFor(const QByteArray& path) const
{
    QVector<Request> found;
    for (const Request& request : requests_) {
        if (request.path == path)
            found << request;
    }
    return found;
}

void TestHttpServer::onReadyRead(QTcpSocket* socket)
{
    // operator[] makes the socket's buffer on its first data; later reads append to it.
    QByteArray& buffer = pending_[socket];
    buffer += socket->readAll();
    // No blank line yet means the head is incomplete; the next readyRead adds more.
    const int headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    Request request;
    // The head is split on '\n' alone; trimmed() then drops the '\r' left at each line's end.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // Names are stored in lower case, so lookups below use "content-length" and "range".
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const int length = request.headers.value("content-length").toInt();
    // A missing Content-Length counts as 0. If the head ends at index 100 and the length is 20,
    // the request is whole only once the buffer holds 100 + 4 + 20 = 124 bytes.
    if (buffer.size() < headEnd + 4 + length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    // Clearing the buffer lets the next request on this socket start from empty.
    buffer.clear();
    requests_ << request;
    // Emitted before any answer byte is written, so a handler sees the request while the client
    // still waits.
    emit requestRecorded();
    answer(socket, request);
}

void TestHttpServer::answer(QTcpSocket* socket, const Request& request)
{
    const auto route = routes_.constFind(request.path);
    if (route == routes_.constEnd()) {
        const QByteArray page = "no such path";
        writeHead(socket, 404, {"Content-Length: " + QByteArray::number(page.size())});
        socket->write(page);
        socket->disconnectFromHost();
        return;
    }
    // Hits are counted per path across all connections, and the pre-increment makes the first
    // request hit 1, which the "once" behaviours key on.
    serve(socket, request, *route, ++hits_[request.path]);
}

void TestHttpServer::serve(QTcpSocket* socket, const Request& request, const Route& route, int hit)
{
    const QByteArray& body = route.body;
    const qint64 size = body.size();
    // The behaviours answered inside the switch ignore any Range header; the remaining ones fall
    // through to the range handling below.
    switch (route.behaviour) {
    case Behaviour::Silent:
        // Nothing is written and the connection stays open.
        return;
    case Behaviour::HeadOnly:
        writeHead(socket, 200, {"Content-Length: " + QByteArray::number(size)});
        socket->disconnectFromHost();
        return;
    case Behaviour::Status:
        writeHead(socket, route.status, {"Content-Length: " + QByteArray::number(body.size())});
        socket->write(body);
        socket->disconnectFromHost();
        return;
    case Behaviour::NoLength:
        writeHead(socket, 200, {});
        socket->write(body);
        socket->disconnectFromHost();
        return;
    case Behaviour::IgnoreRange:
        writeHead(socket, 200, {"Content-Length: " + QByteArray::number(size)});
        socket->write(body);
        socket->disconnectFromHost();
        return;
    case Behaviour::WrongRange:
        // The Content-Range always claims the whole body as 0 to size-1, whatever range was asked
        // for.
        writeHead(socket, 206, {"Content-Length: " + QByteArray::number(size),
                                "Content-Range: bytes 0-" + QByteArray::number(size - 1) + '/' + QByteArray::number(size)});
        socket->write(body);
        socket->disconnectFromHost();
        return;
    case Behaviour::Serve:
    case Behaviour::DropHalfOnce:
    case Behaviour::Stall:
    case Behaviour::ShortOnce:
    case Behaviour::EmptyRange:
        break;
    }

    // These defaults give the whole body with status 200 when there is no Range header.
    qint64 first = 0;
    qint64 last = size - 1;
    const bool ranged = parseRange(request.headers.value("range"), size, first, last);
    // With a 100-byte body, "bytes=100-" gives first 100 >= 100, so the answer is 416 with the
    // size in Content-Range.
    if (ranged && first >= size) {
        writeHead(socket, 416, {"Content-Range: bytes */" + QByteArray::number(size), "Content-Length: 0"});
        socket->disconnectFromHost();
        return;
    }
    // For first 10 and last 99, the slice is 99 - 10 + 1 = 90 bytes.
    QByteArray slice = body.mid(first, last - first + 1);
    const QByteArray contentRange = "Content-Range: bytes " + QByteArray::number(first) + '-'
                                    + QByteArray::number(last) + '/' + QByteArray::number(size);
    // The Content-Length matches the cut slice, while the Content-Range still names the full range
    // asked for. With 90 bytes asked, ShortOnce sends 45 and EmptyRange sends 0.
    if (route.behaviour == Behaviour::EmptyRange || (route.behaviour == Behaviour::ShortOnce && hit == 1)) {
        slice = slice.left(route.behaviour == Behaviour::EmptyRange ? 0 : slice.size() / 2);
        writeHead(socket, 206, {"Content-Length: " + QByteArray::number(slice.size()), contentRange});
        socket->write(slice);
        socket->disconnectFromHost();
        return;
    }
    QList<QByteArray> headers{"Content-Length: " + QByteArray::number(slice.size())};
    if (ranged)
        headers << contentRange;
    writeHead(socket, ranged ? 206 : 200, headers);
    // The head has already promised slice.size() bytes, so sending half leaves the body visibly
    // short.
    const bool cut = route.behaviour == Behaviour::Stall || (route.behaviour == Behaviour::DropHalfOnce && hit == 1);
    if (!cut) {
        socket->write(slice);
        socket->disconnectFromHost();
        return;
    }
    // The flush pushes out the half before anything else happens. Stall leaves the socket open, so
    // the client waits for bytes that never come.
    socket->write(slice.left(slice.size() / 2));
    socket->flush();
    if (route.behaviour == Behaviour::DropHalfOnce)
        socket->disconnectFromHost();
}

QVector<FormPart> parseMultipart(const QByteArray& contentType, const QByteArray& body)
{
    // For 'multipart/form-data; boundary="abc"', the text after the nine characters of "boundary="
    // is "abc" in quotes; the quotes are stripped, giving the delimiter "--abc".
    const int at = contentType.indexOf("boundary=");
    if (at < 0)
        return {};
    QByteArray boundary = contentType.mid(at + 9).trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    QVector<FormPart> parts;
    int pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // A delimiter followed directly by "--" is the closing one.
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF after the delimiter
        // Each part ends at the CRLF before the next delimiter; a part with no delimiter after it
        // is dropped and the loop ends.
        const int next = body.indexOf("\r\n" + delimiter, pos);
        if (next < 0)
            break;
        const QByteArray raw = body.mid(pos, next - pos);
        const int headEnd = raw.indexOf("\r\n\r\n");
        FormPart part;
        for (const QByteArray& line : raw.left(headEnd).split('\n')) {
            if (!line.trimmed().isEmpty())
                part.headers << line.trimmed();
        }
        // Skips the blank line between a part's headers and its body.
        part.body = raw.mid(headEnd + 4);
        parts << part;
        // next + 2 points at the next delimiter itself, so the loop's first step moves past it.
        pos = next + 2;
    }
    return parts;
}
