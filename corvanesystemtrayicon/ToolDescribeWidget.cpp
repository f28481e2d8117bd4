#include "ToolDescribeWidget.h"

#include "ui_ToolDescribeWidget.h"

#include <QLabel>
#include <QMovie>
#include <QPixmap>
#include <QResizeEvent>

ToolDescribeWidget::ToolDescribeWidget(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::ToolDescribeWidgetClass>())
{
    ui->setupUi(this);
    // The form's 580 x 395 is the most the preview takes; see resizeEvent.
    ui->labMv->setMinimumSize(0, 0);
}

ToolDescribeWidget::~ToolDescribeWidget() = default;

// The main window at its least size leaves the panel 359 px: a preview of 395 px would be cut at
// top and bottom. It shrinks in proportion instead, clear of the tool row above and the button
// below, and takes its full size where there is room.
void ToolDescribeWidget::resizeEvent(QResizeEvent* event)
{
    const QSize full(580, 395);
    const int gap = 10;
    ui->labMv->setMaximumSize(full.scaled(full.width(), qMax(height() - 2 * gap, 1), Qt::KeepAspectRatio));
    QWidget::resizeEvent(event);
}

void ToolDescribeWidget::setMoviePath(const QString& path)
{
    auto next = std::make_unique<QMovie>(path);
    // The label takes the new movie before the old one goes, so it never holds a dead one.
    ui->labMv->setMovie(next.get());
    next->start();
    movie = std::move(next);
}

void ToolDescribeWidget::setDescription(const QString& text)
{
    ui->labFunc->setText(QStringLiteral("<p style='line-height:28px; width:100%; white-space: pre-wrap;'>")
                         + text + QStringLiteral("</p>"));
}

void ToolDescribeWidget::setStarCount(int count)
{
    for (int i = 0; i < count; ++i) {
        auto* star = new QLabel(this);
        star->setPixmap(QPixmap(QStringLiteral(":/res/star.png")));
        star->setFixedSize(12, 12);
        star->setScaledContents(true);
        ui->layoutStar->addWidget(star);
    }
    ui->labLevel->setText(QStringLiteral("推荐指数%1").arg(count * 2));
}
