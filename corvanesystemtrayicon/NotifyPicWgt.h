#pragma once

#include <QPixmap>
#include <QWidget>

#include <memory>

namespace Ui {
class NotifyPicWgt;
}
class QNetworkReply;

// A frameless, slightly transparent window with one notification picture fetched from the web;
// a click opens the picture's link and closes the window.
class NotifyPicWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(NotifyPicWgt)

public:
    explicit NotifyPicWgt(QWidget* parent = nullptr);
    ~NotifyPicWgt() override;

    void setPicture(const QString& pictureUrl, const QString& linkUrl);
    QString link() const { return link_; }
    QPixmap picture() const { return picture_; }
    // Where the last received picture is kept: the user's cache folder.
    static QString pictureFile();

public slots:
    void slotClose();
    void replyFinished(QNetworkReply* reply);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<Ui::NotifyPicWgt> ui;
    QPixmap picture_;
    QString link_;
};
