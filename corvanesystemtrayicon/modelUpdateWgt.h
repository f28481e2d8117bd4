#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class modelUpdateWgt;
}

// Stands in for a page while its feature is being upgraded.
class modelUpdateWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(modelUpdateWgt)

public:
    explicit modelUpdateWgt(QWidget* parent = nullptr);
    ~modelUpdateWgt() override;

private:
    std::unique_ptr<Ui::modelUpdateWgt> ui;
};
