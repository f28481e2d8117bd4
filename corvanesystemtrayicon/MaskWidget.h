#pragma once

#include <QDialog>

#include <memory>

namespace Ui { class MaskWidget; }

// The dark translucent cover laid over the main window while a message box is up.
class MaskWidget final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(MaskWidget)

public:
    explicit MaskWidget(QWidget* parent = nullptr);
    ~MaskWidget() override;

private:
    std::unique_ptr<Ui::MaskWidget> ui;
};
