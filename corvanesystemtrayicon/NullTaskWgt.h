#pragma once

#include <memory>

#include <QUrl>
#include <QWidget>

namespace Ui {
class NullTaskWgt;
}

// What a task page shows instead of its rows when it has nothing to list. Mode 2, for the
// walkthrough task list, shows a caller-given message at a fitted width with a link to the
// walkthrough service's site under it.
class NullTaskWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(NullTaskWgt)

public:
    static constexpr int kWalkthroughMode = 2;

    explicit NullTaskWgt(QWidget* parent = nullptr);
    ~NullTaskWgt() override;

    // Applied by the next fitWidth; nothing changes on screen now.
    void setMode(int mode);
    void fitWidth(const QString& text);
    // The walkthrough site is a setting of the owner; only http and https are taken.
    bool setLinkUrl(const QUrl& url);

private:
    std::unique_ptr<Ui::NullTaskWgt> ui;
    int mode = 0;
};
