#include "WindowCompositing.h"

#include <QBitmap>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QX11Info>

#include <atomic>

namespace {

std::atomic<WindowCompositing*> g_compositing{nullptr};

QRegion roundedRegion(const QRect& rect, int radius)
{
    if (radius <= 0)
        return QRegion(rect);
    QBitmap bits(rect.size());
    bits.fill(Qt::color0);
    QPainter painter(&bits);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(QRect(QPoint(0, 0), rect.size()), radius, radius);
    painter.end();
    return QRegion(bits).translated(rect.topLeft());
}

// Keeps a window cut to the outline of one of its panels while the panel moves or resizes. Where
// the panel casts a shadow, the cut keeps the shadow's innermost ring, drawn over the window's own
// background, so the panel keeps an edge.
class PanelCut final : public QObject
{
public:
    PanelCut(QWidget* window, QWidget* panel, int radius)
        : QObject(window)
        , window_(window)
        , panel_(panel)
        , radius_(radius)
        , ring_(panel != window && qobject_cast<QGraphicsDropShadowEffect*>(panel->graphicsEffect()) ? kShadowRing : 0)
    {
        window->installEventFilter(this);
        if (panel != window)
            panel->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
            apply();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void apply()
    {
        if (!window_ || !panel_)
            return;
        const QRect panel =
            QRect(panel_->mapTo(window_, QPoint(0, 0)), panel_->size()).adjusted(-ring_, -ring_, ring_, ring_);
        QRect shown = panel & window_->rect();
        // An empty mask would mean no mask at all: a panel slid out of view keeps one pixel.
        if (shown.isEmpty()) {
            const QPoint nearest(qBound(0, panel.x(), qMax(window_->width() - 1, 0)),
                                 qBound(0, panel.y(), qMax(window_->height() - 1, 0)));
            shown = QRect(nearest, QSize(1, 1));
        }
        if (shown == cut_)
            return;
        cut_ = shown;
        window_->setMask(roundedRegion(shown, shown == panel ? radius_ + ring_ : 0));
    }

    static constexpr int kShadowRing = 2;

    QPointer<QWidget> window_;
    QPointer<QWidget> panel_;
    int radius_;
    int ring_;
    QRect cut_;
};

// Paints what lay beneath a window when it was shown, and the window's background over it.
class BackdropPainter final : public QObject
{
public:
    BackdropPainter(QWidget* window, qreal opacity)
        : QObject(window)
        , window_(window)
        , opacity_(opacity)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            // Sent before the window is mapped, so the screen still shows what it will cover.
            backdrop_ = screenBeneath();
            break;
        case QEvent::Hide:
            backdrop_ = QPixmap();
            break;
        case QEvent::Paint:
            if (!backdrop_.isNull()) {
                QPainter painter(window_);
                painter.drawPixmap(window_->rect(), backdrop_);
                QColor cover = window_->palette().color(window_->backgroundRole());
                cover.setAlphaF(opacity_);
                painter.fillRect(window_->rect(), cover);
                return true;
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    QPixmap screenBeneath() const
    {
        const QRect area = window_->geometry();
        QScreen* screen = QGuiApplication::screenAt(area.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return {};
        return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    }

    QWidget* window_;
    qreal opacity_;
    QPixmap backdrop_;
};

} // namespace

WindowCompositing& WindowCompositing::current()
{
    static LinuxWindowCompositing linuxCompositing;
    WindowCompositing* compositing = g_compositing.load();
    return compositing ? *compositing : linuxCompositing;
}

void WindowCompositing::setCurrent(WindowCompositing* compositing)
{
    g_compositing.store(compositing);
}

bool LinuxWindowCompositing::seeThrough()
{
    if (!QX11Info::isPlatformX11())
        return true;
    return QX11Info::isCompositingManagerRunning();
}

void SeeThroughWindow::setUp(QWidget* window, QWidget* panel, int radius)
{
    if (WindowCompositing::current().seeThrough()) {
        window->setAttribute(Qt::WA_TranslucentBackground);
        return;
    }
    // A shadow of the whole window shows only in its see-through margin; drawn on an opaque window
    // it darkens the window's own edges. The panel casts it instead, as far as the cut shows it.
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(window->graphicsEffect());
    if (panel != window && shadow && !panel->graphicsEffect()) {
        auto* moved = new QGraphicsDropShadowEffect(panel);
        moved->setBlurRadius(shadow->blurRadius());
        moved->setColor(shadow->color());
        moved->setOffset(shadow->offset());
        window->setGraphicsEffect(nullptr);
        panel->setGraphicsEffect(moved);
    }
    new PanelCut(window, panel, radius);
}

void SeeThroughWindow::setOpacity(QWidget* window, qreal opacity)
{
    if (WindowCompositing::current().seeThrough()) {
        window->setWindowOpacity(opacity);
        return;
    }
    new BackdropPainter(window, opacity);
}
