/*
 * Keeps ten reusable finished-task rows and one pager inside a scroll area, plus a list of the
 * rows filled for the page on view. A page is drawn by calling hideSurplus, then clearShown, then
 * showFilled for each filled row. checkedOrderNumbers and setAllChecked act only on that shown
 * list, so clearShown must come before refilling; otherwise rows from the previous page would
 * still be counted.
 */
#include "FinishedRowPool.h"

#include "FinishTaskWgt.h"
#include "PageChangeWgt.h"
#include "ScrollAreaWgt.h"

FinishedRowPool::FinishedRowPool(ScrollAreaWgt* area)
    : m_area(area)
{
    QWidget* rowParent = m_area->rowParent();
    for (int i = 0; i < kRows; ++i)
        m_rows.append(new FinishTaskWgt(rowParent, false));
    m_pager = new PageChangeWgt(rowParent);
    // Each is put at the top: the area reads row 0 to row 9, then the pager.
    m_area->addWidget(m_pager);
    for (int i = kRows - 1; i >= 0; --i)
        m_area->addWidget(m_rows[i]);
}

void FinishedRowPool::hideSurplus(int size, int curPage)
{
    // size/kRows is the count of full pages. For example, size 25 gives 2, so pages 0 and 1 show
    // all ten rows and page 2 keeps rows 0 to 4.
    if (curPage < size / kRows) {
        for (FinishTaskWgt* row : qAsConst(m_rows)) {
            if (row->isHidden())
                row->show();
        }
        return;
    }
    for (int i = 0; i < m_rows.size(); ++i) {
        // An empty list (size 0) hides every row.
        if (i >= size % kRows)
            m_rows[i]->hide();
        m_rows[i]->clearChecked();
    }
}

void FinishedRowPool::showFilled(FinishTaskWgt* row)
{
    row->show();
    m_shownRows.append(row);
}

void FinishedRowPool::clampIfLast(int page, int size)
{
    // For size 25 the last page is 3 and rest is 5, so the area is clamped to five rows; a rest of
    // 0 asks for 11.
    if (page == size / kRows + 1) {
        const int rest = size % kRows;
        m_area->clampToRows(rest == 0 ? kRows + 1 : rest);
    }
}

QStringList FinishedRowPool::checkedOrderNumbers() const
{
    QStringList orders;
    for (FinishTaskWgt* row : m_shownRows) {
        // A row filled from several results is listed once per result but shows only the last.
        if (row->isChecked() && !orders.contains(row->orderNumber()))
            orders << row->orderNumber();
    }
    return orders;
}

void FinishedRowPool::setAllChecked(int checkState)
{
    // Qt::PartiallyChecked, the only other check state, leaves the rows as they are.
    if (checkState != Qt::Checked && checkState != Qt::Unchecked)
        return;
    for (FinishTaskWgt* row : qAsConst(m_shownRows))
        row->setChecked(checkState == Qt::Checked);
}
