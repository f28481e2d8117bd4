/*
 * Animates the highlight under an input field with a 5 ms timer that moves both ends 3 px per
 * tick, out from the centre or back to it. paintEvent draws the two halves from the centre to each
 * end.
 */
#include "HLineEx.h"
#include "ui_HLineEx.h"

#include <QPainter>

namespace {
constexpr int kStepMs = 5;
constexpr int kStepPx = 3;
const QColor kBaseColour(0xE4, 0xEA, 0xEC);
const QColor kHighlightColour(0x3E, 0x8E, 0xF7);
} // namespace

HLineEx::HLineEx(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::HLineEx>())
    , timer(new QTimer(this))
{
    ui->setupUi(this);
    connect(timer, &QTimer::timeout, this, &HLineEx::slotTimeOut);
    // Taken from the form's size: the first expansion starts here whatever the layout does later.
    rightEnd = width() / 2;
    leftEnd = width() / 2;
}

HLineEx::~HLineEx() = default;

void HLineEx::startExpand()
{
    collapsing = false;
    timer->start(kStepMs);
}

void HLineEx::startCollapse()
{
    collapsing = true;
    timer->start(kStepMs);
}

void HLineEx::resumeAnimation()
{
    timer->start(kStepMs);
}

void HLineEx::slotTimeOut()
{
    const int w = width();
    if (!collapsing) {
        highlighted = true;
        rightEnd += kStepPx;
        leftEnd -= kStepPx;
        update();
        // Example: at width 200 both ends start at 100; after 34 ticks the right end is at 202 and
        // is clamped to 200, and the left end goes from -2 to 0.
        if (rightEnd >= w) {
            rightEnd = w;
            leftEnd = 0;
            timer->stop();
        }
        return;
    }
    rightEnd -= kStepPx;
    leftEnd += kStepPx;
    update();
    if (rightEnd <= w / 2) {
        rightEnd = w / 2;
        leftEnd = w / 2;
        timer->stop();
        // Cleared only when fully collapsed, so the highlight stays drawn while it shrinks.
        highlighted = false;
    }
}

void HLineEx::paintEvent(QPaintEvent*)
{
    const int w = width();
    QPainter painter(this);
    painter.setPen(QPen(kBaseColour, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // The grey base line is always drawn; the blue highlight goes over it.
    painter.drawLine(0, 0, w, 0);
    if (!highlighted)
        return;
    painter.setPen(QPen(kHighlightColour, 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawLine(w / 2, 0, rightEnd, 0);
    painter.drawLine(w / 2, 0, leftEnd, 0);
}
