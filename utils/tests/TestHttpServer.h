#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the HTTP class's tests: it serves byte ranges,
// misbehaves on demand (drops, stalls, ignores ranges) and records every request it gets.

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <QVector>

class QTcpSocket;

class TestHttpServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TestHttpServer)

public:
    enum class Behaviour {
        Serve,        // ranges honoured, 416 past the end
        DropHalfOnce, // the first answer stops half-way and the connection closes
        Stall,        // half the answer, then nothing more
        ShortOnce,    // the first answer names the asked range but brings half of it, with a
                      // Content-Length to match, so it ends cleanly
        EmptyRange,   // every answer names the asked range but brings nothing
        NoLength,     // the whole body without Content-Length, ended by closing
        IgnoreRange,  // always 200 with the whole body
        WrongRange,   // 206 for a range that starts at 0, whatever was asked
        HeadOnly,     // the head of an answer, then the connection closes
        Status,       // `status` with `body` as its page
        Silent,       // the request is recorded and never answered
    };

    struct Route
    {
        QByteArray body;
        Behaviour behaviour = Behaviour::Serve;
        int status = 200;
    };

    struct Request
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    explicit TestHttpServer(QObject* parent = nullptr);
    ~TestHttpServer() override;

    bool listen();
    quint16 port() const { return server_.serverPort(); }
    QUrl url(const QString& path) const;
    void setRoute(const QByteArray& path, const Route& route);

    QVector<Request> requests() const { return requests_; }
    QVector<Request> requestsFor(const QByteArray& path) const;

signals:
    // A whole request was read and recorded; its answer follows.
    void requestRecorded();

private:
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Request& request);
    void serve(QTcpSocket* socket, const Request& request, const Route& route, int hit);

    QTcpServer server_;
    QHash<QByteArray, Route> routes_;
    QHash<QByteArray, int> hits_;
    QHash<QTcpSocket*, QByteArray> pending_;
    QVector<Request> requests_;
};

// The parts of a multipart/form-data body, each with its header lines in order.
struct FormPart
{
    QList<QByteArray> headers;
    QByteArray body;
};
QVector<FormPart> parseMultipart(const QByteArray& contentType, const QByteArray& body);
