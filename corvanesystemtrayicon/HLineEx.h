#pragma once

#include <memory>

#include <QTimer>
#include <QWidget>

namespace Ui {
class HLineEx;
}

// The thin line under an input field: a grey base line, and a blue highlight that can grow
// from the centre to both ends (expand) and shrink back into the centre (collapse).
class HLineEx final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(HLineEx)

public:
    explicit HLineEx(QWidget* parent = nullptr);
    ~HLineEx() override;

    void startExpand();
    void startCollapse();
    // Continues in the current mode.
    void resumeAnimation();

    bool isHighlighted() const { return highlighted; }
    bool isAnimating() const { return timer->isActive(); }
    // The two ends of the highlight: the first moves right while expanding, the second left.
    int firstEnd() const { return rightEnd; }
    int secondEnd() const { return leftEnd; }

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void slotTimeOut();

private:
    std::unique_ptr<Ui::HLineEx> ui;
    int rightEnd = 0;
    int leftEnd = 0;
    QTimer* timer = nullptr;
    bool collapsing = false;
    bool highlighted = false;
};
