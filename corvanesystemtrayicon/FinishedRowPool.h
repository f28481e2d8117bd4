#pragma once

#include "FinishedTaskFilter.h"

#include <QList>
#include <QStringList>

class FinishTaskWgt;
class PageChangeWgt;
class ScrollAreaWgt;

// The ten finished-task rows a list page refills page after page, with the pager below them in the
// page's scroll area: which rows show, which were filled for the page on view, and which of those
// are checked. The finished page and the walkthrough list share it.
class FinishedRowPool final
{
public:
    static constexpr int kRows = FinishedTaskFilter::kRowsPerPage;

    // Creates the rows and the pager and gives them to area, which adopts them: rows top to bottom,
    // then the pager.
    explicit FinishedRowPool(ScrollAreaWgt* area);

    PageChangeWgt* pager() const { return m_pager; }
    const QList<FinishTaskWgt*>& rows() const { return m_rows; }
    const QList<FinishTaskWgt*>& shownRows() const { return m_shownRows; }

    // The row that shows list position j.
    FinishTaskWgt* rowAt(int position) const { return m_rows[position % kRows]; }
    // Every row shown before the last page of a list of size; on it, the rows past its end hidden
    // and every selection mark cleared.
    void hideSurplus(int size, int curPage);
    void clearShown() { m_shownRows.clear(); }
    // row, just filled, is shown and listed for the page on view.
    void showFilled(FinishTaskWgt* row);
    // 1-based page of a list of size, just shown: the last page pulls the area back onto its rows.
    void clampIfLast(int page, int size);

    // Order numbers of the checked rows on view, each once, in the order shown.
    QStringList checkedOrderNumbers() const;
    // Qt::Checked or Qt::Unchecked on every row on view; anything else changes nothing.
    void setAllChecked(int checkState);

private:
    ScrollAreaWgt* m_area = nullptr;
    QList<FinishTaskWgt*> m_rows;
    QList<FinishTaskWgt*> m_shownRows;
    PageChangeWgt* m_pager = nullptr;
};
