/*
 * Shows a set of pictures one at a time, cross-fading between them. The addresses and links
 * gathered by addImageUrl and addLinkUrl go to the loader thread through startDownload; its
 * downSuccess brings slotAddAllImage, which takes the pictures in, pairs each with its link and
 * starts the show. After that, switchTimer drives onImageChangeTimeout while the window is
 * visible, and the arrows and indicators route through onImageSwitchButtonClicked. A switch loads
 * the outgoing picture into currentPixmap and the incoming one into nextPixmap. opacityAnimation
 * then fades the dynamic property kOpacity from 1 to 0, so paintEvent reveals the incoming
 * picture.
 */
#include "CarouselImageWindow.h"
#include "ui_CarouselImageWindow.h"

#include "DownLoadImageTherad.h"
#include "ServiceUrl.h"

#include <QButtonGroup>
#include <QDebug>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char* const kOpacity = "ImageOpacity";
constexpr int kSwitchMs = 3500;
constexpr int kFadeMs = 1000;
constexpr int kIndicatorSize = 26;
const QString kFallbackPicture = QStringLiteral(":/res/CarouselImageBack.png");
const QString kIndicatorStyle = QStringLiteral(
    "QPushButton{border-image:url(:/res/select1.png);}QPushButton:checked{border-image:url(:/res/select2.png);}");

} // namespace

CarouselImageWindow::CarouselImageWindow(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::CarouselImageWindowClass>())
    , loader(new DownLoadImageTherad(this))
{
    ui->setupUi(this);
    setFixedSize(800, 500);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);

    // Set before the animation exists, so imageOpacity reads 1 and the current picture draws fully
    // opaque until the first switch.
    setProperty(kOpacity, 1.0);
    opacityAnimation = new QPropertyAnimation(this, kOpacity, this);
    opacityAnimation->setDuration(kFadeMs);
    opacityAnimation->setStartValue(1.0);
    opacityAnimation->setEndValue(0.0);

    // The leading stretch pushes the indicator row, added later by buildIndicators, to the bottom
    // of the window, 20 px above its edge.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 20);
    column->addStretch();

    connect(loader, &DownLoadImageTherad::downSuccess, this, &CarouselImageWindow::slotAddAllImage);
    connect(&switchTimer, &QTimer::timeout, this, &CarouselImageWindow::onImageChangeTimeout);
    // Each animation step repaints the window, which makes the fade visible.
    connect(opacityAnimation, &QPropertyAnimation::valueChanged, this, [this] { update(); });
    connect(ui->btnPrePic, &QPushButton::clicked, this, &CarouselImageWindow::onImageSwitchExL);
    connect(ui->btnNextPic, &QPushButton::clicked, this, &CarouselImageWindow::onImageSwitchExR);
    connect(ui->btnClose, &QPushButton::clicked, this, [this] {
        close();
        emit sglIsClose();
    });
}

CarouselImageWindow::~CarouselImageWindow()
{
    // Before anything of the window goes: the loader may still be fetching.
    loader->stop();
}

void CarouselImageWindow::clearUrls()
{
    linkUrls.clear();
    imageUrls.clear();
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
    // Until its pictures are taken in, a load is under way even when the thread has ended.
    if (loadUnderWay) {
        reloadPending = true;
        return;
    }
    reloadPending = false;
    loadUnderWay = true;
    loader->setUrls(imageUrls);
    loader->start();
}

void CarouselImageWindow::setImagePaths(const QStringList& paths)
{
    imagePaths = paths;
}

void CarouselImageWindow::slotAddAllImage()
{
    // wait blocks until the loader thread has finished, so its results are never read while it
    // still runs.
    loader->wait();
    loadUnderWay = false;
    if (reloadPending) {
        // A newer load was asked for while this one ran: its pictures are the ones to show.
        startDownload();
        return;
    }
    const auto pictures = loader->pictures();
    // A load that brought no picture at all leaves the pictures on show as they are.
    if (pictures.isEmpty())
        return;

    QStringList paths;
    QStringList links;
    for (const DownLoadImageTherad::Picture& picture : pictures) {
        paths << picture.path;
        // picture.index points back into the addresses of this load, so each picture keeps its own
        // link even when fewer pictures than addresses arrived; an index with no link gives an
        // empty string, and a click then opens nothing.
        links << linkUrls.value(picture.index);
    }
    imagePaths = paths;
    shownLinks = links;
    startShow();
    emit sglShow();
}

void CarouselImageWindow::startShow()
{
    // Stops any switch or fade of the previous set and resets the opacity, so the first new
    // picture shows fully.
    switchTimer.stop();
    opacityAnimation->stop();
    setProperty(kOpacity, 1.0);
    currentIndex = 0;
    buildIndicators();
    if (imagePaths.isEmpty())
        return;
    checkIndicator(currentIndex);
    currentPixmap.load(imagePaths.at(currentIndex));
    // Both pixmaps hold picture 0, so a paint before the first switch shows it whatever the
    // opacity.
    nextPixmap = currentPixmap;
    // A single picture never switches; a hidden window gets its timer from showEvent once shown.
    if (imagePaths.size() > 1 && isVisible())
        switchTimer.start(kSwitchMs);
    update();
}

