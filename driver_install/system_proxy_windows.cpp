// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <QString>
#include <QStringList>

namespace driver_install {

namespace {

struct ProxyConfig {
    QString proxy;   // "host:port", or "http=host:port;https=host:port;..."
    QString bypass;  // "name;*.domain;<local>"
};

ProxyConfig currentUserConfig()
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return {};
    ProxyConfig read;
    if (config.lpszProxy)
        read.proxy = QString::fromWCharArray(config.lpszProxy);
    if (config.lpszProxyBypass)
        read.bypass = QString::fromWCharArray(config.lpszProxyBypass);
    for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
        if (text)
            GlobalFree(text);
    }
    return read;
}

QStringList entriesOf(const QString& list, const QString& separators)
{
    QStringList entries;
    QString entry;
    for (const QChar c : list + separators.left(1)) {
        if (!separators.contains(c)) {
            entry += c;
        } else if (!entry.isEmpty()) {
            entries << entry;
            entry.clear();
        }
    }
    return entries;
}

// The entry for the scheme ("https=host:port"), else the one for every scheme ("host:port").
QString proxyForScheme(const QString& list, const QString& scheme)
{
    QString forAll;
    for (const QString& entry : entriesOf(list, QStringLiteral("; \t\r\n"))) {
        const int equals = entry.indexOf('=');
        if (equals < 0)
            forAll = entry;
        else if (entry.left(equals).compare(scheme, Qt::CaseInsensitive) == 0)
            return entry.mid(equals + 1);
    }
    return forAll;
}

// `pattern` with * standing for any run of characters, without regard to case.
bool matchesWildcard(const QString& pattern, const QString& text)
{
    int p = 0, t = 0, star = -1, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] != '*' && pattern[p].toLower() == text[t].toLower()) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The Internet options' bypass list: names with * as a wildcard, and <local> for a name without
// a dot.
bool bypassed(const QString& list, const QString& host)
{
    for (const QString& entry : entriesOf(list, QStringLiteral("; ,\t\r\n"))) {
        if (entry.compare(QLatin1String("<local>"), Qt::CaseInsensitive) == 0) {
            if (!host.contains('.'))
                return true;
        } else if (matchesWildcard(entry, host)) {
            return true;
        }
    }
    return false;
}

}  // namespace

QString systemProxy(const QString& scheme, const QString& host)
{
    const ProxyConfig config = currentUserConfig();
    const QString proxy = proxyForScheme(config.proxy, scheme).trimmed();
    if (proxy.isEmpty() || bypassed(config.bypass, host))
        return {};
    return proxy.contains(QLatin1String("://")) ? proxy : "http://" + proxy;
}

}  // namespace driver_install
