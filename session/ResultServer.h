#pragma once
// Serves the finished tasks' result archives over HTTP on 127.0.0.1, as the service's file store
// does: GET and HEAD of /results/NAME from one folder, with byte ranges so downloads can resume;
// and the live preview's pictures, held in memory, at /previews/NAME.

#include "session_global.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

class SESSION_EXPORT ResultServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ResultServer)

public:
    explicit ResultServer(const QString& folder, QObject* parent = nullptr);
    ~ResultServer() override;

    // On a port the system chooses.
    bool listen();
    quint16 port() const;
    QString folder() const { return m_folder; }
    QUrl url(const QString& name) const;
    // Serves the JPEG picture at /previews/name until it is withdrawn; name as servableName wants.
    QUrl offerPicture(const QString& name, const QByteArray& jpeg);
    void withdrawPicture(const QString& name);
    // Only plain names of letters, digits, ".", "_" and "-" are served; no folders, no "..".
    static bool servableName(const QString& name);

private:
    void serve(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& head);

    QString m_folder;
    QTcpServer* m_server = nullptr;
    QHash<QString, QByteArray> m_pictures;
};
