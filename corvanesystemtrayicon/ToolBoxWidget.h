#pragma once

#include "ToolBoxSettings.h"

#include <QWidget>

#include <array>
#include <memory>

class QToolButton;
namespace Ui { class ToolBoxWidgetClass; }

// The tool box page: six tools of the 3ds Max plug-in, one shown at a time, and the one switch
// (toolbox.ini) that lets the plug-in show its tool box. Only an eligible user may turn it.
class ToolBoxWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ToolBoxWidget)

public:
    // toolbox.ini and the previews in toolbox/res are the program folder's.
    explicit ToolBoxWidget(QWidget* parent = nullptr);
    ~ToolBoxWidget() override;

protected:
    // The state is applied, and the ribbon and the dashed line drawn, on repaints.
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void slotToolButton1();
    void slotToolButton2();
    void slotToolButton3();
    void slotToolButton4();
    void slotToolButton5();
    void slotToolButton6();
    void slotBtnUse();

private:
    void showTool(int index);
    std::array<QToolButton*, 6> toolButtons() const;
    void setToolSelected(QToolButton* button);
    bool isEligible() const;
    bool isToolBoxOff() const;
    void setToolBoxOpen(bool on);
    void setUseButtonEnabled(bool enabled);
    void setUseButtonText(const QString& text);
    void loadToolPreviews();
    void paintRibbon();
    void paintDashedLine();

    std::unique_ptr<Ui::ToolBoxWidgetClass> ui;
    QString programDir;
    ToolBoxSettings settings;
};
