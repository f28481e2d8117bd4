/*
 * Pages through a list with seven numbered buttons plus Previous and Next. With more pages than
 * buttons, markPage renumbers a sliding window of buttons around the current page, so a button's
 * text, not its id, is the page it selects. The current page is guarded by a mutex, and a serial
 * number lets only the latest selection mark a button.
 */
#include "PageChangeWgt.h"
#include "ui_PageChangeWgt.h"

#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>

PageChangeWgt::PageChangeWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::PageChangeWgtClass>())
{
    ui->setupUi(this);
    pageButtons = {ui->btn1, ui->btn2, ui->btn3, ui->btn4, ui->btn5, ui->btn6, ui->btn7};
    for (int i = 0; i < pageButtons.size(); ++i)
        buttonGroup.addButton(pageButtons[i], i + 1);
    connect(&buttonGroup, &QButtonGroup::idClicked, this, &PageChangeWgt::slotCurBtnClicked);
    connect(ui->btnPre, &QPushButton::clicked, this, &PageChangeWgt::slotBtnPre);
    connect(ui->btnNext, &QPushButton::clicked, this, &PageChangeWgt::slotBtnNext);
}

PageChangeWgt::~PageChangeWgt() = default;

void PageChangeWgt::setPageCount(int count)
{
    // A negative count becomes zero; an unchanged count returns early, which keeps the current
    // page.
    count = qMax(count, 0);
    if (count == pageCount)
        return;
    pageCount = count;
    resetPages();
    showPageButtons();
    // resetPages numbered the buttons for the previous window width; a button that only now
    // came back would otherwise show a page number from an older list.
    markPage(currentPage());
}

void PageChangeWgt::setCurPage(int page, bool emitSignal)
{
    quint64 serial = 0;
    {
        QMutexLocker lock(&pageLock);
        curPage = page;
        serial = ++selectionSerial;
    }
    if (emitSignal) {
        // A receiver of the signal may delete this widget or choose another page; the QPointer and
        // the serial check stop a stale mark in either case.
        QPointer<PageChangeWgt> alive(this);
        emit sglCurPage(page);
        if (!alive)
            return;
        QMutexLocker lock(&pageLock);
        if (serial != selectionSerial)
            return;
    }
    markPage(page);
}

void PageChangeWgt::resetPages()
{
    pageButtons = {ui->btn1, ui->btn2, ui->btn3, ui->btn4, ui->btn5, ui->btn6, ui->btn7};
    // Only the first button stays visible; showPageButtons then shows as many buttons as the count
    // needs.
    for (int i = 1; i < pageButtons.size(); ++i)
        pageButtons[i]->hide();
    setCurPage(1, false);
}

void PageChangeWgt::showPageButtons()
{
    const int count = pageCount;
    // Above seven pages, an even count uses a six-button window and an odd count uses seven.
    evenCount = count % 2 == 0 ? 1 : 0;
    if (count <= pageButtons.size()) {
        for (int i = 0; i < count; ++i) {
            pageButtons[i]->setText(QString::number(i + 1));
            pageButtons[i]->show();
        }
        return;
    }
    const int shown = evenCount ? 6 : 7;
    for (int i = 0; i < shown; ++i)
        pageButtons[i]->show();
}

int PageChangeWgt::currentPage() const
{
    QMutexLocker lock(&pageLock);
    return curPage;
}

void PageChangeWgt::slotCurBtnClicked(int id)
{
    QAbstractButton* button = buttonGroup.button(id);
    if (!button)
        return;
    bool ok = false;
    const int page = button->text().toInt(&ok, 10);
    if (ok)
        setCurPage(page, true);
}

void PageChangeWgt::slotBtnPre()
{
    int page = 0;
    {
        QMutexLocker lock(&pageLock);
        if (curPage <= 1)
            return;
        // The page is decremented under the lock, so two quick clicks cannot both read the old
        // page.
        page = --curPage;
    }
    setCurPage(page, true);
}

void PageChangeWgt::slotBtnNext()
{
    int page = 0;
    {
        QMutexLocker lock(&pageLock);
        // At or past the last page, and with no pages at all, there is nowhere to go.
        if (curPage >= pageCount)
            return;
        page = ++curPage;
    }
    setCurPage(page, true);
}

// Numbers the window of buttons around page and checks the one that shows it. Where no button
// shows page, the previous check stays.
void PageChangeWgt::markPage(int page)
{
    const int count = pageCount;
    if (count <= pageButtons.size()) {
        if (page >= 1 && page <= count)
            pageButtons[page - 1]->setChecked(true);
        return;
    }
    int first = 1;
    int width = 7;
    if (!evenCount) {
        // With an odd count, e.g. 20 pages at page 10, first is 7 and the buttons read 7 to 13
        // with 10 in the middle; from page 18 on, the window stays at 14 to 20.
        if (page > count - 3)
            first = count - 6;
        else if (page > 3)
            first = page - 3;
    } else {
        // With an even count, e.g. 20 pages at page 10, first is 8 and the buttons read 8 to 13
        // with the current page third; from page 18 on, the window is 15 to 20.
        width = 6;
        if (page <= 2)
            first = 1;
        else if (page > count - 3)
            first = count - 5;
        else
            first = page - 2;
    }
    for (int i = 0; i < width; ++i)
        pageButtons[i]->setText(QString::number(first + i));
    const int index = page - first;
    if (index >= 0 && index < width)
        pageButtons[index]->setChecked(true);
}
