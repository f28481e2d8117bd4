#include "ScrollAreaWgt.h"
#include "ui_ScrollAreaWgt.h"

#include <QMutexLocker>
#include <QScrollBar>
#include <QSignalBlocker>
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
    ui->bkWgt->installEventFilter(this);
    ui->labTips->installEventFilter(this);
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
    contentWidth = qMax(width - 32, 0);
    ui->centerWgt->move(0, 0);
    fitContent();
}

// The pages ask for their own width less 32 px, more than the room their margins leave beside
// the scroll bar: the rows' right ends, where the download progress reads, would run under it.
// The clipping background takes the room the layout gives it and the content fits in it.
void ScrollAreaWgt::fitContent()
{
    if (contentWidth < 0)
        return;
    ui->centerWgt->setFixedWidth(qMin(contentWidth, ui->bkWgt->width()));
}

bool ScrollAreaWgt::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->bkWgt && event->type() == QEvent::Resize)
        fitContent();
    // Rows hidden or shown (another page, a row folded) move the end of the rows, as does a view
    // of another height: content scrolled past the new end comes back to it once the layout has
    // settled.
    const bool endMoved = (watched == ui->labTips && event->type() == QEvent::Move)
        || (watched == ui->bkWgt && event->type() == QEvent::Resize);
    if (endMoved && !endCheckPending) {
        endCheckPending = true;
        QMetaObject::invokeMethod(this, &ScrollAreaWgt::keepWithinEnd, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

// The content scrolls until the end of the rows (the top of the tips label) reaches the bottom of
// the view, and no further: past it the view would show nothing but empty space.
int ScrollAreaWgt::endOffset()
{
    ui->verticalLayout_2->activate();
    return qMax(ui->labTips->y() - ui->bkWgt->height(), 0);
}

void ScrollAreaWgt::keepWithinEnd()
{
    endCheckPending = false;
    const int end = endOffset();
    if (scrollOffset <= end)
        return;
    scrollStep = currentStep();
    const int value = scrollStep > 0 ? end / scrollStep : 0;
    scrollOffset = value * scrollStep;
    ui->centerWgt->move(0, -scrollOffset);
    const QSignalBlocker quiet(ui->verticalScrollBar);
    ui->verticalScrollBar->setValue(value);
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
        scrollOffset = qMin(scrollOffset + kWheelNotchPx, qMin(scrollStep * kScrollBarUnits, endOffset()));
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
    // The bar runs to 100, the content only to the end of its rows: the bar follows it back.
    if (scrollStep > 0 && value * scrollStep > endOffset()) {
        value = endOffset() / scrollStep;
        const QSignalBlocker quiet(ui->verticalScrollBar);
        ui->verticalScrollBar->setValue(value);
    }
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
