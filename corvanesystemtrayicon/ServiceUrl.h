#pragma once
// Addresses of the service: its web site, its client API and the customer-service chat. Each is a
// setting of the user's settings store with a default; every page of the service is opened here.

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

class QSettings;

class ServiceUrl final
{
public:
    using Query = QList<QPair<QString, QString>>;

    // Keys of the user's settings store.
    static const char* const kSiteKey;
    static const char* const kApiKey;
    static const char* const kChatKey;
    static const char* const kQQNumberKey;
    static const char* const kSiblingSiteKey;
    static const char* const kWalkthroughSiteKey;

    static const char* const kDefaultSite;
    static const char* const kDefaultApi;
    static const int kDefaultApiPort;
    static const char* const kDefaultChat;
    static const char* const kDefaultQQNumber;
    static const char* const kDefaultSiblingSite;
    static const char* const kDefaultWalkthroughSite;

    // Reads the user's settings store (organisation "Brisol", application "Corvane").
    ServiceUrl();
    explicit ServiceUrl(const QSettings& store);

    // The site's page at path with the query; invalid when the site's scheme is not http or https.
    QUrl sitePage(const QString& path, const Query& query = {}) const;
    // The client API's endpoint at path; invalid likewise.
    QUrl apiEndpoint(const QString& path, const Query& query = {}) const;
    // The customer-service web chat with its fixed query; invalid likewise.
    QUrl customerChat() const;
    QString customerQQNumber() const { return qqNumber_; }
    // The sibling product's home page; invalid likewise.
    QUrl siblingHome() const;
    // The walkthrough service's public site; invalid likewise.
    QUrl walkthroughHome() const;

    // Opens a page of the site in the default browser; false when refused or not handed over.
    bool openSitePage(const QString& path, const Query& query = {}) const;

    // base's scheme, host and port with path and query; invalid unless base is http or https.
    static QUrl build(const QUrl& base, const QString& path, const Query& query);
    // "k=v&k2=v2" with every key and value percent-encoded, so "&", "=" and "+" survive form decoding.
    static QByteArray formEncode(const Query& fields);
    static bool isWebUrl(const QUrl& url);
    // Opens a link that came from the service (parsed tolerantly) only when it is http or https.
    static bool openLink(const QString& link);
    static bool open(const QUrl& url);

private:
    QUrl site_;
    QUrl api_;
    QUrl chat_;
    QUrl sibling_;
    QUrl walkthrough_;
    QString qqNumber_;
};
