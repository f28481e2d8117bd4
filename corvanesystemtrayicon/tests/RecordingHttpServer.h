#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the widgets' tests: answers each path with a set body
// and records every request it gets. One answer per connection.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

class RecordingHttpServer
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    RecordingHttpServer()
    {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(&server_);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onReadyRead(socket); });
            }
        });
    }

    // Port 0 lets the system pick a free port, which url() reads back through serverPort().
    bool listen() { return server_.listen(QHostAddress::LocalHost, 0); }
    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }
    // A path with no answer set gets the Answer defaults: status 404 and an empty body.
    void setAnswer(const QByteArray& path, const QByteArray& body, int status = 200) { answers_[path] = {status, body}; }
    const QList<Request>& requests() const { return requests_; }

private:
    struct Answer
    {
        int status = 404;
        QByteArray body;
    };

    void onReadyRead(QTcpSocket* socket)
    {
        // operator[] creates a socket's buffer on its first bytes; a head split over several reads
        // returns early and keeps what is buffered.
        QByteArray& buffer = pending_[socket];
        buffer += socket->readAll();
        const int headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // A missing Content-Length counts as an empty body; with the head ending at 100 and a
        // length of 10, the request waits for 114 bytes.
        const int length = request.headers.value("content-length", "0").toInt();
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        pending_.remove(socket);
        requests_ << request;

        // The query is cut off before lookup, so "/a?x=1" gets the answer set for "/a".
        const Answer answer = answers_.value(request.path.split('?').value(0));
        socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + (answer.status == 200 ? " OK" : " Not Found")
                      + "\r\nContent-Length: " + QByteArray::number(answer.body.size())
                      + "\r\nConnection: close\r\n\r\n" + answer.body);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QHash<QByteArray, Answer> answers_;
    QHash<QTcpSocket*, QByteArray> pending_;
    QList<Request> requests_;
};
