#pragma once
// The reporter's settings, each key spelled once: the crash-report service's address and the
// time a post may go without any traffic before it is given up.

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>

class FalterboxSettings final
{
public:
    // "scheme://host" with an optional port; the built-in address when the store has none.
    static QString serviceAddress();
    static void setServiceAddress(const QString& address);

    // A value below one second, or no number at all, reads as the built-in time-out.
    static std::chrono::milliseconds requestTimeout();
    static void setRequestTimeout(std::chrono::milliseconds timeout);

    // The address with path and query; false, with url untouched, unless the address is an
    // http or https URL with a host and nothing beyond scheme, host and port.
    static bool serviceUrl(const QString& address, const QString& path, const QUrlQuery& query, QUrl& url);

    static constexpr std::chrono::milliseconds kDefaultRequestTimeout{60000};
};