void CarouselImageWindow::buildIndicators()
{
    // A repeated load replaces the row: one indicator per picture on show.
    delete indicatorRow;
    indicatorButtons.clear();
    // Replacing the group drops the old group's connection; the new one gets ids 0 to n-1,
    // matching the indices of imagePaths.
    indicatorGroup = std::make_unique<QButtonGroup>();
    indicatorGroup->setExclusive(true);

    indicatorRow = new QWidget(this);
    auto* row = new QHBoxLayout(indicatorRow);
    row->setSpacing(10);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    for (int i = 0; i < imagePaths.size(); ++i) {
        auto* button = new QPushButton(indicatorRow);
        button->setFixedSize(kIndicatorSize, kIndicatorSize);
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(kIndicatorStyle);
        row->addWidget(button);
        indicatorGroup->addButton(button, i);
        indicatorButtons.append(button);
    }
    row->addStretch();
    connect(indicatorGroup.get(), &QButtonGroup::idClicked, this,
            &CarouselImageWindow::onImageSwitchButtonClicked);
    // Added after the constructor's stretch, so the row sits at the bottom of the column.
    static_cast<QVBoxLayout*>(layout())->addWidget(indicatorRow);
}

void CarouselImageWindow::checkIndicator(int index)
{
    // Out-of-range indices, as with an empty set, are ignored.
    if (index >= 0 && index < indicatorButtons.size())
        indicatorButtons.at(index)->setChecked(true);
}

int CarouselImageWindow::fadeMs() const
{
    return opacityAnimation->duration();
}

void CarouselImageWindow::onImageChangeTimeout()
{
    if (imagePaths.size() < 2)
        return;
    // Example with three pictures at index 2: currentPixmap gets picture 2, the index wraps to (2
    // + 1) % 3 = 0, nextPixmap gets picture 0, and the fade runs from picture 2 to picture 0.
    currentPixmap.load(imagePaths.at(currentIndex));
    currentIndex = (currentIndex + 1) % imagePaths.size();
    nextPixmap.load(imagePaths.at(currentIndex));
    checkIndicator(currentIndex);
    // Restarting from the start value puts the outgoing picture back at full opacity even when a
    // fade was still running.
    opacityAnimation->stop();
    opacityAnimation->start();
}

void CarouselImageWindow::onImageSwitchExR()
{
    if (imagePaths.size() < 2)
        return;
    // The index steps forward here and onImageSwitchButtonClicked steps it back one, so the fade
    // runs from the picture on show to the next; e.g. 1 of 3 becomes 2, then 1, then fades to 2.
    currentIndex = (currentIndex + 1) % imagePaths.size();
    onImageSwitchButtonClicked(currentIndex);
}

void CarouselImageWindow::onImageSwitchExL()
{
    if (imagePaths.size() < 2)
        return;
    // Wraps from the first picture to the last; e.g. index 0 of 4 becomes 3.
    currentIndex = currentIndex == 0 ? imagePaths.size() - 1 : currentIndex - 1;
    onImageSwitchButtonClicked(currentIndex);
}

void CarouselImageWindow::onImageSwitchButtonClicked(int buttonId)
{
    if (imagePaths.size() < 2 || buttonId < 0 || buttonId >= imagePaths.size())
        return;
    // The picture before the chosen one shows at once and fades out to reveal the chosen one.
    currentIndex = buttonId == 0 ? imagePaths.size() - 1 : buttonId - 1;
    onImageChangeTimeout();
    // Restarting the timer gives a picture chosen by hand the full 3.5 s before the next automatic
    // switch.
    if (isVisible())
        switchTimer.start(kSwitchMs);
    update();
}

double CarouselImageWindow::imageOpacity() const
{
    return property(kOpacity).toDouble();
}

void CarouselImageWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect target = rect();
    // Every paint scales the picture to the window size, ignoring its aspect ratio.
    const auto draw = [&](const QPixmap& picture, double opacity) {
        if (picture.isNull())
            return;
        painter.setOpacity(opacity);
        painter.drawPixmap(target, picture.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
    };
    if (imagePaths.isEmpty()) {
        draw(QPixmap(kFallbackPicture), 1.0);
    } else if (imagePaths.size() == 1) {
        draw(currentPixmap, 1.0);
    } else {
        // The incoming picture lies beneath at full opacity, and the outgoing one fades on top;
        // once the fade ends at 0, only the incoming one remains visible.
        draw(nextPixmap, 1.0);
        draw(currentPixmap, imageOpacity());
    }
}

void CarouselImageWindow::mousePressEvent(QMouseEvent* event)
{
    // value gives an empty string when currentIndex lies past the end of shownLinks, as with no
    // links at all.
    const QString link = shownLinks.value(currentIndex);
    if (link.isEmpty()) {
        event->accept();
        return;
    }
    ServiceUrl::openLink(link);
    qDebug().noquote() << "Advertisement opened:" << link;
    // Only a press on a picture with a link reaches QWidget; one without is accepted and handled
    // no further.
    QWidget::mousePressEvent(event);
}

void CarouselImageWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Restarts switching that hideEvent stopped; the isActive check keeps a running timer from
    // being reset.
    if (imagePaths.size() > 1 && !switchTimer.isActive())
        switchTimer.start(kSwitchMs);
}

void CarouselImageWindow::hideEvent(QHideEvent* event)
{
    // Nothing to switch while nobody sees it.
    switchTimer.stop();
    QWidget::hideEvent(event);
}
