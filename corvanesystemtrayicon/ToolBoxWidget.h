#pragma once

#include <QWidget>

// The tool box page.
class ToolBoxWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ToolBoxWidget)

public:
    explicit ToolBoxWidget(QWidget* parent = nullptr);
};
