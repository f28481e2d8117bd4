#pragma once

#include <QWidget>

#include <memory>

namespace Ui { class PluginFixedByManualWgt; }

// The manual plug-in repair: the user types one 3ds Max folder and the start-up script is
// installed there; every outcome but a wrong folder is told in a message box, then the window hides.
class PluginFixedByManualWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(PluginFixedByManualWgt)

public:
    explicit PluginFixedByManualWgt(QWidget* parent = nullptr);
    ~PluginFixedByManualWgt() override;

    void resetAndShow();

private slots:
    void slotBtnSure();
    void slotBtnHelp();

private:
    std::unique_ptr<Ui::PluginFixedByManualWgt> ui;
};
