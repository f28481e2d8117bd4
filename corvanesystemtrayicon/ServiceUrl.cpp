/*
 * Reads each service address from the settings store, trimmed and parsed strictly, with a built-in
 * fallback, and derives every outgoing link from those bases. build keeps only a base's scheme,
 * host and port, so a path or query stored in a setting is dropped. isWebUrl gates every result,
 * and open passes only http or https links to the desktop shell. formEncode is the single encoder
 * for both query strings and form bodies.
 */
#include "ServiceUrl.h"

#include "DesktopShell.h"

#include <QDebug>
#include <QSettings>

const char* const ServiceUrl::kSiteKey = "Service/SiteUrl";
const char* const ServiceUrl::kApiKey = "Service/ApiUrl";
const char* const ServiceUrl::kChatKey = "Service/CustomerChatUrl";
const char* const ServiceUrl::kQQNumberKey = "Service/CustomerQQNumber";
const char* const ServiceUrl::kSiblingSiteKey = "Service/SiblingSiteUrl";
const char* const ServiceUrl::kWalkthroughSiteKey = "Service/WalkthroughSiteUrl";

const char* const ServiceUrl::kDefaultSite = "https://www.corvane.com";
const char* const ServiceUrl::kDefaultApi = "http://api.corvane.com:8081";
const int ServiceUrl::kDefaultApiPort = 8081;
const char* const ServiceUrl::kDefaultChat = "https://wpa1.qq.com/corvane";
const char* const ServiceUrl::kDefaultQQNumber = "800180918";
const char* const ServiceUrl::kDefaultSiblingSite = "https://tlm.corvane.com";
const char* const ServiceUrl::kDefaultWalkthroughSite = "http://www.qiongqi.corvane.com";

namespace {

QUrl urlSetting(const QSettings& store, const char* key, const char* fallback)
{
    // An absent key falls back to the default. A key that is present but empty yields an empty,
    // invalid URL, which build and customerChat then turn into an invalid result.
    return QUrl(store.value(QLatin1String(key), QLatin1String(fallback)).toString().trimmed(), QUrl::StrictMode);
}

} // namespace

ServiceUrl::ServiceUrl()
    : ServiceUrl(QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brisol"), QStringLiteral("Corvane")))
{
}

ServiceUrl::ServiceUrl(const QSettings& store)
    : site_(urlSetting(store, kSiteKey, kDefaultSite))
    , api_(urlSetting(store, kApiKey, kDefaultApi))
    , chat_(urlSetting(store, kChatKey, kDefaultChat))
    , sibling_(urlSetting(store, kSiblingSiteKey, kDefaultSiblingSite))
    , walkthrough_(urlSetting(store, kWalkthroughSiteKey, kDefaultWalkthroughSite))
    , qqNumber_(store.value(QLatin1String(kQQNumberKey), QLatin1String(kDefaultQQNumber)).toString())
{
    // The client API listens on its own port unless the setting names another.
    api_.setPort(api_.port(kDefaultApiPort));
}

QUrl ServiceUrl::sitePage(const QString& path, const Query& query) const
{
    return build(site_, path, query);
}

QUrl ServiceUrl::apiEndpoint(const QString& path, const Query& query) const
{
    return build(api_, path, query);
}

QUrl ServiceUrl::customerChat() const
{
    if (!isWebUrl(chat_))
        return {};
    QUrl url = chat_;
    // The chat address may carry a query of its own; the fixed pair goes after it.
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    if (!query.isEmpty())
        query += '&';
    query += formEncode({{QStringLiteral("_type"), QStringLiteral("wpa")}, {QStringLiteral("qidian"), QStringLiteral("true")}});
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

QUrl ServiceUrl::siblingHome() const
{
    return build(sibling_, QStringLiteral("/"), {});
}

QUrl ServiceUrl::walkthroughHome() const
{
    return build(walkthrough_, QStringLiteral("/"), {});
}

bool ServiceUrl::openSitePage(const QString& path, const Query& query) const
{
    return open(sitePage(path, query));
}

QUrl ServiceUrl::build(const QUrl& base, const QString& path, const Query& query)
{
    // A base with no host, such as "http:" alone, gives an invalid URL rather than a host-less
    // link.
    if (!isWebUrl(base) || base.host().isEmpty())
        return {};
    QUrl url;
    url.setScheme(base.scheme().toLower());
    url.setHost(base.host());
    // port() is -1 when the base named no port, which leaves the scheme's default port in effect.
    url.setPort(base.port());
    // For example, "api/x" and "/api/x" both become "/api/x", and an empty path becomes "/".
    url.setPath(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
    if (!query.isEmpty())
        url.setQuery(QString::fromLatin1(formEncode(query)), QUrl::StrictMode);
    return url;
}

QByteArray ServiceUrl::formEncode(const Query& fields)
{
    QByteArray out;
    for (const auto& field : fields) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(field.first) + '=' + QUrl::toPercentEncoding(field.second);
    }
    return out;
}

bool ServiceUrl::isWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool ServiceUrl::openLink(const QString& link)
{
    // Tolerant parsing lets a slightly malformed link from the service through, but open still
    // applies the http or https check.
    return open(QUrl(link.trimmed(), QUrl::TolerantMode));
}

bool ServiceUrl::open(const QUrl& url)
{
    if (!isWebUrl(url)) {
        qWarning().noquote() << "Refused to open a link that is not http or https:" << url.toString();
        return false;
    }
    return DesktopShell::current().openUrl(url);
}
