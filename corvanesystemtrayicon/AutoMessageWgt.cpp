/*
 * Shows a frameless, always-on-top tool strip of fixed size 300 x 56, and closes it 3 s after it
 * is built whether or not it has been shown by then; its events and presses go through the
 * FramelessPopup helpers, with one flag shared by every strip.
 */
#include "AutoMessageWgt.h"
#include "ui_AutoMessageWgt.h"

#include "FramelessPopup.h"

#include <QTimer>

std::atomic_bool AutoMessageWgt::shadowCleared{false};

AutoMessageWgt::AutoMessageWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::AutoMessageWgt>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setFixedSize(300, 56);
    m_closeTimer.setSingleShot(true);
    connect(&m_closeTimer, &QTimer::timeout, this, &QWidget::close);
    m_closeTimer.start(3000);
}

AutoMessageWgt::~AutoMessageWgt() = default;

bool AutoMessageWgt::event(QEvent* event)
{
    FramelessPopup::onEvent(this, event, shadowCleared);
    return QWidget::event(event);
}

void AutoMessageWgt::mousePressEvent(QMouseEvent* event)
{
    FramelessPopup::keepPressFromWidgetsBelow(this);
    QWidget::mousePressEvent(event);
}
