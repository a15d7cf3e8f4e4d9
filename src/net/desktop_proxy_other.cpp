// Qt's system proxy query, where the system itself keeps the proxy: WinHTTP and the Internet
// settings on Windows, the network settings on macOS.

#include "desktop_proxy.h"
#include "qt_system_proxy.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>

std::string url_of_system_proxy(const QNetworkProxy& proxy)
{
    const char* scheme = nullptr;
    switch (proxy.type()) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
        scheme = "http";
        break;
    case QNetworkProxy::Socks5Proxy:
        // Names resolved by the proxy, as on Linux: a network that needs a proxy may resolve no
        // outside name itself.
        scheme = "socks5h";
        break;
    default:
        return "direct://";
    }
    QUrl url;
    url.setScheme(QString::fromLatin1(scheme));
    url.setHost(proxy.hostName());
    url.setPort(proxy.port());
    url.setUserName(proxy.user());
    url.setPassword(proxy.password());
    return url.toString(QUrl::FullyEncoded).toStdString();
}

std::vector<std::string> desktop_proxies_for(const std::string& url)
{
    std::vector<std::string> proxies;
    const QNetworkProxyQuery query(QUrl(QString::fromStdString(url)));
    for (const QNetworkProxy& proxy : QNetworkProxyFactory::systemProxyForQuery(query))
        proxies.push_back(url_of_system_proxy(proxy));
    return proxies;
}
