/*
 * Shows the empty-list message. In walkthrough mode it also wraps the message at a fitted width
 * and reveals the link label that setLinkUrl fills.
 */
#include "NullTaskWgt.h"
#include "ui_NullTaskWgt.h"

NullTaskWgt::NullTaskWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::NullTaskWgt>())
{
    ui->setupUi(this);
    ui->labYiYuan->hide();
}

NullTaskWgt::~NullTaskWgt() = default;

void NullTaskWgt::setMode(int newMode)
{
    mode = newMode;
}

void NullTaskWgt::fitWidth(const QString& text)
{
    if (mode == kWalkthroughMode) {
        ui->labMessage->setWordWrap(true);
        // The message is 60 px narrower than the widget; qMax keeps a widget narrower than 60 px
        // from giving a negative width.
        ui->labMessage->setFixedWidth(qMax(width() - 60, 0));
        ui->labYiYuan->show();
    }
    ui->labMessage->setText(text);
}

bool NullTaskWgt::setLinkUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // Relative, host-less and non-web URLs are refused; escaping the encoded form keeps a quote
    // from closing the href early.
    if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https"))
        return false;
    ui->labYiYuan->setText(QStringLiteral("<p><a href=\"%1\"><span style=\" text-decoration: underline;"
                                         " color:#0000ff;\">%2</span></a></p>")
                              .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                   tr("了解穹栖详情")));
    return true;
}
