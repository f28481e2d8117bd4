#include "NotifyPicWgt.h"
#include "ui_NotifyPicWgt.h"

#include "ServiceUrl.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>

NotifyPicWgt::NotifyPicWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::NotifyPicWgt>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
    setWindowOpacity(0.9);
    connect(ui->btnClose, &QPushButton::clicked, this, &NotifyPicWgt::slotClose);
}

NotifyPicWgt::~NotifyPicWgt() = default;

QString NotifyPicWgt::pictureFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/msg.png");
}

void NotifyPicWgt::setPicture(const QString& pictureUrl, const QString& linkUrl)
{
    link_ = linkUrl;
    auto* manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &NotifyPicWgt::replyFinished);
    manager->get(QNetworkRequest(QUrl(pictureUrl)));
}

void NotifyPicWgt::replyFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    reply->manager()->deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        return;
    // A body that does not decode leaves the picture on show as it is; an older file on disk
    // belongs to an earlier notice and is not shown under this one's link.
    QPixmap received;
    if (!received.loadFromData(reply->readAll()))
        return;
    picture_ = received;
    const QString file = pictureFile();
    if (QDir().mkpath(QFileInfo(file).absolutePath()))
        picture_.save(file);
    ui->labPic->setPixmap(picture_);
}

void NotifyPicWgt::slotClose()
{
    close();
}

void NotifyPicWgt::mouseReleaseEvent(QMouseEvent*)
{
    if (link_.isEmpty())
        return;
    ServiceUrl::openLink(link_);
    close();
}
