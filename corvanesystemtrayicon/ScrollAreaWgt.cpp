#include "ScrollAreaWgt.h"
#include "ui_ScrollAreaWgt.h"

#include <QMutexLocker>
#include <QScrollBar>
#include <QWheelEvent>

namespace {
constexpr int kWheelNotchPx = 25;
// Pitch of collapsed task rows: 76 px high, 10 px apart.
constexpr int kRowPitchPx = 86;
constexpr int kLastRowSlackPx = 56;
constexpr int kScrollBarUnits = 100;
} // namespace

ScrollAreaWgt::ScrollAreaWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::ScrollAreaWgt>())
{
    ui->setupUi(this);
    ui->centerWgt->move(0, 0);
    ui->centerWgt->setFixedWidth(960);
    connect(ui->verticalScrollBar, &QScrollBar::valueChanged, this, &ScrollAreaWgt::slotChangeVal);
    ui->verticalScrollBar->setRange(0, kScrollBarUnits);
}

ScrollAreaWgt::~ScrollAreaWgt() = default;

void ScrollAreaWgt::addWidget(QWidget* row)
{
    if (!row)
        return;
    bool held = false;
    {
        QMutexLocker lock(&rowsLock);
        held = rows.contains(row);
        if (!held)
            rows.append(row);
    }
    if (held) {
        moveWidget(row, 0);
    } else {
        ui->verticalLayout_2->insertWidget(0, row);
    }
    // A row never hidden shows along with the area; showing it while the area is hidden would
    // style its whole tree before anyone can see it.
    if (isVisible() || row->testAttribute(Qt::WA_WState_ExplicitShowHide))
        row->show();
}

QWidget* ScrollAreaWgt::rowParent() const
{
    return ui->centerWgt;
}

bool ScrollAreaWgt::removeWidget(QWidget* row)
{
    {
        QMutexLocker lock(&rowsLock);
        if (!row || rows.removeAll(row) == 0)
            return false;
    }
    ui->verticalLayout_2->removeWidget(row);
    row->hide();
    return true;
}

bool ScrollAreaWgt::moveWidget(QWidget* row, int index)
{
    {
        QMutexLocker lock(&rowsLock);
        if (!row || !rows.contains(row))
            return false;
    }
    ui->verticalLayout_2->removeWidget(row);
    // Rows sit above the tips label; whatever follows it stays below the rows.
    const int rowCount = ui->verticalLayout_2->indexOf(ui->labTips);
    ui->verticalLayout_2->insertWidget(qBound(0, index, rowCount), row);
    return true;
}

QList<QWidget*> ScrollAreaWgt::rowWidgets() const
{
    QList<QWidget*> result;
    const int rowCount = ui->verticalLayout_2->indexOf(ui->labTips);
    for (int i = 0; i < rowCount; ++i) {
        if (QWidget* row = ui->verticalLayout_2->itemAt(i)->widget())
            result.append(row);
    }
    return result;
}

void ScrollAreaWgt::resizeContent(int width)
{
    const int contentWidth = qMax(width - 32, 0);
    ui->centerWgt->move(0, 0);
    ui->bkWgt->setFixedWidth(contentWidth);
    ui->centerWgt->setFixedWidth(contentWidth);
}

void ScrollAreaWgt::clampToRows(int rowCount)
{
    // Never below 0: a limit above the top would push the content down out of place.
    const int limit = qMax(rowCount * kRowPitchPx - kLastRowSlackPx, 0);
    if (scrollOffset < limit)
        return;
    scrollOffset = limit;
    if (scrollStep == 0)
        scrollStep = 1;
    slotChangeVal(scrollOffset / scrollStep);
    ui->verticalScrollBar->setValue(scrollOffset / qMax(scrollStep, 1));
}

void ScrollAreaWgt::moveContent(int value)
{
    ui->centerWgt->move(0, -(value * scrollStep));
}

void ScrollAreaWgt::wheelEvent(QWheelEvent* event)
{
    scrollStep = currentStep();
    if (event->angleDelta().y() <= 0) {
        scrollOffset = qMin(scrollOffset + kWheelNotchPx, scrollStep * kScrollBarUnits);
    } else {
        scrollOffset = qMax(scrollOffset - kWheelNotchPx, 0);
    }
    if (scrollStep == 0)
        scrollStep = 1;
    const int value = scrollOffset / scrollStep;
    moveContent(value);
    ui->verticalScrollBar->setValue(value);
    event->accept();
}

void ScrollAreaWgt::slotChangeVal(int value)
{
    scrollStep = currentStep();
    scrollOffset = value * scrollStep;
    ui->centerWgt->move(0, -scrollOffset);
}

void ScrollAreaWgt::slotGetWidth()
{
    int sum = 0;
    int count = 0;
    {
        QMutexLocker lock(&rowsLock);
        count = rows.size();
    }
    for (int i = 0; i < count; ++i) {
        QMutexLocker lock(&rowsLock);
        if (i < rows.size() && rows[i])
            sum += rows[i]->height();
    }
    ui->verticalScrollBar->setRange(0, sum);
    totalHeight = sum;
}

// The tips label sits below the shown rows, so its position is their height with spacing.
int ScrollAreaWgt::currentStep()
{
    ui->verticalLayout_2->activate();
    return ui->labTips->y() / kScrollBarUnits;
}
