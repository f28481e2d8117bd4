#include "CarouselImageWindow.h"

#include <QMetaObject>

CarouselImageWindow::CarouselImageWindow(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool)
{
    setFixedSize(800, 500);
}

void CarouselImageWindow::clearUrls()
{
    imageUrls.clear();
    linkUrls.clear();
}

void CarouselImageWindow::addImageUrl(QString url)
{
    imageUrls.append(url);
}

void CarouselImageWindow::addLinkUrl(QString url)
{
    linkUrls.append(url);
}

void CarouselImageWindow::startDownload()
{
    if (!imageUrls.isEmpty())
        QMetaObject::invokeMethod(this, &CarouselImageWindow::sglShow, Qt::QueuedConnection);
}
