// No system proxy outside Windows: every connection is direct.
#include "proxy/proxy_finder.h"

namespace dravenor::net {

SystemProxyConfig ReadSystemProxyConfig() { return {}; }

std::optional<ProxyServer> ProxyUnder(const SystemProxyConfig& config, const UrlParts& url, int) {
    return ChooseProxy(config.fixed, url);
}

}  // namespace dravenor::net
