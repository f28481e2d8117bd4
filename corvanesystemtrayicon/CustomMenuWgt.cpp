/*
 * A frameless task-action pop-up. setMenuMode picks one row of a fixed table of buttons, shows
 * only those and fixes the height to match. The hover filter swaps each listed button's icon, and
 * each click is re-emitted as a signal of its own. Moving the pointer out of the item area hides
 * the pop-up and emits sglTbtnRecover. A press that reaches the widget itself emits sglMenuHide.
 */
#include "CustomMenuWgt.h"
#include "ui_CustomMenuWgt.h"

#include "FramelessPopup.h"
#include "WindowCompositing.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>

// One flag for every CustomMenuWgt, handed by reference to FramelessPopup::onEvent on each event.
std::atomic_bool CustomMenuWgt::shadowCleared{false};

namespace {

// Used in mouseMoveEvent: with six visible items the lower bound is 6 × 43 = 258, inside the
// 274-pixel height of mode 3.
const int kItemHeight = 43;
// Not quite five and six full items with their margins; the pop-up has always been this tall.
const int kModeHeights[] = {61, 104, 231, 274, 104};

// resourcePicture("open_dir.png") gives ":/res/open_dir.png".
QString resourcePicture(const char* name)
{
    return QStringLiteral(":/res/") + QLatin1String(name);
}

} // namespace

CustomMenuWgt::CustomMenuWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::CustomMenuWgt>())
{
    // The form connects the hiding items to hide() first, so the pop-up is gone before the signal.
    ui->setupUi(this);
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setMouseTracking(true);

    // The effect is parented to the background it draws on. With offset 0, the 5-pixel gray blur
    // falls evenly on every side.
    auto* shadow = new QGraphicsDropShadowEffect(ui->wgtBackground);
    shadow->setBlurRadius(5);
    shadow->setColor(Qt::gray);
    shadow->setOffset(0);
    ui->wgtBackground->setGraphicsEffect(shadow);
    SeeThroughWindow::setUp(this, ui->wgtBackground);

    // Keyed by the button as a QObject*, so eventFilter can look up the watched object directly.
    // The three cancel and delete items share one pair, and tbtnRecovery has no entry, so its icon
    // never changes.
    hoverIcons_ = {
        {ui->tbtnOpenDir, {resourcePicture("open_dir.png"), resourcePicture("open_dir_hover.png")}},
        {ui->tbtnSendEmil, {resourcePicture("send_emil.png"), resourcePicture("send_emil_hover.png")}},
        {ui->tbtnBrowser, {resourcePicture("cloud_download.png"), resourcePicture("cloud_download_hover.png")}},
        {ui->tbtnSourceFile, {resourcePicture("cloud_download.png"), resourcePicture("cloud_source.png")}},
        {ui->tbtnMakeAnimation, {resourcePicture("full_view.png"), resourcePicture("full.png")}},
        {ui->tbtnDeleteTask, {resourcePicture("delete_task.png"), resourcePicture("delete_task_hover.png")}},
        {ui->tbtnCancelTask, {resourcePicture("delete_task.png"), resourcePicture("delete_task_hover.png")}},
        {ui->tbtnCancelZipTask, {resourcePicture("delete_task.png"), resourcePicture("delete_task_hover.png")}},
    };
    // Only these eight buttons get the filter, so only they swap icons.
    for (auto it = hoverIcons_.cbegin(); it != hoverIcons_.cend(); ++it)
        it.key()->installEventFilter(this);

    connect(ui->tbtnOpenDir, &QToolButton::clicked, this, &CustomMenuWgt::slotOpenDir);
    connect(ui->tbtnSendEmil, &QToolButton::clicked, this, &CustomMenuWgt::slotTbtnSendEmil);
    connect(ui->tbtnBrowser, &QToolButton::clicked, this, &CustomMenuWgt::slotTbtnBrowser);
    connect(ui->tbtnSourceFile, &QToolButton::clicked, this, &CustomMenuWgt::slotTbtnSourceFile);
    connect(ui->tbtnMakeAnimation, &QToolButton::clicked, this, &CustomMenuWgt::slotTbtnJumpToAnimation);
    connect(ui->tbtnDeleteTask, &QToolButton::clicked, this, &CustomMenuWgt::slotTbtnDeleteTask);
    connect(ui->tbtnCancelTask, &QToolButton::clicked, this, &CustomMenuWgt::slotTbtnCancelTask);
    connect(ui->tbtnCancelZipTask, &QToolButton::clicked, this, &CustomMenuWgt::slotTbtnCancelZipTask);
    // Signal to signal: a Recovery click is re-emitted as sglRecovery with no slot in between.
    connect(ui->tbtnRecovery, &QToolButton::clicked, this, &CustomMenuWgt::sglRecovery);
}

