#pragma once

#include <QMenu>

// A menu that hides itself once the pointer wanders well away from it.
class CustomMenu final : public QMenu
{
    Q_OBJECT
    Q_DISABLE_COPY(CustomMenu)

public:
    explicit CustomMenu(QWidget* parent = nullptr);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};
