#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class ErrorMsgWgt;
}

// The failure page of the login window: a warning icon, a title, a rich-text list of likely
// causes, "返回", and links to customer service and the help page. It starts with the texts of a
// failure of unknown kind.
class ErrorMsgWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ErrorMsgWgt)

public:
    explicit ErrorMsgWgt(QWidget* parent = nullptr);
    ~ErrorMsgWgt() override;

    void setTitle(QString title);
    // Rich text; links in it open in the default browser.
    void setMessage(QString message);

signals:
    void sglReturn();

private slots:
    void slotBtnCustomer();
    void slotBtnHelpInfo();

private:
    std::unique_ptr<Ui::ErrorMsgWgt> ui;
};
