#pragma once
// The tray menu: a frameless popup hosting the QML menu document, whose click signals it turns
// into seven signals of its own.

#include <QWidget>

#include <memory>

class QQuickWidget;

namespace Ui {
class CorvaneSystemTrayIconContextMenu;
}

class CorvaneSystemTrayIconContextMenu final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(CorvaneSystemTrayIconContextMenu)

public:
    explicit CorvaneSystemTrayIconContextMenu(QWidget* parent = nullptr);
    ~CorvaneSystemTrayIconContextMenu() override;

    QQuickWidget* quickWidget() const;

signals:
    void checkUpdate();
    void logout();
    void exit();
    void mxzh();
    void cjxf();
    void qjfb();
    void mrcj();

private:
    std::unique_ptr<Ui::CorvaneSystemTrayIconContextMenu> m_ui;
};
