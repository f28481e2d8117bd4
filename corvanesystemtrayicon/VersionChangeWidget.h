#pragma once

#include <QWidget>

// The model conversion page.
class VersionChangeWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(VersionChangeWidget)

public:
    explicit VersionChangeWidget(QWidget* parent = nullptr);

signals:
    // A conversion was submitted: the user goes on to the rendering page.
    void sglJumpPage();
};
