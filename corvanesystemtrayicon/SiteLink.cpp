/*
 * Builds anchors to pages of the service's site for rich-text labels, and sends a label's link
 * clicks through ServiceUrl instead of letting the label open them.
 */
#include "SiteLink.h"

#include "ServiceUrl.h"

#include <QLabel>
#include <QUrl>

QString SiteLink::html(const QString& path, const QString& text, const QString& style, const QString& fragment)
{
    QUrl url = ServiceUrl().sitePage(path);
    // An invalid address gets no fragment; every part is HTML-escaped so quotes or angle brackets
    // cannot break the markup.
    if (url.isValid() && !fragment.isEmpty())
        url.setFragment(fragment);
    return QStringLiteral("<a href=\"%1\"><span style=\"%2\">%3</span></a>")
        .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), style.toHtmlEscaped(), text.toHtmlEscaped());
}

void SiteLink::bind(QLabel* label)
{
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString& link) { ServiceUrl::openLink(link); });
}
