/*
 * Builds the tray's pop-up menu from its form, has SeeThroughWindow set it up around the quick
 * widget, and forwards each click signal of the QML root as this widget's signal of the same name
 * without the "Signal" ending. quickWidget() gives callers the hosting widget.
 */
#include "CorvaneSystemTrayIconContextMenu.h"

#include "ui_CorvaneSystemTrayIconContextMenu.h"

#include "WindowCompositing.h"

#include <QQuickItem>
#include <QQuickWidget>

CorvaneSystemTrayIconContextMenu::CorvaneSystemTrayIconContextMenu(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Popup),
      m_ui(std::make_unique<Ui::CorvaneSystemTrayIconContextMenu>())
{
    m_ui->setupUi(this);
    SeeThroughWindow::setUp(this, m_ui->quickWidget);
    // A document that failed to load has no root: the menu stays empty and emits nothing.
    QQuickItem* root = m_ui->quickWidget->rootObject();
    if (!root)
        return;
    // These string-based connections are resolved at run time, so a root without one of these
    // signals only makes that one connect fail with a warning; the others still connect.
    connect(root, SIGNAL(mxzhSignal()), this, SIGNAL(mxzh()));
    connect(root, SIGNAL(cjxfSignal()), this, SIGNAL(cjxf()));
    connect(root, SIGNAL(qjfbSignal()), this, SIGNAL(qjfb()));
    connect(root, SIGNAL(mrcjSignal()), this, SIGNAL(mrcj()));
    connect(root, SIGNAL(checkUpdateSignal()), this, SIGNAL(checkUpdate()));
    connect(root, SIGNAL(logoutSignal()), this, SIGNAL(logout()));
    connect(root, SIGNAL(exitSignal()), this, SIGNAL(exit()));
}

CorvaneSystemTrayIconContextMenu::~CorvaneSystemTrayIconContextMenu() = default;

QQuickWidget* CorvaneSystemTrayIconContextMenu::quickWidget() const
{
    return m_ui->quickWidget;
}
