#pragma once

#include <QStringList>
#include <QWidget>

#include <memory>

namespace Ui {
class LabelExWgt;
}
class QLabel;
class QPropertyAnimation;
class QTimer;
class QVBoxLayout;

// The header's one-line ticker: notice titles take turns every 10 s, the old one sliding up and
// out while the next rises in; a click opens the link of the title on show.
class LabelExWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(LabelExWgt)

public:
    static const char* const kIdleNotice;

    explicit LabelExWgt(QWidget* parent = nullptr);
    ~LabelExWgt() override;

    void clear();
    void addLinkUrl(const QString& link);
    void addTitle(const QString& title);
    // The release that ends a drag of the window opens nothing.
    void cancelClick();
    void showText(const QString& text);
    // Kept for callers that set a fixed line; shown like any other text.
    void setFixedText(const QString& text);

    // What the ticker shows now, whole even where the header cuts it short.
    QString currentText() const;

    QSize sizeHint() const override;

public slots:
    void slotTomeOut();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyStyle(const QString& style);
    // The old line leaves upwards by one height of h while the new one rises from two below.
    void setSlide(int w, int h);
    void setTitleWidth(int width);
    void fitTexts();

    std::unique_ptr<Ui::LabelExWgt> ui;
    QVBoxLayout* layout_ = nullptr;
    QLabel* outgoing_ = nullptr;
    QLabel* incoming_ = nullptr;
    QPropertyAnimation* outgoingAnimation_ = nullptr;
    QPropertyAnimation* incomingAnimation_ = nullptr;
    bool clickArmed_ = true;
    int index_ = -1;
    QStringList titles_;
    QStringList links_;
    QString fixedText_;
    QTimer* timer_ = nullptr;
    QString shownText_;
    QString previousText_;
    int titleWidth_ = -1; // asked by the title on show; -1 before the first title

};
