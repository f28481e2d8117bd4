/*
 * Serves a small HTTP/1.1 over QTcpServer on loopback. Each accepted socket buffers bytes until
 * the blank line that ends the head, then answers exactly one request and closes. answer accepts
 * only GET and HEAD. It looks the path up among the in-memory preview pictures first and then
 * among files in the folder, and honours a single byte range. Every reply carries Content-Length
 * and Connection: close, and a HEAD reply sends the headers only.
 */
#include "ResultServer.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <memory>

namespace {

// A head longer than this that still lacks its blank line gets a 400, so the buffer stops growing.
const int maxHeadBytes = 16 * 1024;

// Any code not listed is sent as 416; answer only ever uses these six codes.
QByteArray statusLine(int code)
{
    switch (code) {
    case 200: return "HTTP/1.1 200 OK\r\n";
    case 206: return "HTTP/1.1 206 Partial Content\r\n";
    case 400: return "HTTP/1.1 400 Bad Request\r\n";
    case 404: return "HTTP/1.1 404 Not Found\r\n";
    case 405: return "HTTP/1.1 405 Method Not Allowed\r\n";
    default: return "HTTP/1.1 416 Range Not Satisfiable\r\n";
    }
}

// Content-Length is the body's size even for HEAD, where the body is left out. disconnectFromHost
// lets the written bytes go out before the connection closes.
void reply(QTcpSocket* socket, int code, const QByteArray& headers, const QByteArray& body, bool withBody)
{
    socket->write(statusLine(code) + headers + "Content-Length: " + QByteArray::number(body.size())
                  + "\r\nConnection: close\r\n\r\n");
    if (withBody)
        socket->write(body);
    socket->disconnectFromHost();
}

} // namespace

ResultServer::ResultServer(const QString& folder, QObject* parent)
    : QObject(parent), m_folder(folder), m_server(new QTcpServer(this))
{
    // Takes every pending connection on each signal, since several can be waiting behind one
    // newConnection.
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection())
            serve(socket);
    });
}

ResultServer::~ResultServer() = default;

bool ResultServer::listen()
{
    // Port 0 lets the system choose. A call while already listening keeps the current port.
    return m_server->isListening() || m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 ResultServer::port() const
{
    return m_server->serverPort();
}

QUrl ResultServer::url(const QString& name) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/results/%2").arg(port()).arg(name));
}

// Offering again under the same name replaces the bytes. The name is not checked here; answer
// finds it by exact match after percent-decoding.
QUrl ResultServer::offerPicture(const QString& name, const QByteArray& jpeg)
{
    m_pictures.insert(name, jpeg);
    return QUrl(QStringLiteral("http://127.0.0.1:%1/previews/%2").arg(port()).arg(name));
}

void ResultServer::withdrawPicture(const QString& name)
{
    m_pictures.remove(name);
}

bool ResultServer::servableName(const QString& name)
{
    // The first character cannot be a dot, so "." and hidden names never pass; the separate ".."
    // test also catches names like "a..b".
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._-]*$"));
    return plain.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

void ResultServer::serve(QTcpSocket* socket)
{
    // The socket deletes itself once disconnected, and every reply ends with a disconnect.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // The buffer is shared with the lambda, so it lives exactly as long as the socket's handler.
    auto head = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, head] {
        *head += socket->readAll();
        const int end = head->indexOf("\r\n\r\n");
        if (end < 0) {
            if (head->size() > maxHeadBytes)
                reply(socket, 400, QByteArray(), QByteArray(), true);
            return;
        }
        const QByteArray request = head->left(end);
        head->clear();
        // Removes this object's readyRead handler, so bytes after the head, such as a body or a
        // second request, are ignored. The deleteLater connection stays, because its receiver is
        // the socket.
        socket->disconnect(this); // one request a connection
        answer(socket, request);
    });
}

void ResultServer::answer(QTcpSocket* socket, const QByteArray& head)
{
    // Lines split on "\n" keep a trailing "\r"; the request line and the header names and values
    // are trimmed before use.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    const QByteArray method = first.value(0);
    const QByteArray path = first.value(1);
    // Anything but GET and HEAD gets 405, including an empty or malformed request line.
    if (method != "GET" && method != "HEAD") {
        reply(socket, 405, "Allow: GET, HEAD\r\n", QByteArray(), true);
        return;
    }
    const bool withBody = method == "GET";
    // Returns the percent-decoded part of the path after prefix, or an empty string when the path
    // does not start with prefix.
    const auto nameAfter = [&path](const QByteArray& prefix) {
        return path.startsWith(prefix) ? QString::fromUtf8(QByteArray::fromPercentEncoding(path.mid(prefix.size())))
                                       : QString();
    };
    QByteArray body;
    QByteArray type = "application/octet-stream";
    const QString picture = nameAfter("/previews/");
    // A preview picture is looked up first. An unknown "/previews/" path falls through, does not
    // start with "/results/", and so gives an empty name and a 404.
    if (!picture.isEmpty() && m_pictures.contains(picture)) {
        body = m_pictures.value(picture);
        type = "image/jpeg";
    } else {
        const QString name = nameAfter("/results/");
        QFile file(m_folder + QLatin1Char('/') + name);
        // servableName rejects slashes and "..", so the decoded name cannot leave the folder; the
        // file is opened only after that check.
        if (!servableName(name) || !file.open(QIODevice::ReadOnly)) {
            reply(socket, 404, QByteArray(), QByteArray(), withBody);
            return;
        }
        body = file.readAll();
    }

    QByteArray range;
    // Header names match in any case, and the last Range line wins.
    for (const QByteArray& line : lines) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "range")
            range = line.mid(colon + 1).trimmed();
    }
    if (range.isEmpty()) {
        reply(socket, 200, "Accept-Ranges: bytes\r\nContent-Type: " + type + "\r\n", body, withBody);
        return;
    }
    // One range, "bytes=FIRST-" or "bytes=FIRST-LAST"; anything else is not satisfiable here.
    static const QRegularExpression oneRange(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    // Example for a 1000-byte body: "bytes=100-" gives 100..999; "bytes=100-5000" is cut to
    // 100..999; "bytes=1000-" and "bytes=-500" give 416, the second because it does not match and
    // from stays -1.
    const QRegularExpressionMatch m = oneRange.match(QString::fromLatin1(range));
    const qint64 size = body.size();
    qint64 from = m.hasMatch() ? m.captured(1).toLongLong() : -1;
    qint64 to = m.hasMatch() && !m.captured(2).isEmpty() ? m.captured(2).toLongLong() : size - 1;
    to = std::min(to, size - 1);
    // An empty body has size 0, so any range request on it gets 416.
    if (from < 0 || from >= size || to < from) {
        reply(socket, 416, "Content-Range: bytes */" + QByteArray::number(size) + "\r\n", QByteArray(), withBody);
        return;
    }
    reply(socket, 206,
          "Accept-Ranges: bytes\r\nContent-Type: " + type + "\r\nContent-Range: bytes "
              + QByteArray::number(from) + '-' + QByteArray::number(to) + '/' + QByteArray::number(size) + "\r\n",
          body.mid(int(from), int(to - from + 1)), withBody);
}
