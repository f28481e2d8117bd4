#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class UserTipsWgt;
}

// The service's user notice: a scrolling list of its terms and "我已知晓", which closes the panel.
// Nothing in the client shows it yet.
class UserTipsWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(UserTipsWgt)

public:
    explicit UserTipsWgt(QWidget* parent = nullptr);
    ~UserTipsWgt() override;

private:
    std::unique_ptr<Ui::UserTipsWgt> ui;
};
