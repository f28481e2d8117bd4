/*
 * Paints a turning picture. A coarse timer started by startAnimation steps the angle by six
 * degrees per tick and asks for a repaint. paintEvent then draws the picture turned by that angle,
 * with the short mark upright on top. The timer id doubles as the running flag and is -1 when
 * stopped.
 */
#include "QueueTaskWgt.h"

#include <QPainter>
#include <QTimerEvent>

namespace {
constexpr int kStepDegrees = 6;
// An 80 by 80 square centred on the origin, which after translation is the widget's centre.
const QRect kPictureSquare(-40, -40, 80, 80);
// The product's short mark; it completes the logo picture, which has no lettering.
const QString kShortMark = QStringLiteral("CVN");
} // namespace

QueueTaskWgt::QueueTaskWgt(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

QueueTaskWgt::~QueueTaskWgt() = default;

QSize QueueTaskWgt::sizeHint() const
{
    return {25, 25};
}

void QueueTaskWgt::startAnimation()
{
    // A restart begins at 0 degrees; a running timer is kept rather than doubled.
    angle = 0;
    if (timerId == -1)
        timerId = startTimer(delay, Qt::CoarseTimer);
}

void QueueTaskWgt::stopAnimation()
{
    if (timerId != -1)
        killTimer(timerId);
    timerId = -1;
    // Repaints so the still picture replaces the turned one.
    update();
}

void QueueTaskWgt::setAnimationDelay(int newDelay)
{
    // A running timer is restarted so the new delay holds from now on.
    if (timerId != -1) {
        killTimer(timerId);
        delay = newDelay;
        timerId = startTimer(delay, Qt::CoarseTimer);
        return;
    }
    delay = newDelay;
}

void QueueTaskWgt::setDisplayedWhenStopped(bool state)
{
    displayedWhenStopped = state;
    update();
}

void QueueTaskWgt::setColor(const QColor& newColor)
{
    brushColor = newColor;
    update();
}

void QueueTaskWgt::onProgress(short _progress)
{
    progress = _progress;
}

void QueueTaskWgt::timerEvent(QTimerEvent* event)
{
    // Timers this widget did not start here go on to QWidget.
    if (event->timerId() != timerId) {
        QWidget::timerEvent(event);
        return;
    }
    // The angle wraps: 354 + 6 gives 0.
    angle = (angle + kStepDegrees) % 360;
    update();
}

void QueueTaskWgt::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isAnimated() && !displayedWhenStopped) {
        // Stopped and not meant to show while stopped: the picture is stretched unturned over the
        // whole widget.
        painter.drawPixmap(rect(), pixmap);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    QColor invisible = brushColor;
    invisible.setAlpha(0);
    painter.setBrush(QBrush(invisible, Qt::SolidPattern));

    painter.save();
    painter.translate(QRectF(rect()).center());
    // The 30-degree offset means that at angle 0 the picture stands turned back by 30 degrees.
    painter.rotate(static_cast<qreal>(angle) - 30.0);
    painter.drawPixmap(kPictureSquare, pixmap);
    // Restoring drops the rotation, so the mark drawn next stays upright.
    painter.restore();

    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(16);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    painter.setFont(font);
    // The restore also dropped the translation, so it is applied again to centre the mark in the
    // same square.
    painter.translate(QRectF(rect()).center());
    painter.setPen(QPen(Qt::white, 10, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawText(kPictureSquare, Qt::AlignCenter, kShortMark);
}
