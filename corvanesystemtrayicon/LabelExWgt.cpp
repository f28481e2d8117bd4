#include "LabelExWgt.h"
#include "ui_LabelExWgt.h"

#include "ServiceUrl.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

const char* const LabelExWgt::kIdleNotice = "请保证余额充足，欠费将停止渲染";

namespace {
const char kNormalStyle[] = "font-family:\"Microsoft YaHei\";font-size:13px;font-weight:solid;color:#37474f;";
const char kHoverStyle[] = "font-family:\"Microsoft YaHei\";font-size:13px;font-weight:solid;color:#3e8ef7;";
} // namespace

LabelExWgt::LabelExWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::LabelExWgt>())
{
    ui->setupUi(this);
    layout_ = new QVBoxLayout(this);
    outgoing_ = new QLabel(this);
    incoming_ = new QLabel(this);
    layout_->addWidget(outgoing_);
    layout_->addWidget(incoming_);
    outgoing_->hide();
    incoming_->hide();
    // The width is the ticker's to set (setTitleWidth), not the lines': a long title must not
    // hold the ticker wider than the header leaves it.
    for (QLabel* label : {outgoing_, incoming_})
        label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());

    outgoingAnimation_ = new QPropertyAnimation(outgoing_, "geometry", this);
    outgoingAnimation_->setDuration(300);
    incomingAnimation_ = new QPropertyAnimation(incoming_, "geometry", this);
    incomingAnimation_->setDuration(300);
    incoming_->setStyleSheet(QString::fromUtf8(kNormalStyle));

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &LabelExWgt::slotTomeOut);
    timer_->start(10000);

    showText(QString::fromUtf8(kIdleNotice));
}

LabelExWgt::~LabelExWgt() = default;

void LabelExWgt::clear()
{
    links_.clear();
    titles_.clear();
}

void LabelExWgt::addLinkUrl(const QString& link)
{
    links_ << link;
}

void LabelExWgt::addTitle(const QString& title)
{
    titles_ << title;
}

void LabelExWgt::cancelClick()
{
    clickArmed_ = false;
}

QString LabelExWgt::currentText() const
{
    return shownText_;
}

QSize LabelExWgt::sizeHint() const
{
    const QSize hint = QWidget::sizeHint();
    return titleWidth_ < 0 ? hint : QSize(titleWidth_, hint.height());
}

// A title asks for 13 px a character and 25 px more, and gets them where the header has the room.
// Where it has less, the header's layout gives the ticker what is left, and the title is cut short
// there (fitTexts) rather than run under the sibling logo beside it.
void LabelExWgt::setTitleWidth(int width)
{
    titleWidth_ = width;
    setMinimumWidth(0);
    setMaximumWidth(width);
    resize(width, height());
    updateGeometry();
}

void LabelExWgt::fitTexts()
{
    // The labels sit 9 px in and are as wide as the ticker.
    const int room = width() - 9;
    for (QLabel* label : {outgoing_, incoming_}) {
        const QString& whole = label == incoming_ ? shownText_ : previousText_;
        const QString fitted = label->fontMetrics().elidedText(whole, Qt::ElideRight, room);
        if (label->text() != fitted)
            label->setText(fitted);
        label->setToolTip(fitted == whole ? QString() : whole);
    }
}

void LabelExWgt::setFixedText(const QString& text)
{
    fixedText_ = text;
    showText(text);
}

void LabelExWgt::showText(const QString& text)
{
    if (shownText_.isEmpty()) {
        incoming_->setGeometry(9, 0, width(), height());
        previousText_ = text;
        shownText_ = text;
        fitTexts();
        incoming_->show();
        return;
    }
    previousText_ = shownText_;
    shownText_ = text;
    fitTexts();
    outgoing_->show();
    incoming_->show();
    outgoingAnimation_->stop();
    incomingAnimation_->stop();
    // A ticker never shown has had no resize event yet; it slides over the size it has.
    setSlide(width(), height());
    outgoingAnimation_->start();
    incomingAnimation_->start();
}

void LabelExWgt::setSlide(int w, int h)
{
    outgoingAnimation_->setStartValue(QRect(9, 0, w, h));
    outgoingAnimation_->setEndValue(QRect(9, -h, w, h));
    incomingAnimation_->setStartValue(QRect(9, 2 * h, w, h));
    incomingAnimation_->setEndValue(QRect(9, 0, w, h));
}

void LabelExWgt::slotTomeOut()
{
    if (titles_.isEmpty()) {
        showText(QString::fromUtf8(kIdleNotice));
        return;
    }
    ++index_;
    if (index_ >= titles_.size())
        index_ = 0;
    const QString& title = titles_.at(index_);
    setTitleWidth(13 * title.size() + 25);
    showText(title);
}

void LabelExWgt::resizeEvent(QResizeEvent* event)
{
    setSlide(width(), height());
    fitTexts();
    QWidget::resizeEvent(event);
}

void LabelExWgt::applyStyle(const QString& style)
{
    if (!incoming_->isHidden()) {
        outgoing_->hide();
        outgoing_->setStyleSheet(style);
        incoming_->setStyleSheet(style);
    } else {
        outgoing_->setStyleSheet(style);
    }
}

void LabelExWgt::enterEvent(QEvent* event)
{
    applyStyle(QString::fromUtf8(kHoverStyle));
    QWidget::enterEvent(event);
}

void LabelExWgt::leaveEvent(QEvent* event)
{
    applyStyle(QString::fromUtf8(kNormalStyle));
    QWidget::leaveEvent(event);
}

void LabelExWgt::mouseReleaseEvent(QMouseEvent*)
{
    if (links_.isEmpty())
        return;
    // Links come from the service: only web pages are opened.
    if (index_ >= 0 && index_ < links_.size() && !links_.at(index_).isEmpty() && clickArmed_)
        ServiceUrl::openLink(links_.at(index_));
    clickArmed_ = true;
}
