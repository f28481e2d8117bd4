#pragma once

#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace Ui { class PluginFixedWgt; }

// The plug-in repair's result: one row per 3ds Max installation the repair worked on. Rows are
// gathered first and placed once, by finishLayout; the window grows to fit them.
class PluginFixedWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(PluginFixedWgt)

public:
    explicit PluginFixedWgt(QWidget* parent = nullptr);
    ~PluginFixedWgt() override;

    void addMessageWgt(QWidget* row);
    void finishLayout();

private:
    // Declared before the form: the rows it holds belong to wgtMaxMessage once installed there.
    QVBoxLayout messageLayout;
    std::unique_ptr<Ui::PluginFixedWgt> ui;
};
