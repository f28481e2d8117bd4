#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

// Busy indicator: the logo picture turns about the centre with the short mark drawn still on
// top of it. Stopped, it shows the picture unturned across the whole widget.
class QueueTaskWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(QueueTaskWgt)
    Q_PROPERTY(int delay READ animationDelay WRITE setAnimationDelay)
    Q_PROPERTY(bool displayedWhenStopped READ isDisplayedWhenStopped WRITE setDisplayedWhenStopped)
    Q_PROPERTY(QColor color READ color WRITE setColor)

public:
    explicit QueueTaskWgt(QWidget* parent = nullptr);
    ~QueueTaskWgt() override;

    void setPixmap(const QString& path)
    {
        pixmap.load(path);
        update();
    }

    bool isAnimated() const { return timerId != -1; }
    int animationDelay() const { return delay; }
    bool isDisplayedWhenStopped() const { return displayedWhenStopped; }
    QColor color() const { return brushColor; }
    // Degrees the picture is turned by, a multiple of 6 below 360.
    int currentAngle() const { return angle; }

    QSize sizeHint() const override;

signals:
    void Finished();

public slots:
    void startAnimation();
    void stopAnimation();
    void setAnimationDelay(int delay);
    void setDisplayedWhenStopped(bool state);
    void setColor(const QColor& color);
    void onProgress(short _progress);

protected:
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int angle = 0;
    int timerId = -1;
    int delay = 20;
    bool displayedWhenStopped = false;
    // Painted with alpha 0, so it never shows; kept for callers that set it.
    QColor brushColor = Qt::green;
    short progress = 0;
    QPixmap pixmap;
};
