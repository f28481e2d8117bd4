#pragma once

#include <QStringList>
#include <QWidget>

// The advertisement carousel: an 800 x 500 window of its own over the main window. For now it
// takes the addresses and announces itself at once, without pictures.
class CarouselImageWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(CarouselImageWindow)

public:
    explicit CarouselImageWindow(QWidget* parent = nullptr);

    void clearUrls();
    void addImageUrl(QString url);
    void addLinkUrl(QString url);
    void startDownload();

signals:
    void sglShow();
    void sglIsClose();

private:
    QStringList imageUrls;
    QStringList linkUrls;
};
