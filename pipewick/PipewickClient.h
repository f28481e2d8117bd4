#pragma once

#include "pipewick_global.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

// Connects to a PipewickServer by name and exchanges length-framed chunks with it.
// Chunks written while unconnected wait and go out once a connection is made.
class PIPEWICK_EXPORT PipewickClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PipewickClient)

public:
    explicit PipewickClient(QObject* parent = nullptr);
    ~PipewickClient() override;

    void connectToServer(const QString& name);
    void write(const char* bytes, int length);
    // Closes once every queued chunk has been written.
    void disconnectFromServer();

signals:
    void connected();
    void error(int socketError);
    void newChunk(QByteArray bytes);
    void disconnected();

private:
    struct Context;

    void onConnected();
    void onReadyRead();
    void onBytesWritten(qint64 written);
    void onDisconnected();

    std::shared_ptr<Context> d;
};
