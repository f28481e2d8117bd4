#pragma once

#include <QWidget>

#include <memory>

namespace Ui { class PluginMessageWgt; }

// One installation in the plug-in repair's result list: version, folder and how the repair went.
class PluginMessageWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(PluginMessageWgt)

public:
    explicit PluginMessageWgt(QWidget* parent = nullptr);
    ~PluginMessageWgt() override;

    // repaired false shows the failure text and icon.
    void setMessage(QString version, QString folder, bool repaired = true);

private:
    std::unique_ptr<Ui::PluginMessageWgt> ui;
};
