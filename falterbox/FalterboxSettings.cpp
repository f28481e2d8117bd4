#include "FalterboxSettings.h"

#include <QSettings>

namespace {

const char kOrganisation[] = "Brisol";
const char kApplication[] = "Falterbox";
const char kServiceAddressKey[] = "ServiceAddress";
const char kRequestTimeoutKey[] = "RequestTimeoutMs";
constexpr std::chrono::milliseconds kShortestTimeout{1000};

QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
}

} // namespace

QString FalterboxSettings::serviceAddress()
{
    return store().value(kServiceAddressKey, QStringLiteral(FALTERBOX_SERVICE_ADDRESS)).toString();
}

void FalterboxSettings::setServiceAddress(const QString& address)
{
    store().setValue(kServiceAddressKey, address);
}

std::chrono::milliseconds FalterboxSettings::requestTimeout()
{
    bool ok = false;
    const qlonglong ms = store().value(kRequestTimeoutKey).toLongLong(&ok);
    if (!ok || ms < kShortestTimeout.count())
        return kDefaultRequestTimeout;
    return std::chrono::milliseconds(ms);
}

void FalterboxSettings::setRequestTimeout(std::chrono::milliseconds timeout)
{
    store().setValue(kRequestTimeoutKey, qlonglong(timeout.count()));
}

bool FalterboxSettings::serviceUrl(const QString& address, const QString& path, const QUrlQuery& query, QUrl& url)
{
    QUrl base(address.trimmed(), QUrl::StrictMode);
    const QString scheme = base.scheme().toLower();
    if (!base.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || base.host().isEmpty() || !base.userInfo().isEmpty() || base.hasQuery() || base.hasFragment()
        || (!base.path().isEmpty() && base.path() != QLatin1String("/")))
        return false;
    base.setPath(path);
    base.setQuery(query);
    url = base;
    return true;
}
