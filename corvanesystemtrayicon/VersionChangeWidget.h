#pragma once

#include <QWidget>

#include <memory>

class VerChangeWgt;
namespace Ui { class VersionChangeWidget; }

// The model conversion page: the pricing rules and the button that opens the conversion form
// when the balance covers the minimum charge.
class VersionChangeWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(VersionChangeWidget)

public:
    explicit VersionChangeWidget(QWidget* parent = nullptr);
    ~VersionChangeWidget() override;

signals:
    // A conversion was submitted: the user goes on to the rendering page.
    void sglJumpPage();

private slots:
    void slotBtnCommit();

private:
    std::unique_ptr<Ui::VersionChangeWidget> ui;
    std::unique_ptr<VerChangeWgt> form;
};
