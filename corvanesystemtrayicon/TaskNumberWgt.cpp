/*
 * Draws a navigation-button badge from two stored values; each setter stores its value and
 * schedules a repaint. paintEvent draws the red tag when the label is non-empty, otherwise the
 * green pill when number is not kNoNumber, and otherwise nothing.
 */
#include "TaskNumberWgt.h"
#include "ui_TaskNumberWgt.h"

#include <QPainter>

TaskNumberWgt::TaskNumberWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TaskNumberWgt>())
{
    ui->setupUi(this);
}

TaskNumberWgt::~TaskNumberWgt() = default;

void TaskNumberWgt::setNumber(int n)
{
    number = n;
    update();
}

void TaskNumberWgt::setLabel(const QString& text, int width)
{
    label = text;
    labelWidth = width;
    update();
}

void TaskNumberWgt::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor green(qRgb(40, 167, 69));
    painter.setPen(green);
    painter.setBrush(green);

    if (label.isEmpty() && number != kNoNumber) {
        const QRect pill = rect();
        // A radius of half the height makes the ends fully round: a badge 20 pixels high gets
        // 10-pixel corners.
        const int radius = height() / 2;
        painter.drawRoundedRect(pill, radius, radius, Qt::AbsoluteSize);
        painter.setPen(Qt::white);
        painter.drawText(pill, Qt::AlignCenter, QString::number(number));
        return;
    }
    if (label.isEmpty())
        return;

    QFont font = painter.font();
    font.setPixelSize(11);
    font.setBold(true);
    font.setItalic(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    painter.setFont(font);
    const QColor red(255, 0, 0);
    painter.setPen(red);
    painter.setBrush(red);
    // The tag is always 14 pixels high and labelWidth wide from the top-left corner, whatever the
    // widget's size; its text box is 2 pixels narrower and 2 pixels down.
    painter.drawRoundedRect(QRect(0, 0, labelWidth, 14), 3, 3, Qt::AbsoluteSize);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 2, labelWidth - 2, 10), Qt::AlignCenter, label);
}
