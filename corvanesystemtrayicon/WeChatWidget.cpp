/*
 * Shows a login QR code. Each address the account session pushes is fetched, decoded into a
 * pixmap, saved as kPictureFile in the program folder and set on the label. The refresh button
 * only disables itself; the single-shot timer turns it back on after kRefreshPauseMs, and no new
 * code is requested.
 */
#include "WeChatWidget.h"
#include "ui_WeChatWidget.h"

#include "Session.h"
#include "SiteLink.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

WeChatWidget::WeChatWidget(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::WeChatWidget>())
    , m_network(new QNetworkAccessManager(this))
{
    ui->setupUi(this);
    m_refreshPause.setSingleShot(true);
    connect(&m_refreshPause, &QTimer::timeout, this, [this] { ui->btnRefreshQR->setEnabled(true); });
    ui->label_4->setText(QStringLiteral("还没有账号？点击")
                         + SiteLink::html(QStringLiteral("/member/passport/signin"), QStringLiteral("立即注册"),
                                          QStringLiteral("text-decoration:underline;color:#0000ff;")));
    SiteLink::bind(ui->label_4);

    connect(m_network, &QNetworkAccessManager::finished, this, &WeChatWidget::replyFinished);
    connect(ui->btnRefreshQR, &QPushButton::clicked, this, &WeChatWidget::slotRefreshQrPic);
    connect(ui->btnRtnAccount, &QPushButton::clicked, this, &WeChatWidget::sglBtnRtnAccount);
    connect(Session::instance(), &Session::sglQrUrl, this, &WeChatWidget::slotShowQR);
}

WeChatWidget::~WeChatWidget() = default;

void WeChatWidget::slotShowQR(QString qrUrl)
{
    m_network->get(QNetworkRequest(QUrl(qrUrl)));
}

void WeChatWidget::replyFinished(QNetworkReply* reply)
{
    // Queued first, so every early return below still frees the reply.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        return;
    // A failed request, or data that is not an image, leaves the code already on screen in place.
    if (!m_picture.loadFromData(reply->readAll()))
        return;
    const QString file = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kPictureFile);
    QFile::remove(file);
    // Shown from the saved copy when it could be written, else straight from the download.
    if (m_picture.save(file))
        m_picture.load(file);
    ui->labQr->setPixmap(m_picture);
}

void WeChatWidget::slotRefreshQrPic()
{
    ui->btnRefreshQR->setEnabled(false);
    // A click while the timer runs is impossible, because the button is disabled until timeout.
    m_refreshPause.start(kRefreshPauseMs);
}