CustomMenuWgt::~CustomMenuWgt() = default;

void CustomMenuWgt::setMenuMode(int mode)
{
    // Rows are indexed by mode and line up with kModeHeights; for example, mode 4 shows Recovery
    // and Cancel Zip Task and is 104 pixels tall.
    const QList<QList<QToolButton*>> modeItems = {
        {ui->tbtnCancelZipTask},
        {ui->tbtnSendEmil, ui->tbtnCancelTask},
        {ui->tbtnOpenDir, ui->tbtnSendEmil, ui->tbtnBrowser, ui->tbtnSourceFile, ui->tbtnDeleteTask},
        {ui->tbtnOpenDir, ui->tbtnSendEmil, ui->tbtnBrowser, ui->tbtnSourceFile, ui->tbtnMakeAnimation, ui->tbtnDeleteTask},
        {ui->tbtnRecovery, ui->tbtnCancelZipTask},
    };
    // This check against the five rows also keeps the kModeHeights index in range. An invalid mode
    // leaves mode, items and height as they were.
    if (mode < 0 || mode >= modeItems.size())
        return;
    menuMode_ = mode;
    const QList<QToolButton*>& shown = modeItems.at(mode);
    // Every direct child button of the background that is not in the row is hidden. Switching from
    // mode 3 to mode 0 hides all six and shows only tbtnCancelZipTask.
    for (QToolButton* item : ui->wgtBackground->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
        item->setVisible(shown.contains(item));
    visibleItemCount_ = shown.size();
    setFixedHeight(kModeHeights[mode]);
}

bool CustomMenuWgt::event(QEvent* event)
{
    FramelessPopup::onEvent(this, event, shadowCleared);
    return QWidget::event(event);
}

bool CustomMenuWgt::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        // Enter shows the hover picture and Leave shows the normal one. The event still goes on to
        // the base filter, so the button handles it as usual.
        const auto it = hoverIcons_.constFind(watched);
        if (it != hoverIcons_.cend()) {
            static_cast<QToolButton*>(watched)->setIcon(
                QIcon(event->type() == QEvent::Enter ? it->hover : it->normal));
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CustomMenuWgt::mousePressEvent(QMouseEvent* event)
{
    // Presses that a button accepts stay with the button, so only presses on the widget itself
    // reach this and emit sglMenuHide after the base handler.
    FramelessPopup::keepPressFromWidgetsBelow(this);
    QWidget::mousePressEvent(event);
    emit sglMenuHide();
}

void CustomMenuWgt::mouseMoveEvent(QMouseEvent* event)
{
    // The strip above the pop-up still counts, so the pointer can go back to the button.
    const QPoint p = event->pos();
    // The lower bound follows the visible items. In mode 2 (five items) it is 215, so a move to y
    // = 220 hides the pop-up and emits sglTbtnRecover.
    if (p.x() < 0 || p.y() < -40 || p.x() > 188 || p.y() > visibleItemCount_ * kItemHeight) {
        hide();
        emit sglTbtnRecover();
    }
    QWidget::mouseMoveEvent(event);
}

// Each slot only re-emits; note that tbtnSendEmil leads to sglSendEmail.
void CustomMenuWgt::slotOpenDir() { emit sglOpenDir(); }
void CustomMenuWgt::slotTbtnSendEmil() { emit sglSendEmail(); }
void CustomMenuWgt::slotTbtnBrowser() { emit sglBrowser(); }
void CustomMenuWgt::slotTbtnSourceFile() { emit sglSourceFile(); }
void CustomMenuWgt::slotTbtnCancelTask() { emit sglCancelTask(); }
void CustomMenuWgt::slotTbtnCancelZipTask() { emit sglCancelZipTask(); }
void CustomMenuWgt::slotTbtnDeleteTask() { emit sglDeleteTask(); }
void CustomMenuWgt::slotTbtnJumpToAnimation() { emit sglJumpToAnimation(); }
