#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class AnimationWgt;
}

// The waiting page of the login window: the turning logo, "正在登录。。。" and "取消".
class AnimationWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(AnimationWgt)

public:
    explicit AnimationWgt(QWidget* parent = nullptr);
    ~AnimationWgt() override;

signals:
    void sglCaccelLogin();

private slots:
    void slotCancelLogin();

private:
    std::unique_ptr<Ui::AnimationWgt> ui;
};
